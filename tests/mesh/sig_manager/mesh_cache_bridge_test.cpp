// The mesh device-cache bridge: reports found by mesh, device type and node address, validated by schema
// (SIG mesh) or by the DPs a device holds (vendor mesh), merged and announced; the mesh-Bluetooth online
// flag with its analytics entry and notifications in order; low-power nodes kept when a mesh goes offline.
#include <gtest/gtest.h>

#include "ble/platform/ble_apm_service.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/cache/device_utils.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/sdk_paths.h"
#include "mesh/mesh_module.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"
#include "testbed/support/notification_log.h"

namespace vanyx {
namespace {

class MeshCacheBridgeTest : public ::testing::Test {
 protected:
  // The data directory is set before the module is reset, so that the module starts again on this
  // test's own temporary directory.
  MeshCacheBridgeTest() {
    VanyxSDKPaths::setDataDirectory(data.path());
    resetDeviceModelModule();
    VanyxSmartBLEAPMService::sharedInstance().resetForTesting();
  }
  // Blocks still queued run before the reset, so they cannot act on the module after it has been
  // cleared for the next test.
  ~MeshCacheBridgeTest() override {
    testbed::drainMainQueue();
    resetDeviceModelModule();
  }

  // A device of mesh "m1"; `schemaIds` are the DP ids its schema has.
  VanyxDeviceModelPtr device(const std::string& devId, uint64_t type, const std::string& nodeId,
                             std::vector<std::string> schemaIds, Value dps, std::string pcc = "0101") {
    auto model = VanyxSmartDeviceModel::modelWithJSON(
        Value{{"devId", devId}, {"meshId", "m1"}, {"nodeId", nodeId}, {"pcc", pcc}});
    model->setDeviceType(type);
    VanyxSmartSchemaModelList schemas;
    // The ids must be numeric text, because std::stoi throws on anything else. An empty list gives
    // the device an empty schema, which the vendor mesh cases rely on.
    for (const auto& id : schemaIds)
      schemas.push_back(VanyxSmartSchemaModel::modelWithJSON(Value{{"id", std::stoi(id)}, {"code", "dp" + id},
                                                                   {"mode", "rw"}, {"type", "obj"},
                                                                   {"property", {{"type", "value"}}}}));
    model->setSchemaArray(schemas);
    // Set after the schema: once an SDK has started (in an earlier test), DPs read from JSON are filtered by
    // the schema the record has at that moment.
    model->setDps(dps);
    // Devices start online, so a test that takes one offline sees a real change, and setting it
    // online again is the case where nothing happens.
    model->setIsMeshBleOnline(true);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    // The cache is written asynchronously; without the wait the lookup below could run before the
    // device is stored.
    testbed::waitForCoreCacheWrites();
    // The cache's own record is returned, not the local model, so a test reads the object that the
    // bridge finds and updates.
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  }

  std::vector<Value> announcedDps() {
    testbed::drainMainQueue();
    std::vector<Value> out;
    // The log also collects the gateway and online notices, which are left out here so that they
    // do not disturb the counts.
    for (const auto& n : log.posted())
      if (n.name == kNotificationMeshDeviceDpsChange) out.push_back(n.object);
    return out;
  }

  testbed::TempDir data{"vanyx-mesh-cache"};
  testbed::NotificationLog log{
      {kNotificationMeshDeviceDpsChange, kNotificationGatewayInfoUpdate, kNotificationDeviceOnlineUpdate}};
};

TEST_F(MeshCacheBridgeTest, ReportsAreValidatedMergedAndAnnounced) {
  struct Row {
    const char* name;
    uint64_t type;
    std::string nodeId;
    uint32_t address;
    Value report;
    // This is the device's whole DP set after the merge, while `announced` holds only the accepted
    // part of the report: {"1": 7} over {"1": 0, "2": 1} leaves {"1": 7, "2": 1} and announces
    // {"1": 7}.
    Value dpsAfter;
    Value announced;  // null: none
  };
  // A SIG node id is the address in hex, so "0a01" is 0x0A01. A vendor node id is decimal and sits
  // in the high byte: "10" is 0x0A and gives 0x0A00. The two meshes also treat unknown DPs
  // differently: one of them drops a whole SIG report, while a vendor report loses just that DP.
  const std::vector<Row> rows = {
      {"SIG mesh, known DP", 12, "0a01", 0x0A01, {{"1", 7}}, {{"1", 7}, {"2", 1}}, {{"1", 7}}},
      {"SIG mesh, one unknown DP drops the report", 12, "0a01", 0x0A01, {{"1", 8}, {"99", 5}}, {{"1", 0}, {"2", 1}},
       nullptr},
      {"SIG mesh, empty report", 12, "0a01", 0x0A01, Value::object(), {{"1", 0}, {"2", 1}}, nullptr},
      {"vendor mesh, only held DPs", 6, "10", 0x0A00, {{"1", 9}, {"3", 3}}, {{"1", 9}, {"2", 1}}, {{"1", 9}}},
      {"vendor mesh, nothing held", 6, "10", 0x0A00, {{"5", 9}}, {{"1", 0}, {"2", 1}}, nullptr},
      {"vendor node id is decimal: 200 is 0xC800", 6, "200", 0xC800, {{"2", 4}}, {{"1", 0}, {"2", 4}}, {{"2", 4}}},
      {"vendor node id read as hex matches nothing", 6, "10", 0x1000, {{"2", 4}}, {{"1", 0}, {"2", 1}}, nullptr},
      {"a hex text names no vendor node", 6, "0a", 0x0A00, {{"2", 4}}, {{"1", 0}, {"2", 1}}, nullptr},
      {"SIG address of another node", 12, "0a01", 0x0A02, {{"1", 7}}, {{"1", 0}, {"2", 1}}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from a fresh cache with one device at 0 and 1, so a merge in one row cannot
    // feed the next.
    resetDeviceModelModule();
    auto d = device("d", row.type, row.nodeId, {"1", "2"}, {{"1", 0}, {"2", 1}});
    log.posted();
    // Announcements pile up in the log across rows, so each row compares with the count just
    // before its report.
    const size_t before = announcedDps().size();
    VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(row.address, row.report, "m1", row.type);
    EXPECT_EQ(d->dps(), row.dpsAfter);
    const auto announced = announcedDps();
    if (row.announced.is_null()) {
      EXPECT_EQ(announced.size(), before);
    } else {
      ASSERT_EQ(announced.size(), before + 1);
      EXPECT_EQ(announced.back(), (Value{{"devId", "d"}, {"gwId", "d"}, {"dps", row.announced}}));
    }
  }
}

TEST_F(MeshCacheBridgeTest, TheDeviceOfTheGivenTypeAtASharedAddressGetsTheReport) {
  // Both ids lead to 0x0500: "0500" read as hex, and "05" as decimal 5 in the high byte. Only the
  // device type tells the two apart.
  auto sig = device("sig", 12, "0500", {"1"}, {{"1", 0}});
  // The schema is empty, yet the report below is accepted, because a vendor device is checked
  // against the DPs it holds.
  auto vendor = device("vendor", 6, "05", {}, {{"1", 0}});
  VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(0x0500, Value{{"1", 3}}, "m1", 6);
  EXPECT_EQ(vendor->dps(), (Value{{"1", 3}}));
  EXPECT_EQ(sig->dps(), (Value{{"1", 0}}));
  // This overload takes the online flag before the type, here false, and so changes both the DPs
  // and the flag in one call.
  VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(0x0500, Value{{"1", 4}}, "m1", false, 12);
  EXPECT_EQ(sig->dps(), (Value{{"1", 4}}));
  EXPECT_FALSE(sig->storedIsMeshBleOnline()) << "the online form sets the flag after the DPs";
  EXPECT_TRUE(vendor->storedIsMeshBleOnline());
}

TEST_F(MeshCacheBridgeTest, OnlineFlagAnalyticsThenGatewayThenOnlineNotice) {
  auto d = device("d", 12, "0001", {"1"}, {{"1", 0}});
  auto& apm = VanyxSmartBLEAPMService::sharedInstance();
  std::vector<size_t> queuedAtNotice;
  // The observer notes how many analytics entries are queued at the moment of the notice; looking
  // only afterwards could not show which of the two came first.
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationGatewayInfoUpdate), [&](const Notification&) { queuedAtNotice.push_back(apm.queuedCount()); });
  const size_t queued = apm.queuedCount();

  VanyxMeshDeviceCacheService::updateMeshSubDevice(d, true);  // the flag it has: nothing
  testbed::drainMainQueue();
  EXPECT_EQ(apm.queuedCount(), queued);
  EXPECT_TRUE(log.posted().empty());

  std::vector<Value> batches;
  auto apmToken = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxSmartAPMEventNotification), [&](const Notification& n) { batches.push_back(n.userInfo); });
  // A real change of the flag gives one analytics entry, then the gateway notice, then the online
  // notice. The single value in `queuedAtNotice` also shows that the gateway notice came once.
  VanyxMeshDeviceCacheService::updateMeshSubDevice(d, false);
  EXPECT_FALSE(d->storedIsMeshBleOnline());
  testbed::drainMainQueue();
  EXPECT_EQ(queuedAtNotice, std::vector<size_t>{queued + 1}) << "the analytics entry is queued before the notices";
  const auto posted = log.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].name, kNotificationGatewayInfoUpdate);
  EXPECT_EQ(posted[0].object, (Value{{"gwId", "d"}}));
  EXPECT_EQ(posted[1].name, kNotificationDeviceOnlineUpdate);
  EXPECT_EQ(posted[1].object, (Value{{"gwId", "d"}, {"source", "ble"}}));
  // Queued entries are posted as a batch only when sent, so the content of the entry can be
  // checked from here on.
  apm.sendApms();
  testbed::drainMainQueue();
  ASSERT_FALSE(batches.empty());
  // The search depends on the compact form of dump(), which puts no space after the colon.
  EXPECT_NE(batches.back().dump().find("\"type\":3"), std::string::npos) << batches.back().dump();
  EXPECT_NE(batches.back().dump().find("bluetooth status:"), std::string::npos);
}

TEST_F(MeshCacheBridgeTest, AMeshGoingOfflineKeepsItsLowPowerNodes) {
  auto plain = device("plain", 12, "0001", {}, Value::object());
  // The pcc "0108" marks the low-power node, against the default "0101" of the plain one. The
  // vendor device carries it too, to show that it gives no protection there.
  auto lowPower = device("lp", 12, "0002", {}, Value::object(), "0108");
  auto vendor = device("v", 6, "03", {}, Value::object(), "0108");
  VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline("m1", 12);
  EXPECT_FALSE(plain->storedIsMeshBleOnline());
  EXPECT_TRUE(lowPower->storedIsMeshBleOnline());
  // The call with type 6 is not limited to vendor devices: the type 12 low-power node of the same
  // mesh, spared by the call above, goes offline as well.
  VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline("m1", 6);
  EXPECT_FALSE(vendor->storedIsMeshBleOnline()) << "the vendor mesh takes every device offline";
  EXPECT_FALSE(lowPower->storedIsMeshBleOnline());
}

}  // namespace
}  // namespace vanyx
