// The manager's firmware-update front: the update centre's entry by model and offer (OTA type and channel of
// each offer type, the carrying session, boot mode, reconnection with its 10 s wait and its record) and the
// app's entry by uuid, against sessions that play the transfer's outcome, with the status, progress and
// version reports checked on the test cloud's firmware world.
#include <atomic>

#include "ble/extras/firmware/firmware_module.h"
#include "ble/frame/ble_device_error.h"
#include "ble/manager/ota_report_service.h"
#include "ble/session/secret_new_config.h"
#include "ble/session/session_ota_hooks.h"
#include "ble_manager_fixture.h"
#include "device/firmware_progress_notifications.h"
#include "device/firmware_upgrade_model.h"
#include "device_model/cache/ble_online_status.h"
#include "foundation/sdk_log_utils.h"
#include "testbed/cloud/world_firmware.h"

namespace vanyx::blemanagertest {
namespace {

// One identity serves both the cached model and the registered session. An update gets its
// transfer only when a session is registered for the device, as the refusal test shows by getting
// 122 without one.
constexpr const char* kOtaDevId = "bleota0000000001";
constexpr const char* kOtaUuid = "bleotauuid000001";
constexpr const char* kOtaMac = "aa:bb:cc:00:00:01";

// A Security session whose transfer and link are played by the test: it records what the manager asks.
class ScriptedOtaSession : public VanyxBLESecretNewConfig {
 public:
  // Records the command and answers it with a single zero byte; the failure handler is never used.
  // The lambda copies the handler because the parameter no longer exists once the main thread runs
  // it.
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr&, uint64_t type, const Bytes& data, double, bool,
                                    VanyxBLEDataSuccess success, VanyxFailureError) override {
    std::lock_guard lock(mutex);
    commands.emplace_back(type, data);
    if (success) vanyxsdk_dispatch_async_on_main_thread([success] { success(Bytes{0x00}); });
  }
  using VanyxBLESecretNewConfig::sendOTAPackWithDeviceInfo;
  // Leaves the transfer open by parking both handlers until finish() ends it, so a test decides
  // when and how it completes. A second send before finish() would overwrite the first pair of
  // handlers. Of the image only the size is kept.
  void sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr&, const std::string& pid, const Bytes& image, uint32_t type,
                                 const std::string& version, VanyxSuccessHandler success,
                                 VanyxFailureError failure) override {
    std::lock_guard lock(mutex);
    otaPid = pid;
    otaType = type;
    otaVersion = version;
    imageSize = image.size();
    pendingSuccess = std::move(success);
    pendingFailure = std::move(failure);
  }
  // Logs the key before anything else, so an attempt is counted even when it is left unanswered.
  // With reconnects set to false neither handler is called, and the manager's own wait has to run
  // out.
  void connectWithDeviceInfo(const VanyxBLEDevicePtr&, const std::string& localKey, const std::optional<std::string>&,
                             const std::optional<std::string>&, VanyxSuccessHandler success, VanyxFailureError) override {
    std::lock_guard lock(mutex);
    connectKeys.push_back(localKey);
    // The pairing uuid is read from the session's own device, not from the parameter, which is why
    // scripted() must have called setDeviceInfo().
    if (auto device = deviceInfo()) connectPairUuids.push_back(device->fields().pairUuid);
    if (reconnects && success) vanyxsdk_dispatch_async_on_main_thread(success);
  }
  void disconnectWithDeviceInfo(const VanyxBLEDevicePtr&, VanyxSuccessHandler success, VanyxFailureError) override {
    ++disconnects;
    if (success) success();
  }
  // Ends the transfer the manager started.
  void finish(std::optional<VanyxError> error = std::nullopt) {
    VanyxSuccessHandler success;
    VanyxFailureError failure;
    {
      // The handlers are taken out under the lock but called after it is released: the manager may
      // connect again in response, and connectWithDeviceInfo() takes the same non-recursive mutex.
      // The exchange also turns started() back to false and makes a second finish() do nothing.
      std::lock_guard lock(mutex);
      success = std::exchange(pendingSuccess, nullptr);
      failure = std::exchange(pendingFailure, nullptr);
    }
    if (error) {
      if (failure) failure(*error);
    } else if (success) {
      success();
    }
  }
  // True only between the manager's send and finish(), so false can mean either not yet begun or
  // already ended.
  bool started() {
    std::lock_guard lock(mutex);
    return pendingSuccess != nullptr;
  }

  std::mutex mutex;
  std::vector<std::pair<uint64_t, Bytes>> commands;
  std::string otaPid;
  // Optional, so that no transfer at all can be told from OTA type 0, which is a real result for
  // offer types 1 and 20.
  std::optional<uint32_t> otaType;
  std::string otaVersion;
  size_t imageSize = 0;
  std::vector<std::string> connectKeys;
  std::vector<std::string> connectPairUuids;  // the session's pairing uuid at each connect
  std::atomic<int> disconnects{0};
  bool reconnects = true;
  VanyxSuccessHandler pendingSuccess;
  VanyxFailureError pendingFailure;
};

class BleManagerOtaTest : public BleManagerTest {
 protected:
  // Watches both event notifications and keeps only the attributes of the one event named below.
  // The payload is checked to be an object before its fields are read.
  BleManagerOtaTest() {
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}) {
      events.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        if (n.userInfo.is_object() && n.userInfo.value("event", "") == "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac") {
          std::lock_guard lock(eventMutex);
          reconnectEvents.push_back(n.userInfo.value("attributes", Value()));
        }
      }));
    }
  }
  void SetUp() override {
    BleManagerTest::SetUp();
    // The scanner's agent learns the radio's state asynchronously: the entries check it first.
    ASSERT_TRUE(advanceUntil([&] { return manager().isPoweredOn(); }));
  }
  // The child and file tests install hooks whose lambdas refer to locals of the test body, which
  // are gone by now, so the firmware module is registered again. Settling here, in the
  // destructor's body, lets late callbacks run while the fixture's members still exist.
  ~BleManagerOtaTest() override {
    vanyxsdk_registerBleFirmware();
    settle();
  }

  // Puts a session into the registry that already counts as connected, although no connect has
  // run. It does not fill in pairUuid. The device and the caller share ownership of the returned
  // session.
  std::shared_ptr<ScriptedOtaSession> scripted(const std::string& uuid, const std::string& mac, const std::string& devId,
                                               const std::string& pid = "pidtest1", bool boot = false) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, mac);
    std::shared_ptr<ScriptedOtaSession> config(new ScriptedOtaSession());
    device->setConfigManager(config);
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.state = VanyxBLEDeviceStateConnected;
      f.devId = devId;
      f.pid = pid;
      f.mac = mac;
      f.bootOTASupport = boot;
    });
    registry().addDeviceInfo(device);
    config->setDeviceInfo(device);
    return config;
  }
  // The product id is the fallback for a session with an empty pid, and the local key is what a
  // reconnection passes to connectWithDeviceInfo(). Tests compare both with the same literals, so
  // change them together.
  std::shared_ptr<VanyxSmartDeviceModel> model(const std::string& devId = kOtaDevId, const std::string& uuid = kOtaUuid,
                                               const std::string& mac = kOtaMac) {
    auto m = cacheDevice(devId, uuid, mac, 1 << 10);
    m->setProductId("pidtest1");
    m->setLocalKey("localkey01234567");
    m->setSecKey("seckey");
    return m;
  }
  static VanyxFirmwareUpgradeModelPtr offer(int64_t type, const std::string& version = "2.1.0") {
    auto firmware = std::make_shared<VanyxSmartFirmwareUpgradeModel>();
    firmware->setType(type);
    firmware->setVersion(version);
    return firmware;
  }
  // Starts an update and returns without waiting; the result arrives later as one line, "ota ok"
  // or "ota " and the error code. Both handlers hold the fixture's pointer, so a test should wait
  // for the outcome before it ends.
  void update(const std::shared_ptr<VanyxSmartDeviceModel>& m, int64_t type) {
    manager().sendOTAPack(Bytes(300, 0x5A), m, offer(type), [this] { record("ota ok"); },
                          [this](const VanyxError& e) { record("ota " + std::to_string(e.code)); });
  }
  // Moves the test clock in steps of 0.05 s, so the limit is counted in clock time. A condition
  // that already holds costs no time, which matters to the tests that measure delays afterwards.
  bool advanceUntil(const std::function<bool()>& condition, double seconds = 5) {
    for (double t = 0; t < seconds; t += 0.05) {
      if (condition()) return true;
      advance(0.05);
    }
    return condition();
  }
  void record(std::string line) {
    std::lock_guard lock(eventMutex);
    outcomes.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(eventMutex);
    return outcomes;
  }
  // Here n is the total number of outcomes since the test began, not the number of new ones: a
  // second update in the same test waits for 2.
  bool outcomeIn(size_t n, double seconds = 5) {
    for (double t = 0; t < seconds; t += 0.05) {
      if (lines().size() >= n) return true;
      advance(0.05);
    }
    return lines().size() >= n;
  }
  // Waits for the cloud traffic before reading, then returns every matching post of the whole test
  // in call order. Callers that repeat an update must therefore compare with an earlier count.
  std::vector<Value> postsOf(const std::string& wireName) {
    waitForCloud();
    std::vector<Value> posts;
    for (const auto& call : firmware.calls()) {
      if (call.apiName == wireName) posts.push_back(call.postData);
    }
    return posts;
  }
  std::vector<Value> reconnectRecords() {
    std::lock_guard lock(eventMutex);
    return reconnectEvents;
  }

  testbed::WorldFirmware firmware{fixture.cloud()};
  std::mutex eventMutex;
  std::vector<std::string> outcomes;
  std::vector<Value> reconnectEvents;
  // Declared last so that the tokens are destroyed first: the observer blocks write to
  // reconnectEvents under eventMutex, and members are destroyed in reverse order.
  std::vector<ObserverToken> events;
};

// The OTA type sent to the device and the channel reported to the cloud are separate values. Offer
// 20, for example, transfers with type 0 but reports channel 20. Offer 9 is the one case here that
// finishes without connecting again.
TEST_F(BleManagerOtaTest, OfferTypesGiveTheOtaTypeTheChannelAndTheReconnection) {
  struct Case {
    int64_t offerType;
    uint32_t otaType;
    bool reconnects;
  };
  for (const Case c : {Case{1, 0, true}, Case{9, 1, false}, Case{12, 12, true}, Case{20, 0, true}}) {
    SCOPED_TRACE(c.offerType);
    registry().resetForTesting();
    auto session = scripted(kOtaUuid, kOtaMac, kOtaDevId);
    // Outcomes, posts and records pile up over the cases, so each case is measured from the counts
    // taken here. In the second case before is 1, so the wait below is for 2 outcomes and the new
    // one is at index 1.
    const size_t before = lines().size();
    const size_t statusBefore = postsOf("halvine.m.device.upgrade.status.update").size();
    const size_t recordsBefore = reconnectRecords().size();
    update(model(), c.offerType);
    ASSERT_TRUE(advanceUntil([&] { return session->started(); }));
    EXPECT_EQ(session->otaType, c.otaType);
    EXPECT_EQ(session->otaVersion, "2.1.0");
    EXPECT_EQ(session->otaPid, "pidtest1");
    session->finish();
    // The 12 s limit lies beyond the 10 s reconnection wait. The outcome follows the reconnection,
    // so the connect log can be checked right after it.
    ASSERT_TRUE(outcomeIn(before + 1, 12));
    EXPECT_EQ(lines()[before], "ota ok");
    const auto status = postsOf("halvine.m.device.upgrade.status.update");
    ASSERT_EQ(status.size(), statusBefore + 1);
    EXPECT_EQ(status.back().value("channel", 0), c.offerType);
    EXPECT_EQ(status.back().value("upgradeStatus", 0), 2);
    EXPECT_EQ(session->connectKeys.size(), c.reconnects ? 1u : 0u);
    if (c.reconnects) {
      EXPECT_EQ(session->connectKeys.front(), "localkey01234567");
      // The session came from pairing, not from a connect of the manager: the reconnection gives it the uuid
      // its pairing command carries.
      EXPECT_EQ(session->connectPairUuids, std::vector<std::string>{kOtaUuid});
      ASSERT_EQ(reconnectRecords().size(), recordsBefore + 1);
      EXPECT_EQ(reconnectRecords().back().value("result", ""), "success");
      EXPECT_EQ(reconnectRecords().back().value("type", ""), "ota_reconnect");
    }
  }
}

// The session never answers the connect, so only the timer can end the wait: nothing may arrive by
// 9 s, and the outcome must come by 12 s. The lost reconnection goes into the record alone, while
// the caller still gets success for the finished transfer.
TEST_F(BleManagerOtaTest, AReconnectionPastTenSecondsStillSucceedsWithATimeoutRecord) {
  auto session = scripted(kOtaUuid, kOtaMac, kOtaDevId);
  session->reconnects = false;
  update(model(), 1);
  ASSERT_TRUE(advanceUntil([&] { return session->started(); }));
  session->finish();
  advance(9);
  EXPECT_TRUE(lines().empty());
  ASSERT_TRUE(outcomeIn(1, 3));
  EXPECT_EQ(lines()[0], "ota ok");
  ASSERT_EQ(reconnectRecords().size(), 1u);
  EXPECT_EQ(reconnectRecords()[0].value("result", ""), "failure");
  EXPECT_EQ(reconnectRecords()[0].value("resultErrorCode", ""), "ota_reconnect_timeout");
}

TEST_F(BleManagerOtaTest, AFailedTransferReportsStatusFourAndPassesItsError) {
  const std::string statusApi = "halvine.m.device.upgrade.status.update";
  auto session = scripted(kOtaUuid, kOtaMac, kOtaDevId);
  // The cloud holds its answer to "upgrading" while the transfer fails.
  fixture.cloud().hold(statusApi);
  update(model(), 9);
  // The transfer starts although the answer to the status report is held, so it does not depend on
  // that answer.
  ASSERT_TRUE(advanceUntil([&] { return session->started(); }));
  ASSERT_TRUE(testbed::waitUntil([&] { return fixture.cloud().arrivedCount(statusApi) == 1; },
                                 std::chrono::seconds(10)));
  session->finish(BLEError::vanyxsdk_BLEErrorWithErrorCode(117, "VANYX_BLE_OTA_FAILURE"));
  // The caller receives the error while the cloud is still holding its answer; only the second
  // status report has to wait.
  ASSERT_TRUE(outcomeIn(1));
  EXPECT_EQ(lines()[0], "ota 117");
  // "failed" waits for the answer to "upgrading": only that one is on its way.
  EXPECT_EQ(HttpSession::shared()->activeCount(), 1u);
  fixture.cloud().releaseHeld();
  ASSERT_TRUE(testbed::waitUntil([&] { return postsOf(statusApi).size() >= 2; }, std::chrono::seconds(10)));
  const auto status = postsOf(statusApi);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].value("upgradeStatus", 0), 2);
  EXPECT_EQ(status[1].value("upgradeStatus", 0), 4);
}

// Each refusal is set up with one cause: first the radio is on and no session exists (122), then a
// session is registered before the radio goes off (114). The entry by uuid passes no error to its
// handler, so only the number of failures can be checked.
TEST_F(BleManagerOtaTest, RefusalsWithBluetoothOffOrWithoutASession) {
  update(model(), 1);
  ASSERT_TRUE(outcomeIn(1));
  EXPECT_EQ(lines()[0], "ota 122");
  scripted(kOtaUuid, kOtaMac, kOtaDevId);
  air->setPhoneState(BleManagerState::poweredOff);
  // The radio's state reaches the manager asynchronously; without settling, the next update could
  // still see the radio as on.
  settle();
  update(model(), 1);
  ASSERT_TRUE(outcomeIn(2));
  EXPECT_EQ(lines()[1], "ota 114");
  air->setPhoneState(BleManagerState::poweredOn);
  settle();
  std::atomic<int> appFailures{0};
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  manager().sendOTAPack(kOtaUuid, Bytes(10, 1), [] {}, [&] { ++appFailures; });
  EXPECT_TRUE(advanceUntil([&] { return appFailures == 1; }));
  air->setPhoneState(BleManagerState::poweredOn);
  settle();
}

// The session's pid is empty while the model has "pidtest1", so the pid that reaches the transfer
// shows the replacement.
TEST_F(BleManagerOtaTest, AnEmptyPidIsReplacedByTheProductId) {
  auto session = scripted(kOtaUuid, kOtaMac, kOtaDevId, "");
  update(model(), 1);
  ASSERT_TRUE(advanceUntil([&] { return session->started(); }));
  EXPECT_EQ(session->otaPid, "pidtest1");
  session->finish();
  EXPECT_TRUE(outcomeIn(1, 12));
}

// With bootOTASupport set, the update begins with a command and a disconnect instead of a
// transfer. No finish() is called here, so started() being false means that no transfer ever
// began.
TEST_F(BleManagerOtaTest, BootModeSwitchesDisconnectsAndReconnectsFourSecondsLater) {
  auto session = scripted(kOtaUuid, kOtaMac, kOtaDevId, "pidtest1", true);
  update(model(), 12);
  settle();
  {
    // The lock has its own scope because started(), called further down on this thread, takes the
    // same mutex, and a std::mutex must not be locked twice by one thread.
    std::lock_guard lock(session->mutex);
    ASSERT_EQ(session->commands.size(), 1u) << testing::PrintToString(lines());
    EXPECT_EQ(session->commands[0].first, 24u);
    EXPECT_EQ(session->commands[0].second, (Bytes{0x00, 0x0C}));
  }
  EXPECT_TRUE(advanceUntil([&] { return session->disconnects >= 1; }, 1));
  // The disconnect has to be seen within about half a second of the command for this step to stay
  // short of the 4 s mark. The 1.5 s allowed below then carries the clock past it.
  advance(3.5);
  EXPECT_FALSE(session->started());
  EXPECT_TRUE(lines().empty());
  // The reconnection through the device object comes 4 s after the command; no device answers it here (the
  // device went offline with the disconnect), so the update ends with 117 and no transfer began.
  ASSERT_TRUE(outcomeIn(1, 1.5));
  EXPECT_EQ(lines()[0], "ota 117");
  EXPECT_FALSE(session->started());
}

// The child has no session of its own; its localCommunicationNode leads to the node's. The hook
// must therefore receive the node's device together with the child's local node id, product id and
// device id. Offer 9 arrives as OTA type 1, as in a direct update.
TEST_F(BleManagerOtaTest, AChildIsUpdatedThroughItsNodesSession) {
  auto node = model("bleotanode000001", "bleotanodeuuid01", "aa:bb:cc:00:00:02");
  auto child = model("bleotachild00001", "bleotachilduuid1", "");
  child->setBaseAttribute(1u << 6);
  child->setLocalCommunicationNode("bleotanode000001");
  child->setLocalNodeId("0a0b0c");
  child->setProductId("childpid");
  auto session = scripted("bleotanodeuuid01", "aa:bb:cc:00:00:02", "bleotanode000001");
  std::mutex mutex;
  std::vector<std::string> seen;
  // Starting from the installed hooks and replacing a single one keeps the others in place.
  auto hooks = vanyxBLESessionOTAHooks();
  hooks.secretChildOTAPack = [&](const std::shared_ptr<VanyxBLEBaseNewConfig>&, const VanyxBLEDevicePtr& device,
                                 const std::string& nodeId, const std::string& pid, const std::string& devId,
                                 const Bytes&, uint32_t type, const std::string&, VanyxSuccessHandler success,
                                 VanyxFailureError) {
    std::lock_guard lock(mutex);
    seen = {device->uuid(), nodeId, pid, devId, std::to_string(type)};
    vanyxsdk_dispatch_async_on_main_thread(success);
  };
  vanyxInstallBLESessionOTAHooks(hooks);
  update(child, 9);
  ASSERT_TRUE(outcomeIn(1));
  EXPECT_EQ(lines()[0], "ota ok");
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"bleotanodeuuid01", "0a0b0c", "childpid", "bleotachild00001", "1"}));
}

// Offer 9 is used because it ends without a reconnection, so finish() leads to the outcome without
// the 10 s wait.
TEST_F(BleManagerOtaTest, ProgressIsReportedEveryFifteenSecondsCappedAtNinetyNine) {
  auto session = scripted(kOtaUuid, kOtaMac, kOtaDevId);
  update(model(), 9);
  ASSERT_TRUE(advanceUntil([&] { return session->started(); })) << testing::PrintToString(lines());
  const std::string progress = "halvine.m.device.upgrade.progress.report";
  advance(15.5);
  EXPECT_TRUE(postsOf(progress).empty());  // no progress received: nothing reported, the chain ends
  // This progress comes after the first check has already ended the chain, so 20 s more still
  // bring no report.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgressInfo,
                                                      Value{{"devId", kOtaDevId}, {"progress", 42.7}});
  advance(20);
  EXPECT_TRUE(postsOf(progress).empty());
  session->finish();
  ASSERT_TRUE(outcomeIn(1));

  // A fresh update: its first report 15 s after status 2, then every 15 s, never above 99.
  registry().resetForTesting();
  session = scripted(kOtaUuid, kOtaMac, kOtaDevId);
  update(model(), 9);
  ASSERT_TRUE(advanceUntil([&] { return session->started(); }));
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgressInfo,
                                                      Value{{"devId", kOtaDevId}, {"progress", 42.7}});
  // Posted after the device's own 42.7, so if progress were not kept apart by device id, the
  // report would show 80.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgressInfo,
                                                      Value{{"devId", "another"}, {"progress", 80}});
  advance(14);
  EXPECT_TRUE(postsOf(progress).empty());
  // 14 s and 1.5 s make 15.5 s, which places the first report between the two checks.
  advance(1.5);
  auto posts = postsOf(progress);
  ASSERT_EQ(posts.size(), 1u);
  // 42.7 reads back as the integer 42, cut off rather than rounded to 43.
  EXPECT_EQ(posts[0].value("progress", 0), 42);
  EXPECT_EQ(posts[0].value("channel", 0), 9);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgressInfo,
                                                      Value{{"devId", kOtaDevId}, {"progress", 100}});
  // The clock now stands near 31 s, just past the second report at 30 s, where the 100 received is
  // sent as 99.
  advance(15.5);
  posts = postsOf(progress);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].value("progress", 0), 99);
  session->finish();
  ASSERT_TRUE(outcomeIn(2));
  // Had the chain gone on, these 40 s would have covered the reports due at 45 s and 60 s.
  advance(40);
  EXPECT_EQ(postsOf(progress).size(), 2u);  // the end stopped the chain
}

// The version report turns the OTA type back into a channel: 0 gives 1, 1 gives 9 and 12 stays 12.
// Offers 1 and 20 both transfer with type 0, so the type alone cannot bring back channel 20.
TEST_F(BleManagerOtaTest, VersionReportsByOtaTypeAndTheStatusGuards) {
  auto session = scripted(kOtaUuid, kOtaMac, kOtaDevId);
  model();
  // Holding the device here keeps it usable for all three reports, although the first one, with
  // type 0, disconnects it.
  auto device = registry().findDeviceInfoWithUUID(kOtaUuid);
  for (const auto& [otaType, channel] : {std::pair{0, 1}, std::pair{1, 9}, std::pair{12, 12}}) {
    manager().updateOTAVersion(device, otaType, "3.0.1");
    settle();
    const auto posts = postsOf("halvine.m.device.version.update");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().value("channel", 0), channel);
    EXPECT_EQ(posts.back().value("version", ""), "3.0.1");
  }
  EXPECT_EQ(session->disconnects, 1);  // only OTA type 0 disconnects
  advance(5.5);

  auto report = VanyxBLEOtaReportService::create();
  std::optional<int64_t> code;
  // The refusal comes before the call returns, which is why the code is read without advancing the
  // clock. A refused status also leaves following() false.
  report->updateDeviceStatusWithDevId(kOtaDevId, 0, 2, nullptr, [&](const VanyxError& e) { code = e.code; });
  EXPECT_EQ(code, 407);
  EXPECT_FALSE(report->following());
  // Cleared so that the second 407, for an empty version, cannot be a leftover of the first.
  code.reset();
  report->updateDeviceVersionWithDevId(kOtaDevId, 1, "", nullptr, [&](const VanyxError& e) { code = e.code; });
  EXPECT_EQ(code, 407);
}

// The first attempt has only a cached model and ends with 124. The second adds a session and the
// online status, and its transfer is played by a hook.
TEST_F(BleManagerOtaTest, FileOperationsByDeviceId) {
  model();
  std::optional<int64_t> code;
  manager().publishFileWithDevId(kOtaDevId, 1, "id", 1, Bytes(10, 1), nullptr, [] {},
                                 [&](const VanyxError& e) { code = e.code; });
  EXPECT_TRUE(advanceUntil([&] { return code.has_value(); }));
  EXPECT_EQ(code, 124);  // not BLE-online
  scripted(kOtaUuid, kOtaMac, kOtaDevId);
  // scripted() sets only the session's state; the online status is kept separately and has to be
  // set as well.
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(kOtaDevId, true);
  std::mutex mutex;
  std::optional<uint32_t> fileType;
  int stops = 0;
  auto hooks = vanyxBLESessionOTAHooks();
  hooks.publishFile = [&](const std::shared_ptr<VanyxBLEBaseNewConfig>&, const VanyxBLEDevicePtr&, int64_t,
                          const std::string&, int64_t, const Bytes&, uint32_t type, VanyxBLEFileProgress,
                          VanyxSuccessHandler success, VanyxFailureError) {
    std::lock_guard lock(mutex);
    fileType = type;
    // Called with the mutex held, which works because the test's success handler only sets an
    // atomic and takes no lock.
    success();
  };
  hooks.stopFileTransfer = [&](const std::shared_ptr<VanyxBLEBaseNewConfig>&, const VanyxBLEDevicePtr&) {
    std::lock_guard lock(mutex);
    ++stops;
  };
  vanyxInstallBLESessionOTAHooks(hooks);
  std::atomic<bool> sent{false};
  std::atomic<int64_t> failed{0};
  manager().publishFileWithDevId(kOtaDevId, 1, "id", 1, Bytes(10, 1), nullptr, [&] { sent = true; },
                                 [&](const VanyxError& e) { failed = e.code; });
  // Waiting for either result lets a failure end the wait at once, and the next check then shows
  // its code.
  EXPECT_TRUE(advanceUntil([&] { return sent.load() || failed.load() != 0; }));
  EXPECT_EQ(failed.load(), 0);
  manager().stopFileTransfer(kOtaDevId);
  // Locked only after stopFileTransfer() has returned, since the stop hook takes this mutex
  // itself. The count is read without advancing the clock, so the stop must reach the hook during
  // the call.
  std::lock_guard lock(mutex);
  // An empty optional does not equal 0, so this also proves that the publish hook ran.
  EXPECT_EQ(fileType, 0u);
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace vanyx::blemanagertest
