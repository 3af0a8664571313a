// How a Wi-Fi pairing run ends when the app stops it or the user signs out while it runs, with the real EZ
// (multi-device) and QR drivers against the test cloud and the manual clock: the delegate gets one last
// report (step 4 with the cancel error, or with the signed-out error before sign-out answers), nothing of
// the run is reported afterwards, and the cloud sees no poll, state check, binding or record refresh of the
// run after its end; the smart link stops going out. A new start that replaces a run ends it the same way.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "account/smart_user.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "pairing/front/smart_activator.h"
#include "pairing/pairing_models.h"
#include "pairing/register_string.h"
#include "pairing_test_support.h"
#include "sdk/session_end.h"
#include "testbed/cloud/world_users.h"
#include "testbed/pairing/smart_link_decoder.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::settleCloud;

constexpr int64_t kRunEndHome = 9300;
constexpr const char* kRunEndPassword = "router-pass-53";

// The app's delegate and sign-out answer, in the order they came: "step/<step>/<devId>/<code>" for each
// delegate call of activatorDidReceiveDeviceStep, "device/..." and "mesh/..." for the other two, and
// "signed-out" when sign-out answered.
class RunEndDelegate : public VanyxSmartActivatorDelegate {
 public:
  void activatorDidReceiveDevice(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                 const std::optional<VanyxError>& error) override {
    add("device", -1, device ? device->devId() : "", error);
  }
  void activatorDidReceiveDeviceStep(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                     uint64_t step, const std::optional<VanyxError>& error) override {
    add("step", static_cast<int64_t>(step), device ? device->devId() : "", error);
  }
  void meshActivatorDidReceiveDeviceId(VanyxSmartActivator&, const std::string& devId, const std::string&,
                                       const std::optional<VanyxError>& error) override {
    add("mesh", -1, devId, error);
  }
  std::optional<int64_t> activatorGetHomeId(VanyxSmartActivator*) override { return kRunEndHome; }

  void mark(const std::string& what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(what);
  }
  std::vector<std::string> calls() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t size() { return calls().size(); }
  // The calls from index `from` on.
  std::vector<std::string> since(size_t from) {
    auto all = calls();
    return from >= all.size() ? std::vector<std::string>{} : std::vector<std::string>(all.begin() + from, all.end());
  }
  bool hasStep(int64_t step) {
    const std::string prefix = "step/" + std::to_string(step) + "/";
    for (const auto& c : calls()) {
      if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  void clear() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void add(const char* method, int64_t step, const std::string& devId, const std::optional<VanyxError>& error) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(method) + "/" + std::to_string(step) + "/" + devId + "/" +
                     std::to_string(error ? error->code : 0));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// How the run ends.
enum class RunEnd { Stop, SignOut };

// The cloud calls a run makes on its own behalf, by API name.
const std::vector<std::string> kRunApis = {"vanyx.m.device.list.token", "s.m.gw.get", "vanyx.m.device.user.group.bind",
                                           "vanyx.m.devs.user.group.bind", "vanyx.m.device.get",
                                           "vanyx.m.device.token.create", "s.m.gw.token.create"};

class PairingRunEndTest : public pairingtest::PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    clock = std::make_unique<ManualClock>(std::chrono::system_clock::now());
    homes.addHome({{"gid", kRunEndHome}, {"name", "Home"}, {"role", 2}});
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    testbed::WorldUsers::User user;
    user.email = "runend@example.org";
    user.password = "pw-runend";
    user.uid = "uid-runend";
    users.addUser(user);
    front = VanyxSmartActivator::create();
    front->setDelegate(delegate);
  }
  void TearDown() override {
    onMain([&] { front->resetActivator(); });
    PairingTest::TearDown();
    VanyxSmartUser::sharedInstance().resetForTesting();
    clock.reset();
  }
  void signIn() {
    std::promise<bool> done;
    VanyxSmartUser::sharedInstance().loginByEmail("49", "runend@example.org", "pw-runend",
                                                  [&] { done.set_value(true); },
                                                  [&](const VanyxError&) { done.set_value(false); });
    ASSERT_TRUE(done.get_future().get());
    settleCloud();
  }
  // A fresh token of the home and its register string for the next run.
  void newToken() {
    token = pairing.issueToken(kRunEndHome);
    registerString = vanyxsdk_registerString("EU", token.token, token.secret);
  }
  // Ends the run the way the case says; a sign-out marks its answer in the delegate's record.
  void end(RunEnd how) {
    if (how == RunEnd::Stop) {
      onMain([&] { front->stopConfigWiFi(); });
      return;
    }
    std::promise<void> answered;
    VanyxSmartUser::sharedInstance().loginOut(
        [&] {
          delegate->mark("signed-out");
          answered.set_value();
        },
        [&](const VanyxError&) {
          delegate->mark("signed-out");
          answered.set_value();
        });
    answered.get_future().wait();
  }
  size_t runCalls() const {
    size_t count = 0;
    for (const auto& api : kRunApis) count += fixture.cloud().callsTo(api).size();
    return count;
  }
  void advance(double seconds) {
    clock->advanceSeconds(seconds);
    settleCloud();
  }
  Value device(const std::string& devId) {
    Value d = testbed::WorldHomes::sampleDevice(devId, "prodLight");
    d["uuid"] = "uuid-" + devId;
    return d;
  }
  bool cachedInHome(const std::string& devId) {
    auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    return cached && cached->homeId() == kRunEndHome;
  }
  // The one last report the run owes: step 4, no device, the end's error; before sign-out's answer.
  static std::vector<std::string> lastReport(RunEnd how) {
    const std::string code =
        std::to_string(how == RunEnd::Stop ? VanyxActivatorErrorCodeCancelled : VanyxErrorCodeSignedOut);
    std::vector<std::string> report{"device/-1//" + code, "step/4//" + code, "mesh/-1//" + code};
    if (how == RunEnd::SignOut) report.push_back("signed-out");
    return report;
  }

  testbed::WorldUsers users{fixture.cloud()};
  std::unique_ptr<ManualClock> clock;
  std::shared_ptr<RunEndDelegate> delegate = std::make_shared<RunEndDelegate>();
  std::shared_ptr<VanyxSmartActivator> front;
  testbed::WorldPairing::Token token;
  std::string registerString;
};

// Multi-device EZ with the real driver: the run ends while the poll is pending, between steps 1 and 2 (the
// driver owes step 2 and the record refresh is under way), and after step 2 (step 3 is owed).
TEST_F(PairingRunEndTest, AnEzRunEndsOnceWithNothingReportedOrAskedOfTheCloudAfterwards) {
  struct Case {
    const char* what;
    RunEnd how;
    int stage;  // 0: searching, 1: step 1 given, 2: step 2 given
  };
  const Case cases[] = {
      {"stop while searching", RunEnd::Stop, 0},          {"stop after step 1", RunEnd::Stop, 1},
      {"stop after step 2", RunEnd::Stop, 2},             {"sign-out while searching", RunEnd::SignOut, 0},
      {"sign-out after step 1", RunEnd::SignOut, 1},      {"sign-out after step 2", RunEnd::SignOut, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    signIn();
    newToken();
    delegate->clear();
    const std::string devId = "ezend" + std::to_string(++n);
    onMain([&] { front->startConfigWiFi(VanyxActivatorModeEZ, "HomeNet", kRunEndPassword, registerString, 60); });
    // The device hears the smart link, joins the router and registers with the token.
    testbed::SmartLinkDecoder decoder;
    for (int i = 0; i < 20 && !decoder.decodeMulticast(decoder.multicastGroups(router->datagrams())); ++i) {
      clock->advanceSeconds(1);
    }
    ASSERT_TRUE(decoder.decodeMulticast(decoder.multicastGroups(router->datagrams())));
    if (c.stage > 0) {
      // The record refresh fails for now: the device is found (step 1) but its step 3 stays owed.
      pairing.failApi("vanyx.m.device.get");
      pairing.registerDevice(token.token, device(devId));
      for (int i = 0; i < 4 && !delegate->hasStep(1); ++i) advance(1);
      ASSERT_TRUE(delegate->hasStep(1));
      ASSERT_FALSE(delegate->hasStep(2));
      if (c.stage > 1) {
        advance(1);
        ASSERT_TRUE(delegate->hasStep(2));
      }
      ASSERT_FALSE(delegate->hasStep(3));
    }
    const size_t before = delegate->size();
    end(c.how);
    const size_t callsAtEnd = runCalls();
    const size_t datagramsAtEnd = router->datagrams().size();
    EXPECT_EQ(delegate->since(before), lastReport(c.how));

    // What the run had under way finds it ended: no later report, no cloud call, no smart link.
    pairing.restoreApi("vanyx.m.device.get");
    if (c.stage == 0) pairing.registerDevice(token.token, device(devId));
    for (int i = 0; i < 10; ++i) advance(1);
    EXPECT_EQ(delegate->since(before), lastReport(c.how));
    EXPECT_EQ(runCalls(), callsAtEnd);
    EXPECT_EQ(router->datagrams().size(), datagramsAtEnd);
    EXPECT_FALSE(cachedInHome(devId));
    EXPECT_FALSE(front->isRunOpen());
    onMain([&] { front->stopConfigWiFi(); });  // a second stop reports nothing
    EXPECT_EQ(delegate->since(before), lastReport(c.how));
    if (c.how == RunEnd::Stop) end(RunEnd::SignOut);
  }
}

// The QR driver and the front's own steps (state check, home binding, record refresh): the run ends while
// each of them waits for its next turn. A device still shared keeps the state check going; a refused
// binding is asked again; a refused refresh keeps step 3 owed.
TEST_F(PairingRunEndTest, AQrRunEndsOnceAtEachStepAndNothingIsBoundAfterwards) {
  struct Case {
    const char* what;
    RunEnd how;
    const char* waitingApi;  // the cloud call that keeps the run waiting, refused (none: the device keeps it)
    bool shared;             // the device is still shared: the state check goes on
    int stepsBefore;         // steps the delegate has had when the run ends
    bool boundBefore;        // the device was bound before the end (the refresh comes after the binding)
  };
  const Case cases[] = {
      {"stop while searching", RunEnd::Stop, nullptr, false, 0, false},
      {"stop while checking the state", RunEnd::Stop, nullptr, true, 2, false},
      {"stop while binding", RunEnd::Stop, "vanyx.m.device.user.group.bind", false, 2, false},
      {"stop while refreshing", RunEnd::Stop, "vanyx.m.device.get", false, 2, true},
      {"sign-out while searching", RunEnd::SignOut, nullptr, false, 0, false},
      {"sign-out while checking the state", RunEnd::SignOut, nullptr, true, 2, false},
      {"sign-out while binding", RunEnd::SignOut, "vanyx.m.device.user.group.bind", false, 2, false},
      {"sign-out while refreshing", RunEnd::SignOut, "vanyx.m.device.get", false, 2, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    signIn();
    newToken();
    delegate->clear();
    const std::string devId = "qrend" + std::to_string(++n);
    Value record = device(devId);
    if (c.shared) record["isShare"] = true;
    if (c.stepsBefore > 0) pairing.registerDevice(token.token, record);
    if (c.waitingApi) pairing.failApi(c.waitingApi);
    const auto bindingsBefore = pairing.bindings().size();
    onMain([&] { front->startConfigWiFi(VanyxActivatorModeQRCode, "HomeNet", kRunEndPassword, registerString, 60); });
    settleCloud();
    for (int i = 0; i < 4; ++i) advance(1);
    EXPECT_EQ(delegate->hasStep(2), c.stepsBefore >= 2);
    ASSERT_FALSE(delegate->hasStep(3));
    const size_t before = delegate->size();
    end(c.how);
    const size_t callsAtEnd = runCalls();
    EXPECT_EQ(delegate->since(before), lastReport(c.how));

    // The refusal ends and the device would now go through: the ended run takes none of it.
    if (c.waitingApi) pairing.restoreApi(c.waitingApi);
    if (c.stepsBefore == 0) pairing.registerDevice(token.token, record);
    if (c.shared) pairing.updateDevice(devId, {{"isShare", false}});
    for (int i = 0; i < 10; ++i) advance(1);
    EXPECT_EQ(delegate->since(before), lastReport(c.how));
    EXPECT_EQ(runCalls(), callsAtEnd);
    EXPECT_EQ(pairing.bindings().size(), bindingsBefore + (c.boundBefore ? 1 : 0));
    EXPECT_FALSE(cachedInHome(devId));
    if (c.how == RunEnd::Stop) end(RunEnd::SignOut);
  }
}

// A new start replaces a run that still owes its answer: the replaced run hears the stop's last report once,
// before anything of the new run, and nothing afterwards, not even when its device registers; the new run
// reports as it would have alone. A run that gave its final answer hears nothing of the next start.
TEST_F(PairingRunEndTest, ANewStartEndsTheRunItReplacesOnce) {
  enum class Start { QR, EZ, WiredGateway };
  struct Case {
    const char* what;
    Start first;
    Start next;
    bool firstFinished;  // the first run gave its step 3 before the next start
  };
  const Case cases[] = {
      {"QR replaced by QR", Start::QR, Start::QR, false},
      {"EZ replaced by QR", Start::EZ, Start::QR, false},
      {"QR replaced by EZ", Start::QR, Start::EZ, false},
      {"QR replaced by a wired gateway run (no reset)", Start::QR, Start::WiredGateway, false},
      {"a finished QR run, then QR", Start::QR, Start::QR, true},
  };
  auto start = [&](Start how) {
    onMain([&] {
      if (how == Start::QR) {
        front->startConfigWiFi(VanyxActivatorModeQRCode, "HomeNet", kRunEndPassword, registerString, 60);
      } else if (how == Start::EZ) {
        front->startConfigWiFi(VanyxActivatorModeEZ, "HomeNet", kRunEndPassword, registerString, 60);
      } else {
        VanyxSmartPairConfiguration config;
        config.token = registerString;
        front->startActiveDeviceWithConfigurations(config, VanyxActivatorModeWired, 60);
      }
    });
  };
  auto mentions = [](const std::vector<std::string>& calls, const std::string& devId) {
    for (const auto& c : calls) {
      if (c.find("/" + devId + "/") != std::string::npos) return true;
    }
    return false;
  };
  signIn();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    const std::string oldDevId = "replaced" + std::to_string(n);
    const std::string newDevId = "replacing" + std::to_string(n);
    newToken();
    const auto firstToken = token;
    delegate->clear();
    if (c.firstFinished) pairing.registerDevice(firstToken.token, device(oldDevId));
    start(c.first);
    settleCloud();
    for (int i = 0; i < 6 && c.firstFinished && !delegate->hasStep(3); ++i) advance(1);
    ASSERT_EQ(delegate->hasStep(3), c.firstFinished);
    ASSERT_EQ(front->isRunOpen(), !c.firstFinished);
    const size_t before = delegate->size();

    newToken();
    if (c.next == Start::QR) pairing.registerDevice(token.token, device(newDevId));
    start(c.next);
    const std::vector<std::string> replacedReport =
        c.firstFinished ? std::vector<std::string>{} : lastReport(RunEnd::Stop);
    // The replaced run's report comes with the start, ahead of the new run's first report (which the cloud
    // may have answered already).
    const auto atStart = delegate->since(before);
    ASSERT_GE(atStart.size(), replacedReport.size());
    EXPECT_EQ(std::vector<std::string>(atStart.begin(),
                                       atStart.begin() + static_cast<std::ptrdiff_t>(replacedReport.size())),
              replacedReport);
    EXPECT_TRUE(front->isRunOpen());

    // The replaced run's device registers now: nobody hears of it. The new run goes on as it would alone.
    if (!c.firstFinished) pairing.registerDevice(firstToken.token, device(oldDevId));
    settleCloud();
    for (int i = 0; i < 10; ++i) advance(1);
    const auto after = delegate->since(before);
    ASSERT_GE(after.size(), replacedReport.size());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(replacedReport.size())),
              replacedReport);
    const std::vector<std::string> newRunCalls(after.begin() + static_cast<std::ptrdiff_t>(replacedReport.size()),
                                               after.end());
    EXPECT_FALSE(mentions(newRunCalls, oldDevId));
    const std::string cancelled = std::to_string(VanyxActivatorErrorCodeCancelled);
    for (const auto& call : newRunCalls) EXPECT_EQ(call.find("//" + cancelled), std::string::npos) << call;
    if (c.next == Start::QR) {
      EXPECT_TRUE(mentions(newRunCalls, newDevId));
      EXPECT_TRUE(delegate->hasStep(3));
    }
    onMain([&] { front->stopConfigWiFi(); });
  }
}

// A run that gave its final answer owes nothing more: a stop after the step-3 report of a single-device
// run only resets, and so does a sign-out with no run. A stop right after the start still reports once.
TEST_F(PairingRunEndTest, OnlyARunThatStillOwesItsAnswerGetsTheLastReport) {
  signIn();
  newToken();
  pairing.registerDevice(token.token, device("done1"));
  onMain([&] { front->startConfigWiFi(VanyxActivatorModeQRCode, "HomeNet", kRunEndPassword, registerString, 60); });
  settleCloud();
  for (int i = 0; i < 6 && !delegate->hasStep(3); ++i) advance(1);
  ASSERT_TRUE(delegate->hasStep(3));
  EXPECT_FALSE(front->isRunOpen());
  size_t before = delegate->size();
  end(RunEnd::Stop);
  end(RunEnd::SignOut);
  EXPECT_EQ(delegate->since(before), std::vector<std::string>{"signed-out"});

  signIn();
  newToken();
  before = delegate->size();
  onMain([&] {
    front->startConfigWiFi(VanyxActivatorModeQRCode, "HomeNet", kRunEndPassword, registerString, 60);
    EXPECT_TRUE(front->isRunOpen());
    front->stopConfigWiFi();
  });
  EXPECT_EQ(delegate->since(before), lastReport(RunEnd::Stop));
  for (int i = 0; i < 4; ++i) advance(1);
  EXPECT_EQ(delegate->since(before), lastReport(RunEnd::Stop));
}

}  // namespace
}  // namespace vanyx
