// The SIG mesh device object with the SDK started against the test cloud, on the manual clock: the class
// serves types 11 and 12, the "work_mode" rule and the control analytics, connect of types 0, 1 and 2 with
// online updates in time, late and for another device (one outcome each), firmware-update preparation
// with Bluetooth off and its watchdog, and a mesh without manager failing once.
#include "mesh/sig_manager/mesh_manager_support.h"

#include "ble/platform/agent.h"
#include "device/smart_device.h"
#include "foundation/clock.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/support/notification_log.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;

class MeshDeviceObjectTest : public MeshManagerCloudTest {
 public:
  // The base comes first because the mesh record is cached through it. The virtual radio is
  // installed before the hub is reset and the manager is made, so that whatever they take from the
  // radio is the virtual one.
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    clock.emplace(std::chrono::system_clock::now());
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    manager = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(cacheHomeMesh(), 0, {});
  }
  // Queued blocks run first, while the manager and the virtual radio are still there to serve
  // them. Then the hub and the radio are taken down, and the base fixture last, in the reverse of
  // the set-up.
  void TearDown() override {
    testbed::drainMainQueue();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    MeshManagerCloudTest::TearDown();
  }

  // A cached device of the home's mesh and its kit object.
  std::shared_ptr<VanyxSmartSIGMeshDevice> kit(uint16_t address, bool online, bool meshOnline, std::string pcc = "0101") {
    // The 16 bytes are filled with the low byte of the address, for example 0x08 for 0x0108, so
    // neighbouring nodes differ.
    auto record = world.addNode(address, Bytes(16, static_cast<uint8_t>(address)), std::move(pcc));
    record["isOnline"] = online;
    auto model = cacheDevice(record);
    // A device has two online states. The record's "isOnline" is set before caching, while the
    // mesh state is set on the cached model, so a test can choose them independently.
    model->setIsMeshBleOnline(meshOnline);
    auto device = VanyxSmartDevice::deviceWithDeviceId(model->devId());
    // The cast gives null both for a missing device and for a device served by another class, so
    // callers check the result before using it.
    return std::dynamic_pointer_cast<VanyxSmartSIGMeshDevice>(device ? device->batchedDevice() : nullptr);
  }
  // Moving the clock makes timers due, and draining the main queue then runs what they put there.
  // Without the drain an outcome could still be pending when it is checked.
  void advance(double seconds) {
    clock->advanceSeconds(seconds);
    testbed::drainMainQueue();
  }
  // The default of 1500 ms matches the 1.5 s by which the connect test moves the clock; change the
  // two together.
  static VanyxDeviceConnectParams params(int64_t type, int64_t mills = 1500) {
    VanyxDeviceConnectParams p;
    p.connectType = type;
    p.setConnectTimeoutMills(mills);
    return p;
  }

  std::optional<ManualClock> clock;
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<VanyxSmartSIGMeshManager> manager;
};

TEST_F(MeshDeviceObjectTest, TheClassServesTypes11And12) {
  // 10 and 13 are the neighbours on both sides, so a range that is one too wide is caught.
  for (uint64_t type : {10u, 11u, 12u, 13u})
    EXPECT_EQ(VanyxSmartSIGMeshDevice::canHandleMessage(type), type == 11 || type == 12) << type;
  struct Row {
    uint64_t type;
    Value meta;
    bool sigMesh;
  };
  // Type 12 counts as SIG mesh without any meta. Type 11 does so only when "supportElection" is
  // present and true, and type 6 does not even then.
  for (const auto& row : std::vector<Row>{{12, Value::object(), true},
                                          {11, Value::object(), false},
                                          {11, {{"supportElection", false}}, false},
                                          {11, {{"supportElection", true}}, true},
                                          {6, {{"supportElection", true}}, false}}) {
    VanyxSmartDeviceModel model;
    model.setDeviceType(row.type);
    model.setMeta(row.meta);
    EXPECT_EQ(VanyxSmartSIGMeshDevice::canHandleSigmeshMessage(model), row.sigMesh) << row.type << row.meta.dump();
  }
  EXPECT_TRUE(kit(0x0100, true, true)) << "a type-12 device's kit object is the SIG mesh device";
  // The same kind of node cached with type 10 must get a kit object of another class, which shows
  // that the device type decides and not the mesh data in the record.
  auto other = cacheDevice(world.addNode(0x0108, Bytes(16, 1)), 10);
  auto device = VanyxSmartDevice::deviceWithDeviceId(other->devId());
  EXPECT_FALSE(std::dynamic_pointer_cast<VanyxSmartSIGMeshDevice>(device->batchedDevice()));
  // The diagnostics' device id of a node id: the first cached device that has it, whatever its mesh.
  EXPECT_EQ(VanyxSmartSIGMeshAPMUtil::devIdWithNodeId("0100"), std::optional<std::string>("sig-0100"));
  EXPECT_FALSE(VanyxSmartSIGMeshAPMUtil::devIdWithNodeId("0fff"));
}

TEST_F(MeshDeviceObjectTest, WorkModeRuleAndControlAnalytics) {
  // DP 1 is a plain switch and DP 2 carries the code "work_mode". The schema has to be in the
  // record, because that code is what sets DP 2 apart from other enums.
  const Value schema = Value::array({Value{{"id", 1}, {"code", "switch_led"}, {"mode", "rw"}, {"type", "obj"},
                                           {"property", {{"type", "bool"}}}},
                                     Value{{"id", 2}, {"code", "work_mode"}, {"mode", "rw"}, {"type", "obj"},
                                           {"property", {{"type", "enum"}, {"range", {"white", "colour"}}}}}});
  auto record = world.addNode(0x0100, Bytes(16, 1), "0101", Value::object(), schema);
  // Both categories are put in before the record is cached, because the analytics event is
  // expected to report them.
  record["category"] = "dj";
  record["categoryCode"] = "wf_dj";
  auto model = cacheDevice(record);
  auto device = std::dynamic_pointer_cast<VanyxSmartSIGMeshDevice>(VanyxSmartDevice::deviceWithDeviceId(model->devId())->batchedDevice());
  ASSERT_TRUE(device);
  struct Row {
    const char* name;
    Value current;
    Value request;
    Value sent;
  };
  // With the current state {"2": "white"}, a request of {"1": true, "2": "white"} shrinks to {"1":
  // true}, while "colour" keeps both DPs. The third row shows that equality alone drops nothing:
  // DP 1 is sent again although it is already true.
  const std::vector<Row> rows = {
      {"work mode equal to the current one is dropped", {{"1", false}, {"2", "white"}}, {{"1", true}, {"2", "white"}},
       {{"1", true}}},
      {"another work mode is sent", {{"1", false}, {"2", "white"}}, {{"1", true}, {"2", "colour"}},
       {{"1", true}, {"2", "colour"}}},
      {"an equal plain DP is sent", {{"1", true}}, {{"1", true}}, {{"1", true}}},
      {"everything dropped still reaches the manager", {{"2", "white"}}, {{"2", "white"}}, Value::object()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    model->setDps(row.current);
    // The log has to exist before the publish, and a new one per row keeps the events of earlier
    // rows out of the comparison.
    testbed::NotificationLog events({kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2});
    Outcome outcome;
    device->publishDps(row.request, 2, outcome.done(), outcome.failure());
    testbed::drainMainQueue();
    Value attributes;
    // Other events may be posted too, so the one wanted is picked by its name. If it is missing,
    // `attributes` stays null and the comparison below fails.
    for (const auto& n : events.posted())
      if (n.userInfo.is_object() && n.userInfo.value("event", "") == "vanyx_hsWFRJ2mP4AyG0H1fWwVo2qCm1Hb6WFW")
        attributes = n.userInfo["attributes"];
    // "dps" in the event holds the DPs left after the work mode rule, not the request as the
    // caller gave it.
    EXPECT_EQ(attributes, (Value{{"pid", "meshprod"}, {"subId", model->devId()}, {"category", "dj"},
                                 {"category_code", "wf_dj"}, {"dps", row.sent}}));
    // The manager publishes (no proxy is connected here, so nothing leaves) and the call succeeds once.
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_EQ(outcome.failures(), 0);
  }
}

TEST_F(MeshDeviceObjectTest, ConnectEndsOnceByOnlineUpdateEarlySuccessOrTimer) {
  // `online` is the cloud state and `meshOnline` the mesh state before the connect. `during` runs
  // between the connect and its timeout and may be empty.
  struct Row {
    const char* name;
    int64_t type;
    bool online, meshOnline;
    std::function<void(MeshDeviceObjectTest&, const std::shared_ptr<VanyxSmartSIGMeshDevice>&)> during;
    bool succeeds;
    std::string message;  // of the failure
  };
  // The inner lambda captures `on` by value because it outlives the call that makes it. It lets
  // 0.5 s pass, well inside the 1.5 s limit, before it changes the device's mesh state.
  auto meshOnline = [](bool on) {
    return [on](MeshDeviceObjectTest& t, const std::shared_ptr<VanyxSmartSIGMeshDevice>& d) {
      t.advance(0.5);
      VanyxMeshDeviceCacheService::updateMeshSubDevice(d->deviceModel(), on);
      testbed::drainMainQueue();
    };
  };
  auto otherDevice = [](MeshDeviceObjectTest& t, const std::shared_ptr<VanyxSmartSIGMeshDevice>&) {
    t.advance(0.5);
    VanyxMeshDeviceCacheService::onlineStateUpdate("someone-else");
    testbed::drainMainQueue();
  };
  // The failure message tells how a connect ended. An update for this device that finds it
  // unsuitable ends the call at once with "meshBle offline", whereas an update for another device
  // is ignored and the timer ends it with "connect timeout". Type 7 fails even when the device
  // comes online.
  const std::vector<Row> rows = {
      {"type 1, mesh online in time", 1, false, false, meshOnline(true), true, ""},
      {"type 1, an update while not online", 1, false, false,
       [](MeshDeviceObjectTest& t, const std::shared_ptr<VanyxSmartSIGMeshDevice>& d) {
         t.advance(0.5);
         VanyxMeshDeviceCacheService::onlineStateUpdate(d->devId());
         testbed::drainMainQueue();
       },
       false, "meshBle offline"},
      {"type 1, no update: the timer", 1, false, false, nullptr, false, "connect timeout"},
      {"type 1, an update for another device leaves the timer", 1, false, false, otherDevice, false, "connect timeout"},
      {"type 1 on an online device: early success", 1, true, false, meshOnline(true), true, ""},
      {"type 2 on a cloud-online device: early success", 2, true, false, nullptr, true, ""},
      {"type 0, the device comes online over the mesh", 0, false, false, meshOnline(true), true, ""},
      {"type 0 on an offline device: the timer", 0, false, false, nullptr, false, "connect timeout"},
      {"type 7 matches no test", 7, false, false, meshOnline(true), false, "meshBle offline"},
  };
  // The mesh flag counts only while the manager of the device's mesh is logged in.
  manager->setIsLogin(true);
  uint16_t address = 0x0100;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new address per row, starting at 0x0108, gives each connect a device without state from
    // earlier rows.
    auto device = kit(address += 8, row.online, row.meshOnline);
    ASSERT_TRUE(device);
    Outcome outcome;
    device->connectDeviceWithParams(params(row.type), outcome.done(), outcome.failure());
    if (row.during) row.during(*this, device);
    // Rows with an update have then reached 2.0 s, past the limit. Rows without one land exactly
    // on 1.5 s, the moment the timer is due.
    advance(1.5);
    // Later updates and timers reach no block.
    VanyxMeshDeviceCacheService::updateMeshSubDevice(device->deviceModel(), !device->deviceModel()->storedIsMeshBleOnline());
    testbed::drainMainQueue();
    advance(2);
    // The count is checked only after the late update and two more seconds, so a second report
    // from either source would show up here.
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_EQ(outcome.successes(), row.succeeds ? 1 : 0);
    if (!row.succeeds && outcome.error()) {
      EXPECT_EQ(outcome.error()->message, row.message);
    }
  }
}

TEST_F(MeshDeviceObjectTest, ConnectWithoutManagerOrMeshRecord) {
  auto device = kit(0x0100, false, false);
  ASSERT_TRUE(device);
  // This removes the managers but leaves the mesh record in the cache, which is the state in which
  // connect has to make a manager by itself.
  VanyxSmartBleMeshSIGMesh::removeAllForTesting();
  // A cached mesh record gives the device's mesh a manager.
  Outcome made;
  device->connectDeviceWithParams(params(1), made.done(), made.failure());
  EXPECT_TRUE(VanyxSmartBleMeshSIGMesh::getSIGMeshManager(WorldMesh::kMeshId));
  advance(2);
  EXPECT_EQ(made.calls(), 1);

  VanyxSmartBleMeshSIGMesh::removeAllForTesting();
  auto record = world.addNode(0x0200, Bytes(16, 2));
  // The mesh id is changed before the record is cached, so the device is known while its mesh is
  // not.
  record["meshId"] = "m-uncached";
  auto stray = std::dynamic_pointer_cast<VanyxSmartSIGMeshDevice>(
      VanyxSmartDevice::deviceWithDeviceId(cacheDevice(record)->devId())->batchedDevice());
  Outcome refused;
  stray->connectDeviceWithParams(params(1), refused.done(), refused.failure());
  ASSERT_EQ(refused.failures(), 1);
  EXPECT_EQ(refused.error()->message, "no meshModel");
  // The refusal came before the call returned. Running past the 1.5 s timeout shows that no timer
  // was left behind to fail the call a second time.
  advance(2);
  EXPECT_EQ(refused.calls(), 1);
}

TEST_F(MeshDeviceObjectTest, UpdatePreparationWithBluetoothOffTheManagersAnswerAndTheWatchdog) {
  auto device = kit(0x0100, true, true);
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->implementsPrepareForOTA());
  EXPECT_TRUE(device->implementsSendOTAData());

  // The drain that follows delivers the new radio state, so the preparation below meets a radio
  // already known to be off. The same is done after switching it on again.
  air->setPhoneState(BleManagerState::poweredOff);
  testbed::drainMainQueue();
  Outcome off;
  device->prepareForOTAWithSuccess(off.done(), off.failure());
  ASSERT_EQ(off.failures(), 1);
  EXPECT_EQ(off.error()->domain, "com.ota.www");
  EXPECT_EQ(off.error()->code, 5014);
  EXPECT_FALSE(manager->isConnectOTAAddress()) << "nothing was started";
  air->setPhoneState(BleManagerState::poweredOn);
  testbed::drainMainQueue();

  struct Row {
    const char* name;
    std::optional<bool> answer;  // the manager's call of isConnectOTAAddress, none: it never answers
    bool succeeds;
  };
  for (const auto& row : std::vector<Row>{{"connected", true, true}, {"not connected", false, false}, {"no answer", std::nullopt, false}}) {
    SCOPED_TRACE(row.name);
    Outcome outcome;
    device->prepareForOTAWithSuccess(outcome.done(), outcome.failure());
    EXPECT_EQ(manager->otaTargetNodeId(), "0100");
    advance(10);
    // `isConnectOTAAddress` holds the block that the preparation installed on the manager. Calling
    // it with a result plays the part of the manager's answer, here 10 s after the start.
    if (row.answer) manager->isConnectOTAAddress()(*row.answer);
    // The clock reaches 46 s here and 47 s at the end. An unanswered preparation has to fail
    // within that time, and an answered one must not be reported again by the watchdog.
    advance(36);
    if (row.answer) manager->isConnectOTAAddress()(!*row.answer);  // a second answer reaches no block
    advance(1);
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_EQ(outcome.successes(), row.succeeds ? 1 : 0);
    if (!row.succeeds) {
      // A negative answer and no answer at all reach the caller with the same message, so it does
      // not tell them apart.
      EXPECT_EQ(outcome.error()->message, "SIGMesh connect OTA address timeOut!");
    }
    if (!row.answer) {
      EXPECT_EQ(manager->otaTargetNodeId(), "") << "the watchdog gave up the target";
    }
  }

  // Sending data goes to the manager's update share, whose failure arrives in the device's words.
  Outcome data;
  device->sendOTAData(Bytes(64, 0xAA), nullptr, data.done(), data.failure());
  // Nothing is awaited and the clock does not move, so this failure has to come from the call
  // itself and not from a timer.
  ASSERT_EQ(data.failures(), 1);
  EXPECT_EQ(data.error()->message, "SIGMesh send OTA data timeOut!");
}

TEST_F(MeshDeviceObjectTest, AMeshWithoutManagerFailsEachCallOnce) {
  auto device = kit(0x0100, true, true);
  ASSERT_TRUE(device);
  // The device object is made first and the managers are removed afterwards. Unlike connect, which
  // makes a manager from the cached mesh record, the calls below are expected to fail.
  VanyxSmartBleMeshSIGMesh::removeAllForTesting();
  struct Row {
    const char* name;
    std::function<void(const Outcome&)> invoke;
    std::string domain;
    int64_t code;
  };
  // Four of the calls share the mesh kit's "proxy not connected". Preparation keeps the update
  // domain and code 5014, the same pair as with Bluetooth off.
  const std::vector<Row> rows = {
      {"publish", [&](const Outcome& o) { device->publishDps(Value{{"1", true}}, 2, o.done(), o.failure()); },
       "com.meshkit", kVanyxMeshKitErrorProxyNotConnected},
      {"remove", [&](const Outcome& o) { device->remove(o.done(), o.failure()); }, "com.meshkit",
       kVanyxMeshKitErrorProxyNotConnected},
      {"reset", [&](const Outcome& o) { device->resetFactory(o.done(), o.failure()); }, "com.meshkit",
       kVanyxMeshKitErrorProxyNotConnected},
      {"firmware data", [&](const Outcome& o) { device->sendOTAData(Bytes(4, 0), nullptr, o.done(), o.failure()); },
       "com.meshkit", kVanyxMeshKitErrorProxyNotConnected},
      {"preparation", [&](const Outcome& o) { device->prepareForOTAWithSuccess(o.done(), o.failure()); }, "com.ota.www",
       5014},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome;
    row.invoke(outcome);
    testbed::drainMainQueue();
    // 50 s is longer than the 47 s that the preparation test needs to see its watchdog, so a timer
    // left running would show as a second call.
    advance(50);
    ASSERT_EQ(outcome.calls(), 1);
    ASSERT_EQ(outcome.failures(), 1);
    EXPECT_EQ(outcome.error()->domain, row.domain);
    EXPECT_EQ(outcome.error()->code, row.code);
  }
  device->disconnect({});  // nothing to take offline, nothing to call
}

}  // namespace
}  // namespace vanyx::mesh_test
