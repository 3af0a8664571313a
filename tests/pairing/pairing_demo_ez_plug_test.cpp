// The demo world's EZ plug paired through the Wi-Fi front in EZ mode, as a host pairs it, with the real
// smart link kept on loopback and the manual clock. The cloud binds the plug into the token's home as it
// registers; a run the app stops after the cloud listed the plug (step 1) ends once with the cancel error and
// takes the plug back, so the home no longer lists it and the cloud no longer knows it, and nothing of the
// run follows once the clock moved on. A plug the run reported paired (step 3) stays. Sign-out after step 1
// takes the plug back too, before the cloud hears of the sign-out.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "account/smart_user.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "pairing/front/smart_activator.h"
#include "pairing/pairing_models.h"
#include "pairing/register_string.h"
#include "pairing/smartlink/smart_link_sender.h"
#include "pairing_test_support.h"
#include "sdk/session_end.h"
#include "testbed/cloud/world_users.h"
#include "testbed/demo/demo_ez_plug.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::settleCloud;
using testbed::DemoEzPlug;

constexpr int64_t kPlugHome = 9400;
constexpr const char* kPlugNetwork = "DemoNet";
constexpr const char* kPlugPassword = "demo-net-pass";
constexpr const char* kPlugProduct = "prodPlug";

// "step/<step>/<devId>/<code>" for each step report, in order.
class PlugRunDelegate : public VanyxSmartActivatorDelegate {
 public:
  void activatorDidReceiveDeviceStep(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                     uint64_t step, const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    steps_.push_back("step/" + std::to_string(step) + "/" + (device ? device->devId() : "") + "/" +
                     std::to_string(error ? error->code : 0));
  }
  std::optional<int64_t> activatorGetHomeId(VanyxSmartActivator*) override { return kPlugHome; }
  std::vector<std::string> steps() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return steps_;
  }
  // A line of the test's own among the reports (read on the main queue, where the reports arrive).
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(line));
  }
  bool has(const std::string& report) {
    const auto all = steps();
    return std::find(all.begin(), all.end(), report) != all.end();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

class PairingDemoEzPlugTest : public pairingtest::PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    clock = std::make_unique<ManualClock>(std::chrono::system_clock::now());
    homes.addHome({{"gid", kPlugHome}, {"name", "Home"}, {"role", 2}});
    homes.addProduct(testbed::WorldHomes::sampleProduct(kPlugProduct));
    testbed::WorldUsers::User user;
    user.email = "plug@example.org";
    user.password = "pw-plug";
    user.uid = "uid-plug";
    users.addUser(user);
    // The smart link's broadcast stream goes to the plug's loopback port, as vanyxsdk_keepLocalTrafficOnLoopback
    // sends it for a host run against the demo world.
    defaults = VanyxSmartLinkSender::settings();
    VanyxSmartLinkSettings onLoopback = defaults;
    onLoopback.broadcastHost = "127.0.0.1";
    onLoopback.broadcastPort = plug.port();
    VanyxSmartLinkSender::setSettings(onLoopback);
    router->map("127.0.0.1", plug.port(), "127.0.0.1", plug.port());
    front = VanyxSmartActivator::create();
    front->setDelegate(delegate);
    std::promise<bool> signedIn;
    VanyxSmartUser::sharedInstance().loginByEmail("49", user.email, user.password, [&] { signedIn.set_value(true); },
                                                  [&](const VanyxError&) { signedIn.set_value(false); });
    ASSERT_TRUE(signedIn.get_future().get());
    settleCloud();
  }
  void TearDown() override {
    onMain([&] { front->resetActivator(); });
    VanyxSmartLinkSender::setSettings(defaults);
    PairingTest::TearDown();
    VanyxSmartUser::sharedInstance().resetForTesting();
    clock.reset();
  }
  void advance(double seconds) {
    clock->advanceSeconds(seconds);
    settleCloud();
  }
  // Starts an EZ run with the token; the plug hears the smart link, joins the network and registers (the
  // cloud binds it into the home), within 30 s of the clock.
  void startEzRunUntilThePlugRegistered(const testbed::WorldPairing::Token& token) {
    onMain([&] {
      front->startConfigWiFi(VanyxActivatorModeEZ, kPlugNetwork, kPlugPassword,
                             vanyxsdk_registerString("EU", token.token, token.secret), 120);
    });
    for (int i = 0; i < 30 && !plug.registered(); ++i) {
      clock->advanceSeconds(1);
      testbed::waitUntil([&] {
        plug.watch([](const std::string&) {});
        return plug.registered();
      }, std::chrono::milliseconds(200));
    }
  }

  testbed::WorldUsers users{fixture.cloud()};
  DemoEzPlug plug{pairing, homes, kPlugProduct, kPlugNetwork, kPlugPassword, [](const std::string&) {}};
  std::unique_ptr<ManualClock> clock;
  std::shared_ptr<PlugRunDelegate> delegate = std::make_shared<PlugRunDelegate>();
  std::shared_ptr<VanyxSmartActivator> front;
  VanyxSmartLinkSettings defaults;
};

TEST_F(PairingDemoEzPlugTest, AStopAfterTheCloudListedThePlugTakesItBackAndAPairedPlugStays) {
  struct Case {
    const char* what;
    int stopAfterStep;
    bool plugStays;
  };
  const Case cases[] = {
      {"stopped after step 1, the record refresh still owed", 1, false},
      {"stopped after step 3", 3, true},
  };
  const std::string found = "step/1/" + std::string(DemoEzPlug::kDevId) + "/0";
  const std::string paired = "step/3/" + std::string(DemoEzPlug::kDevId) + "/0";
  const std::string lastReport = "step/4//" + std::to_string(VanyxActivatorErrorCodeCancelled);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto token = pairing.issueToken(kPlugHome);
    const size_t reportsBefore = delegate->steps().size();
    const size_t removalsBefore = pairing.removals().size();
    // The record refresh fails for now: the plug is found (step 1) but its step 3 stays owed.
    if (c.stopAfterStep == 1) pairing.failApi("vanyx.m.device.get");
    startEzRunUntilThePlugRegistered(token);
    ASSERT_TRUE(plug.registered());
    ASSERT_TRUE(homes.device(DemoEzPlug::kDevId));
    const std::string awaited = c.stopAfterStep == 1 ? found : paired;
    for (int i = 0; i < 20 && !delegate->has(awaited); ++i) advance(1);
    ASSERT_TRUE(delegate->has(awaited));

    onMain([&] { front->stopConfigWiFi(); });
    pairing.restoreApi("vanyx.m.device.get");
    const size_t pollsAtStop = fixture.cloud().callsTo("vanyx.m.device.list.token").size();
    const size_t datagramsAtStop = router->datagrams().size();
    for (int i = 0; i < 15; ++i) advance(1);
    plug.watch([](const std::string&) {});

    const auto reports = delegate->steps();
    ASSERT_GT(reports.size(), reportsBefore);
    EXPECT_EQ(reports.back(), lastReport) << "one last report, nothing after it";
    EXPECT_EQ(std::count(reports.begin() + static_cast<std::ptrdiff_t>(reportsBefore), reports.end(), lastReport), 1);
    EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.list.token").size(), pollsAtStop) << "no poll after the stop";
    EXPECT_EQ(router->datagrams().size(), datagramsAtStop) << "no smart link after the stop";
    // What the cloud holds after the stop.
    EXPECT_EQ(bool(homes.device(DemoEzPlug::kDevId)), c.plugStays);
    EXPECT_EQ(pairing.hasDevice(DemoEzPlug::kDevId), c.plugStays);
    EXPECT_EQ(plug.registered(), c.plugStays);
    const auto removals = pairing.removals();
    EXPECT_EQ(removals.size() - removalsBefore, c.plugStays ? 0u : 1u);
    if (!c.plugStays) {
      EXPECT_EQ(removals.back(), DemoEzPlug::kDevId);
    }
    EXPECT_TRUE(pairing.bindings().empty()) << "the SDK binds nothing on this road: the cloud did";
  }
}

// Sign-out after the cloud listed the plug ends the run as a stop does, with 1530, and takes the plug back
// while the session still works: the removal reaches the cloud before the sign-out does.
TEST_F(PairingDemoEzPlugTest, SignOutAfterTheCloudListedThePlugTakesItBackBeforeItAnswers) {
  const auto token = pairing.issueToken(kPlugHome);
  pairing.failApi("vanyx.m.device.get");  // the plug is found (step 1), its step 3 stays owed
  startEzRunUntilThePlugRegistered(token);
  ASSERT_TRUE(plug.registered());
  const std::string found = "step/1/" + std::string(DemoEzPlug::kDevId) + "/0";
  for (int i = 0; i < 20 && !delegate->has(found); ++i) advance(1);
  ASSERT_TRUE(delegate->has(found));

  fixture.cloud().clearCalls();
  std::promise<void> signedOut;
  VanyxSmartUser::sharedInstance().loginOut(
      [&] {
        delegate->note("signed out");
        signedOut.set_value();
      },
      [&](const VanyxError&) { signedOut.set_value(); });
  signedOut.get_future().wait();
  pairing.restoreApi("vanyx.m.device.get");
  for (int i = 0; i < 15; ++i) advance(1);

  const auto reports = delegate->steps();
  ASSERT_GE(reports.size(), 2u);
  // The run's end came before sign-out answered, and nothing of the run after it.
  EXPECT_EQ(reports[reports.size() - 2], "step/4//" + std::to_string(VanyxErrorCodeSignedOut));
  EXPECT_EQ(reports.back(), "signed out");
  EXPECT_FALSE(homes.device(DemoEzPlug::kDevId)) << "the home lists the half-paired plug";
  EXPECT_FALSE(pairing.hasDevice(DemoEzPlug::kDevId));
  const auto order = testbed::WorldUsers::removalsAndSignOuts(fixture.cloud());
  EXPECT_EQ(order, (std::vector<std::string>{"reset " + std::string(DemoEzPlug::kDevId), "sign-out"}));
}

}  // namespace
}  // namespace vanyx
