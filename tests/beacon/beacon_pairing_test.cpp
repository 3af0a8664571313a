// Version 1 beacon pairing on the virtual air with the HTTPS test cloud, under the manual clock: the
// simulated device announces its activation packets, the beacon manager hands the model to the cloud
// activation, fetches the record, checks its protocol and advertises the beacon key to a two-way device;
// stops at each step, a second pairing of a running model, the pairing events and the cloud calls' shapes.
#include <gtest/gtest.h>

#include <future>

#include "beacon/beacon_manager/b_activator_request.h"
#include "beacon/beacon_manager/beacon_event.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/beacon_operations_fixture.h"
#include "beacon/beacon_vectors.h"
#include "beacon/category/ble_adv_model_activate.h"
#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/cloud/beacon_cloud_request.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/world_beacons.h"

namespace vanyx {
namespace {

using testbed::WorldBeacons;

constexpr const char* kPairMac = "a1b2c3d4e5a0";
constexpr const char* kPairKey = "V1PairKey0000001";
constexpr const char* kPairDevId = "bpair1";
// The device fetch travels in the cloud's batch call.
constexpr const char* kCloudBatchApi = "halvine.m.api.batch.invoke";
constexpr const char* kPairBeaconKey = "0123456789abcdef0123456789abcdef";

// Every analytics event posted, in order.
class EventLog {
 public:
  EventLog() {
    testbed::drainMainQueue();  // events of earlier tests still queued
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2})
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        std::lock_guard lock(mutex_);
        events_.push_back(n.userInfo);
      }));
  }
  // (event id, attributes) of the beacon pairing events.
  std::vector<std::pair<std::string, Value>> beaconEvents() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Value>> out;
    for (const auto& e : events_) {
      const Value attributes = e.value("attributes", Value::object());
      const std::string type = attributes.value("type", std::string());
      const std::string id = e.value("event", std::string());
      if (type.rfind("ble_config_beacon", 0) == 0 || id == kVanyxBeaconEventBatch) out.emplace_back(id, attributes);
    }
    return out;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& [id, a] : beaconEvents()) out.push_back(id);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Value> events_;
  std::vector<ObserverToken> tokens_;
};

class Discoveries : public VanyxSmartBeaconManagerDelegate {
 public:
  void didDiscoveryDeviceWithDeviceInfo(const std::shared_ptr<VanyxBLEAdvModel>& model) override {
    std::lock_guard lock(mutex);
    models.push_back(model);
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> models;
};

// What one pairing call answered.
struct PairOutcome {
  std::mutex mutex;
  int successes = 0;
  int failures = 0;
  bool allOnMain = true;
  std::shared_ptr<VanyxSmartDeviceModel> device;
  std::optional<VanyxError> error;
  VanyxSmartBeaconManager::ActivateSuccess success() {
    return [this](const std::shared_ptr<VanyxSmartDeviceModel>& d) {
      std::lock_guard lock(mutex);
      ++successes;
      allOnMain = allOnMain && mainQueue()->isCurrent();
      device = d;
    };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) {
      std::lock_guard lock(mutex);
      ++failures;
      allOnMain = allOnMain && mainQueue()->isCurrent();
      error = e;
    };
  }
  int calls() {
    std::lock_guard lock(mutex);
    return successes + failures;
  }
};

// The cloud starts before the air fixture builds the manager, so the manager's first requests find it.
struct CloudFirst {
  CloudFirst() { fixture.startSdk(); }
  testbed::SdkFixture fixture;
};

class BeaconPairingTest : public CloudFirst, public beacontest::BeaconOperationsTest {
 protected:
  BeaconPairingTest() : BeaconOperationsTest(true) {
    // The cloud checks each request's time against its own.
    clock.setWallTime(std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now()));
    world.answerDeviceFetch();
    beacon->setDelegate(discoveries);
    VanyxBeaconEvent::sharedInstance().resetForTesting();
  }
  ~BeaconPairingTest() override {
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    fixture.cloud().releaseHeld();
    testbed::drainMainQueue();
  }

  // Time passes only while no cloud call is in flight, so the manual clock never times one out.
  bool pairUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return testbed::waitUntil(
        [&] {
          testbed::drainMainQueue();
          if (done()) return true;
          if (HttpSession::shared()->activeCount() == 0) {
            clock.advanceSeconds(0.1);
            settle();
          }
          return false;
        },
        limit);
  }

  // An unpaired device announces itself; the cloud knows its record. Answers the model the receiver made.
  std::shared_ptr<VanyxBLEAdvModel> announce(const std::string& pv, const std::string& flag) {
    sim = testbed::SimulatedV1Beacon::create(*air, {kPairMac, kPairKey, false});
    for (int serial = 0; serial < 3; ++serial) {
      sim->announcePacket(serial);
      run(0.3);
    }
    Value packets = Value::array();
    for (const auto& advert : sim->announcements()) packets.push_back(vanyxsdk_hexString(advert));
    Value record{{"devId", kPairDevId},
                 {"mac", kPairMac},
                 {"localKey", kPairKey},
                 {"productId", "pbeacon1"},
                 {"name", "beacon"},
                 {"meta", Value{{"beaconData", Value{{"pv", pv}, {"flag", flag}}.dump()}}}};
    world.addV1Device(kPairMac, record, kPairBeaconKey, packets.dump());
    EXPECT_TRUE(pairUntil([&] {
      std::lock_guard lock(discoveries->mutex);
      return !discoveries->models.empty();
    }));
    std::lock_guard lock(discoveries->mutex);
    return discoveries->models.empty() ? modelWithMacId(kPairMac) : discoveries->models.back();
  }

  WorldBeacons world{fixture.cloud()};
  std::shared_ptr<Discoveries> discoveries = std::make_shared<Discoveries>();
  std::shared_ptr<testbed::SimulatedV1Beacon> sim;
  EventLog events;
};

TEST_F(BeaconPairingTest, VersionOneDevicesPairOneWayTwoWayAndShared) {
  struct Case {
    const char* what;
    const char* flag;
    bool shared;
    bool keySent;
  };
  const Case cases[] = {
      {"one-way", "80", false, false},
      {"two-way", "00", false, true},
      {"shared two-way", "00", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = announce("01", c.flag);
    ASSERT_TRUE(model->mac);
    if (c.shared) setIsSharedDevice(*model, true);
    PairOutcome outcome;
    beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
    EXPECT_EQ(beacon->cachedAdvModels().size(), 1u);
    ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0; }));
    testbed::drainMainQueue();
    EXPECT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->message : "");
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_TRUE(outcome.allOnMain);
    ASSERT_TRUE(outcome.device);
    EXPECT_EQ(outcome.device->devId(), kPairDevId);
    EXPECT_EQ(outcome.device->homeId(), beacontest::kSimHome);
    EXPECT_TRUE(world.isRegistered(kPairMac));
    EXPECT_EQ(sim->beaconKey().has_value(), c.keySent);
    if (c.keySent) EXPECT_EQ(*sim->beaconKey(), testbed::beaconsim::keyFrom(kPairBeaconKey));
    EXPECT_FALSE(isActivating(*model));
    EXPECT_TRUE(beacon->cachedAdvModels().empty());
    const auto calls = fixture.cloud().callsTo(WorldBeacons::kBeaconActiveApi);
    ASSERT_FALSE(calls.empty());
    const Value& post = calls.back().postData;
    EXPECT_EQ(post.value("isShare", !c.shared), c.shared);
    EXPECT_EQ(post.value("ability", 0), 5);
    EXPECT_EQ(post.value("pv", std::string()), "2.0");
    EXPECT_EQ(calls.back().query.at("gid"), std::to_string(beacontest::kSimHome));
    // Start, then success under three ids, all with the start's token.
    const auto log = events.beaconEvents();
    ASSERT_GE(log.size(), 4u);
    const auto& start = log[log.size() - 4];
    EXPECT_EQ(start.first, kVanyxBeaconEventStart);
    EXPECT_EQ(log.back().first, kVanyxBeaconEventSuccess);
    EXPECT_EQ(log.back().second.value("pid", std::string()), "pbeacon1");
    EXPECT_EQ(log.back().second.value("token", std::string()), start.second.value("token", std::string("x")));
    EXPECT_FALSE(log.back().second.value("token", std::string()).empty());
    // The next case starts from an unpaired device again.
    world.setActivationAnswer(std::nullopt);
    sim.reset();
    settle();
    std::lock_guard lock(discoveries->mutex);
    discoveries->models.clear();
  }
}

TEST_F(BeaconPairingTest, AProtocolTheSdkDoesNotSpeakRemovesTheDeviceInTheCloud) {
  auto model = announce("02", "00");
  PairOutcome outcome;
  beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
  ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0 && !world.resets().empty(); }));
  EXPECT_EQ(outcome.failures, 1);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, 4);
  EXPECT_EQ(outcome.error->message, "protocol_version error");
  for (const auto& id : world.resets()) EXPECT_EQ(id, kPairDevId);
  EXPECT_FALSE(sim->beaconKey());
  const auto log = events.beaconEvents();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().first, kVanyxBeaconEventFailure);
  EXPECT_EQ(log.back().second.value("step", std::string()), "beacon_get_devinfo_failure");
  EXPECT_FALSE(log.back().second.contains("pid"));
}

TEST_F(BeaconPairingTest, ACloudRefusalFailsWithItsCodeAndRemovesNothing) {
  auto model = announce("01", "00");
  world.setActivationAnswer(Value{{"errorCode", "APP_PRODUCT_MISMATCH"}, {"errorMsg", "wrong product"}});
  PairOutcome outcome;
  beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
  ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0; }));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message, "wrong product");
  EXPECT_EQ(outcome.error->userInfo.value("errorCode", std::string()), "APP_PRODUCT_MISMATCH");
  EXPECT_TRUE(world.resets().empty());
  EXPECT_EQ(events.beaconEvents().back().second.value("step", std::string()), "beacon_active_failure");
}

TEST_F(BeaconPairingTest, AStopAtEachStepEndsThePairingOnceWithTheCancelError) {
  enum class Step { cloud, query, key };
  for (Step step : {Step::cloud, Step::query, Step::key}) {
    SCOPED_TRACE(static_cast<int>(step));
    auto model = announce("01", "00");
    if (step == Step::cloud) fixture.cloud().hold(WorldBeacons::kBeaconActiveApi);
    if (step == Step::query) fixture.cloud().hold(kCloudBatchApi);
    if (step == Step::key) sim->setFault(testbed::BeaconFault::silence);
    PairOutcome outcome;
    beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      if (step == Step::cloud) return fixture.cloud().arrivedCount(WorldBeacons::kBeaconActiveApi) > 0;
      if (step == Step::query) return fixture.cloud().arrivedCount(kCloudBatchApi) > 0;
      if (HttpSession::shared()->activeCount() == 0) settle();
      return manager->runningTask() != nullptr;
    }));
    // A second pairing of the running model is answered at once; the first goes on.
    PairOutcome second;
    beacon->activateBeacon(model, beacontest::kSimHome, second.success(), second.failure());
    testbed::drainMainQueue();
    ASSERT_EQ(second.failures, 1);
    EXPECT_EQ(second.error->code, kVanyxBActivateBusyCode);
    EXPECT_EQ(second.error->message, "beacon has a active");
    EXPECT_TRUE(isActivating(*model));

    beacon->stopActivatingBeacon(model);
    fixture.cloud().releaseHeld();
    const bool registered = step != Step::cloud;
    ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0 && (!registered || !world.resets().empty()); }));
    // Late answers (the released cloud call, the key task's end) are dropped.
    pairUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.calls(), 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, "com.ble.www");
    EXPECT_EQ(outcome.error->code, 100);
    // The cloud reset and the device object's removal both reach the cloud.
    EXPECT_EQ(world.resets().empty(), !registered);
    for (const auto& id : world.resets()) EXPECT_EQ(id, kPairDevId);
    world.clearResets();
    EXPECT_FALSE(sim->beaconKey());
    EXPECT_TRUE(beacon->cachedAdvModels().empty());
    if (step == Step::key) EXPECT_TRUE(nothingScheduled()) << "the key advert is withdrawn";
    // The failure (step 1) then the cancel, which carries no token: the failure removed it.
    const auto log = events.beaconEvents();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].first, kVanyxBeaconEventFailure);
    EXPECT_EQ(log[log.size() - 2].second.value("step", std::string()), "beacon_config_cancel");
    EXPECT_FALSE(log[log.size() - 2].second.value("token", std::string()).empty());
    EXPECT_EQ(log.back().first, kVanyxBeaconEventCancel);
    EXPECT_EQ(log.back().second.value("token", std::string("x")), "");

    sim.reset();
    settle();
    std::lock_guard lock(discoveries->mutex);
    discoveries->models.clear();
    fixture.cloud().clearCalls();
  }
}

TEST_F(BeaconPairingTest, SinglePairingWithoutAModelOrMacFailsWith110) {
  auto bare = std::make_shared<VanyxBLEAdvModel>();
  for (const auto& model : {std::shared_ptr<VanyxBLEAdvModel>(), bare}) {
    PairOutcome outcome;
    beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
    testbed::drainMainQueue();
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->code, kVanyxBeaconInvalidAdvModelCode);
    EXPECT_EQ(outcome.error->message, "Please input a valid advModel");
    EXPECT_TRUE(outcome.allOnMain);
  }
  EXPECT_TRUE(fixture.cloud().callsTo(WorldBeacons::kBeaconActiveApi).empty());
}

TEST_F(BeaconPairingTest, InsertingAModelDropsTheOnesNoLongerPairing) {
  auto idle1 = modelWithMacId("aa0000000001");
  auto idle2 = modelWithMacId("aa0000000002");
  beacon->insertAdvModel(idle1);
  beacon->insertAdvModel(idle2);
  EXPECT_EQ(beacon->cachedAdvModels(), std::vector<std::shared_ptr<VanyxBLEAdvModel>>{idle2});
  beacon->removeCachedAdvModel(idle1);
  EXPECT_EQ(beacon->cachedAdvModels().size(), 1u);
  beacon->stopActivatingBeacons({idle2});
  EXPECT_TRUE(beacon->cachedAdvModels().empty());
}

// ---- quick beacons ----

constexpr const char* kQuickMac = "c0ffee0000b1";
constexpr const char* kQuickDevId = "qpair1";
constexpr const char* kQuickNode = "0107";

class QuickBeaconPairingTest : public BeaconPairingTest {
 protected:
  QuickBeaconPairingTest() {
    VanyxBActivatorRequestManager::sharedInstance().resetForTesting();
    cacheNodeRecord();
    quick = testbed::SimulatedQuickBeacon::create(*air, {"", beacontest::kSimQuickKey, "", 1, kQuickMac});
    Value record{{"devId", kQuickDevId}, {"productId", "qpid0001"}, {"localKey", beacontest::kSimQuickKey},
                 {"meta", Value{{"beaconData", Value{{"beaconVer", "2"}, {"beaconNodeId", kQuickNode}}.dump()}}}};
    world.addQuickDevice(kQuickMac, record, beacontest::kSimHomeBeaconKey, kQuickNode, beacontest::kSimQuickKey, "5a010203");
  }
  ~QuickBeaconPairingTest() override { VanyxBActivatorRequestManager::sharedInstance().resetForTesting(); }

  std::shared_ptr<VanyxBActivatorRequest> request(PairOutcome& outcome) {
    // A pairing advert's frame, given this device's MAC and fields.
    auto frame = VanyxBAdverstingQuickFrame::frameWithData(beacontest::beaconVector("pair_ok"));
    EXPECT_TRUE(frame);
    if (!frame) return nullptr;
    frame->mac = kQuickMac;
    frame->pid = "qpid0001";
    frame->srand = "0a0b0c0d";
    frame->encryptSrand = "a0b0c0d0";
    frame->flag = "00";
    frame->sVersion = "1.0";
    auto r = std::make_shared<VanyxBActivatorRequest>();
    r->homeId = beacontest::kSimHome;
    r->advModel = modelQuickWithFrame(frame);
    r->quickFrame = frame;
    r->peripheralManager = manager;
    r->snConfig = config;
    r->setBlocks(outcome.success(), [&outcome](const std::shared_ptr<VanyxBLEAdvModel>&, const VanyxError& e) {
      outcome.failure()(e);
    });
    return r;
  }
  std::shared_ptr<testbed::SimulatedQuickBeacon> quick;
};

TEST_F(QuickBeaconPairingTest, TheFourStepsPairTheDeviceAndKeepTheHomesBeaconKey) {
  PairOutcome outcome;
  auto r = request(outcome);
  r->startSetNet();
  ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0; }));
  ASSERT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->message : "");
  EXPECT_TRUE(outcome.allOnMain);
  EXPECT_EQ(outcome.device->devId(), kQuickDevId);
  EXPECT_EQ(outcome.device->mac(), kQuickMac);
  EXPECT_EQ(outcome.device->uuid(), kQuickMac);
  EXPECT_TRUE(world.isRegistered(kQuickMac));
  ASSERT_EQ(quick->pairings().size(), 1u);
  EXPECT_EQ(quick->pairings()[0].nodeId, kQuickNode);
  EXPECT_EQ(quick->pairings()[0].sn, 0);
  EXPECT_EQ(VanyxBActivatorRequestManager::sharedInstance().recordedCount(), 0u);
  const auto pre = fixture.cloud().callsTo(WorldBeacons::kPreactiveApi);
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0].postData.value("meshId", std::string()), "bm7");
  EXPECT_EQ(pre[0].postData.value("isShare", std::string()), "false");
  const auto ids = events.ids();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), kVanyxBeaconEventStart);
  EXPECT_EQ(ids.back(), kVanyxBeaconEventSuccess);
}

TEST_F(QuickBeaconPairingTest, ARetryResumesAtTheLocalStepWithoutTheCloud) {
  quick->setFault(testbed::BeaconFault::silence);
  PairOutcome first;
  auto r = request(first);
  r->startSetNet();
  ASSERT_TRUE(pairUntil([&] { return first.calls() > 0; }, std::chrono::seconds(60)));
  ASSERT_EQ(first.failures, 1);
  ASSERT_TRUE(r->preactiveModel());
  EXPECT_EQ(r->preactiveModel()->localKey, vanyxsdk_hexString(std::string_view(beacontest::kSimQuickKey)));
  quick->setFault(testbed::BeaconFault::none);
  PairOutcome second;
  r->setBlocks(second.success(), [&second](const std::shared_ptr<VanyxBLEAdvModel>&, const VanyxError& e) {
    second.failure()(e);
  });
  r->startSetNetWithRetryNumber(3);
  ASSERT_TRUE(pairUntil([&] { return second.calls() > 0; }));
  EXPECT_EQ(second.successes, 1) << (second.error ? second.error->message : "");
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kPreactiveApi).size(), 1u);
  ASSERT_FALSE(quick->pairings().empty());
  EXPECT_EQ(quick->pairings().back().sn, 3);
}

TEST_F(QuickBeaconPairingTest, ASecondRequestForTheMacFailsWithoutTouchingTheFirst) {
  fixture.cloud().hold(WorldBeacons::kPreactiveApi);
  PairOutcome first, second, third;
  auto a = request(first);
  a->startSetNet();
  request(second)->startSetNet();
  testbed::drainMainQueue();
  ASSERT_EQ(second.failures, 1);
  EXPECT_EQ(second.error->code, kVanyxBRequestBusyCode);
  request(third)->startSetNet();
  testbed::drainMainQueue();
  EXPECT_EQ(third.failures, 1) << "the first request still holds the MAC";
  // The first can still be cancelled by MAC: it ends with the cancel error after its pre-activation.
  VanyxBActivatorRequestManager::sharedInstance().cancelSetNetWithMacId(kQuickMac);
  fixture.cloud().releaseHeld();
  ASSERT_TRUE(pairUntil([&] { return first.calls() > 0; }));
  ASSERT_EQ(first.failures, 1);
  EXPECT_EQ(first.error->code, 100);
  EXPECT_TRUE(quick->pairings().empty());
  EXPECT_EQ(events.ids().back(), kVanyxBeaconEventCancel);
}

TEST_F(QuickBeaconPairingTest, ACancelDuringTheCloudActivationStillPairs) {
  fixture.cloud().hold(WorldBeacons::kBluActiveApi);
  PairOutcome outcome;
  auto r = request(outcome);
  r->startSetNet();
  ASSERT_TRUE(pairUntil([&] { return fixture.cloud().arrivedCount(WorldBeacons::kBluActiveApi) > 0; }));
  VanyxBActivatorRequestManager::sharedInstance().cancelAllSetNetDevice();
  fixture.cloud().releaseHeld();
  ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0; }));
  EXPECT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->message : "");
}

// ---- events ----

class BeaconEventTest : public ::testing::Test {
 protected:
  BeaconEventTest() { VanyxBeaconEvent::sharedInstance().resetForTesting(); }
  EventLog events;
};

TEST_F(BeaconEventTest, TokensTieAnAttemptTogetherAndEndWithIt) {
  VanyxBeaconActivateStart(std::string("u1"));
  const std::string token = VanyxBeaconEvent::sharedInstance().getTokenforUUID(std::string("u1"));
  EXPECT_EQ(token.rfind("pairID_", 0), 0u);
  VanyxBeaconActivateSuccess(std::string("u1"), std::nullopt);
  VanyxBeaconActivateCancel(std::string("u1"), std::nullopt);
  // No uuid: the start has a token, nothing is stored.
  VanyxBeacon2ActivateStart(std::nullopt);
  VanyxBeacon2ActivateSuccess(std::string(""), std::string("p"));
  const auto log = events.beaconEvents();
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0].first, kVanyxBeaconEventStart);
  EXPECT_EQ(log[0].second.value("token", std::string()), token);
  EXPECT_EQ(log[1].first, kVanyxBeaconEventEnd);
  EXPECT_EQ(log[2].first, kVanyxBeaconEventEnd2);
  EXPECT_EQ(log[3].first, kVanyxBeaconEventSuccess);
  EXPECT_EQ(log[3].second.value("token", std::string()), token);
  EXPECT_EQ(log[3].second.value("pid", std::string("x")), "");
  EXPECT_EQ(log[4].first, kVanyxBeaconEventCancel);
  EXPECT_EQ(log[4].second.value("token", std::string("x")), "");
  EXPECT_EQ(log[5].second.value("type", std::string()), "ble_config_beacon2");
  EXPECT_EQ(log[5].second.value("uuid", std::string("x")), "");
  EXPECT_FALSE(log[5].second.value("token", std::string()).empty());
  EXPECT_EQ(log[8].first, kVanyxBeaconEventSuccess);
  EXPECT_EQ(log[8].second.value("token", std::string("x")), "");
}

TEST_F(BeaconEventTest, FailureStepsOfBothGenerations) {
  struct Case {
    bool quick;
    int64_t step;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {false, 1, "beacon_config_cancel", "VANYX_BEACON_CONFIG_CANCEL"},
      {false, 2, "beacon_get_devinfo_failure", "VANYX_BEACON_GET_DEVINFO_FAILURE"},
      {false, 3, "beacon_active_failure", "VANYX_BEACON_ACTIVE_FAILURE"},
      {false, 4, "issue_beacon_key_failure", "VANYX_ISSUE_BEACON_KEY_FAILURE"},
      {false, 0, "unknown code 0", "unknown msg"},
      {false, 5, "unknown code 5", "unknown msg"},
      {true, 0, "beacon_active_clouldPreActive", "VANYX_BEACON_ACTIVE_FAILURE"},
      {true, 1, "issue_beacon_key_failure", "VANYX_ISSUE_BEACON_KEY_FAILURE"},
      {true, 2, "beacon_active_clouldActive", "VANYX_ISSUE_BEACON_KEY_FAILURE"},
      {true, 3, "beacon_get_devinfo_failure", "VANYX_BEACON_GET_DEVINFO_FAILURE"},
      {true, 4, "beacon_config_cancel", "VANYX_BEACON_CONFIG_CANCEL"},
      {true, 5, "unknown code 5", "unknown msg"},
      {true, -1, "unknown code -1", "unknown msg"},
  };
  for (const auto& c : cases) {
    if (c.quick) {
      VanyxBeacon2ActivateFailed(std::string("u"), std::nullopt, c.step);
    } else {
      VanyxBeaconActivateFailed(std::string("u"), std::string("pid1"), c.step);
    }
  }
  const auto log = events.beaconEvents();
  ASSERT_EQ(log.size(), std::size(cases) * 3);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i * 3].first, kVanyxBeaconEventEnd);
    EXPECT_EQ(log[i * 3 + 2].first, kVanyxBeaconEventFailure);
    const Value& a = log[i * 3 + 2].second;
    EXPECT_EQ(a.value("step", std::string()), c.code);
    EXPECT_EQ(a.value("errorMsg", std::string()), c.message);
    EXPECT_EQ(a.value("result", std::string()), "failure");
    EXPECT_EQ(a.contains("errorCode"), !c.quick);
    if (!c.quick) EXPECT_EQ(a.value("errorCode", std::string()), c.code);
    EXPECT_EQ(a.contains("pid"), !c.quick);
  }
}

TEST_F(BeaconEventTest, TheBatchSummaryCutsItsTimeTowardZero) {
  VanyxBeacon2BtachActive(5, 3, 1234.9);
  const auto log = events.beaconEvents();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, kVanyxBeaconEventBatch);
  EXPECT_EQ(log[0].second.value("time_consumption", int64_t{0}), 1234);
  EXPECT_EQ(log[0].second.value("deviceNum", 0), 5);
  EXPECT_EQ(log[0].second.value("successNum", 0), 3);
}

}  // namespace
}  // namespace vanyx
