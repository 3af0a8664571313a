// The BLE device object against the registry's sessions: which device types it serves, the publish road (DPs,
// queries with the schema filter, the transport pipe, a child behind a local node, the update refusal, the
// offline refusal, transport errors, no session), connect requests on the manual clock and the channel order.
#include "ble_manager_fixture.h"

#include "ble/frame/ble_device_error.h"
#include "ble/manager/smart_ble_connect_manager.h"
#include "ble/session/smart_ble_local_device.h"
#include "ble/manager/smart_ble_device.h"
#include "device/device_class_registry.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_errors.h"
#include "device/firmware_status_model.h"
#include "mqtt/channel/mqtt_config.h"
#include "sdk/session_end.h"

namespace vanyx::blemanagertest {
namespace {

// A session manager that records the DP commands it is handed and answers them with `answer`.
class DpRecordingSession : public CountingSession {
 public:
  // One command as the session received it. childNodeId and secType are filled on the "child" road
  // only and stay empty and 0 on the others, so a test reads them only after checking the road.
  struct Call {
    std::string road;  // "dps", "child", "pipe", "query"
    Value payload;
    std::string childNodeId;
    uint32_t secType = 0;
  };
  // Records and answers before it returns, on the calling thread. A test that finds a block run on
  // the main queue is therefore seeing the device object's own hop, not one made here.
  void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr&, const Value& dps, VanyxSuccessHandler success,
                                VanyxFailureError failure) override {
    record({"dps", dps, ""}, success, failure);
  }
  using CountingSession::publishDpsWithDeviceInfo;
  void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr&, const std::string& childNodeId, uint32_t secType,
                                const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override {
    record({"child", dps, childNodeId, secType}, success, failure);
  }
  void publishDpsUseTransportPipeWithDeviceInfo(const VanyxBLEDevicePtr&, const Value& dps,
                                                VanyxSuccessHandler success, VanyxFailureError failure) override {
    record({"pipe", dps, ""}, success, failure);
  }
  void publishDpsStateQueryWithDeviceInfo(const VanyxBLEDevicePtr&, const Value& dpIds, VanyxSuccessBOOL success,
                                          VanyxFailureError failure) override {
    // The query's success block takes a bool and record() wants one without arguments, so it is
    // wrapped and told true. The null check sits inside the wrapper because the wrapper itself is
    // never empty when record() tests it.
    record({"query", dpIds, ""}, [success] { if (success) success(true); }, failure);
  }
  // Commands (unpair, reset) are recorded by type and acknowledged.
  using CountingSession::publishCommandWithDeviceInfo;
  // Commands ignore `answer`: that field steers the DP roads only, and a command is acknowledged
  // even while `answer` holds an error. The failure block has no name because it is never called.
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr&, uint64_t type, const Bytes& data, double, bool,
                                    VanyxBLEDataSuccess success, VanyxFailureError) override {
    {
      // The lock ends before the success block runs, because the mutex is not recursive and a
      // block that sent another command or read commands() on this thread would hang.
      std::lock_guard lock(mutex_);
      commands_.push_back(type);
      payloads_.push_back(data);
    }
    // 0x8033 gets two bytes so that the group test can check how an answer is handed on: 01 A5
    // must reach the caller as the text "01a5". Other commands get a single zero byte.
    if (success) success(type == 0x8033 ? Bytes{0x01, 0xA5} : Bytes{0x00});
  }
  // Returns a copy taken under the lock. Types and payloads are pushed in one locked step, so
  // payloads()[i] belongs to commands()[i].
  std::vector<Bytes> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<uint64_t> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  // When set, the DP roads fail with this error; when empty, they succeed. It is read outside the
  // lock, so change it only between publishes, once the last one has settled.
  std::optional<VanyxError> answer;

 private:
  // Stores the call first and answers afterwards, so whoever sees the completion also finds the
  // call in calls(). With `answer` set and no failure block, nothing runs: the success block is
  // not a fallback.
  void record(Call call, const VanyxSuccessHandler& success, const VanyxFailureError& failure) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    if (answer) {
      if (failure) failure(*answer);
    } else if (success) {
      success();
    }
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<uint64_t> commands_;
  std::vector<Bytes> payloads_;
};

// One call's outcome: how often each block ran and whether always on the main queue.
struct Outcome {
  // The counters are shared, not held by value: the blocks copy the pointers, so a copy of the
  // Outcome (publish() returns one) sees the same counts, and a block that runs late still writes
  // to live memory.
  std::shared_ptr<std::atomic<int>> successes = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> failures = std::make_shared<std::atomic<int>>(0);
  // Starts true and can only turn false, so it also reads true when no block ran. Check ended() or
  // one of the counts beside it.
  std::shared_ptr<std::atomic<bool>> onMain = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::optional<VanyxError>> error = std::make_shared<std::optional<VanyxError>>();
  VanyxSuccessHandler success() const {
    return [s = successes, m = onMain] {
      if (!isMainThread()) *m = false;
      ++*s;
    };
  }
  VanyxFailureError failure() const {
    // Keeps the last error only; a second failure overwrites the first, and the count is what
    // shows that it happened twice.
    return [f = failures, m = onMain, e = error](const VanyxError& err) {
      if (!isMainThread()) *m = false;
      *e = err;
      // Counted after the error is stored, so a thread that sees the count go up can read the
      // error.
      ++*f;
    };
  }
  // The sum of both counts, so 1 means that exactly one block ran, once. A success followed by a
  // late failure gives 2, as does a block that runs twice.
  int ended() const { return successes->load() + failures->load(); }
};

// The tests rely on these two ids and on the range of id 2: 4 and 7 lie within 0 to 10, while "7",
// "9" and "2x" are names the schema does not know and its filters must drop.
constexpr const char* kSchema =
    R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
    R"({"id":2,"code":"level","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":10,"step":1}}])";

class BleDeviceTest : public BleManagerTest {
 protected:
  void SetUp() override {
    BleManagerTest::SetUp();
    manager().scan()->agent();
    settle();
  }
  // A cached BLE device of `type`, online over BLE unless told otherwise, with the two-DP schema.
  std::shared_ptr<VanyxSmartDeviceModel> bleDevice(const std::string& devId, const std::string& uuid,
                                                   uint64_t type = 1, bool online = true) {
    // Bit 10 of the capability marks the device as BLE; a record cached with capability 0 is
    // refused by validBleDevice in the policy test below. The home id matters too, since the
    // network-loss test looks at the devices of the home.
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(devId);
    model->setUuid(uuid);
    model->setCapability(uint64_t{1} << 10);
    model->setHomeId(kHomeId);
    model->setDeviceType(type);
    model->setIsOnline(online);
    model->setSchema(kSchema);
    // The record holds the schema twice, as text and as parsed models. A schema that yields no
    // models leaves an empty list here, so an id missing from a query may point to this line.
    model->setSchemaArray(vanyxSchemaModelsFromJSON(Value::parse(kSchema)).value_or(VanyxSmartSchemaModelList{}));
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    // The cache write is waited for, so a lookup by device id straight after this helper finds the
    // record.
    testbed::waitForCoreCacheWrites();
    // Online state lives in two places, the record's own flag and this status table. Both are set
    // alike, as a device that is online in one and offline in the other would make the offline
    // cases ambiguous.
    VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(devId, online);
    return model;
  }
  // Puts a session for `uuid` into the registry in the given state and returns its recorder.
  // `capability` is the session's capability text, which decides between the plain and the pipe
  // road and whether an update refuses DPs. Only the removal test passes a devId.
  std::shared_ptr<DpRecordingSession> recordingSession(const std::string& uuid, uint64_t state,
                                                       const std::string& capability = "",
                                                       const std::string& devId = "") {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
    auto config = std::make_shared<DpRecordingSession>();
    device->setConfigManager(config);
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.state = state;
      f.bleCapability = capability;
      f.networkStatus = 0;
      f.devId = devId;
    });
    // Registered last, once state and capability are filled in, so nothing that looks the uuid up
    // can meet a half-built session.
    registry().addDeviceInfo(device);
    return config;
  }
  // The inner object that does the BLE work, or null when there is no device for the id. Calling
  // it directly skips the device layer's choice of channel.
  std::shared_ptr<VanyxSmartDevice> kit(const std::string& devId) {
    auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
    return device ? device->batchedDevice() : nullptr;
  }
  // Straight to the kit object, as the device layer hands it a publish once it chose the BLE road.
  Outcome publish(const std::string& devId, const Value& dps) {
    Outcome outcome;
    auto device = kit(devId);
    // An EXPECT with an if after it, because gtest's ASSERT macros return without a value and this
    // function has to return an Outcome. On a null device the Outcome comes back with nothing
    // ended.
    EXPECT_TRUE(device);
    if (device) device->publishDps(dps, VanyxDevicePublishModeAuto, outcome.success(), outcome.failure());
    // Settled before returning, so callers can read the counts straight away without waiting
    // themselves.
    settle();
    return outcome;
  }
};

// The refused types include 15 and 16, which lie between two served ones, so a range check from 14
// to 17 would fail here. The cast at the end shows that a type 17 record really gets the BLE
// class.
TEST_F(BleDeviceTest, ServesDeviceTypesOneFourteenAndSeventeenOnly) {
  const std::vector<std::pair<uint64_t, bool>> cases = {{1, true}, {14, true}, {17, true},
                                                        {0, false}, {15, false}, {16, false}};
  for (const auto& [type, served] : cases) {
    EXPECT_EQ(VanyxSmartBLEDevice::canHandleMessage(type), served) << type;
  }
  bleDevice("bletype000000001", "bletypeuuid00001", 17);
  EXPECT_TRUE(std::dynamic_pointer_cast<VanyxSmartBLEDevice>(kit("bletype000000001")));
}

TEST_F(BleDeviceTest, PublishRoadsReachTheSessionAndCompleteOnceOnMain) {
  struct Case {
    const char* name;
    Value dps;
    std::string capability;
    uint64_t state;
    // Names the recorder's road the publish must take. When it is empty the session must hear
    // nothing, and only then are failureCode and optCode compared.
    std::string road;  // empty: refused
    Value payload;
    int64_t failureCode;
    int64_t optCode;
  };
  // Nulls ask for values instead of setting them: {"2", "9", "1"}, all null, becomes a query for
  // [1, 2], because 9 is not in the schema. An empty object queries with an empty list, not with
  // the schema's ids. An update under way refuses with 1501 and option code 104 unless the
  // capability has bit 0.
  const std::vector<Case> cases = {
      {"set", Value{{"1", true}}, "", VanyxBLEDeviceStateConnected, "dps", Value{{"1", true}}, 0, 0},
      {"all null queries the schema's ids", Value{{"2", nullptr}, {"9", nullptr}, {"1", nullptr}}, "",
       VanyxBLEDeviceStateConnected, "query", Value::array({1, 2}), 0, 0},
      {"empty queries", Value::object(), "", VanyxBLEDeviceStateConnected, "query", Value::array(), 0, 0},
      {"pipe", Value{{"1", false}}, "80000", VanyxBLEDeviceStateConnected, "pipe", Value{{"1", false}}, 0, 0},
      {"update refuses", Value{{"1", true}}, "", VanyxBLEDeviceStateUpgrading, "", Value(), 1501, 104},
      {"update allowed with bit 0", Value{{"1", true}}, "1", VanyxBLEDeviceStateUpgrading, "dps",
       Value{{"1", true}}, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh device and session per case, so one case's calls and state cannot show in the next.
    // Counting from 10 keeps the number at two digits and the ids at one length.
    const std::string devId = "blepub00000000" + std::to_string(10 + n);
    const std::string uuid = "blepubuuid0000" + std::to_string(10 + n);
    ++n;
    bleDevice(devId, uuid);
    auto session = recordingSession(uuid, c.state, c.capability);
    auto outcome = publish(devId, c.dps);
    // Checked for refused cases as well: a refusal must also end once and on the main queue.
    EXPECT_EQ(outcome.ended(), 1);
    EXPECT_TRUE(outcome.onMain->load());
    auto calls = session->calls();
    if (c.road.empty()) {
      EXPECT_TRUE(calls.empty());
      ASSERT_TRUE(outcome.error->has_value());
      EXPECT_EQ((*outcome.error)->code, c.failureCode);
      EXPECT_EQ(vanyxErrorOptCode(**outcome.error), c.optCode);
      continue;
    }
    EXPECT_EQ(outcome.successes->load(), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].road, c.road);
    EXPECT_EQ(calls[0].payload, c.payload);
  }
  // A list of ids keeps the caller's order through the schema filter.
  bleDevice("bleorder00000001", "bleorderuuid0001");
  auto session = recordingSession("bleorderuuid0001", VanyxBLEDeviceStateConnected);
  Outcome query;
  // An accepted query adds 1 and a refused one 100, so a count of exactly 1 proves both a single
  // call and the value true. A bare counter would let a false through.
  manager().publishQueryDpCommand("bleorder00000001", Value::array({2, 9, 1}),
                                  [s = query.successes](bool accepted) { *s += accepted ? 1 : 100; }, query.failure());
  settle();
  EXPECT_EQ(query.successes->load(), 1);
  ASSERT_EQ(session->calls().size(), 1u);
  // 9 is dropped and 2 stays before 1. Sorting the ids, or walking the schema instead of the
  // caller's list, would give [1, 2].
  EXPECT_EQ(session->calls()[0].payload, Value::array({2, 1}));
}

// Starts at the outer device object, so the device layer itself has to pick the BLE road; the
// other publish tests hand the DPs to the inner object.
TEST_F(BleDeviceTest, APublishThroughTheDeviceLayerReachesTheSession) {
  bleDevice("blehost000000001", "blehostuuid00001");
  auto session = recordingSession("blehostuuid00001", VanyxBLEDeviceStateConnected);
  Outcome outcome;
  VanyxSmartDevice::deviceWithDeviceId("blehost000000001")->publishDps(Value{{"2", 4}}, outcome.success(),
                                                                       outcome.failure());
  settle();
  EXPECT_EQ(outcome.successes->load(), 1);
  EXPECT_TRUE(outcome.onMain->load());
  auto calls = session->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].payload, (Value{{"2", 4}}));
}

// A BLE device object kept past the end of its session does nothing, whichever of its own calls is made:
// the kit's publish road and its removal fail with 3006 and the session hears nothing.
TEST_F(BleDeviceTest, AHeldDeviceObjectOfAnEndedSessionSendsNothing) {
  bleDevice("bleheld000000001", "bleheldeuuid0001");
  auto session = recordingSession("bleheldeuuid0001", VanyxBLEDeviceStateConnected);
  auto held = VanyxSmartDevice::deviceWithDeviceId("bleheld000000001");
  ASSERT_TRUE(held);
  // Run synchronously on the main queue, so the session has ended before the two calls below are
  // made on the object taken earlier.
  mainQueue()->sync([] { vanyxsdk_endSession(); });
  Outcome publish;
  held->publishDps(Value{{"2", 4}}, 0, publish.success(), publish.failure());
  Outcome removal;
  held->remove(removal.success(), removal.failure());
  settle();
  // Both calls must fail once with the same code. The session is still connected in its recorder,
  // so the empty call list below shows that the refusal came before any sending.
  for (const Outcome* outcome : {&publish, &removal}) {
    EXPECT_EQ(outcome->successes->load(), 0);
    EXPECT_EQ(outcome->failures->load(), 1);
    ASSERT_TRUE(outcome->error->has_value());
    EXPECT_EQ((*outcome->error)->code, 3006);
  }
  EXPECT_TRUE(session->calls().empty());
}

// An accessory is named by its short id read as hex, a follower (its link's data model 2) by its uuid's text.
TEST_F(BleDeviceTest, AChildBehindALocalNodeGoesThroughTheNodesSessionWithItsId) {
  bleDevice("blenode000000001", "blenodeuuid00001");
  auto nodeSession = recordingSession("blenodeuuid00001", VanyxBLEDeviceStateConnected);
  struct Case {
    const char* devId;
    const char* localNodeId;
    int64_t localDataModel;
    uint32_t secType;
  };
  // "0a" with data model 0 must travel with secType 1, and the uuid text with data model 2 with
  // secType 2. The id itself is passed on unchanged in both cases.
  for (const Case& c : {Case{"blechild00000001", "0a", 0, 1}, Case{"blechild00000002", "blechilduuid0002", 2, 2}}) {
    SCOPED_TRACE(c.devId);
    // The child has no session of its own in the registry, so a success can only have come through
    // the node's session.
    auto child = bleDevice(c.devId, c.localNodeId, 14);
    auto plan = std::make_shared<VanyxSmartCommunication>();
    plan->setLocalCommunicationNode("blenode000000001");
    plan->setLocalNodeId(c.localNodeId);
    plan->setLocalDataModel(c.localDataModel);
    child->setCommunication(plan);
    // Both children share the node's session and its list keeps growing, so the call is found by
    // comparing with the count before the publish.
    const size_t before = nodeSession->calls().size();
    auto outcome = publish(c.devId, Value{{"2", 7}});
    EXPECT_EQ(outcome.successes->load(), 1);
    auto calls = nodeSession->calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().road, "child");
    EXPECT_EQ(calls.back().childNodeId, c.localNodeId);
    EXPECT_EQ(calls.back().secType, c.secType);
  }
}

// Walks the failure points of a publish: an error from the session, no session at all, and an
// offline device. Each must run the failure block once, and the code and option code tell the
// caller which point it was.
TEST_F(BleDeviceTest, TransportErrorsNoSessionAndOfflineDevicesFailOnceWithTheirCodes) {
  bleDevice("blemtp0000000001", "blemtpuuid000001");
  auto session = recordingSession("blemtpuuid000001", VanyxBLEDeviceStateConnected);
  session->answer = BLEError::vanyxsdk_BLEErrorWithErrorCode(117, "VANYX_BLE_MTP_ERROR");
  auto mtp = publish("blemtp0000000001", Value{{"1", true}});
  ASSERT_EQ(mtp.failures->load(), 1);
  EXPECT_EQ((*mtp.error)->code, 117);
  // The session's 117 keeps its code and gains option code 105. The next case is the opposite: an
  // error whose own code is 105 gets no option code, so the two numbers must not be mixed up.
  EXPECT_EQ(vanyxErrorOptCode(**mtp.error), 105);
  session->answer = BLEError::vanyxsdk_BLEErrorWithErrorCode(105, "publish pair command failure");
  auto other = publish("blemtp0000000001", Value{{"1", true}});
  ASSERT_EQ(other.failures->load(), 1);
  EXPECT_EQ(vanyxErrorOptCode(**other.error), std::nullopt);

  bleDevice("blenosess0000001", "blenosessuuid001", 17);
  auto none = publish("blenosess0000001", Value{{"1", true}});
  ASSERT_EQ(none.failures->load(), 1);
  EXPECT_EQ((*none.error)->code, 1501);
  // The option code depends on the radio: 100 when Bluetooth is on and 106 when it is off. The
  // expected value is taken from the manager's state, so the check fits both.
  EXPECT_EQ(vanyxErrorOptCode(**none.error), manager().isPoweredOn() ? 100 : 106);

  Outcome query;
  manager().publishQueryDpCommand("blenosess0000001", Value::array({1}), [s = query.successes](bool) { ++*s; },
                                  query.failure());
  settle();
  ASSERT_EQ(query.failures->load(), 1);
  // A query without a session ends with 124, not with the 1501 that a publish gives for the same
  // device.
  EXPECT_EQ((*query.error)->code, 124);
  EXPECT_TRUE(query.onMain->load());

  // Offline type 1 is refused before any session; offline type 17 still reaches its session.
  bleDevice("bleoff0000000001", "bleoffuuid000001", 1, false);
  // A session is registered even for the refused device, so the failure cannot come from a missing
  // one; the message and the empty call list show that the offline check answered first.
  auto offSession = recordingSession("bleoffuuid000001", VanyxBLEDeviceStateOffline);
  auto refused = publish("bleoff0000000001", Value{{"1", true}});
  ASSERT_EQ(refused.failures->load(), 1);
  EXPECT_EQ((*refused.error)->message, "device is not connect");
  EXPECT_TRUE(offSession->calls().empty());
  bleDevice("bleoff0000000017", "bleoffuuid000017", 17, false);
  auto offSession17 = recordingSession("bleoffuuid000017", VanyxBLEDeviceStateOffline);
  auto goesOn = publish("bleoff0000000017", Value{{"1", true}});
  EXPECT_EQ(goesOn.successes->load(), 1);
  EXPECT_EQ(offSession17->calls().size(), 1u);
}

// Four ways a connect request may or may not end, each followed by a further step of the clock: a
// time-out left running after the request has ended would show as a second ending.
TEST_F(BleDeviceTest, ConnectRequestsEndOnceOnTheManualClock) {
  // Type 0 on an online device succeeds at once.
  bleDevice("bleconn000000001", "bleconnuuid00001");
  auto device = VanyxSmartDevice::deviceWithDeviceId("bleconn000000001");
  VanyxDeviceConnectParams params;
  params.connectType = 0;
  params.setConnectTimeoutMills(3000);
  Outcome atOnce;
  device->connectDeviceWithParams(params, atOnce.success(), atOnce.failure());
  settle();
  EXPECT_EQ(atOnce.successes->load(), 1);
  // Past the 3000 ms limit of a request that has already succeeded, so a timer still armed would
  // raise ended() to 2.
  advance(4);
  EXPECT_EQ(atOnce.ended(), 1);

  // Type 1 without the link: the 3000 ms time-out ends it with 101, once.
  params.connectType = 1;
  Outcome timedOut;
  device->connectDeviceWithParams(params, timedOut.success(), timedOut.failure());
  // 2.9 s is just short of the limit and the next 0.2 s brings it to 3.1 s, so the time-out is
  // pinned to within that gap.
  advance(2.9);
  EXPECT_EQ(timedOut.ended(), 0);
  advance(0.2);
  ASSERT_EQ(timedOut.failures->load(), 1);
  EXPECT_EQ((*timedOut.error)->code, 101);
  EXPECT_EQ((*timedOut.error)->message, "VANYX_BLE_TIMEOUT");
  advance(5);
  EXPECT_EQ(timedOut.ended(), 1);
  EXPECT_TRUE(timedOut.onMain->load());

  // An offline update ends it with "ble offline" before the time-out.
  Outcome offline;
  device->connectDeviceWithParams(params, offline.success(), offline.failure());
  settle();
  // The status table and the record go offline before the notification is posted. The notification
  // names only the device, so a listener has to look the state up and must find it offline by
  // then.
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("bleconn000000001", false);
  device->deviceModel()->setIsOnline(false);
  NotificationCenter::defaultCenter().post(std::string(kNotificationDeviceOnlineUpdate),
                                           Value{{"gwId", "bleconn000000001"}});
  settle();
  ASSERT_EQ(offline.failures->load(), 1);
  EXPECT_EQ((*offline.error)->code, -1);
  EXPECT_EQ((*offline.error)->message, "ble offline");
  // Steps past the 3000 ms limit again: the offline ending must have used the request up, or the
  // time-out would end it a second time with 101.
  advance(4);
  EXPECT_EQ(offline.ended(), 1);
}

// Removal and factory reset use the same cloud call and differ in its resetFactory flag, false for
// the first and true for the second. The device gets its command only after the cloud has agreed.
TEST_F(BleDeviceTest, RemovalAndResetGoToTheCloudFirstThenTellTheDevice) {
  bleDevice("blerm00000000001", "blermuuid0000001");
  auto session = recordingSession("blermuuid0000001", VanyxBLEDeviceStateConnected, "", "blerm00000000001");
  auto device = kit("blerm00000000001");
  ASSERT_TRUE(device);
  Outcome removal;
  device->remove(removal.success(), removal.failure());
  // The cloud's answer arrives in its own time, so the test waits for an ending before it settles
  // the queues and reads the results.
  EXPECT_TRUE(pacedUntil([&] { return removal.ended() > 0; }));
  settle();
  EXPECT_EQ(removal.successes->load(), 1);
  EXPECT_TRUE(removal.onMain->load());
  auto calls = ble.callsOf("vanyx.m.device.reset");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["devId"], "blerm00000000001");
  EXPECT_EQ(calls[0]["resetFactory"], false);
  EXPECT_EQ(session->commands(), (std::vector<uint64_t>{5}));
  // The default is true, so an entry without the isOnline field counts as online and fails the
  // check: the removal has to write false itself.
  EXPECT_EQ(VanyxBLEOnlineStatus::sharedInstance().bleList()["blerm00000000001"].value("isOnline", true), false);

  // A cloud failure reaches the caller and the device hears nothing.
  bleDevice("blerm00000000002", "blermuuid0000002");
  // This session is connected, so its empty command list later on is due to the cloud's refusal
  // and not to a missing link.
  auto refused = recordingSession("blermuuid0000002", VanyxBLEDeviceStateConnected);
  ble.failWith("vanyx.m.device.reset", "SERVICE_BUSY");
  auto second = kit("blerm00000000002");
  Outcome reset;
  second->resetFactory(reset.success(), reset.failure());
  EXPECT_TRUE(pacedUntil([&] { return reset.ended() > 0; }));
  settle();
  EXPECT_EQ(reset.failures->load(), 1);
  EXPECT_TRUE(refused->commands().empty());
  // The first call is the removal above, so this reset is the second and its flag is read at index
  // 1.
  ASSERT_EQ(ble.callsOf("vanyx.m.device.reset").size(), 2u);
  EXPECT_EQ(ble.callsOf("vanyx.m.device.reset")[1]["resetFactory"], true);
}

// Builds one entry of the accessory lists used below. `mac` is hex text that the device object
// turns into bytes.
std::shared_ptr<VanyxSmartRemoteControlModel> remoteControl(int64_t type, const std::string& mac, int64_t groupId,
                                                            bool isSuccess) {
  auto entry = std::make_shared<VanyxSmartRemoteControlModel>();
  entry->type = type;
  entry->mac = mac;
  entry->groupId = groupId;
  entry->isSuccess = isSuccess;
  return entry;
}

// Checks the bytes of two kinds of accessory command: the authorisation list, sent as 0x8030, and
// the group requests, whose command and payload depend on remoteControlHandleType.
TEST_F(BleDeviceTest, AccessoryAuthorisationAndGroupPayloads) {
  bleDevice("blefit0000000001", "blefituuid000001");
  auto session = recordingSession("blefituuid000001", VanyxBLEDeviceStateConnected);
  auto device = kit("blefit0000000001");
  ASSERT_TRUE(device);
  auto params = std::make_shared<VanyxSmartRemoteControlAuthParams>();
  params->remoteControlList = {remoteControl(0, "a1b2", 0x05, true), remoteControl(1, "zz", 1, true),
                               remoteControl(2, "c3d4", 0x105, false)};
  testbed::NotificationLog refresh({"kVanyxVPNotificationSmartHomeNeedRefresh"});
  device->authFittingLocalWithParams(params, true);
  device->authFittingLocalWithParams(params, false);
  settle();
  ASSERT_EQ(session->commands(), (std::vector<uint64_t>{0x8030, 0x8030}));
  // The entry with a mac that is not hex is left out; 0x105 takes two bytes.
  EXPECT_EQ(session->payloads()[0], (Bytes{0x00, 0xA1, 0xB2, 0x05, 0x00, 0x01, 0xC3, 0xD4, 0x01, 0x05, 0x01}));
  EXPECT_EQ(session->payloads()[1], (Bytes{0x00, 0xA1, 0xB2, 0x05, 0x01, 0x01, 0xC3, 0xD4, 0x01, 0x05, 0x01}));
  // One refresh notification per call, also for the call made with false.
  EXPECT_EQ(refresh.posted().size(), 2u);

  struct Case {
    int64_t handle;
    uint64_t command;
    Bytes payload;
  };
  // With mac A1B2 and group 0x105, types 3 and 4 send the same four bytes and differ only in the
  // command. Type 2 shares its command with type 4 but sends a single 00 in place of the group,
  // and type 5 sends the mac alone.
  const std::vector<Case> cases = {{2, 0x8032, {0xA1, 0xB2, 0x00}},
                                   {4, 0x8032, {0xA1, 0xB2, 0x01, 0x05}},
                                   {3, 0x8031, {0xA1, 0xB2, 0x01, 0x05}},
                                   {5, 0x8033, {0xA1, 0xB2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    auto group = std::make_shared<VanyxSmartRemoteControlAuthParams>();
    group->remoteControlHandleType = c.handle;
    // Upper-case hex here, lower-case in the list above: both must give the bytes A1 B2.
    group->remoteControlList = {remoteControl(0, "A1B2", 0x105, true)};
    auto answer = std::make_shared<Value>();
    Outcome outcome;
    device->handleLocalGroupWithRemoteControlModel(
        group, [answer, s = outcome.successes](const Value& v) { *answer = v; ++*s; }, outcome.failure());
    settle();
    EXPECT_EQ(outcome.successes->load(), 1);
    EXPECT_EQ(session->commands().back(), c.command);
    EXPECT_EQ(session->payloads().back(), c.payload);
    if (c.handle == 5) { EXPECT_EQ(*answer, "01a5"); }
  }
  auto other = std::make_shared<VanyxSmartRemoteControlAuthParams>();
  // 7 is none of the handled types 2 to 5, so the request has to fail with 3000.
  other->remoteControlHandleType = 7;
  other->remoteControlList = {remoteControl(0, "A1B2", 1, true)};
  Outcome refused;
  device->handleLocalGroupWithRemoteControlModel(other, [](const Value&) {}, refused.failure());
  settle();
  ASSERT_EQ(refused.failures->load(), 1);
  EXPECT_EQ((*refused.error)->code, 3000);
}

TEST_F(BleDeviceTest, ConnectionPolicyTimersFollowTheMetaOnTheManualClock) {
  struct Case {
    const char* meta;  // nullptr: no meta
    uint64_t enter, leave;
  };
  // A meta counts only with exactly two fields in range. "9|7" is out of range, "2" has one field,
  // "1|2|3" has three and "|" has two empty ones; all of these fall back to 1 for both directions,
  // as does a missing meta, even where a single field would have been valid.
  const std::vector<Case> cases = {{"1|1", 1, 1}, {"3|3", 3, 3}, {"4|2", 4, 2}, {"9|7", 1, 1},
                                   {"2", 1, 1},   {"1|2|3", 1, 1}, {nullptr, 1, 1}, {"|", 1, 1}};
  for (const auto& c : cases) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    if (c.meta) model->setConfigMetas(Value{{"bluetooth_connection", c.meta}});
    // true reads the first field, for entering, and false the second, for leaving: "4|2" gives 4
    // and 2.
    EXPECT_EQ(VanyxSmartBleConnectManager::configConnectType(model, true), c.enter) << (c.meta ? c.meta : "none");
    EXPECT_EQ(VanyxSmartBleConnectManager::configConnectType(model, false), c.leave) << (c.meta ? c.meta : "none");
  }

  // 4|2: leaving the panel starts the timer; a second exit within 30 s leaves one timer, from the second.
  auto leaving = bleDevice("blepol0000000042", "blepoluuid000042");
  leaving->setConfigMetas(Value{{"bluetooth_connection", "4|2"}});
  auto session42 = recordingSession("blepoluuid000042", VanyxBLEDeviceStateConnected);
  // 1|1 (as without the meta): the app's life cycle starts and cancels the timer.
  auto background = bleDevice("blepol0000000011", "blepoluuid000011");
  auto session11 = recordingSession("blepoluuid000011", VanyxBLEDeviceStateConnected);
  auto policy = std::make_shared<VanyxSmartBleConnectManager>();
  // The pending list checked after the exits would also hold this device if the call had started a
  // timer.
  policy->didExitConsoleConnectWithDeviceId("blepol0000000011");  // 1|1 never acts on leaving
  policy->didExitConsoleConnectWithDeviceId("blepol0000000042");
  advance(20);
  policy->didExitConsoleConnectWithDeviceId("blepol0000000042");
  // One entry although the device was left twice: the second exit replaces the timer and does not
  // add another.
  EXPECT_EQ(policy->pendingUuids(), (std::vector<std::string>{"blepoluuid000042"}));
  advance(15);  // 35 s after the first exit, 15 after the second
  // The first exit's timer would have fired at 30 s. The second exit came at 20 s, so its timer is
  // due at 50 s, and the next step reaches 51 s.
  EXPECT_EQ(session42->disconnects.load(), 0);
  advance(16);
  EXPECT_EQ(session42->disconnects.load(), 1);
  EXPECT_TRUE(policy->pendingUuids().empty());

  policy->didEnterBackgroundWithDeviceList({background, leaving});  // 4|2's second field 2 does not act
  EXPECT_EQ(policy->pendingUuids(), (std::vector<std::string>{"blepoluuid000011"}));
  advance(10);
  policy->didEnterFrontDeskWithDeviceList({background});
  EXPECT_TRUE(policy->pendingUuids().empty());
  // 50 s after going to the background, well past the 30 s, so a timer that the return to the
  // front had not cancelled would have disconnected by now.
  advance(40);
  EXPECT_EQ(session11->disconnects.load(), 0);
  policy->didEnterBackgroundWithDeviceList({background});
  // The cancelled round leaves nothing behind: going to the background again starts a full 30 s,
  // and one disconnect follows.
  advance(31);
  EXPECT_EQ(session11->disconnects.load(), 1);

  // An id without a cached record, or of a device without the BLE bit, is not valid.
  EXPECT_FALSE(VanyxSmartBleConnectManager::validBleDevice(""));
  EXPECT_FALSE(VanyxSmartBleConnectManager::validBleDevice("blepolunknown001"));
  cacheDevice("blepolnoble00001", "blepolnobleuuid1", "", 0);
  EXPECT_FALSE(VanyxSmartBleConnectManager::validBleDevice("blepolnoble00001"));
  EXPECT_TRUE(VanyxSmartBleConnectManager::validBleDevice("blepol0000000042"));
}

TEST_F(BleDeviceTest, ANetworkLossListensOnlyForAHomeWithATypeOneOrFourteenDevice) {
  // The signed-in SDK's own channel keeps trying a broker that is not there, and each refusal is a real
  // network-loss notice: the channel is closed first, so the notices below are the only ones.
  auto settleEveryQueue = [this] {
    settle();
    vanyxsdk_settleTaskLines();
    settle();
  };
  VanyxSmartMQTTConfig::sharedInstance().close();
  settleEveryQueue();
  // A scan type put in as a marker. If it is still there after the notice, the manager did not
  // start listening.
  constexpr int64_t kUntouched = 99;
  // Sets the marker, posts the network notice with the given user info and returns true when the
  // manager changed the scan type in answer.
  auto lose = [&](Value userInfo) {
    manager().setScanType(kUntouched);
    NotificationCenter::defaultCenter().post("kNotificationMQTTNetworkChange", Value(), std::move(userInfo));
    // The check reads the home's devices off the main queue: every queue settles, or a late answer to one
    // notice would land in the next case.
    settleEveryQueue();
    return manager().scanType() != kUntouched;
  };
  bleDevice("blenet0000000017", "blenetuuid000017", 17);
  // The order of these cases matters because the devices stay in the home: the type 17 device has
  // to be tried alone before the type 1 device joins it. The same notice is then ignored here and
  // acted on below.
  EXPECT_FALSE(lose(Value{{"hasNetwork", false}}));  // only a type-17 device
  bleDevice("blenet0000000001", "blenetuuid000001", 1);
  EXPECT_FALSE(lose(Value{{"hasNetwork", true}}));
  EXPECT_TRUE(lose(Value{{"hasNetwork", false}}));
  // A notice without a hasNetwork field counts as a loss, the same as false.
  EXPECT_TRUE(lose(Value()));
}

TEST_F(BleDeviceTest, ChannelOrderPutsMqttLastWhileTheLinkIsUp) {
  bleDevice("blefix0000000001", "blefixuuid000001");
  auto device = kit("blefix0000000001");
  ASSERT_TRUE(device);
  // Without a session the order comes back untouched. Once the link is up, the same list becomes
  // {0, 3, 1}: 1 moves from the front to the end, 0 comes first and 3 keeps its place.
  EXPECT_EQ(device->fixCommunications({1, 3, 0}), (std::vector<uint64_t>{1, 3, 0}));  // no session
  EXPECT_FALSE(manager().deviceStatueWithUUID("blefixuuid000001"));
  recordingSession("blefixuuid000001", VanyxBLEDeviceStateConnected);
  EXPECT_TRUE(manager().deviceStatueWithUUID("blefixuuid000001"));
  EXPECT_FALSE(manager().otaUpgradeStatusWithUUID("blefixuuid000001"));
  EXPECT_EQ(device->fixCommunications({1, 3, 0}), (std::vector<uint64_t>{0, 3, 1}));
}

// The preparation is tried with the radio off, with the link already up, and with the device
// absent; the transfer is then tried without a session. Each case uses up its own Outcome.
TEST_F(BleDeviceTest, TheFirmwarePreparationConnectsAndTheTransferWaitsForTheManagersEntry) {
  bleDevice("bleota0000000001", "bleotauuid000001");
  auto device = kit("bleota0000000001");
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->implementsPrepareForOTA());
  ASSERT_TRUE(device->implementsSendOTAData());

  // Bluetooth off: 5014 at once.
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  Outcome off;
  device->prepareForOTAWithSuccess(off.success(), off.failure());
  settle();
  ASSERT_EQ(off.failures->load(), 1);
  EXPECT_EQ((*off.error)->code, 5014);
  // The radio is switched on again before the other cases, which would otherwise end with 5014 as
  // well.
  air->setPhoneState(BleManagerState::poweredOn);
  settle();

  // Connected: success at once.
  bleDevice("bleota0000000002", "bleotauuid000002");
  recordingSession("bleotauuid000002", VanyxBLEDeviceStateConnected);
  Outcome ready;
  kit("bleota0000000002")->prepareForOTAWithSuccess(ready.success(), ready.failure());
  settle();
  EXPECT_EQ(ready.successes->load(), 1);

  // Not connected and nowhere on the air: listening, then the forced connect 2 s later, whose 40 s search
  // fails with -1.
  manager().setScanType(99);
  Outcome absent;
  device->prepareForOTAWithSuccess(absent.success(), absent.failure());
  settle();
  // The marker 99 set above is gone, so the preparation has begun to listen before any forced
  // connect.
  EXPECT_NE(manager().scanType(), 99);
  advance(1.9);
  EXPECT_EQ(absent.ended(), 0);
  // Brings the clock to 2.1 s, past the 2 s wait, as a step of its own: the search has to start
  // before the next 41 s can run out its 40 s.
  advance(0.2);
  advance(41);
  ASSERT_EQ(absent.failures->load(), 1);
  EXPECT_EQ((*absent.error)->code, -1);
  EXPECT_EQ((*absent.error)->message, "connect failure");
  EXPECT_TRUE(absent.onMain->load());

  // The transfer goes to the manager's update entry, which needs the device's session: there is none here.
  auto firmware = std::make_shared<VanyxSmartFirmwareUpgradeModel>();
  Outcome bare;
  device->sendOTAData(Bytes{1, 2, 3}, firmware, bare.success(), bare.failure());
  settle();
  ASSERT_EQ(bare.failures->load(), 1);
  // The firmware model is empty, yet the code is the one for the missing session, so the session
  // is looked up before the firmware counts.
  EXPECT_EQ((*bare.error)->code, 122);
}

// The parsed schema is handed to the session as part of a publish, so each step publishes first
// and then looks at what the session holds.
TEST_F(BleDeviceTest, TheSchemaIsParsedAgainOnlyWhenTheRecordsSchemaTextChanges) {
  auto model = bleDevice("bleschema0000001", "bleschemauuid001");
  auto session = recordingSession("bleschemauuid001", VanyxBLEDeviceStateConnected);
  auto device = kit("bleschema0000001");
  ASSERT_TRUE(device);
  // Looks the session up anew on each call and reads its schema right after the publish, without
  // settling: the schema must be in place by the time publishDps returns.
  auto schemaOfSession = [this] { return registry().findDeviceInfoWithUUID("bleschemauuid001")->fields().schemaDict; };
  device->publishDps(Value{{"1", true}}, VanyxDevicePublishModeAuto, {}, {});
  auto first = schemaOfSession();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2u);
  device->publishDps(Value{{"1", false}}, VanyxDevicePublishModeAuto, {}, {});
  EXPECT_EQ(schemaOfSession(), first);  // the same parse
  // Only the record's text changes; its list of parsed models still holds ids 1 and 2. Ending up
  // with id 3 alone shows that the text is what gets parsed.
  model->setSchema(R"([{"id":3,"code":"mode","mode":"rw","type":"obj","property":{"type":"enum","range":["a","b"]}}])");
  device->publishDps(Value{{"1", true}}, VanyxDevicePublishModeAuto, {}, {});
  auto changed = schemaOfSession();
  ASSERT_TRUE(changed);
  EXPECT_NE(changed, first);
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ(changed->begin()->first, "3");
  settle();
  // The third publish sets id 1, which the new schema no longer has, and still reaches the
  // session: on this road a set is not filtered by the schema.
  EXPECT_EQ(session->calls().size(), 3u);
}

// A local device works from the session alone, with no cached record, so the schema that filters
// its DPs is the one configured on the session.
TEST_F(BleDeviceTest, ALocalDevicePublishesWhatTheSessionsSchemaAllows) {
  auto session = recordingSession("blelocaluuid0001", VanyxBLEDeviceStateConnected);
  auto info = registry().findDeviceInfoWithUUID("blelocaluuid0001");
  info->configSchemaDict(Value(kSchema));
  auto local = VanyxSmartBLELocalDevice::create(info);
  Outcome kept;
  // "7" is not in the schema, and "2x" must not be read as 2. Both are dropped silently: the
  // publish still succeeds with the two DPs that remain.
  local->publishDps(Value{{"1", true}, {"2", 4}, {"7", 1}, {"2x", 1}}, kept.success(), kept.failure());
  settle();
  EXPECT_EQ(kept.successes->load(), 1);
  // A changed session schema is read again.
  info->configSchemaDict(Value(R"([{"id":7,"code":"x","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":9,"step":1}}])"));
  Outcome again;
  // Under the new schema the same "1" that passed before is dropped and "7" goes through, so a
  // filter kept from the first publish would fail here.
  local->publishDps(Value{{"1", true}, {"7", 1}}, again.success(), again.failure());
  settle();
  EXPECT_EQ(again.successes->load(), 1);
  auto calls = session->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].payload, (Value{{"1", true}, {"2", 4}}));
  EXPECT_EQ(calls[1].payload, (Value{{"7", 1}}));

  Outcome none;
  // An object made without a session is still usable: its publish fails once with 1501 on the main
  // queue.
  VanyxSmartBLELocalDevice::create(nullptr)->publishDps(Value{{"1", true}}, none.success(), none.failure());
  settle();
  ASSERT_EQ(none.failures->load(), 1);
  EXPECT_EQ((*none.error)->code, 1501);
  EXPECT_TRUE(none.onMain->load());
}

}  // namespace
}  // namespace vanyx::blemanagertest
