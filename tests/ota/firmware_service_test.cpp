// The firmware cloud service against the test cloud's firmware world: what every operation sends (API,
// version, post data, query data) and what its success block gets, errors passed on unchanged, the guards
// that send nothing, the operations that choose a generation, the combined lookup, and the cloud state the
// calls move.
#include <functional>

#include "device_model/device_errors.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/crypto/hash.h"
#include "ota/firmware_service.h"
#include "ota/ota_center.h"
#include "ota/ota_test_support.h"

namespace vanyx::otatest {
namespace {

using testbed::CloudCall;

// The firmware list of "dev1": the Wi-Fi module (0) and the MCU (9), both with an update.
Value dev1Firmwares() {
  return Value::array({Value{{"type", 0}, {"version", "2.0"}, {"currentVersion", "1.0"}, {"upgradeStatus", 1},
                             {"desc", "wifi module"}, {"upgradeType", 0}},
                       Value{{"type", 9}, {"version", "1.1"}, {"currentVersion", "1.0"}, {"upgradeStatus", 1},
                             {"desc", "mcu"}}});
}

// Records as a Value, for comparing with a table: the fields the rows check.
Value listValue(const VanyxFirmwareUpgradeModelList& list) {
  Value out = Value::array();
  for (const auto& f : list) {
    out.push_back(Value{{"type", f->type()},
                        {"version", f->version()},
                        {"upgradeStatus", f->upgradeStatus()},
                        {"upgradeMode", f->upgradeMode()},
                        {"upgradeType", f->upgradeType()}});
  }
  return out;
}
Value recordValue(const VanyxFirmwareUpgradeModelPtr& f) { return f ? Value(f->version()) : Value(); }

VanyxFirmwareListSuccess asList(const Outcome& o) {
  return [o](const VanyxFirmwareUpgradeModelList& list) { o.succeed(listValue(list)); };
}
VanyxFirmwarePairSuccess asPair(const Outcome& o) {
  return [o](const VanyxFirmwareUpgradeModelPtr& dev, const VanyxFirmwareUpgradeModelPtr& gw) {
    o.succeed(Value{{"dev", recordValue(dev)}, {"gw", recordValue(gw)}});
  };
}
VanyxSuccessInt asInt(const Outcome& o) {
  return [o](int64_t v) { o.succeed(v); };
}

Value listOf(std::initializer_list<std::tuple<int64_t, const char*, uint64_t, uint64_t>> rows) {
  Value out = Value::array();
  for (const auto& [type, version, status, mode] : rows) {
    out.push_back(Value{{"type", type}, {"version", version}, {"upgradeStatus", status}, {"upgradeMode", mode},
                        {"upgradeType", 0}});
  }
  return out;
}

struct ServiceRow {
  const char* what;
  std::string api;
  std::string version;
  Value post;
  bool traced;    // carries "ctId" and "bizDM" and posts the confirm event
  Value event;    // the confirm event's attributes when traced
  Value expected;  // what success receives
  std::function<void(VanyxFirmwareService&, const Outcome&)> run;
};

class FirmwareServiceTest : public OtaCloudTest {
 protected:
  void SetUp() override {
    OtaCloudTest::SetUp();
    cacheDevice(Value{{"devId", "dev1"}, {"productId", "pid1"}, {"name", "lamp"}});
  }
  void resetWorld() {
    world.setFirmwares("dev1", dev1Firmwares());
    world.setProductUpdates("dev1", Value::array({Value{{"version", "3.0"}, {"upgradeStatus", 1}, {"type", 0}}}));
    world.setRssiLimit("dev1", Value{{"supported", true}, {"value", -70}});
    world.setProgress("dev1", 9, 40);
    cloud().clearCalls();
  }
  std::shared_ptr<VanyxFirmwareService> service = std::make_shared<VanyxFirmwareService>();
  ApmEvents events;
};

TEST_F(FirmwareServiceTest, EveryOperationSendsItsCallMapsItsAnswerAndPassesErrorsOn) {
  const std::vector<ServiceRow> rows = {
      {"first-generation lookup", "s.m.upgrade.info", "1.0", {{"gwId", "gw1"}, {"devId", "dev1"}}, false, nullptr,
       "2.0",
       [](auto& s, const Outcome& o) {
         s.checkFirmwareUpgradeInfo("gw1", "dev1", [o](const VanyxFirmwareUpgradeModelPtr& f) { o.succeed(recordValue(f)); },
                                    o.failure());
       }},
      {"second-generation lookup", "s.m.upgrade.info", "2.0",
       {{"gwId", "dev1"}, {"devId", "dev1"}, {"productKey", "pid1"}}, false, nullptr, {{"dev", "1.1"}, {"gw", "2.0"}},
       [](auto& s, const Outcome& o) { s.checkFirmwareUpgradeInfoV2("dev1", "dev1", asPair(o), o.failure()); }},
      {"current lookup", "vanyx.m.device.upgrade.info", "1.2", {{"devId", "dev1"}}, false, nullptr,
       listOf({{0, "2.0", 1, 0}, {9, "1.1", 1, 0}}),
       [](auto& s, const Outcome& o) { s.checkNewFirmwareUpgradeInfo("dev1", asList(o), o.failure()); }},
      {"normal lookup", "m.vanyx.firmware.upgrade.info.get", "1.0", {{"devId", "dev1"}}, false, nullptr,
       listOf({{0, "2.0", 1, 0}, {9, "1.1", 1, 0}}),
       [](auto& s, const Outcome& o) { s._checkNormalUpgradeWithDevId("dev1", asList(o), o.failure()); }},
      {"product lookup marks upgradeMode 1", "m.vanyx.device.product.check.for.updates", "1.0", {{"devId", "dev1"}},
       false, nullptr, listOf({{0, "3.0", 1, 1}}),
       [](auto& s, const Outcome& o) { s._checkPidUpgradeWithDevId("dev1", asList(o), o.failure()); }},
      {"local lookup", "vanyx.m.local.device.upgrade.info", "1.0",
       {{"devId", "dev1"}, {"types", "0,9"}, {"versions", "2.0,1.0"}}, false, nullptr,
       listOf({{0, "2.0", 0, 0}, {9, "1.1", 1, 0}}),
       [](auto& s, const Outcome& o) { s.checkLocalDeviceUpgradeInfo("dev1", "0,9", "2.0,1.0", asList(o), o.failure()); }},
      {"signal limit", "vanyx.m.device.upgrade.rssi.info.query", "1.1", {{"devId", "dev1"}}, false, nullptr,
       {{"supported", true}, {"value", -70}},
       [](auto& s, const Outcome& o) {
         s.getRSSILimitWithDevId("dev1", [o](bool on, int64_t v) { o.succeed(Value{{"supported", on}, {"value", v}}); },
                                 o.failure());
       }},
      {"progress query", "vanyx.m.device.upgrade.process.info", "1.1", {{"devId", "dev1"}, {"type", 9}}, false, nullptr,
       40, [](auto& s, const Outcome& o) { s.getUpgradeProgressWithDevId("dev1", 9, asInt(o), o.failure()); }},
      {"member check", "m.vanyx.ota.firmware.info.get", "1.0", {{"devId", "dev1"}}, false, nullptr,
       Value::array({Value{{"type", 0}, {"upgradeStatus", 1}, {"version", "1.0"}, {"upgradeText", "wifi module"}},
                     Value{{"type", 9}, {"upgradeStatus", 1}, {"version", "1.0"}, {"upgradeText", "mcu"}}}),
       [](auto& s, const Outcome& o) {
         s.memberCheckFirmwareStatusWithDevId(
             "dev1",
             [o](const VanyxMemberCheckFirmwareInfoList& list) {
               Value out = Value::array();
               for (const auto& i : list) {
                 out.push_back(Value{{"type", i->type()}, {"upgradeStatus", i->upgradeStatus()},
                                     {"version", i->version()}, {"upgradeText", i->upgradeText()}});
               }
               o.succeed(out);
             },
             o.failure());
       }},
      {"auto switch", "vanyx.m.device.upgrade.auto.switch.get", "1.0", {{"devId", "dev1"}}, false, nullptr,
       {{"value", 0}},
       [](auto& s, const Outcome& o) { s.getAutoUpgradeSwitchInfoWithDeviceId("dev1", o.success(), o.failure()); }},
      {"auto switch save", "vanyx.m.device.upgrade.auto.switch.save", "1.0", {{"devId", "dev1"}, {"value", 1}}, false,
       nullptr, true,
       [](auto& s, const Outcome& o) { s.saveUpgradeInfoWithDeviceId("dev1", 1, o.success(), o.failure()); }},
      {"first-generation confirm", "s.m.upgrade.confirm", "1.0", {{"gwId", "gw1"}, {"devId", "dev1"}}, true,
       {{"devId", "dev1"}, {"firmwareType", -1}, {"apiVersion", "v1"}}, true,
       [](auto& s, const Outcome& o) { s.firmwareUpgradeConfirm("gw1", "dev1", o.success(), o.failure()); }},
      {"second-generation confirm", "s.m.upgrade.confirm", "3.0", {{"gwId", "gw1"}, {"devId", "dev1"}}, true,
       {{"devId", "gw1"}, {"firmwareType", -1}, {"apiVersion", "v2"}}, true,
       [](auto& s, const Outcome& o) { s.firmwareUpgradeConfirmV2("gw1", "dev1", o.success(), o.failure()); }},
      {"current confirm", "vanyx.m.device.upgrade.confirm", "3.0", {{"devId", "dev1"}, {"type", 9}}, true,
       {{"devId", "dev1"}, {"firmwareType", 9}, {"apiVersion", "v3"}}, true,
       [](auto& s, const Outcome& o) { s.newFirmwareUpgradeConfirm("dev1", 9, o.success(), o.failure()); }},
      {"queue confirm", "m.vanyx.firmware.upgrade.confirm", "1.0", {{"devId", "dev1"}, {"types", "0,9"}}, false,
       nullptr, true,
       [](auto& s, const Outcome& o) { s.confirmNormalUpdateInQueueWithDevId("dev1", {0, 9}, o.success(), o.failure()); }},
      {"product confirm", "vanyx.m.device.product.upgrade.confirm", "1.0", {{"devId", "dev1"}, {"version", "3.0"}},
       false, nullptr, 1,
       [](auto& s, const Outcome& o) { s.confirmPidUpdateWithDevId("dev1", "3.0", asInt(o), o.failure()); }},
      {"cancel of a type", "vanyx.m.device.upgrade.cancel", "1.0", {{"devId", "dev1"}, {"type", 9}}, false, nullptr,
       true, [](auto& s, const Outcome& o) { s.cancelUpgradeFirmwareWithDeviceId("dev1", 9, o.success(), o.failure()); }},
      {"cancel", "m.vanyx.firmware.upgrade.cancel", "1.0", {{"devId", "dev1"}}, false, nullptr, true,
       [](auto& s, const Outcome& o) { s.cancelUpgradeWithDevId("dev1", o.success(), o.failure()); }},
      {"version report", "vanyx.m.device.version.update", "4.1", {{"type", 9}, {"devId", "dev1"}, {"softVer", "1.1"}},
       false, nullptr, true,
       [](auto& s, const Outcome& o) { s.updateDeviceVersion("1.1", 9, "dev1", o.success(), o.failure()); }},
      {"BLE version report", "vanyx.m.device.version.update", "4.2",
       {{"devId", "dev1"}, {"channel", 9}, {"version", "1.1"}}, false, nullptr, true,
       [](auto& s, const Outcome& o) { s.reportBleUpdateDeviceVersionWithDevId("dev1", 9, "1.1", o.success(), o.failure()); }},
      {"BLE status report", "vanyx.m.device.upgrade.status.update", "1.0",
       {{"devId", "dev1"}, {"channel", 9}, {"upgradeStatus", 2}}, false, nullptr, true,
       [](auto& s, const Outcome& o) {
         s.reportBleFirmwareUpdateDeviceStatusWithDevId("dev1", 9, 2, o.success(), o.failure());
       }},
      {"BLE progress report calls its blocks", "vanyx.m.device.upgrade.progress.report", "1.0",
       {{"devId", "dev1"}, {"channel", 9}, {"progress", 55}}, false, nullptr, true,
       [](auto& s, const Outcome& o) { s.reportBleUpdateDeviceProgressWithDevId("dev1", 9, 55, o.success(), o.failure()); }},
      {"mesh version report", "vanyx.m.device.version.update", "4.1", {{"type", 9}, {"devId", "dev1"}, {"softVer", "1.1"}},
       false, nullptr, true,
       [](auto& s, const Outcome& o) { s.reportMeshUpdateDeviceVersionWithDevId("dev1", 9, "1.1", o.success(), o.failure()); }},
      {"all versions", "vanyx.m.device.versions.update", "1.0",
       {{"devId", "dev1"}, {"versions", R"([{"channel":9,"version":"1.1"}])"}}, false, nullptr, true,
       [](auto& s, const Outcome& o) {
         s.reportBleDeviceAllVersionsWithDevId("dev1", Value(R"([{"channel":9,"version":"1.1"}])"), "1.0", o.success(),
                                               o.failure());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (bool fail : {false, true}) {
      SCOPED_TRACE(fail ? "cloud failure" : "cloud success");
      resetWorld();
      events.clear();
      if (fail) world.failApi(row.api, "FIRMWARE_BUSY");
      Outcome outcome;
      row.run(*service, outcome);
      ASSERT_TRUE(outcome.wait());
      world.restoreApi(row.api);
      EXPECT_EQ(outcome.calls(), 1);

      auto calls = world.calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(testbed::sdkApiName(calls[0].apiName), row.api);
      EXPECT_EQ(calls[0].version, row.version);
      EXPECT_EQ(calls[0].postData, row.post);
      const auto& query = calls[0].query;
      const auto confirms = events.ofType(kVanyxOTAConfirmEvent);
      if (row.traced) {
        ASSERT_TRUE(query.count("ctId"));
        const std::string ctId = query.at("ctId");
        EXPECT_EQ(ctId.size(), 32u);
        EXPECT_EQ(ctId.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(query.count("bizDM") ? query.at("bizDM") : "", "device_ota");
        // One event, carrying the id the cloud call carries.
        ASSERT_EQ(confirms.size(), 1u);
        EXPECT_EQ(confirms[0]["eventId"], ctId);
        EXPECT_EQ(confirms[0]["attributes"], row.event);
      } else {
        EXPECT_FALSE(query.count("ctId"));
        EXPECT_FALSE(query.count("bizDM"));
        EXPECT_TRUE(confirms.empty());
      }

      if (fail) {
        ASSERT_TRUE(outcome.error());
        EXPECT_EQ(outcome.error()->domain, "com.vanyx.www");
        EXPECT_EQ(outcome.error()->code, 1501);
        EXPECT_EQ(outcome.error()->failureReason(), "FIRMWARE_BUSY");
        EXPECT_EQ(outcome.error()->message, row.api + " failed");
      } else {
        ASSERT_FALSE(outcome.error()) << outcome.error()->message;
        ASSERT_TRUE(outcome.value());
        EXPECT_EQ(*outcome.value(), row.expected);
      }
    }
  }
}

TEST_F(FirmwareServiceTest, GuardsFailAtOnceWith1501AndSendNothing) {
  struct Guard {
    const char* what;
    std::function<void(VanyxFirmwareService&, const Outcome&)> run;
  };
  const std::vector<Guard> guards = {
      {"cancel of a type", [](auto& s, const Outcome& o) { s.cancelUpgradeFirmwareWithDeviceId("", 9, o.success(), o.failure()); }},
      {"cancel", [](auto& s, const Outcome& o) { s.cancelUpgradeWithDevId("", o.success(), o.failure()); }},
      {"auto switch", [](auto& s, const Outcome& o) { s.getAutoUpgradeSwitchInfoWithDeviceId("", o.success(), o.failure()); }},
      {"auto switch save", [](auto& s, const Outcome& o) { s.saveUpgradeInfoWithDeviceId("", 1, o.success(), o.failure()); }},
      {"signal limit",
       [](auto& s, const Outcome& o) { s.getRSSILimitWithDevId("", [o](bool, int64_t) { o.succeed(true); }, o.failure()); }},
      {"progress query", [](auto& s, const Outcome& o) { s.getUpgradeProgressWithDevId("", 9, asInt(o), o.failure()); }},
      {"product confirm without device", [](auto& s, const Outcome& o) { s.confirmPidUpdateWithDevId("", "3.0", asInt(o), o.failure()); }},
      {"product confirm without version", [](auto& s, const Outcome& o) { s.confirmPidUpdateWithDevId("dev1", "", asInt(o), o.failure()); }},
      {"queue confirm without device",
       [](auto& s, const Outcome& o) { s.confirmNormalUpdateInQueueWithDevId("", {0}, o.success(), o.failure()); }},
      {"queue confirm without types",
       [](auto& s, const Outcome& o) { s.confirmNormalUpdateInQueueWithDevId("dev1", {}, o.success(), o.failure()); }},
      {"local lookup without device", [](auto& s, const Outcome& o) { s.checkLocalDeviceUpgradeInfo("", "0", "1.0", asList(o), o.failure()); }},
      {"local lookup without types", [](auto& s, const Outcome& o) { s.checkLocalDeviceUpgradeInfo("dev1", "", "1.0", asList(o), o.failure()); }},
      {"local lookup without versions", [](auto& s, const Outcome& o) { s.checkLocalDeviceUpgradeInfo("dev1", "0", "", asList(o), o.failure()); }},
      {"BLE version report without device",
       [](auto& s, const Outcome& o) { s.reportBleUpdateDeviceVersionWithDevId("", 9, "1.1", o.success(), o.failure()); }},
      {"BLE version report of channel 0",
       [](auto& s, const Outcome& o) { s.reportBleUpdateDeviceVersionWithDevId("dev1", 0, "1.1", o.success(), o.failure()); }},
      {"BLE version report without version",
       [](auto& s, const Outcome& o) { s.reportBleUpdateDeviceVersionWithDevId("dev1", 9, "", o.success(), o.failure()); }},
      {"combined lookup", [](auto& s, const Outcome& o) { s.checkNormalAndPidVersionWithDevId("", asList(o), o.failure()); }},
  };
  resetWorld();
  for (const auto& guard : guards) {
    SCOPED_TRACE(guard.what);
    Outcome outcome;
    guard.run(*service, outcome);
    // At once, on the caller's thread.
    ASSERT_EQ(outcome.calls(), 1);
    ASSERT_TRUE(outcome.error());
    EXPECT_EQ(outcome.error()->domain, "com.vanyx.www");
    EXPECT_EQ(outcome.error()->code, 1501);
    EXPECT_EQ(outcome.error()->message, "invalid params");
    testbed::drainMainQueue();
    EXPECT_EQ(outcome.calls(), 1);
  }
  EXPECT_TRUE(world.calls().empty());

  // The lookup by model refuses a model without device id with the device domain's 3006.
  VanyxSmartDeviceModel empty;
  Outcome outcome;
  service->checkFirmwareUpgradeInfo(empty, asPair(outcome), outcome.failure());
  ASSERT_EQ(outcome.calls(), 1);
  ASSERT_TRUE(outcome.error());
  EXPECT_EQ(outcome.error()->domain, kVanyxDeviceCoreKitErrorDomain);
  EXPECT_EQ(outcome.error()->code, 3006);
  EXPECT_TRUE(world.calls().empty());
}

TEST_F(FirmwareServiceTest, TheChoosingOperationsFollowNewFirmwareAndType) {
  struct Case {
    const char* what;
    bool newFirmware;
    int64_t type;  // -1: the lookup
    std::string version;
    Value post;
    Value expected;
  };
  const std::vector<Case> cases = {
      {"new-firmware lookup gives both records", true, -1, "2.0",
       {{"gwId", "dev1"}, {"devId", "dev1"}, {"productKey", "pid1"}}, {{"dev", "1.1"}, {"gw", "2.0"}}},
      {"old lookup gives the device record only", false, -1, "1.0", {{"gwId", "dev1"}, {"devId", "dev1"}},
       {{"dev", "2.0"}, {"gw", nullptr}}},
      {"new-firmware confirm of type 0 sends only the gateway", true, 0, "3.0", {{"gwId", "dev1"}}, true},
      {"new-firmware confirm of another type sends both", true, 9, "3.0", {{"gwId", "dev1"}, {"devId", "dev1"}}, true},
      {"old confirm sends both ids", false, 0, "1.0", {{"gwId", "dev1"}, {"devId", "dev1"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetWorld();
    VanyxSmartDeviceModel model;
    model.setDevId("dev1");
    model.setIsNewFirmware(c.newFirmware);
    Outcome outcome;
    if (c.type < 0) {
      service->checkFirmwareUpgradeInfo(model, asPair(outcome), outcome.failure());
    } else {
      service->firmwareUpgradeConfirm(model, c.type, outcome.success(), outcome.failure());
    }
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.value()) << (outcome.error() ? outcome.error()->message : "");
    EXPECT_EQ(*outcome.value(), c.expected);
    auto calls = world.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].version, c.version);
    EXPECT_EQ(calls[0].postData, c.post);
  }
}

TEST_F(FirmwareServiceTest, CombinedLookupSkipsOrAddsTheProductUpdatesAndMarksBootFirmware) {
  const Value bootFirmware = Value{{"type", 1}, {"version", "2.0"}, {"upgradeStatus", 0}, {"upgradeType", 0}};
  const Value mcuFirmware = Value{{"type", 9}, {"version", "1.1"}, {"upgradeStatus", 0}, {"upgradeType", 1}};
  struct Case {
    const char* what;
    Value normal;
    bool boot;
    bool productFails;
    bool normalFails;
    bool productAsked;
    Value expected;  // null: the failure
  };
  const std::vector<Case> cases = {
      {"an available firmware skips the product lookup", listOf({{0, "2.0", 1, 0}}), false, false, false, false,
       listOf({{0, "2.0", 1, 0}})},
      {"no available firmware adds the product updates", listOf({{0, "2.0", 0, 0}}), false, false, false, true,
       listOf({{0, "2.0", 0, 0}, {0, "3.0", 1, 1}})},
      {"a failed product lookup still succeeds", listOf({{0, "2.0", 0, 0}}), false, true, false, true,
       listOf({{0, "2.0", 0, 0}})},
      {"a failed normal lookup fails", listOf({{0, "2.0", 0, 0}}), false, false, true, false, nullptr},
      {"the boot flag marks type-1 firmware only", Value::array({bootFirmware, mcuFirmware}), true, true, false, true,
       Value::array({Value{{"type", 1}, {"version", "2.0"}, {"upgradeStatus", 0}, {"upgradeMode", 0}, {"upgradeType", 2}},
                     Value{{"type", 9}, {"version", "1.1"}, {"upgradeStatus", 0}, {"upgradeMode", 0}, {"upgradeType", 1}}})},
      {"without the boot flag type 1 is untouched", Value::array({bootFirmware}), false, true, false, true,
       Value::array({Value{{"type", 1}, {"version", "2.0"}, {"upgradeStatus", 0}, {"upgradeMode", 0}, {"upgradeType", 0}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetWorld();
    world.setFirmwares("dev1", c.normal);
    VanyxOTACenter::sharedInstance().updateBootOTAWithDevid("dev1", c.boot);
    if (c.productFails) world.failApi("m.vanyx.device.product.check.for.updates");
    if (c.normalFails) world.failApi("m.vanyx.firmware.upgrade.info.get", "NORMAL_DOWN");
    Outcome outcome;
    service->checkNormalAndPidVersionWithDevId("dev1", asList(outcome), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    world.restoreApi("m.vanyx.device.product.check.for.updates");
    world.restoreApi("m.vanyx.firmware.upgrade.info.get");
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_EQ(cloud().callsTo("m.vanyx.device.product.check.for.updates").size(), c.productAsked ? 1u : 0u);
    if (c.expected.is_null()) {
      ASSERT_TRUE(outcome.error());
      EXPECT_EQ(outcome.error()->failureReason(), "NORMAL_DOWN");
    } else {
      ASSERT_TRUE(outcome.value());
      EXPECT_EQ(*outcome.value(), c.expected);
    }
  }
}

// The calls move the world's state as the cloud's own would: what a later lookup then answers.
TEST_F(FirmwareServiceTest, ConfirmsCancelsAndReportsMoveTheCloudState) {
  resetWorld();
  auto run = [&](const std::function<void(const Outcome&)>& call) {
    Outcome o;
    call(o);
    ASSERT_TRUE(o.wait());
    ASSERT_FALSE(o.error()) << o.error()->message;
  };
  auto status = [&](int64_t type) { return world.firmware("dev1", type).value("upgradeStatus", -1); };

  run([&](const Outcome& o) { service->confirmNormalUpdateInQueueWithDevId("dev1", {0, 9}, o.success(), o.failure()); });
  EXPECT_EQ(status(0), 2);
  EXPECT_EQ(status(9), 5);
  run([&](const Outcome& o) { service->cancelUpgradeFirmwareWithDeviceId("dev1", 9, o.success(), o.failure()); });
  EXPECT_EQ(status(9), 1);
  // Another type confirmed while type 0 runs is queued.
  run([&](const Outcome& o) { service->newFirmwareUpgradeConfirm("dev1", 9, o.success(), o.failure()); });
  EXPECT_EQ(status(9), 13);
  run([&](const Outcome& o) { service->cancelUpgradeWithDevId("dev1", o.success(), o.failure()); });
  EXPECT_EQ(status(9), 1);
  EXPECT_EQ(status(0), 2);

  run([&](const Outcome& o) { service->reportBleUpdateDeviceProgressWithDevId("dev1", 0, 64, o.success(), o.failure()); });
  Outcome progress;
  service->getUpgradeProgressWithDevId("dev1", 0, asInt(progress), progress.failure());
  ASSERT_TRUE(progress.wait());
  EXPECT_EQ(progress.value(), Value(64));

  run([&](const Outcome& o) { service->updateDeviceVersion("2.0", 0, "dev1", o.success(), o.failure()); });
  EXPECT_EQ(status(0), 0);
  EXPECT_EQ(world.firmware("dev1", 0)["currentVersion"], "2.0");
  run([&](const Outcome& o) {
    service->reportBleDeviceAllVersionsWithDevId("dev1", Value(R"([{"channel":9,"version":"1.1"}])"), "1.0",
                                                 o.success(), o.failure());
  });
  EXPECT_EQ(status(9), 0);
  EXPECT_EQ(world.reportedVersions("dev1"), Value::array({Value{{"channel", 9}, {"version", "1.1"}}}));

  Outcome normal;
  service->_checkNormalUpgradeWithDevId("dev1", asList(normal), normal.failure());
  ASSERT_TRUE(normal.wait());
  EXPECT_EQ(*normal.value(), listOf({{0, "2.0", 0, 0}, {9, "1.1", 0, 0}}));
}

// A cancelled service ends its held call with the failure block, once.
TEST_F(FirmwareServiceTest, CancelEndsAHeldCallOnce) {
  resetWorld();
  cloud().hold("vanyx.m.device.upgrade.info");
  Outcome outcome;
  service->checkNewFirmwareUpgradeInfo("dev1", asList(outcome), outcome.failure());
  ASSERT_TRUE(testbed::waitUntil([&] { return cloud().arrivedCount("vanyx.m.device.upgrade.info") == 1; }));
  service->cancel();
  ASSERT_TRUE(outcome.wait());
  cloud().releaseHeld();
  testbed::drainMainQueue();
  EXPECT_EQ(outcome.calls(), 1);
  EXPECT_TRUE(outcome.error());
}

// A call whose answer the cloud cuts ends with its failure block, once.
TEST_F(FirmwareServiceTest, ACutAnswerEndsWithTheFailureOnce) {
  resetWorld();
  cloud().dropNext("vanyx.m.device.upgrade.confirm");
  Outcome outcome;
  service->newFirmwareUpgradeConfirm("dev1", 9, outcome.success(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.calls(), 1);
  EXPECT_TRUE(outcome.error());
}

// The gateways' sub-device update capability, as the extension-property query answers it.
TEST_F(FirmwareServiceTest, TheWorldAnswersGatewayCapabilities) {
  world.setGatewayCapability("gw1", 0b1010);  // SIG mesh (bit 1) and beacon (bit 3) sub-devices
  VanyxSmartRequest request;
  Outcome outcome;
  request.requestWithApiName("vanyx.m.device.ext.prop.batch.get", Value{{"devIds", Value::array({"gw1", "dev1"})}},
                             "1.1", outcome.success(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  ASSERT_TRUE(outcome.value());
  ASSERT_EQ(outcome.value()->size(), 1u);
  auto ota = VanyxSmartDeviceOTAModel::modelWithJSON((*outcome.value())[0]);
  ASSERT_TRUE(ota);
  EXPECT_EQ(ota->devId(), "gw1");
  EXPECT_FALSE(ota->isGatewaySubDevOTASupported(1));
  EXPECT_TRUE(ota->isGatewaySubDevOTASupported(12));
  EXPECT_TRUE(ota->isGatewaySubDevOTASupported(13));
}

}  // namespace
}  // namespace vanyx::otatest
