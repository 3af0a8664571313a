// The SIG mesh scanner over simulated adverts on the virtual radio: the maker's plain BLE devices dropped,
// the unprovisioned device's UUID read (MAC, type, product id, activator type), the RSSI rule, node and
// network identity of a scanning manager's mesh, repeats, beacon-mesh frames through the beacon hook, two
// scanning managers, and the stop kept while a manager scans.
#include <gtest/gtest.h>

#include "ble/platform/agent.h"
#include "foundation/sdk_config.h"
#include "mesh/mesh_world.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/mesh/mesh_adverts.h"
#include "testbed/ble/mesh/mesh_node_core.h"
#include "testbed/ble/settle.h"
#include "testbed/ble/simulated_ble_peripheral.h"
#include "testbed/support/main_queue.h"
#include "testbed/support/notification_log.h"

namespace vanyx::mesh_test {
namespace {

const Bytes kOtherNetKey = H("00112233445566778899aabbccddeeff");

// Two managers share one virtual air: mesh-a lists node 0x0005 under kWorldNetKey, mesh-b node
// 0x0030 under another key. Both start out scanning, so an advert that concerns everyone is
// announced twice, while an identity advert shows which mesh it was matched to.
class MeshScannerTest : public MeshLayersTest {
 protected:
  // The radio, agent hub, scanner, configuration and hooks are process-wide, so the state of an
  // earlier test is cleared first. The members, air among them, are already built when this body
  // runs, and the air is installed before the scanner is asked for its agent.
  MeshScannerTest() {
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
    VanyxSIGMeshInstallBeaconFrameHooks({});
    first = managerOf("mesh-a", kWorldNetKey, {addr(0x0005)});
    second = managerOf("mesh-b", kOtherNetKey, {addr(0x0030)});
    // The agent's central powers on before the first scan.
    scanner().agent();
    settle();
  }
  ~MeshScannerTest() override {
    // Scanning ends and the peripherals are released while the air is still installed, and
    // settle() lets the work this causes run out. The hooks and singletons are reset after that,
    // and the radio is taken away once they are done with it.
    scanner().stopSearch();
    devices.clear();
    settle();
    VanyxSIGMeshInstallBeaconFrameHooks({});
    VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
  }

  static VanyxSmartSIGMeshSearch& scanner() { return VanyxSmartSIGMeshSearch::sharedInstance(); }

  static std::shared_ptr<VanyxSmartSIGMeshManager> managerOf(const std::string& meshId, const Bytes& netKey,
                                                            std::vector<Bytes> nodeIds) {
    auto manager = VanyxSmartSIGMeshManager::create(meshId);
    manager->meshState()->setNetKey(netKey);
    manager->setNodeIds(std::move(nodeIds));
    manager->setIsScanning(true);
    VanyxSmartBleMeshSIGMesh::addSIGMeshManager(manager, meshId);
    return manager;
  }

  // The fixture keeps the peripheral, so it goes on advertising until the test ends. The advert is
  // taken by value: changing the caller's copy alters nothing on the air until advertise() is
  // called again.
  std::shared_ptr<testbed::SimulatedBlePeripheral> advertiser(BleAdvertisementData adv, int rssi = -60) {
    VirtualPeripheralConfig config;
    config.rssi = rssi;
    auto device = testbed::SimulatedBlePeripheral::create(*air, config);
    device->advertise(std::move(adv));
    devices.push_back(device);
    return device;
  }

  void settle() {
    // Radio events can queue work for the main queue, and that work can cause further radio
    // events, so the two are drained in turn several times.
    for (int i = 0; i < 4; ++i) {
      testbed::settleAir(*air);
      testbed::drainMainQueue();
    }
  }
  void scanFor(double seconds = 0.3) {
    // Time moves in steps of 0.1 s with a settle after each, so what falls due in one step is
    // handled before the next. The default of 0.3 makes three steps.
    for (double t = 0; t < seconds; t += 0.1) {
      clock_.advanceSeconds(0.1);
      settle();
    }
  }

  // (name, mesh id) of every announcement so far.
  std::vector<std::pair<std::string, std::string>> announcements() const {
    std::vector<std::pair<std::string, std::string>> out;
    // An announcement without a mesh id comes out with an empty string, which is how the tests
    // recognise one for an unprovisioned device.
    for (const auto& n : log.posted()) out.emplace_back(n.name, n.object.value("meshId", ""));
    return out;
  }
  std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> recordOf(size_t index) const {
    const auto posted = log.posted();
    // Returns null when there is no such announcement or it carries no "device" entry. An entry of
    // another type would make any_cast throw.
    if (index >= posted.size()) return nullptr;
    const auto it = posted[index].userInfoObjects.find("device");
    if (it == posted[index].userInfoObjects.end()) return nullptr;
    return std::any_cast<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>>(it->second);
  }

  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<VanyxSmartSIGMeshManager> first, second;
  std::vector<std::shared_ptr<testbed::SimulatedBlePeripheral>> devices;
  testbed::NotificationLog log{
      {kVanyxSearchedNewSIGMeshDevice, kVanyxSearchedProxyedSIGMeshDevice, kVanyxSearchedNewBeaconMeshDevice}};
};

TEST(MeshScannerRules, TheMakersBleDevicesByTheirManufacturerData) {
  struct Row {
    Bytes data;
    bool ble;
  };
  auto of = [](std::initializer_list<uint8_t> head, size_t size) {
    Bytes b(head);
    b.resize(size, 0x11);
    return b;
  };
  // The length decides which byte counts. At 24 bytes the fourth byte 03 is accepted and 02 is
  // not; at 22 bytes the third byte must not be 01, while 04 passes; at 12 bytes 00 and 05 pass.
  // The same 04 at 13 bytes, or behind a swapped 07 D0, is refused, and data too short to hold
  // these bytes must yield false.
  const std::vector<Row> rows = {
      {of({0xD0, 0x07, 0x01, 0x03}, 24), true},  {of({0xD0, 0x07, 0x01, 0x02}, 24), false},
      {of({0xD0, 0x07, 0x04}, 22), true},        {of({0xD0, 0x07, 0x01}, 22), false},
      {of({0xD0, 0x07, 0x00}, 12), true},        {of({0xD0, 0x07, 0x05}, 12), true},
      {of({0xD0, 0x07, 0x04}, 13), false},       {of({0x07, 0xD0, 0x04}, 22), false},
      {Bytes{}, false},                          {Bytes{0xD0, 0x07}, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(VanyxSmartSIGMeshSearch::isBLEDevice(row.data), row.ble) << vanyxsdk_hexString(row.data);
}

TEST(MeshScannerRules, TheUnprovisionedDevicesUuid) {
  VanyxSIGMeshSettings::sharedInstance().setMakerMacPrefixes({"dc23"});
  struct Row {
    std::string data;
    const char* mac;
    const char* type;
    int64_t deviceType, productType;
    const char* productId;
    uint64_t activatorType;
  };
  // The data is 6 bytes of MAC, 2 of type and 8 of product id. Types 0105 and 4100, both with bit
  // 0x0100 set, give activator type 2 with either MAC. Type 4000 gives 1 for the dc23 prefix and 0
  // otherwise. 30A0 is split into device type 3 and product type 10 (0xA). Its product id ends in
  // ff, which is not text, so it reads as empty, and the two bytes after it are ignored.
  const std::vector<Row> rows = {
      {"112233445566 0105 6162636431323334", "112233445566", "0105", 0, 0, "abcd1234", 2},
      {"dc2300000001 4000 6162636431323334", "dc2300000001", "4000", 0, 0, "abcd1234", 1},
      {"112233445566 4000 6162636431323334", "112233445566", "4000", 0, 0, "abcd1234", 0},
      {"dc2300000001 4100 6162636431323334", "dc2300000001", "4100", 0, 0, "abcd1234", 2},
      {"AABBCCDDEEFF 30A0 61626364313233ff 0000", "aabbccddeeff", "30a0", 3, 10, "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data);
    const auto advert = VanyxSmartSIGMeshSearch::readUnprovisionedServiceData(H(row.data));
    ASSERT_TRUE(advert);
    EXPECT_EQ(advert->mac, row.mac);
    EXPECT_EQ(advert->type, row.type);
    EXPECT_EQ(advert->deviceType, row.deviceType);
    EXPECT_EQ(advert->productType, row.productType);
    EXPECT_EQ(advert->productId, row.productId);
    EXPECT_EQ(advert->activatorType, row.activatorType);
  }
  // Fifteen bytes, one short of the 16 that MAC, type and product id need, give no result.
  EXPECT_FALSE(VanyxSmartSIGMeshSearch::readUnprovisionedServiceData(H("112233445566 0105 61626364313233")));
  VanyxSIGMeshSettings::sharedInstance().resetForTesting();
}

TEST_F(MeshScannerTest, AdvertsOfTheAirAnnouncedToEveryScanningManager) {
  VanyxSIGMeshSettings::sharedInstance().setMakerMacPrefixes({"dc23"});
  struct Row {
    const char* name;
    BleAdvertisementData adv;
    int rssi;
    std::vector<std::pair<std::string, std::string>> expected;
    uint64_t provisionType, activatorType;
    const char* nodeId;
  };
  const std::string kNew(kVanyxSearchedNewSIGMeshDevice), kProxy(kVanyxSearchedProxyedSIGMeshDevice);
  // An unprovisioned device belongs to no mesh, so both managers get it with an empty mesh id. An
  // identity advert goes to the manager whose network key matches, and a node identity must also
  // name a listed node. The record tells these apart by provisionType: 1 unprovisioned, 2 node
  // identity, 3 network identity.
  const std::vector<Row> rows = {
      {"unprovisioned 1827", testbed::unprovisionedMeshAdvert(H("112233445566"), 0x0010, "abcd1234"), -50,
       {{kNew, ""}, {kNew, ""}}, 1, 0, ""},
      {"quick 7FDD of a maker MAC", testbed::unprovisionedMeshAdvert(H("dc2300000009"), 0x4000, "abcd1234", true), -50,
       {{kNew, ""}, {kNew, ""}}, 1, 1, ""},
      {"beacon-mesh pairing: through its frame only", testbed::unprovisionedMeshAdvert(H("112233445577"), 0x0105, "abcd1234"),
       -50, {}, 0, 0, ""},
      {"device UUID cut short: not announced",
       testbed::unprovisionedMeshAdvert(H("112233445588"), 0x0010, "abcd1234", false, 11), -50, {}, 0, 0, ""},
      {"RSSI of 0 is no device", testbed::unprovisionedMeshAdvert(H("112233445599"), 0x0010, "abcd1234"), 0, {}, 0, 0, ""},
      {"node identity of a wanted node of mesh A", testbed::nodeIdentityAdvert(kWorldNetKey, 0x0005, H("0102030405060708")),
       -50, {{kProxy, "mesh-a"}}, 2, 0, "0005"},
      {"node identity of a node mesh A does not want",
       testbed::nodeIdentityAdvert(kWorldNetKey, 0x0006, H("0102030405060708")), -50, {}, 0, 0, ""},
      {"network identity of mesh B", testbed::networkIdentityAdvert(kOtherNetKey), -50, {{kProxy, "mesh-b"}}, 3, 0, ""},
      {"the maker's BLE device", testbed::manufacturerAdvert(H("D007 0403 1111111111111111111111111111111111111111")),
       -50, {}, 0, 0, ""},
  };
  scanner().startSearch();
  EXPECT_TRUE(scanner().scanning());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Devices of earlier rows are still advertising. Counting from here leaves out their first
    // announcements, yet a repeated one would show up as an extra entry in this row.
    const size_t before = log.posted().size();
    advertiser(row.adv, row.rssi);
    scanFor();
    auto all = announcements();
    std::vector<std::pair<std::string, std::string>> got(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    // The order in which the managers are told is not part of the expectation, so the result is
    // sorted, and the expected lists are written in sorted order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, row.expected);
    if (!row.expected.empty()) {
      auto record = recordOf(before);
      ASSERT_TRUE(record);
      EXPECT_TRUE(record->peripheral);
      EXPECT_EQ(record->provisionType, row.provisionType);
      EXPECT_EQ(record->activatorType, row.activatorType);
      EXPECT_EQ(record->nodeId, row.nodeId);
    }
  }
  VanyxSIGMeshSettings::sharedInstance().resetForTesting();
}

TEST_F(MeshScannerTest, AnUnprovisionedDeviceOnceAProxyAgainWhenItsDataChanges) {
  scanner().startSearch();
  auto adv = testbed::unprovisionedMeshAdvert(H("112233445566"), 0x0010, "abcd1234");
  adv.manufacturerData = H("D0070101");
  auto device = advertiser(adv);
  scanFor();
  EXPECT_EQ(log.count(kVanyxSearchedNewSIGMeshDevice), 2u);  // one per scanning manager
  // One changed byte makes this a different advert from the same device, so the count below tests
  // the device being remembered and not just an identical advert being skipped.
  adv.manufacturerData = H("D0070102");
  device->advertise(adv);
  scanFor();
  EXPECT_EQ(log.count(kVanyxSearchedNewSIGMeshDevice), 2u) << "announced once per scan";

  auto proxyAdv = testbed::networkIdentityAdvert(kWorldNetKey);
  proxyAdv.manufacturerData = H("D0070201");
  auto proxy = advertiser(proxyAdv);
  scanFor();
  // Only mesh-a holds kWorldNetKey, hence one announcement here and not two.
  EXPECT_EQ(log.count(kVanyxSearchedProxyedSIGMeshDevice), 1u);
  proxyAdv.manufacturerData = H("D0070202");
  proxy->advertise(proxyAdv);
  scanFor();
  EXPECT_EQ(log.count(kVanyxSearchedProxyedSIGMeshDevice), 2u) << "a proxy is classified again when its data changes";

  // A new scan announces the device again.
  scanner().startSearch();
  scanFor();
  // Starting again, even without a stop in between, forgets what was announced: two managers in
  // the first scan and two in this one make four.
  EXPECT_EQ(log.count(kVanyxSearchedNewSIGMeshDevice), 4u);
}

TEST_F(MeshScannerTest, BeaconMeshFramesThroughTheBeaconHook) {
  // The beacon mesh's frame, as this test's stand-in reads it: a list of three or more UUIDs led by FD00;
  // the second is the MAC's last two bytes.
  VanyxSIGMeshBeaconFrameHooks hooks;
  hooks.validateQuickBeaconformatData = [](const Value& adv) {
    const auto uuids = adv.value("kCBAdvDataServiceUUIDs", Value::array());
    return uuids.size() >= 3 && uuids[0] == "FD00";
  };
  hooks.frameWithAdverstingData = [](const std::vector<std::string>& uuids) -> std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> {
    // The advert below lists 15 UUIDs and this hook refuses more than 13, yet a frame is expected.
    // The scanner therefore has to pass a shortened list, with 1234 still in second place for the
    // MAC.
    if (uuids.size() > 13) return nullptr;
    auto frame = std::make_shared<VanyxMeshBeaconAdverstingQuickFrame>(Bytes(26, 0x00));
    frame->type = 1;
    frame->mac = "aabbccdd" + uuids[1];
    frame->pid = "beaconp1";
    return frame;
  };
  VanyxSIGMeshInstallBeaconFrameHooks(hooks);
  scanner().startSearch();
  BleAdvertisementData beacon;
  for (uint16_t u : {0xFD00, 0x1234, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A,
                     0x000B, 0x000C, 0x000D})
    beacon.serviceUuids.push_back(BleUuid::from16(u));
  auto device = advertiser(beacon);
  scanFor();
  // The changed data brings the same beacon in again as a new advert; the count must stay at one
  // device.
  beacon.manufacturerData = H("D0070301");
  device->advertise(beacon);
  scanFor();
  EXPECT_EQ(scanner().scannedBeaconMeshCount(), 1);
  ASSERT_EQ(scanner().searchedBeaconDeviceInfo().size(), 1u);
  const auto record = scanner().searchedBeaconDeviceInfo()[0];
  EXPECT_EQ(record->mac, "aabbccdd1234");
  EXPECT_EQ(record->productId, "beaconp1");
  EXPECT_EQ(record->activatorType, 2u);
  auto got = announcements();
  std::sort(got.begin(), got.end());
  const std::string kBeacon(kVanyxSearchedNewBeaconMeshDevice);
  // Unlike the announcements of unprovisioned SIG devices, these name the mesh of the manager they
  // are meant for.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{kBeacon, "mesh-a"}, {kBeacon, "mesh-b"}}));

  // A frame from a device that also carries a full device UUID is a SIG mesh advert.
  auto both = testbed::unprovisionedMeshAdvert(H("112233445566"), 0x0010, "abcd1234");
  // FD00 in front and three added UUIDs satisfy the validating hook, and 4321 would give the new
  // MAC aabbccdd4321. The count staying at 1 therefore shows that the full device UUID takes
  // precedence over the frame.
  both.serviceUuids.insert(both.serviceUuids.begin(), {BleUuid::from16(0xFD00), BleUuid::from16(0x4321)});
  both.serviceUuids.push_back(BleUuid::from16(0x0001));
  advertiser(both);
  scanFor();
  EXPECT_EQ(scanner().scannedBeaconMeshCount(), 1);
}

TEST_F(MeshScannerTest, StopKeepsTheAgentScanningWhileAManagerScans) {
  scanner().startSearch();
  scanner().stopSearch();
  EXPECT_FALSE(scanner().scanning());
  advertiser(testbed::unprovisionedMeshAdvert(H("112233445566"), 0x0010, "abcd1234"));
  scanFor();
  EXPECT_EQ(log.count(kVanyxSearchedNewSIGMeshDevice), 2u) << "the managers still scan, so does the agent";

  first->setIsScanning(false);
  second->setIsScanning(false);
  // The earlier stop left the agent running for the managers' sake. Now that neither scans,
  // another start and stop is needed for the stop to reach the agent.
  scanner().startSearch();
  scanner().stopSearch();
  // A MAC not used before, so that the silence cannot come from the rule of announcing a device
  // once per scan.
  advertiser(testbed::unprovisionedMeshAdvert(H("112233445567"), 0x0010, "abcd1234"));
  scanFor();
  EXPECT_EQ(log.count(kVanyxSearchedNewSIGMeshDevice), 2u);
}

}  // namespace
}  // namespace vanyx::mesh_test
