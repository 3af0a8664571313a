// Beacon Wi-Fi frames against a device written from the frame format: parse and checksum, the phone's breath
// frame, and the scanner's answers to a device's hello and error report on the virtual air.
#include "ble/frame/scan/beacon_wifi_adv_frame.h"
#include "ble/frame/scan/ble_scan_fixture.h"
#include "ble/frame/scan/bw_adv_helper.h"
#include "ble/scanner/smart_ble_beacon_scan_bridge.h"
#include "testbed/ble/air_observer.h"

namespace vanyx::blescantest {
namespace {

const Bytes kDeviceMac{0xA4, 0xC1, 0x38, 0x5E, 0x01, 0x9B};
const Bytes kParams{0x02, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x5A, 0x00, 0x01, 0x02};

TEST(BeaconWiFiFrameTest, AFrameParsesOnlyWhenItsChecksumHolds) {
  const Bytes frame = testbed::beaconWiFiFrame(kDeviceMac, 0x0102, 0x00, kParams);
  auto parsed = VanyxBLEBeaconWiFiAdvFrame::frameWithServices(testbed::beaconWiFiAdvert(frame).serviceUuids);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->mac(), "a4c1385e019b");
  EXPECT_EQ(parsed->sn(), "0102");
  EXPECT_EQ(parsed->cmd(), "00");
  EXPECT_EQ(parsed->params(), kParams);
  EXPECT_EQ(parsed->sl(), 0x50);

  struct Case {
    const char* name;
    size_t offset;
  };
  for (const Case& c : {Case{"checksum byte", 23}, Case{"encrypted parameter", 12}, Case{"mac", 0},
                        Case{"command", 8}, Case{"serial", 7}}) {
    SCOPED_TRACE(c.name);
    Bytes tampered = frame;
    tampered[c.offset] ^= 0x01;
    EXPECT_FALSE(VanyxBLEBeaconWiFiAdvFrame::frameWithServices(testbed::beaconWiFiAdvert(tampered).serviceUuids));
  }
  // Five UUIDs, or bytes of another length, carry no frame.
  auto five = testbed::beaconWiFiAdvert(frame).serviceUuids;
  five.pop_back();
  EXPECT_FALSE(VanyxBLEBeaconWiFiAdvFrame::frameWithServices(five));
  EXPECT_FALSE(VanyxBLEBeaconWiFiAdvFrame::frameWithBeaconData(Bytes(frame.begin(), frame.end() - 1)));
  EXPECT_EQ(VanyxBLEBeaconWiFiAdvFrame::convertHexStrToData("abc"), (Bytes{0x0A, 0xBC}));
  EXPECT_FALSE(VanyxBLEBeaconWiFiAdvFrame::convertHexStrToData(""));
}

TEST(BeaconWiFiFrameTest, TheParameterKeyIsASetting) {
  const Bytes otherKey{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  const Bytes frame = testbed::beaconWiFiFrame(kDeviceMac, 1, 0x00, kParams, "0123456789abcdef");
  vanyxSetBeaconWiFiParamKey(otherKey);
  auto parsed = VanyxBLEBeaconWiFiAdvFrame::frameWithBeaconData(frame);
  vanyxSetBeaconWiFiParamKey(Bytes(kVanyxBeaconWiFiDefaultParamKey.begin(), kVanyxBeaconWiFiDefaultParamKey.end()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->params(), kParams);
}

TEST(BeaconWiFiFrameTest, TheBreathFrameReadsBackOnTheDeviceSide) {
  auto frame = VanyxBWAdvHelper::breathFrameWithMac(Bytes(6, 0xFF));
  ASSERT_TRUE(frame);
  BleAdvertisementData advertisement;
  for (const auto& text : VanyxBWAdvHelper::serviceUUIDsOfFrame(*frame)) {
    advertisement.serviceUuids.push_back(*BleUuid::fromString(text));
  }
  auto reading = testbed::readBeaconWiFiAdvert(advertisement);
  ASSERT_TRUE(reading && reading->plainParams);
  EXPECT_EQ(Bytes(reading->frame.begin(), reading->frame.begin() + 6), Bytes(6, 0xFF));
  EXPECT_EQ(reading->frame[6], 0x00);
  EXPECT_EQ(reading->frame[7], 0x00);
  EXPECT_EQ(reading->frame[8], 0x03);
  Bytes expected(10, 0x00);
  expected.insert(expected.end(), {0x0F, 0x00, 0x00, 0x03});
  EXPECT_EQ(*reading->plainParams, expected);
  EXPECT_FALSE(VanyxBWAdvHelper::breathFrameWithMac(Bytes(5, 0xFF)));
}

// The breath answers the phone put on air, read as a device reads them.
std::vector<testbed::BeaconWiFiReading> breathsOnAir(const testbed::AirObserver& observer) {
  std::vector<testbed::BeaconWiFiReading> out;
  for (const auto& span : observer.spans()) {
    if (auto reading = testbed::readBeaconWiFiAdvert(span.advertisement)) out.push_back(*reading);
  }
  return out;
}

TEST_F(BleScanTest, AHelloIsAnsweredWithOneBreathAndAnErrorReportIsPosted) {
  testbed::AirObserver observer(*air);
  put(testbed::beaconWiFiAdvert(testbed::beaconWiFiFrame(kDeviceMac, 1, 0x00, kParams)));
  Bytes otherMac = kDeviceMac;
  otherMac[5] = 0x01;
  put(testbed::beaconWiFiAdvert(testbed::beaconWiFiFrame(otherMac, 1, 0x00, kParams)));
  struct Frames {
    std::mutex mutex;
    std::vector<std::string> macs;
  };
  auto frames = std::make_shared<Frames>();
  HandedOut found;
  scanner()->startScan(true, found.handler(), [frames](const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame) {
    std::lock_guard lock(frames->mutex);
    frames->macs.push_back(frame->mac());
  });
  advance(0.5);
  {
    std::lock_guard lock(frames->mutex);
    EXPECT_EQ(frames->macs.size(), 2u);
  }
  // Two hellos, one breath request in the scheduler at a time.
  auto breaths = breathsOnAir(observer);
  ASSERT_EQ(breaths.size(), 1u);
  ASSERT_TRUE(breaths[0].plainParams);
  EXPECT_EQ(Bytes(breaths[0].frame.begin(), breaths[0].frame.begin() + 6), Bytes(6, 0xFF));
  EXPECT_EQ((*breaths[0].plainParams)[10], 0x0F);
  EXPECT_TRUE(found.devices().empty());

  testbed::NotificationLog notes({kVanyxBeaconWiFiErrorUpload});
  Bytes errorParams(14, 0x00);
  errorParams[0] = 3;
  errorParams[1] = 9;
  put(testbed::beaconWiFiAdvert(testbed::beaconWiFiFrame(kDeviceMac, 2, 0x04, errorParams)));
  advance(0.5);
  auto posted = notes.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].object["uuid"], "a4c1385e019b");
  EXPECT_EQ(posted[0].object["stage"], 3);
  EXPECT_EQ(posted[0].object["status"], 9);
}

TEST_F(BleScanTest, TheBeaconBridgeScansOwnDevicesOnItsAgentAndSearchesMacsThroughTheScanner) {
  vanyxsdk_setHostBackgroundModes({"bluetooth-central"});
  auto& bridge = VanyxSmartBLEBeaconScanBridge::sharedInstance();
  bridge.resetForTesting();
  EXPECT_EQ(bridge.service(), (std::optional<std::vector<std::string>>{{"A201", "FD50"}}));
  AppLifecycle::shared().becomeActive();
  AppLifecycle::shared().enterBackground();
  settle();
  EXPECT_EQ(bridge.service(), (std::optional<std::vector<std::string>>{{"A201", "FD50"}}));
  ASSERT_TRUE(bridge.options());
  EXPECT_FALSE(bridge.options()->allowDuplicates);
  AppLifecycle::shared().becomeActive();
  settle();
  EXPECT_FALSE(bridge.service());
  EXPECT_FALSE(bridge.options());

  testbed::AdvertIdentity id;
  put(testbed::securityV4Advert(id));
  testbed::AdvertIdentity byMac;
  byMac.uuid = "vxscan0000000002";
  put(testbed::securityV4Advert(byMac, 0x0001, 0x00, true));
  put(testbed::foreignAdvert());
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> uuids;
  };
  auto seen = std::make_shared<Seen>();
  auto callback = [seen](const std::shared_ptr<VanyxBLEPeripheral>&, const VanyxBLEDevicePtr& device) {
    std::lock_guard lock(seen->mutex);
    seen->uuids.push_back(device->uuid());
  };
  auto take = [seen] {
    std::lock_guard lock(seen->mutex);
    return std::exchange(seen->uuids, {});
  };
  bridge.startBleBeaconScanWithDeviceId(std::nullopt, id.uuid, callback);
  advance(0.5);
  EXPECT_TRUE(take().empty());
  bridge.startBleBeaconScanWithDeviceId(std::optional<std::string>("vdev"), id.uuid, callback);
  advance(0.5);
  EXPECT_EQ(take(), std::vector<std::string>{id.uuid});
  bridge.stopBleBeaconScan();

  bridge.setScan(scanner());
  bridge.startBleBeaconScanWithDeviceId("vdev", "", "DC:23:4D:10:20:30", callback);
  advance(0.5);
  EXPECT_EQ(take(), std::vector<std::string>{macHex(byMac.mac)});
  scanner()->stopBeaconScan();

  struct PowerWatcher : VanyxSmartBLEBeaconScanDelegate {
    void centralManagerDidUpdatePowerState(bool poweredOn) override { states.push_back(poweredOn); }
    std::vector<bool> states;  // written on the main queue, read after settling
  };
  auto watcher = std::make_shared<PowerWatcher>();
  bridge.setDelegate(watcher);
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  air->setPhoneState(BleManagerState::poweredOn);
  settle();
  vanyxsdk_dispatch_sync_on_main_thread([&] { EXPECT_EQ(watcher->states, (std::vector<bool>{false, true})); });
  bridge.resetForTesting();
}

}  // namespace
}  // namespace vanyx::blescantest
