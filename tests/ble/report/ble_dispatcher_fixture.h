// The fixture of the dispatcher suites: a connected simulated Security device (its session with the shared
// dispatcher), the SDK started against the test cloud that answers the time and weather calls, recorders of
// the app's delegates and of the rows later subsystems serve.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/frame/data_manager.h"
#include "ble/frame/voice/voice_models.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/report/config_package_notify_rows.h"
#include "ble/core/active_protocols.h"
#include "ble/session/ble_secret_transfer_support.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "testbed/ble/ble_answer_reader.h"
#include "testbed/cloud/world_ble_answers.h"
#include "testbed/cloud/world_users.h"
#include "account/smart_user.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::bledispatchtest {

using blesecrettest::SecretLink;

// The cloud-work delegate that also keeps the JSON DP reports (with their time map).
class DispatchRecordingCloud : public blesecrettest::ReportRecordingCloud {
 public:
  struct TimeMapReport {
    Value dps;
    std::string devId;
    Value times;
    uint64_t mode = 0;
    uint64_t reportType = 0;
  };
  // The lock is there because a report may arrive while the test thread reads the list; each call
  // adds one entry, so the order of arrival is kept.
  void reportDpsWithTimeMap(const Value& dps, const std::string& devId, const Value& times, uint64_t mode,
                            uint64_t reportType) override {
    std::lock_guard lock(mapMutex_);
    timeMapReports_.push_back({dps, devId, times, mode, reportType});
  }
  // Returns a copy made under the lock, so a test can walk it while further reports come in.
  std::vector<TimeMapReport> timeMapReports() const {
    std::lock_guard lock(mapMutex_);
    return timeMapReports_;
  }

 private:
  mutable std::mutex mapMutex_;
  std::vector<TimeMapReport> timeMapReports_;
};

// The app: its weather source (none unless set), the transparent data it hears, the voice events.
class DispatchAppDelegate : public VanyxSmartBLEManagerDelegate,
                            public VanyxSmartBLEAlexaAudioDelegate,
                            public VanyxSmartBLEAudioNotifyDelegate {
 public:
  // none: the app offers no weather; a null value: it offers, then answers with none.
  std::optional<Value> weather;
  // Counts only the asks that were taken up. It rises after the codes are stored, so a test that
  // sees n asks here finds at least n entries in weatherCodes().
  std::atomic<int> weatherAsks{0};
  std::atomic<int> transparentOnMain{0};
  std::atomic<int> transparentOffMain{0};

  bool newGetWeatherWithDevId(const std::string&, const std::string& codes, bool useLocation,
                              VanyxBLEWeatherCompletion completion) override {
    // Declining leaves no trace: no count, no codes, and the completion is not called. The field
    // is read without the lock, so set it before the device can ask.
    if (!weather) return false;
    {
      std::lock_guard lock(mutex_);
      weatherCodes_.push_back(codes);
      weatherLocation_.push_back(useLocation);
    }
    ++weatherAsks;
    // Runs before the method returns and outside the lock, so the completion may come back into
    // this delegate without a deadlock. A null value becomes nullopt, while the return value still
    // says the ask was taken.
    completion(weather->is_null() ? std::nullopt : weather);
    return true;
  }
  // Bumps one of two counters depending on the calling queue, then logs the size and not the
  // bytes: three bytes from device d1 give "transparent d1 3".
  void bleReceiveTransparentData(const Bytes& data, const std::string& devId) override {
    (mainQueue()->isCurrent() ? transparentOnMain : transparentOffMain)++;
    add("transparent " + devId + " " + std::to_string(data.size()));
  }
  // The first family.
  void audioStartSpeech(const std::shared_ptr<VanyxSmartBLEAudioStartModel>& m) override {
    add("start " + m->dialogId + " type " + std::to_string(m->audioType));
  }
  void audioStopSpeech(const std::string& dialogId, const std::string& deviceId, int64_t errorCode) override {
    // The "alexa" prefix keeps this overload's lines apart from those of the model overload below,
    // so a test can tell which delegate family was called.
    add("alexa stop " + dialogId + " " + deviceId + " " + std::to_string(errorCode));
  }
  void audioData(const Bytes& audio, const std::string&, int64_t format) override {
    add("alexa audio " + std::to_string(audio.size()) + " format " + std::to_string(format));
  }
  // Every family.
  void audioStopSpeech(const std::shared_ptr<VanyxSmartBLEAudioErrorModel>& m) override {
    add("stop " + m->dialogId + " type " + std::to_string(m->audioType));
  }
  void audioData(const std::shared_ptr<VanyxSmartBLEAudioDataModel>& m) override {
    add("audio " + std::to_string(m->audioData.size()) + " type " + std::to_string(m->audioType));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> weatherCodes() const {
    std::lock_guard lock(mutex_);
    return weatherCodes_;
  }

 private:
  // Takes mutex_ itself, and the mutex is not recursive, so a caller must not already hold it.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> weatherCodes_;
  std::vector<bool> weatherLocation_;
};

// The local activation side of a session: what the combo transport hands it.
class RecordingLocalActivation : public VanyxBLEActiveProtocol, public VanyxLocalBLEActiveProtocol {
 public:
  // The three receive methods share one list and differ only by tag, so a test can check the order
  // in which the results were handed over as well as their bytes.
  void receiveDeviceMachineKeyCheckResult(const Bytes& b) override { add("machine", b); }
  void receiveDeviceSchemaCheckResult(const Bytes& b) override { add("check", b); }
  void receiveDeviceSchema(const Bytes& b) override { add("schema", b); }
  // Does nothing and calls none of its handlers, so a connection asked for through this object
  // neither succeeds nor fails.
  void connectDevice(const VanyxBLEDevicePtr&, VanyxLocalSchemaHandler, VanyxLocalDeviceSuccess,
                     VanyxFailureError) override {}
  std::vector<std::pair<std::string, Bytes>> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void add(std::string what, const Bytes& b) {
    std::lock_guard lock(mutex_);
    received_.emplace_back(std::move(what), b);
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Bytes>> received_;
};

// Joins the base fixture's simulated link to a running SDK. The constructor prepares the shared
// singletons, SetUp signs a user in, and a test then calls connected() and reads what the device,
// the app and the rows received.
class BleDispatcherTest : public blesecrettest::BleSecretSessionTest {
 protected:
  BleDispatcherTest() {
    // The SDK's start-up came after the link fixture's: put the radio and registries back in its state.
    installBleRadio(bench_.radio());
    VanyxBLEAgentHub::hub().resetForTesting();
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    VanyxBLEDataManager::sharedInstance().resetForTesting();
    VanyxBLEConfigPackageNotifyHandler::sharedInstance()->resetForTesting();
    // Comes after the resets above, so that nothing the start-up registers with those singletons
    // is wiped by them.
    sdk.startSdk();
    VanyxSmartBLEManager::sharedInstance().setDelegate(app);
    VanyxSmartBLEManager::sharedInstance().setAlexaAudioDelegate(app);
    VanyxSmartBLEManager::sharedInstance().setCommonAudioDelegate(app);
    vanyxUpdateBLEConfigPackageNotifyRows([this](VanyxBLEConfigPackageNotifyRows& rows) {
      // The row holds a bare pointer to this fixture, so it must be taken out before the fixture
      // goes; the destructor does that first.
      rows.voiceTokenReported = [this](const std::string& devId, const std::string& token) {
        std::lock_guard lock(rowMutex_);
        tokens_.push_back(devId + " " + token);
      };
    });
  }
  // A signed-in user: the cloud time is kept per user.
  void SetUp() override {
    testbed::WorldUsers::User user;
    user.email = "dispatch@example.org";
    user.password = "pw";
    user.uid = "31";
    user.domain = testbed::WorldUsers::domainFor(sdk.cloud(), "127.0.0.1", "EU");
    users.addUser(user);
    // 0 means pending, 1 success, 2 failure. It is shared with the callbacks, so one that fires
    // after a timed-out SetUp still writes to live memory.
    auto outcome = std::make_shared<std::atomic<int>>(0);
    VanyxSmartUser::sharedInstance().loginByEmail(
        "49", user.email, user.password, [outcome] { *outcome = 1; }, [outcome](const VanyxError&) { *outcome = 2; });
    // Waits for either result, so a refused login ends the wait at once and the next line reports
    // it.
    ASSERT_TRUE(pacedUntil([&] { return outcome->load() != 0; }));
    ASSERT_EQ(outcome->load(), 1);
  }
  ~BleDispatcherTest() override {
    // Runs in the destructor body, while rowMutex_ and tokens_ still exist. Assigning an empty
    // table drops the row that points at this object.
    vanyxUpdateBLEConfigPackageNotifyRows([](VanyxBLEConfigPackageNotifyRows& rows) { rows = {}; });
    answers.holdTimezone(false);
    VanyxSmartBLEManager::sharedInstance().resetForTesting();
  }

  // Returns a link whose connection has been reported. The device offers one bool data point with
  // id 1. Failures use EXPECT because ASSERT cannot be used in a function that returns a value.
  SecretLink connected() {
    auto link = make(blesecrettest::transferProfile());
    link.device->configSchemaDict(Value::parse(R"([{"id":"1","type":"obj","property":{"type":"bool"}}])"));
    // Set before connecting, so reports sent during the connection are recorded too.
    link.config->setHandlerDelegate(reports);
    // Counting from the present size lets a test connect more than once: with one outcome already
    // logged, the wait is for the second.
    const size_t before = outcomes.lines().size();
    connect(link);
    EXPECT_TRUE(outcomeCount(before + 1));
    flush();
    return link;
  }
  void flush() {
    // Twenty steps of 0.01, 0.2 in all, so that work set off by one step can be followed up in a
    // later one.
    for (int i = 0; i < 20; ++i) advance(0.01);
    testbed::drainMainQueue();
    settle();
  }
  // The payloads of the phone's commands of `type` once there are `n`.
  std::vector<Bytes> answersOf(const SecretLink& link, uint16_t type, size_t n) {
    // A timeout only marks the test as failed and the function goes on, so the result may hold
    // fewer than `n` payloads. It may also hold more, since all commands of the type are returned.
    EXPECT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(type).size() >= n; })) << std::hex << type;
    std::vector<Bytes> out;
    for (const auto& c : link.peer->commandsOfType(type)) out.push_back(c.payload);
    return out;
  }
  std::vector<std::string> tokens() const {
    std::lock_guard lock(rowMutex_);
    return tokens_;
  }
  // A cached record for the session's device id.
  std::shared_ptr<VanyxSmartDeviceModel> cacheOwnRecord(const std::function<void(VanyxSmartDeviceModel&)>& setup) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(keys.devId);
    model->setUuid(keys.uuid);
    // Runs after the ids are set and before the record is cached, so it can add fields or replace
    // the ids. An empty function is allowed.
    if (setup) setup(*model);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    // Without this wait a test could send a frame before the record can be found.
    testbed::waitForCoreCacheWrites();
    return model;
  }

  // Must stay ahead of the two members below: both are built from its cloud and, being destroyed
  // in reverse order, go before it.
  testbed::SdkFixture sdk;
  testbed::WorldUsers users{sdk.cloud()};
  testbed::WorldBleAnswers answers{sdk.cloud()};
  std::shared_ptr<DispatchRecordingCloud> reports = std::make_shared<DispatchRecordingCloud>();
  std::shared_ptr<DispatchAppDelegate> app = std::make_shared<DispatchAppDelegate>();

 private:
  mutable std::mutex rowMutex_;
  std::vector<std::string> tokens_;
};

}  // namespace vanyx::bledispatchtest
