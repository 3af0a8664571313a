// The demo world's beacon switch paired through the shared beacon manager, as a host pairs it, and stopped at
// each step (the cloud activation, the record fetch, the key's answer), under the manual clock: the pairing
// fails once with the cancel error, and what the cloud registered during the run is taken back: the home no
// longer lists the switch, the cloud no longer holds it registered and its record no longer answers, also
// once the clock moved on 15 s. The switch then waits to be paired again. A sign-out at each step ends the
// pairing alike: signed in again, the user's home does not list the switch.
#include <gtest/gtest.h>

#include <mutex>

#include "account/smart_user.h"
#include "beacon/beacon_manager/ble_adv_model_activate.h"
#include "beacon/beacon_operations_fixture.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "home/api/smart_home.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/world_beacons.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_pairing.h"
#include "testbed/cloud/world_users.h"
#include "testbed/demo/demo_beacon_switch.h"

namespace vanyx {
namespace {

using testbed::DemoBeaconSwitch;
using testbed::WorldBeacons;

constexpr const char* kSwitchProduct = "demoBcnS";
// The record fetch travels in the cloud's batch call.
constexpr const char* kSwitchRecordBatchApi = "halvine.m.api.batch.invoke";

class SwitchDiscoveries : public VanyxSmartBeaconManagerDelegate {
 public:
  void didDiscoveryDeviceWithDeviceInfo(const std::shared_ptr<VanyxBLEAdvModel>& model) override {
    std::lock_guard lock(mutex_);
    if (model && model->mac == DemoBeaconSwitch::kMac) model_ = model;
  }
  std::shared_ptr<VanyxBLEAdvModel> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(model_, nullptr);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<VanyxBLEAdvModel> model_;
};

// Every answer of one pairing: "success" or "failure <domain> <code>".
struct SwitchAnswers {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> all() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The cloud starts before the air fixture builds the manager, so the manager's first requests find it.
struct SwitchCloudFirst {
  SwitchCloudFirst() { fixture.startSdk(); }
  testbed::SdkFixture fixture;
};

class BeaconDemoSwitchStopTest : public SwitchCloudFirst, public beacontest::BeaconOperationsTest {
 protected:
  BeaconDemoSwitchStopTest() : BeaconOperationsTest(true) {
    // The clock moves whenever no call is in flight; the requests' time check is not what this tests.
    fixture.cloud().setTimeWindow(std::chrono::hours(24));
    homes.addHome({{"gid", beacontest::kSimHome}, {"name", "Home"}, {"role", 2}});
    Value product = testbed::WorldHomes::sampleProduct(kSwitchProduct);
    product["capability"] = uint64_t{1} << 21;
    homes.addProduct(product);
    beacon->setDelegate(discoveries);
  }
  ~BeaconDemoSwitchStopTest() override {
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    fixture.cloud().releaseHeld();
    testbed::drainMainQueue();
  }

  // Time passes only while no cloud call is in flight, so the manual clock never times one out; the switch
  // takes its turn at each step, as the world's watcher gives it.
  bool pairUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return testbed::waitUntil(
        [&] {
          testbed::drainMainQueue();
          demoSwitch.watch([](const std::string&) {});
          if (done()) return true;
          if (HttpSession::shared()->activeCount() == 0) {
            clock.advanceSeconds(0.1);
            settle();
          }
          return false;
        },
        limit);
  }

  // Runs `start` with a success and a failure block and waits for the end: whether it succeeded.
  bool succeeds(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& start) {
    auto outcome = std::make_shared<std::atomic<int>>(0);  // 1 success, 2 failure
    start([outcome] { *outcome = 1; }, [outcome](const VanyxError&) { *outcome = 2; });
    EXPECT_TRUE(pairUntil([&] { return outcome->load() != 0; }));
    return outcome->load() == 1;
  }
  bool signIn() {
    return succeeds([](VanyxSuccessHandler ok, VanyxFailureError fail) {
      VanyxSmartUser::sharedInstance().loginByEmail("49", kUserEmail, kUserPassword, ok, fail);
    });
  }
  // Whether the user's home, read from the cloud, lists the switch.
  bool homeListsSwitch() {
    auto home = VanyxSmartHome::homeWithHomeId(beacontest::kSimHome);
    EXPECT_TRUE(succeeds([&](VanyxSuccessHandler ok, VanyxFailureError fail) {
      home->getHomeDataWithSuccess([ok](const auto&) { ok(); }, fail);
    }));
    for (const auto& device : home->deviceList())
      if (device && device->devId() == DemoBeaconSwitch::kDevId) return true;
    return false;
  }

  static constexpr const char* kUserEmail = "switch@example.org";
  static constexpr const char* kUserPassword = "pw";
  testbed::WorldHomes homes{fixture.cloud()};
  testbed::WorldPairing pairing{fixture.cloud(), homes};
  testbed::WorldUsers users{fixture.cloud()};
  DemoBeaconSwitch demoSwitch{fixture.cloud(), homes, pairing, *air, kSwitchProduct, [](const std::string&) {}};
  std::shared_ptr<SwitchDiscoveries> discoveries = std::make_shared<SwitchDiscoveries>();
};

TEST_F(BeaconDemoSwitchStopTest, AStoppedPairingTakesBackWhatTheCloudRegisteredDuringIt) {
  enum class Step { cloud, record, key };
  struct Case {
    const char* what;
    Step step;
  };
  const Case cases[] = {
      {"stopped while the cloud activation is under way", Step::cloud},
      {"stopped while the record is fetched", Step::record},
      {"stopped while the app waits for the key's answer", Step::key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<VanyxBLEAdvModel> model;
    ASSERT_TRUE(pairUntil([&] { return (model = discoveries->take()) != nullptr; })) << "the switch announces itself";
    if (c.step == Step::cloud) fixture.cloud().hold(WorldBeacons::kBeaconActiveApi);
    if (c.step == Step::record) fixture.cloud().hold(kSwitchRecordBatchApi);
    if (c.step == Step::key) demoSwitch.holdAnswers(true);
    fixture.cloud().clearCalls();
    const size_t removalsBefore = demoSwitch.removals().size();
    SwitchAnswers answers;
    beacon->activateBeacon(
        model, beacontest::kSimHome, [&answers](const std::shared_ptr<VanyxSmartDeviceModel>&) { answers.add("success"); },
        [&answers](const VanyxError& e) { answers.add("failure " + e.domain + " " + std::to_string(e.code)); });
    ASSERT_TRUE(pairUntil([&] {
      if (c.step == Step::cloud) return fixture.cloud().arrivedCount(WorldBeacons::kBeaconActiveApi) > 0;
      if (c.step == Step::record) return fixture.cloud().arrivedCount(kSwitchRecordBatchApi) > 0;
      return manager->runningTask() != nullptr;
    }));

    beacon->stopActivatingBeacon(model);
    fixture.cloud().releaseHeld();
    demoSwitch.holdAnswers(false);
    ASSERT_TRUE(pairUntil([&] { return !answers.all().empty() && demoSwitch.removals().size() > removalsBefore; }));
    // Nothing of the run answers or registers again once the clock moved on.
    pairUntil([] { return false; }, std::chrono::milliseconds(300));
    for (int i = 0; i < 150; ++i) clock.advanceSeconds(0.1);
    settle();
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();

    EXPECT_EQ(answers.all(), std::vector<std::string>{"failure com.ble.www 100"});
    // What the cloud holds after the stop: the switch is neither registered nor in the home.
    EXPECT_FALSE(demoSwitch.registered());
    EXPECT_FALSE(homes.device(DemoBeaconSwitch::kDevId)) << "the home lists the switch";
    for (const auto& id : demoSwitch.removals()) EXPECT_EQ(id, DemoBeaconSwitch::kDevId);
    EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kBeaconActiveApi).size(), 1u) << "one activation, no second";
    EXPECT_FALSE(isActivating(*model));
    testbed::waitForCoreCacheWrites();
    EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(DemoBeaconSwitch::kDevId));
  }
}

TEST_F(BeaconDemoSwitchStopTest, SignOutAtEachStepLeavesNoSwitchInTheHomeOnSigningInAgain) {
  testbed::WorldUsers::User user;
  user.email = kUserEmail;
  user.password = kUserPassword;
  user.uid = "eu1600000000000switchuid";
  user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "EU");
  users.addUser(user);
  enum class Step { cloud, record, key };
  struct Case {
    const char* what;
    Step step;
  };
  const Case cases[] = {
      {"signed out while the cloud activation is under way", Step::cloud},
      {"signed out while the record is fetched", Step::record},
      {"signed out while the app waits for the key's answer", Step::key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(signIn());
    std::shared_ptr<VanyxBLEAdvModel> model;
    ASSERT_TRUE(pairUntil([&] { return (model = discoveries->take()) != nullptr; })) << "the switch announces itself";
    // The home reads of the case before went through the batch call too.
    const size_t activationsBefore = fixture.cloud().arrivedCount(WorldBeacons::kBeaconActiveApi);
    const size_t batchesBefore = fixture.cloud().arrivedCount(kSwitchRecordBatchApi);
    if (c.step == Step::cloud) fixture.cloud().hold(WorldBeacons::kBeaconActiveApi);
    if (c.step == Step::record) fixture.cloud().hold(kSwitchRecordBatchApi);
    if (c.step == Step::key) demoSwitch.holdAnswers(true);
    SwitchAnswers answers;
    beacon->activateBeacon(
        model, beacontest::kSimHome, [&answers](const std::shared_ptr<VanyxSmartDeviceModel>&) { answers.add("success"); },
        [&answers](const VanyxError& e) { answers.add("failure " + e.domain + " " + std::to_string(e.code)); });
    ASSERT_TRUE(pairUntil([&] {
      if (c.step == Step::cloud) return fixture.cloud().arrivedCount(WorldBeacons::kBeaconActiveApi) > activationsBefore;
      if (c.step == Step::record) return fixture.cloud().arrivedCount(kSwitchRecordBatchApi) > batchesBefore;
      return manager->runningTask() != nullptr;
    }));

    ASSERT_TRUE(succeeds([&](VanyxSuccessHandler ok, VanyxFailureError fail) {
      VanyxSmartUser::sharedInstance().loginOut(
          [&answers, ok] {
            answers.add("signed out");
            ok();
          },
          fail);
      // Sign-out waits for the held step's answer.
      fixture.cloud().releaseHeld();
      demoSwitch.holdAnswers(false);
    }));
    pairUntil([] { return false; }, std::chrono::milliseconds(300));
    for (int i = 0; i < 150; ++i) clock.advanceSeconds(0.1);
    settle();
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    EXPECT_EQ(answers.all(), (std::vector<std::string>{"failure com.ble.www 100", "signed out"}));
    EXPECT_FALSE(demoSwitch.registered()) << "the cloud holds the half-paired switch";
    EXPECT_FALSE(isActivating(*model));

    ASSERT_TRUE(signIn());
    EXPECT_FALSE(homeListsSwitch()) << "the home lists the half-paired switch";
    ASSERT_TRUE(succeeds([](VanyxSuccessHandler ok, VanyxFailureError fail) {
      VanyxSmartUser::sharedInstance().loginOut(ok, fail);
    }));
  }
}

}  // namespace
}  // namespace vanyx
