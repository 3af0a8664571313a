// Version 1 beacon pairing on the virtual air with the HTTPS test cloud, under the manual clock: the
// simulated device announces its activation packets, the beacon manager hands the model to the cloud
// activation, fetches the record, checks its protocol and advertises the beacon key to a two-way device;
// stops at each step, a second pairing of a running model, the pairing events and the cloud calls' shapes.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "sdk/session_end.h"
#include "beacon/beacon_manager/b_activator_request.h"
#include "beacon/beacon_manager/b_batch_activator_request.h"
#include "beacon/beacon_manager/beacon_event.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/beacon_operations_fixture.h"
#include "beacon/beacon_vectors.h"
#include "beacon/beacon_manager/ble_adv_model_activate.h"
#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/cloud/beacon_cloud_request.h"
#include "cloud_api/cloud_call.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/world_beacons.h"
#include "testbed/cloud/world_users.h"
#include "account/smart_user.h"

namespace vanyx {
namespace {

using testbed::WorldBeacons;

// The MAC, key and device id below form one simulated identity. announce gives the same MAC and
// key to the radio device and to the cloud's record, so both sides agree on them. Tests that loop
// over cases reuse the identity, which is why a round has to clear the discovered models and
// replace the device before the next one starts.
constexpr const char* kPairMac = "a1b2c3d4e5a0";
constexpr const char* kPairKey = "V1PairKey0000001";
constexpr const char* kPairDevId = "bpair1";
// The device fetch travels in the cloud's batch call.
constexpr const char* kCloudBatchApi = "halvine.m.api.batch.invoke";
// The cloud hands this key out as hex text. The device holds it in another form, so tests compare
// the device's copy with testbed::beaconsim::keyFrom of this string and not with the string
// itself.
constexpr const char* kPairBeaconKey = "0123456789abcdef0123456789abcdef";

// Every analytics event posted, in order.
class EventLog {
 public:
  // Draining comes before the observers are added, so leftovers from an earlier test are delivered
  // while this log is not yet listening. With the order reversed they would count as this test's
  // events and shift the positions the tests look at.
  EventLog() {
    testbed::drainMainQueue();  // events of earlier tests still queued
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2})
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        // The handler may run while the test thread copies events_, so both sides take mutex_. The
        // handler holds a bare pointer to this log.
        std::lock_guard lock(mutex_);
        events_.push_back(n.userInfo);
      }));
  }
  // (event id, attributes) of the beacon pairing events.
  std::vector<std::pair<std::string, Value>> beaconEvents() {
    // The drain has to happen before the lock is taken. Delivering a queued event runs the
    // handler, which locks the same non-recursive mutex, so draining under the lock could hang the
    // test.
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Value>> out;
    for (const auto& e : events_) {
      // Defaults stand in for absent fields: an event without attributes yields an empty object
      // and then an empty type, which fails the prefix test below and is skipped without throwing.
      const Value attributes = e.value("attributes", Value::object());
      const std::string type = attributes.value("type", std::string());
      const std::string id = e.value("event", std::string());
      // rfind with position 0 is a prefix test, so it accepts both "ble_config_beacon" and
      // "ble_config_beacon2". The batch summary is let in by its event id, whatever type it
      // carries.
      if (type.rfind("ble_config_beacon", 0) == 0 || id == kVanyxBeaconEventBatch) out.emplace_back(id, attributes);
    }
    // The list covers everything since the log was built and is never cleared. Tests that run
    // several rounds therefore read it from the end.
    return out;
  }
  // Keeps the posting order, so front() is the first beacon event of the test and back() the
  // latest.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& [id, a] : beaconEvents()) out.push_back(id);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Value> events_;
  // Declared last and so destroyed first: the observer tokens go while the mutex and the vector
  // that the handler uses still exist.
  std::vector<ObserverToken> tokens_;
};

// Collects the models the manager reports. Members are public because the tests hold the mutex
// themselves while they search or clear the list between rounds. The same MAC may appear more than
// once.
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
  // The callbacks made below capture a bare pointer to this object, so an outcome has to outlive
  // the last answer that can reach it. The counters tell "answered once" from "answered twice",
  // which a single flag could not.
  std::mutex mutex;
  int successes = 0;
  int failures = 0;
  // Starts true and can only turn false: each answer is combined with the earlier result, so one
  // callback off the main queue is remembered even when later ones arrive on it.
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
  // Counts either kind of answer, which lets a wait end on an unexpected failure too. The test
  // then reports the error it got and doesn't run into its time limit.
  int calls() {
    std::lock_guard lock(mutex);
    return successes + failures;
  }
};

// The cloud starts before the air fixture builds the manager, so the manager's first requests find it.
struct CloudFirst {
  // Runs in a base class constructor because members and constructor bodies of the fixture would
  // come too late: the air fixture is itself a base and is built before them.
  CloudFirst() { fixture.startSdk(); }
  testbed::SdkFixture fixture;
};

// The order of the bases matters. C++ builds them left to right and destroys them in reverse, so
// CloudFirst is up before BeaconOperationsTest is constructed and goes down after it. Swapping the
// two would let the manager start without its cloud.
class BeaconPairingTest : public CloudFirst, public beacontest::BeaconOperationsTest {
 protected:
  BeaconPairingTest() : BeaconOperationsTest(true) {
    // pairUntil moves the clock whenever no call is counted in flight, so on a loaded machine it can run
    // minutes ahead of a request's time stamp (seen as 1504). The requests' time check is the cloud layer's
    // to test, not the pairing's.
    fixture.cloud().setTimeWindow(std::chrono::hours(24));
    world.answerDeviceFetch();
    beacon->setDelegate(discoveries);
    // The event recorder is a process-wide singleton that keeps a token per uuid. Resetting it
    // keeps tokens of an earlier test, which used the same MAC, out of this one.
    VanyxBeaconEvent::sharedInstance().resetForTesting();
  }
  ~BeaconPairingTest() override {
    // This body runs before the members are destroyed, so the world, the delegate and the event
    // log are still there for answers that arrive during the wait and the final drain.
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    fixture.cloud().releaseHeld();
    testbed::drainMainQueue();
  }

  // Time passes only while no cloud call is in flight, so the manual clock never times one out.
  bool pairUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Each round delivers queued main-queue work, then asks done, and only then lets time pass, so
    // the clock doesn't move once the condition holds. Passing a condition that is always false
    // turns the call into a quiet spell: the clock keeps stepping until the limit, and a late or
    // doubled answer gets its chance to show up.
    return testbed::waitUntil(
        [&] {
          testbed::drainMainQueue();
          if (done()) return true;
          if (HttpSession::shared()->activeCount() == 0) {
            // Small steps keep timers firing in order and leave room for a cloud call to start
            // between them. A timer of 3 s needs about 30 idle rounds to fall due.
            clock.advanceSeconds(0.1);
            settle();
          }
          return false;
        },
        limit);
  }

  // An unpaired device announces itself; the cloud knows its record. Answers the model the receiver made.
  // `beaconRecord`: the record's capability and channel plan make it a beacon (device type 13), as the
  // cloud files beacons; its device object removes it by advertising the reset first.
  std::shared_ptr<VanyxBLEAdvModel> announce(const std::string& pv, const std::string& flag,
                                             const std::string& beaconKey = kPairBeaconKey, bool beaconRecord = false) {
    // Stored in the member and not a local, because tests need the device afterwards to set a
    // fault or read the key it received. The device is therefore available only after announce has
    // run.
    sim = testbed::SimulatedV1Beacon::create(*air, {kPairMac, kPairKey, false});
    // Three packets with serials 0, 1 and 2 go out with time between them; what was sent is
    // collected below.
    for (int serial = 0; serial < 3; ++serial) {
      sim->announcePacket(serial);
      run(0.3);
    }
    Value packets = Value::array();
    // The cloud is given the very adverts that went over the air, as hex text in a JSON array, so
    // what the phone reports and what the cloud has on file come from one source.
    for (const auto& advert : sim->announcements()) packets.push_back(vanyxsdk_hexString(advert));
    Value record{{"devId", kPairDevId},
                 {"mac", kPairMac},
                 {"localKey", kPairKey},
                 {"productId", "pbeacon1"},
                 {"name", "beacon"},
                 {"meta", Value{{"beaconData", Value{{"pv", pv}, {"flag", flag}}.dump()}}}};
    if (beaconRecord) {
      // These two fields exist only when the caller asks for a beacon record. The node is the
      // device's own id, so the record points at itself.
      record["capability"] = 1 << 21;
      record["communication"] = Value{{"communicationNode", kPairDevId}};
    }
    world.addV1Device(kPairMac, record, beaconKey, packets.dump());
    // Waits for any model, not for a new one. The list must be empty on entry, or a model left
    // from the previous round would end the wait at once. EXPECT is used because ASSERT cannot
    // return from a function that has a result.
    EXPECT_TRUE(pairUntil([&] {
      std::lock_guard lock(discoveries->mutex);
      return !discoveries->models.empty();
    }));
    std::lock_guard lock(discoveries->mutex);
    // When nothing was heard, a model built from the MAC is returned. The failure is already
    // recorded above, and callers can go on to use the model without a null check.
    return discoveries->models.empty() ? modelWithMacId(kPairMac) : discoveries->models.back();
  }

  // Signs the test's user in (added to the cloud's users on the first call).
  void signIn() {
    // The cloud keeps its users across sign-outs, so a test that signs in once per case adds the
    // user the first time only.
    if (!userAdded) {
      testbed::WorldUsers::User user;
      user.email = kUserEmail;
      user.password = kUserPassword;
      user.uid = "eu1600000000000beaconuid";
      user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "EU");
      users.addUser(user);
      userAdded = true;
    }
    // Holds 0 while waiting, 1 after success and 2 after failure. It is shared with the callbacks,
    // so an answer that comes after this function gave up still writes to live memory.
    auto signedIn = std::make_shared<std::atomic<int>>(0);
    VanyxSmartUser::sharedInstance().loginByEmail("49", kUserEmail, kUserPassword, [signedIn] { *signedIn = 1; },
                                                  [signedIn](const VanyxError&) { *signedIn = 2; });
    ASSERT_TRUE(pairUntil([&] { return signedIn->load() != 0; }));
    ASSERT_EQ(signedIn->load(), 1);
  }
  // Of the cloud's calls since the last clearCalls: resets of `devId` (of no other) went out under the
  // session `sid` before the cloud heard of the sign-out, and none of `runApis` nor a reset came after it.
  void expectTakenBackBeforeSignOut(const std::string& devId, const std::string& sid,
                                    const std::vector<std::string>& runApis) {
    // The cloud's reset, and the device object's removal once the record was cached.
    const auto resets = world.resets();
    // Checked first because the loop below passes on an empty list, which would hide a missing
    // take-back.
    EXPECT_FALSE(resets.empty());
    for (const auto& id : resets) EXPECT_EQ(id, devId);
    const auto calls = fixture.cloud().calls();
    // Builds a predicate for one API. The call's name goes through sdkApiName first, so it is
    // compared in the SDK's own spelling.
    const auto named = [](std::string_view api) {
      return [api](const testbed::CloudCall& call) { return testbed::sdkApiName(call.apiName) == api; };
    };
    // Position in the call list stands for order in time. The sign-out call is found first and
    // then serves as the end of the range searched for the reset.
    const auto logout = std::find_if(calls.begin(), calls.end(), named(VanyxSmartUser::kLogoutApi));
    ASSERT_NE(logout, calls.end());
    // Searching only up to the sign-out means "not found" is reported as logout, not as end().
    // With calls [reset, logout] the range holds the reset and it is found; with [logout, reset]
    // the range is empty, the result equals logout and the next line fails.
    const auto reset = std::find_if(calls.begin(), logout, named(WorldBeacons::kDeviceResetApi));
    ASSERT_NE(reset, logout) << "the reset came after the sign-out";
    // A reset sent without a session yields an empty string here and fails the comparison. The
    // caller must read sid before it signs out, while the session still exists.
    EXPECT_EQ(reset->query.count("sid") ? reset->query.at("sid") : std::string(), sid);
    // Everything from the sign-out to the end is checked, so a reset that went out correctly
    // before it doesn't excuse a second one after it.
    for (auto call = logout; call != calls.end(); ++call) {
      EXPECT_NE(testbed::sdkApiName(call->apiName), WorldBeacons::kDeviceResetApi);
      for (const auto& api : runApis) EXPECT_NE(testbed::sdkApiName(call->apiName), api);
    }
  }

  static constexpr const char* kUserEmail = "beacon@example.org";
  static constexpr const char* kUserPassword = "pw";
  // Initialised from the cloud of the CloudFirst base, which is complete by the time members are
  // built.
  WorldBeacons world{fixture.cloud()};
  testbed::WorldUsers users{fixture.cloud()};
  bool userAdded = false;
  std::shared_ptr<Discoveries> discoveries = std::make_shared<Discoveries>();
  std::shared_ptr<testbed::SimulatedV1Beacon> sim;
  // The last member, so its constructor drains the main queue after the cloud worlds and the
  // delegate are in place, and it stops listening before they are destroyed.
  EventLog events;
};

// Three rounds on one identity show when the beacon key goes over the air: the two-way device that
// isn't shared receives it, while the one-way and the shared device pair successfully without it.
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
    // The MAC is optional in a model. Pairing depends on it, so the round stops here if the
    // receiver produced none.
    ASSERT_TRUE(model->mac);
    // Sharing is a property of the model and must be set before the pairing starts; the cloud's
    // record is the same as in the unshared case.
    if (c.shared) setIsSharedDevice(*model, true);
    PairOutcome outcome;
    beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
    // No waiting in between: the model is expected in the manager's cache as soon as
    // activateBeacon returns. It must be gone again once the pairing has ended.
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
    // Compares presence with the expectation, so a key sent to a one-way or shared device fails
    // just as a missing key does for the two-way one.
    EXPECT_EQ(sim->beaconKey().has_value(), c.keySent);
    if (c.keySent) { EXPECT_EQ(*sim->beaconKey(), testbed::beaconsim::keyFrom(kPairBeaconKey)); }
    EXPECT_FALSE(isActivating(*model));
    EXPECT_TRUE(beacon->cachedAdvModels().empty());
    const auto calls = fixture.cloud().callsTo(WorldBeacons::kBeaconActiveApi);
    ASSERT_FALSE(calls.empty());
    const Value& post = calls.back().postData;
    // The default is the opposite of what is expected, so an absent field fails too. In the
    // unshared case the expectation is false; without the field, value() returns true and the
    // check breaks.
    EXPECT_EQ(post.value("isShare", !c.shared), c.shared);
    EXPECT_EQ(post.value("ability", 0), 5);
    EXPECT_EQ(post.value("pv", std::string()), "2.0");
    EXPECT_EQ(calls.back().query.at("gid"), std::to_string(beacontest::kSimHome));
    // Start, then success under three ids, all with the start's token.
    const auto log = events.beaconEvents();
    // Guards the subtraction that follows: with fewer than four entries the unsigned index would
    // wrap around to a huge number.
    ASSERT_GE(log.size(), 4u);
    // The log keeps growing over the rounds, so the start is found by counting back from the end.
    // After the second round there are eight entries, and 8 - 4 = 4 is the start of that round.
    const auto& start = log[log.size() - 4];
    EXPECT_EQ(start.first, kVanyxBeaconEventStart);
    EXPECT_EQ(log.back().first, kVanyxBeaconEventSuccess);
    EXPECT_EQ(log.back().second.value("pid", std::string()), "pbeacon1");
    // The two defaults differ on purpose. If both events lacked a token, "" would be compared with
    // "x" and the check would fail, where equal defaults would let it pass.
    EXPECT_EQ(log.back().second.value("token", std::string()), start.second.value("token", std::string("x")));
    EXPECT_FALSE(log.back().second.value("token", std::string()).empty());
    // The next case starts from an unpaired device again.
    world.setActivationAnswer(std::nullopt);
    sim.reset();
    settle();
    // Taken last so that it covers just the clearing. An empty list makes the next announce wait
    // for a model of its own.
    std::lock_guard lock(discoveries->mutex);
    discoveries->models.clear();
  }
}

// The record carries "02" where the runs that succeed carry "01". The check comes after the cloud
// has already registered the device, so refusing the protocol also means undoing that
// registration.
TEST_F(BeaconPairingTest, AProtocolTheSdkDoesNotSpeakRemovesTheDeviceInTheCloud) {
  auto model = announce("02", "00");
  PairOutcome outcome;
  beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
  // The failure and the reset travel separately, so the wait asks for both. Waiting for the answer
  // alone could look at the reset list too early.
  ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0 && !world.resets().empty(); }));
  EXPECT_EQ(outcome.failures, 1);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, 4);
  EXPECT_EQ(outcome.error->message, "protocol_version error");
  // Accepts more than one reset, as long as each names this device.
  for (const auto& id : world.resets()) EXPECT_EQ(id, kPairDevId);
  // The protocol is checked before the key step, so the device has been sent nothing.
  EXPECT_FALSE(sim->beaconKey());
  const auto log = events.beaconEvents();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().first, kVanyxBeaconEventFailure);
  EXPECT_EQ(log.back().second.value("step", std::string()), "beacon_get_devinfo_failure");
  // This failure event goes out without a product id, and the attribute is absent, not empty.
  EXPECT_FALSE(log.back().second.contains("pid"));
}

// Here the cloud refuses before it registers anything, so unlike later failures there is no device
// to take back. The cloud's own error code and text must reach the host unchanged.
TEST_F(BeaconPairingTest, ACloudRefusalFailsWithItsCodeAndRemovesNothing) {
  auto model = announce("01", "00");
  // Replaces the answer of the activation only; announcing and discovery work as usual.
  world.setActivationAnswer(Value{{"errorCode", "APP_PRODUCT_MISMATCH"}, {"errorMsg", "wrong product"}});
  PairOutcome outcome;
  beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
  ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0; }));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message, "wrong product");
  // The cloud's code is text and so travels in userInfo, not in the numeric code of the error.
  EXPECT_EQ(outcome.error->userInfo.value("errorCode", std::string()), "APP_PRODUCT_MISMATCH");
  EXPECT_TRUE(world.resets().empty());
  EXPECT_EQ(events.beaconEvents().back().second.value("step", std::string()), "beacon_active_failure");
}

// A failure after the cloud registered the device ends the pairing once, with the failing step's error and
// event, and takes the half-paired device back: the device fetch refused, an activation answer without the
// beacon key of a two-way device, and a device that never confirms the key.
TEST_F(BeaconPairingTest, AFailureAfterTheActivationEndsOnceAndTakesTheDeviceBack) {
  struct Case {
    const char* what;
    std::string beaconKey;
    // Run after announce, because announce creates the simulated device that some of these steps
    // change. The functions read the sim member when called, so each round changes the device of
    // that round.
    std::function<void()> arrange;
    std::string domain;  // empty: passed on as the device layer made it
    int64_t code;
    std::string message;
    std::string step;
    // Whether the device ends up holding the key although the pairing failed. It does when the key
    // was delivered and only the confirmation is missing.
    bool deviceHeardKey;
  };
  // The cases follow the order of the pairing: the fetch fails before a key could be sent, the
  // empty key fails before anything is advertised, and the silent device fails after it has heard
  // the key.
  const std::vector<Case> cases = {
      {"device fetch refused", kPairBeaconKey,
       [&] { world.failApi(WorldBeacons::kDeviceGetApi, "SERVICE_BUSY"); }, "", 0, "",
       "beacon_get_devinfo_failure", false},
      {"no beacon key in the answer", "", [] {}, std::string(VanyxBeaconErrorDomain), kVanyxBActivateBusyCode,
       "Input paramters are invalid", "issue_beacon_key_failure", false},
      {"key never confirmed", kPairBeaconKey, [&] { sim->setFault(testbed::BeaconFault::silence); },
       std::string(VanyxBeaconErrorDomain), VanyxBeaconErrorResponseTimeout, "beacon device response timeout",
       "issue_beacon_key_failure", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = announce("01", "00", c.beaconKey);
    c.arrange();
    PairOutcome outcome;
    beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
    // Waits for the answer and for the take-back, since neither is guaranteed to come first.
    ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0 && !world.resets().empty(); }));
    // A quiet spell before counting. Without it a second answer that arrives a moment later would
    // go unnoticed and the count of one would prove little.
    pairUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_TRUE(outcome.allOnMain);
    ASSERT_TRUE(outcome.error);
    // An empty domain skips the code and the message as well, so the 0 and "" in the first case
    // are placeholders that are never compared.
    if (!c.domain.empty()) {
      EXPECT_EQ(outcome.error->domain, c.domain);
      EXPECT_EQ(outcome.error->code, c.code);
      EXPECT_EQ(outcome.error->message, c.message);
    }
    for (const auto& id : world.resets()) EXPECT_EQ(id, kPairDevId);
    EXPECT_FALSE(world.isRegistered(kPairMac));
    // In the silent case the device really has the key, so a failed pairing doesn't prove that the
    // device heard nothing.
    EXPECT_EQ(sim->beaconKey().has_value(), c.deviceHeardKey);
    EXPECT_FALSE(isActivating(*model));
    EXPECT_TRUE(beacon->cachedAdvModels().empty());
    EXPECT_TRUE(nothingScheduled()) << "no key advert left behind";
    const auto log = events.beaconEvents();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().first, kVanyxBeaconEventFailure);
    EXPECT_EQ(log.back().second.value("step", std::string()), c.step);

    // Lifts the refusal that the first case set. Left in place, it would make the later cases fail
    // at the device fetch and never reach the key step.
    world.failApi(WorldBeacons::kDeviceGetApi, std::nullopt);
    world.clearResets();
    sim.reset();
    settle();
    std::lock_guard lock(discoveries->mutex);
    discoveries->models.clear();
    fixture.cloud().clearCalls();
  }
}

TEST_F(BeaconPairingTest, AStopAtEachStepEndsThePairingOnceWithTheCancelError) {
  // Names the point at which the run is interrupted: waiting for the cloud's activation, waiting
  // for the device record, or advertising the key.
  enum class Step { cloud, query, key };
  for (Step step : {Step::cloud, Step::query, Step::key}) {
    SCOPED_TRACE(static_cast<int>(step));
    auto model = announce("01", "00");
    // Each step is frozen by its own means. The first two keep a cloud call unanswered; the last
    // silences the device, so the key command stays without a confirmation.
    if (step == Step::cloud) fixture.cloud().hold(WorldBeacons::kBeaconActiveApi);
    if (step == Step::query) fixture.cloud().hold(kCloudBatchApi);
    if (step == Step::key) sim->setFault(testbed::BeaconFault::silence);
    PairOutcome outcome;
    beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
    // Uses waitUntil and not pairUntil, so the manual clock stands still and the frozen step can't
    // time out before the stop is given.
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      if (step == Step::cloud) return fixture.cloud().arrivedCount(WorldBeacons::kBeaconActiveApi) > 0;
      if (step == Step::query) return fixture.cloud().arrivedCount(kCloudBatchApi) > 0;
      // The key step has no cloud call to watch. A running task on the command manager shows that
      // the key is being advertised; settling is allowed only while no call is in flight.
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
    // The refused second call must not clear the flag that belongs to the first run.
    EXPECT_TRUE(isActivating(*model));

    beacon->stopActivatingBeacon(model);
    fixture.cloud().releaseHeld();
    // The cloud registers the device at every step (a held activation registers it once released), and the
    // stopped run takes it back.
    ASSERT_TRUE(pairUntil([&] { return outcome.calls() > 0 && !world.resets().empty(); }));
    // Late answers (the released cloud call, the key task's end) are dropped.
    pairUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.calls(), 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, "com.ble.www");
    EXPECT_EQ(outcome.error->code, 100);
    // The cloud reset (and the device object's removal once it is cached) reach the cloud.
    EXPECT_FALSE(world.resets().empty());
    for (const auto& id : world.resets()) EXPECT_EQ(id, kPairDevId);
    EXPECT_FALSE(world.isRegistered(kPairMac));
    // Cache writes finish in the background. Reading before they are done could see the state from
    // before the removal, or miss a record still about to be written.
    testbed::waitForCoreCacheWrites();
    EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(kPairDevId)) << "nothing left in the home";
    world.clearResets();
    // The stop arrives before the device has stored the key, even at the key step. This differs
    // from the run that times out unanswered, where the device does hold it.
    EXPECT_FALSE(sim->beaconKey());
    EXPECT_TRUE(beacon->cachedAdvModels().empty());
    if (step == Step::key) { EXPECT_TRUE(nothingScheduled()) << "the key advert is withdrawn"; }
    // The failure (step 1) then the cancel, which carries no token: the failure removed it.
    const auto log = events.beaconEvents();
    // A stop is logged twice, as a failure and then as a cancel, so the last two entries are
    // examined. The size check keeps the index from wrapping.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].first, kVanyxBeaconEventFailure);
    EXPECT_EQ(log[log.size() - 2].second.value("step", std::string()), "beacon_config_cancel");
    EXPECT_FALSE(log[log.size() - 2].second.value("token", std::string()).empty());
    EXPECT_EQ(log.back().first, kVanyxBeaconEventCancel);
    // The default "x" tells an empty token from an absent one: the attribute must be present and
    // hold "".
    EXPECT_EQ(log.back().second.value("token", std::string("x")), "");

    sim.reset();
    settle();
    std::lock_guard lock(discoveries->mutex);
    discoveries->models.clear();
    fixture.cloud().clearCalls();
  }
}

// Sign-out at each step: the pairing ends once with the cancel error, the device the cloud registered is
// taken back under the user's session before the cloud hears of the sign-out (a held step answers first),
// and nothing of the run reaches the cloud after it: once the record was fetched, neither the cloud's
// factory reset nor the device object's removal, which for a beacon record follows its reset advert.
TEST_F(BeaconPairingTest, SignOutTakesTheDeviceBackBeforeItAnswersAndSendsNothingAfterIt) {
  enum class Step { cloud, query, key };
  struct Case {
    const char* what;
    Step step;
    bool beaconRecord;
    size_t resets;  // the factory reset, and the device object's removal once the record was cached
  };
  const Case cases[] = {
      {"cloud activation", Step::cloud, false, 1},
      {"record fetch", Step::query, false, 1},
      {"key", Step::key, false, 2},
      {"key, beacon record", Step::key, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Step step = c.step;
    // Each case ends signed out, so each one needs its own session before it can pair.
    signIn();
    auto model = announce("01", "00", kPairBeaconKey, c.beaconRecord);
    // The waits below compare against these starting values and not against zero, so calls that
    // were counted before this pairing began can't end the wait early.
    const size_t activationsBefore = fixture.cloud().arrivedCount(WorldBeacons::kBeaconActiveApi);
    const size_t batchesBefore = fixture.cloud().arrivedCount(kCloudBatchApi);
    if (step == Step::cloud) fixture.cloud().hold(WorldBeacons::kBeaconActiveApi);
    if (step == Step::query) fixture.cloud().hold(kCloudBatchApi);
    if (step == Step::key) sim->setFault(testbed::BeaconFault::silence);
    // The pairing's answer and sign-out's, in the order the host hears them.
    auto heard = std::make_shared<std::vector<std::string>>();
    auto heardMutex = std::make_shared<std::mutex>();
    // Captures shared pointers by value, so an answer that comes after the round is over still has
    // a valid list to write to. Both operations write to one list because their relative order is
    // what the test is about.
    auto hear = [heard, heardMutex](std::string line) {
      std::lock_guard lock(*heardMutex);
      heard->push_back(std::move(line));
    };
    beacon->activateBeacon(
        model, beacontest::kSimHome, [hear](const std::shared_ptr<VanyxSmartDeviceModel>&) { hear("success"); },
        [hear](const VanyxError& e) { hear(e.domain + " " + std::to_string(e.code)); });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      if (step == Step::cloud) return fixture.cloud().arrivedCount(WorldBeacons::kBeaconActiveApi) > activationsBefore;
      if (step == Step::query) return fixture.cloud().arrivedCount(kCloudBatchApi) > batchesBefore;
      if (HttpSession::shared()->activeCount() == 0) settle();
      return manager->runningTask() != nullptr;
    }));
    // Cleared once the step is frozen and before sign-out begins, so the calls examined later are
    // those that sign-out and the take-back caused.
    fixture.cloud().clearCalls();
    world.clearResets();
    // Read before loginOut, because afterwards the session whose id the reset has to carry is
    // gone.
    const std::string sid = VanyxSmartUser::sharedInstance().sid();
    // Sign-out is requested while the step is still held, and only then is the held call released.
    // In the other order the run could move on or finish before sign-out gets involved.
    VanyxSmartUser::sharedInstance().loginOut([hear] { hear("signed out"); },
                                              [hear](const VanyxError& e) { hear("sign-out failed " + std::to_string(e.code)); });
    // Sign-out waits for the held step: its answer (the activation's registration among them) comes first.
    fixture.cloud().releaseHeld();
    // The wait asks for at least the expected number of resets; the exact number is checked after
    // the quiet spell. Together they catch a missing reset and one too many.
    ASSERT_TRUE(pairUntil([&] {
      std::lock_guard lock(*heardMutex);
      return std::find(heard->begin(), heard->end(), "signed out") != heard->end() && world.resets().size() >= c.resets;
    }));
    pairUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(world.resets().size(), c.resets);
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    {
      std::lock_guard lock(*heardMutex);
      // Comparing the whole list checks three things at once: the pairing answers with the cancel
      // error, it does so before sign-out answers, and neither of them answers twice.
      EXPECT_EQ(*heard, (std::vector<std::string>{"com.ble.www 100", "signed out"}));
    }
    EXPECT_FALSE(world.isRegistered(kPairMac)) << "the cloud holds the half-paired device";
    expectTakenBackBeforeSignOut(kPairDevId, sid, {WorldBeacons::kBeaconActiveApi});
    EXPECT_FALSE(sim->beaconKey());
    EXPECT_FALSE(isActivating(*model));
    EXPECT_TRUE(beacon->cachedAdvModels().empty());
    if (step == Step::key) {
      EXPECT_TRUE(nothingScheduled()) << "the key advert is withdrawn";
    }

    // Clears the activation answer so that the next case begins with an unpaired device.
    world.setActivationAnswer(std::nullopt);
    sim.reset();
    settle();
    std::lock_guard lock(discoveries->mutex);
    discoveries->models.clear();
  }
}

// Every take-back of a beacon record also removes the device object (its reset advert, then its own cloud
// removal), even when the factory reset's answer drops the cached record first: the answer is applied here
// the moment the reset leaves, before anything the take-back does after it.
TEST_F(BeaconPairingTest, ATakeBackRemovesTheDeviceObjectWhenTheResetAnswersFirst) {
  enum class Kind { stop, failure, signOut };
  const std::pair<const char*, Kind> cases[] = {
      {"stopped at the key", Kind::stop},
      {"key never confirmed", Kind::failure},
      {"signed out at the key", Kind::signOut},
  };
  // All three ways of ending the run are frozen at the key step, where the record is already
  // cached and a device object can exist.
  for (const auto& [what, kind] : cases) {
    SCOPED_TRACE(what);
    if (kind == Kind::signOut) signIn();
    auto model = announce("01", "00", kPairBeaconKey, true);
    sim->setFault(testbed::BeaconFault::silence);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The interceptor is process-wide and sees each outgoing cloud call, so it must pick out the
    // one call it wants. The flag is shared because calls may leave from another thread.
    const uint64_t interceptor = VanyxCloudCall::addInterceptor([answered](VanyxCloudCallSpec& spec) {
      // The order of the conditions matters. The exchange comes last and is reached only by a
      // factory reset of this device, so other calls leave the flag alone. The first match gets
      // false back and goes on to drop the record; a later match gets true back and returns.
      if (spec.apiName != WorldBeacons::kDeviceResetApi || !spec.postData.is_object() ||
          spec.postData.value("devId", std::string()) != kPairDevId || !spec.postData.value("resetFactory", false) ||
          answered->exchange(true))
        return;
      // Removes the record and waits for the write, so that the code which sent the reset finds
      // the record already gone when it continues.
      VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(kPairDevId);
      testbed::waitForCoreCacheWrites();
    });
    PairOutcome outcome;
    beacon->activateBeacon(model, beacontest::kSimHome, outcome.success(), outcome.failure());
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      if (HttpSession::shared()->activeCount() == 0) settle();
      return manager->runningTask() != nullptr;
    }));
    fixture.cloud().clearCalls();
    world.clearResets();
    const std::string sid = VanyxSmartUser::sharedInstance().sid();
    auto signedOut = std::make_shared<std::atomic<bool>>(false);
    // The remaining kind does nothing here: its key command simply runs into the time-out as
    // pairUntil moves the clock.
    if (kind == Kind::stop) beacon->stopActivatingBeacon(model);
    if (kind == Kind::signOut)
      VanyxSmartUser::sharedInstance().loginOut([signedOut] { *signedOut = true; }, [](const VanyxError&) {});
    // The factory reset, then the device object's reset advert and its cloud removal.
    const bool done = pairUntil(
        [&] {
          return outcome.calls() > 0 && (kind != Kind::signOut || signedOut->load()) && sim->wasReset() &&
                 world.resets().size() >= 2;
        },
        std::chrono::seconds(15));
    VanyxCloudCall::removeInterceptor(interceptor);
    EXPECT_TRUE(done);
    EXPECT_TRUE(answered->load());
    EXPECT_TRUE(sim->wasReset()) << "the device heard no reset advert";
    // Exactly two: the factory reset, and the device object's own removal, which must still happen
    // although the cached record disappeared first.
    EXPECT_EQ(world.resets(), (std::vector<std::string>{kPairDevId, kPairDevId}));
    EXPECT_EQ(outcome.failures, 1);
    if (kind == Kind::signOut) expectTakenBackBeforeSignOut(kPairDevId, sid, {WorldBeacons::kBeaconActiveApi});

    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    world.setActivationAnswer(std::nullopt);
    world.clearResets();
    sim.reset();
    settle();
    std::lock_guard lock(discoveries->mutex);
    discoveries->models.clear();
  }
}

TEST_F(BeaconPairingTest, AStoppedRePairingRemovesNothingOfTheEarlierDevice) {
  // A one-way beacon pairs; the same model pairs again and is stopped at each step of the new run.
  enum class Step { cloud, query };
  auto model = announce("01", "80");
  PairOutcome first;
  beacon->activateBeacon(model, beacontest::kSimHome, first.success(), first.failure());
  ASSERT_TRUE(pairUntil([&] { return first.calls() > 0; }));
  ASSERT_EQ(first.successes, 1);
  testbed::waitForCoreCacheWrites();
  // Establishes the state that the rest of the test protects: the device is cached after the first
  // pairing, so finding it later means it was kept.
  ASSERT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(kPairDevId));
  for (Step step : {Step::cloud, Step::query}) {
    SCOPED_TRACE(static_cast<int>(step));
    fixture.cloud().clearCalls();
    world.clearResets();
    // One name serves both holding the call and recognising its arrival, so the stop is sure to
    // fall on the step under test.
    const char* held = step == Step::cloud ? WorldBeacons::kBeaconActiveApi : kCloudBatchApi;
    fixture.cloud().hold(held);
    PairOutcome again;
    beacon->activateBeacon(model, beacontest::kSimHome, again.success(), again.failure());
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return fixture.cloud().arrivedCount(held) > 0;
    }));
    beacon->stopActivatingBeacon(model);
    fixture.cloud().releaseHeld();
    ASSERT_TRUE(pairUntil([&] { return again.calls() > 0; }));
    // Lets calls in flight finish before the checks. A reset sent by mistake would otherwise not
    // yet be listed, and the empty list would mean nothing.
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    pairUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(again.failures, 1);
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->code, 100);
    EXPECT_TRUE(world.resets().empty()) << "the earlier device is not reset";
    EXPECT_TRUE(fixture.cloud().callsTo(WorldBeacons::kDeviceResetApi).empty());
    // The stopped run was not the one that first registered the device, so the cloud must still
    // know it afterwards, whereas stopping a first pairing removes it.
    EXPECT_TRUE(world.isRegistered(kPairMac));
    testbed::waitForCoreCacheWrites();
    EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(kPairDevId)) << "still in the home";
  }
}

TEST_F(BeaconPairingTest, SinglePairingWithoutAModelOrMacFailsWith110) {
  // A model with no MAC. Together with the null pointer below it covers both ways in which the
  // argument can fail to name a device.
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
  // The argument is rejected before any request, so the cloud hears of neither attempt.
  EXPECT_TRUE(fixture.cloud().callsTo(WorldBeacons::kBeaconActiveApi).empty());
}

// The cache is meant for models in the middle of a pairing. Neither model here is pairing, so the
// second insertion removes the first and leaves the list at {idle2}.
TEST_F(BeaconPairingTest, InsertingAModelDropsTheOnesNoLongerPairing) {
  auto idle1 = modelWithMacId("aa0000000001");
  auto idle2 = modelWithMacId("aa0000000002");
  beacon->insertAdvModel(idle1);
  beacon->insertAdvModel(idle2);
  EXPECT_EQ(beacon->cachedAdvModels(), std::vector<std::shared_ptr<VanyxBLEAdvModel>>{idle2});
  // idle1 has already been dropped, so this removes something that is not there and the size stays
  // at 1.
  beacon->removeCachedAdvModel(idle1);
  EXPECT_EQ(beacon->cachedAdvModels().size(), 1u);
  beacon->stopActivatingBeacons({idle2});
  EXPECT_TRUE(beacon->cachedAdvModels().empty());
}

// ---- quick beacons ----

constexpr const char* kQuickMac = "c0ffee0000b1";
constexpr const char* kQuickDevId = "qpair1";
// The node id appears in the cloud's record and again in the key command the device hears, which
// is how a test can tell that the one was passed on to the other.
constexpr const char* kQuickNode = "0107";

class QuickBeaconPairingTest : public BeaconPairingTest {
 protected:
  QuickBeaconPairingTest() {
    // The request manager is a singleton that records which MACs are being paired. It is reset
    // before and after each test, because a leftover entry would make the next request for the
    // same MAC fail as busy.
    VanyxBActivatorRequestManager::sharedInstance().resetForTesting();
    cacheNodeRecord();
    // The key given to the simulated device is also the localKey of the cloud's record below, so
    // the two sides can understand each other.
    quick = testbed::SimulatedQuickBeacon::create(*air, {"", beacontest::kSimQuickKey, "", 1, kQuickMac});
    Value record{{"devId", kQuickDevId}, {"productId", "qpid0001"}, {"localKey", beacontest::kSimQuickKey},
                 {"meta", Value{{"beaconData", Value{{"beaconVer", "2"}, {"beaconNodeId", kQuickNode}}.dump()}}}};
    world.addQuickDevice(kQuickMac, record, beacontest::kSimHomeBeaconKey, kQuickNode, beacontest::kSimQuickKey, "5a010203");
  }
  ~QuickBeaconPairingTest() override { VanyxBActivatorRequestManager::sharedInstance().resetForTesting(); }

  // The pairing advert the device announces, as the receiver made it into a model (the receiver reports a
  // MAC's pairing advert once, so the model is kept for the test's later requests).
  std::shared_ptr<VanyxBLEAdvModel> heardModel(testbed::SimulatedQuickBeacon& device, const std::string& mac) {
    device.announcePairing();
    std::shared_ptr<VanyxBLEAdvModel> found;
    EXPECT_TRUE(pairUntil([&] {
      std::lock_guard lock(discoveries->mutex);
      // Goes through the whole list without stopping, so if the MAC was reported more than once
      // the newest model is used.
      for (const auto& m : discoveries->models)
        if (m && m->mac == mac) found = m;
      return found != nullptr;
    }));
    // Null when the device was never heard; the failure is recorded above and the caller has to
    // check.
    return found;
  }
  // Builds a request that is ready but not started. The model is kept after the first call, so
  // further requests for the device work without a new advert. A test that switches devices must
  // set heard itself first. The result is null if the model or its frame is missing.
  std::shared_ptr<VanyxBActivatorRequest> request(PairOutcome& outcome) {
    if (!heard) heard = heardModel(*quick, kQuickMac);
    if (!heard) return nullptr;
    auto frame = quickFrame(*heard);
    EXPECT_TRUE(frame);
    if (!frame) return nullptr;
    auto r = std::make_shared<VanyxBActivatorRequest>();
    r->homeId = beacontest::kSimHome;
    r->advModel = heard;
    r->quickFrame = frame;
    // The same command manager that the fixture uses, so key commands of the request go out on the
    // simulated air.
    r->peripheralManager = manager;
    r->snConfig = config;
    // Adapts the request's two-argument failure callback to the outcome, leaving out the model.
    // The outcome is captured by reference and must live as long as the request can answer.
    r->setBlocks(outcome.success(), [&outcome](const std::shared_ptr<VanyxBLEAdvModel>&, const VanyxError& e) {
      outcome.failure()(e);
    });
    return r;
  }
  std::shared_ptr<VanyxBLEAdvModel> heard;
  std::shared_ptr<testbed::SimulatedQuickBeacon> quick;
};

TEST_F(QuickBeaconPairingTest, TheFourStepsPairTheDeviceAndKeepTheHomesBeaconKey) {
  PairOutcome outcome;
  auto r = request(outcome);
  ASSERT_TRUE(r);
  // What the device put in its pairing advert.
  EXPECT_TRUE(isBeacon2(*heard));
  EXPECT_EQ(r->quickFrame->pid, std::optional<std::string>("qpid0001"));
  EXPECT_EQ(r->quickFrame->srand, "0a0b0c0d");
  EXPECT_EQ(r->quickFrame->encryptSrand, "a0b0c0d0");
  EXPECT_EQ(r->quickFrame->sVersion, "1.0");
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
  // A first run carries serial 0. A retry carries its own number, which lets the device tell the
  // attempts apart.
  EXPECT_EQ(quick->pairings()[0].sn, 0);
  // The MAC is given back when the run ends; otherwise the same device could not be paired again.
  EXPECT_EQ(VanyxBActivatorRequestManager::sharedInstance().recordedCount(), 0u);
  const auto pre = fixture.cloud().callsTo(WorldBeacons::kPreactiveApi);
  // The size is asserted because the lines below index the first entry.
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0].postData.value("meshId", std::string()), "bm7");
  // In this call the flag is the text "false", not a JSON boolean as in the version 1 activation.
  EXPECT_EQ(pre[0].postData.value("isShare", std::string()), "false");
  // The option is a JSON document packed into a text field, so it has to be parsed a second time.
  // If the field is absent, "{}" gives an empty object, and the comparisons below fail instead of
  // the parser throwing.
  const Value option = Value::parse(pre[0].postData.value("protocolOpt", std::string("{}")));
  EXPECT_EQ(option.value("srand", std::string()), "0a0b0c0d");
  EXPECT_EQ(option.value("srandEncrypted", std::string()), "a0b0c0d0");
  const auto ids = events.ids();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), kVanyxBeaconEventStart);
  EXPECT_EQ(ids.back(), kVanyxBeaconEventSuccess);
}

TEST_F(QuickBeaconPairingTest, ARetryResumesAtTheLocalStepWithoutTheCloud) {
  PairOutcome first;
  auto r = request(first);
  ASSERT_TRUE(r);
  // The silence affects only the local step. The pre-activation before it succeeds, and its result
  // is what the retry builds on.
  quick->setFault(testbed::BeaconFault::silence);
  r->startSetNet();
  // The longer limit leaves room for the local step to run into its time-out on the stepped clock.
  ASSERT_TRUE(pairUntil([&] { return first.calls() > 0; }, std::chrono::seconds(60)));
  ASSERT_EQ(first.failures, 1);
  // The pre-activation's result must survive the failure. Without it a retry would have to ask the
  // cloud again.
  ASSERT_TRUE(r->preactiveModel());
  // The request keeps the key as the hex of its bytes. For a key that began with "1", the kept
  // form would begin with "31".
  EXPECT_EQ(r->preactiveModel()->localKey, vanyxsdk_hexString(std::string_view(beacontest::kSimQuickKey)));
  quick->setFault(testbed::BeaconFault::none);
  PairOutcome second;
  // The blocks are replaced so that the answers of the two runs are counted apart; the request
  // object itself is the same.
  r->setBlocks(second.success(), [&second](const std::shared_ptr<VanyxBLEAdvModel>&, const VanyxError& e) {
    second.failure()(e);
  });
  r->startSetNetWithRetryNumber(3);
  ASSERT_TRUE(pairUntil([&] { return second.calls() > 0; }));
  EXPECT_EQ(second.successes, 1) << (second.error ? second.error->message : "");
  // One pre-activation for both runs shows that the retry began at the local step.
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kPreactiveApi).size(), 1u);
  ASSERT_FALSE(quick->pairings().empty());
  // The last pairing command carries the number given to the retry, 3, as its serial.
  EXPECT_EQ(quick->pairings().back().sn, 3);
}

TEST_F(QuickBeaconPairingTest, ASecondRequestForTheMacFailsWithoutTouchingTheFirst) {
  fixture.cloud().hold(WorldBeacons::kPreactiveApi);
  PairOutcome first, second, third;
  auto a = request(first);
  ASSERT_TRUE(a);
  a->startSetNet();
  // Same MAC, another request object. It must fail by itself and leave the entry of the running
  // request alone.
  request(second)->startSetNet();
  testbed::drainMainQueue();
  ASSERT_EQ(second.failures, 1);
  EXPECT_EQ(second.error->code, kVanyxBRequestBusyCode);
  // The third attempt is the real check. Had the failure of the second one released the MAC, this
  // request would have been accepted.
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

// By the third step the device has already taken its key. A plain cancel no longer has an effect
// there: the run goes on and reports success.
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

// A session end is no plain cancel: the run fails at once with the cancel error, before sign-out answers,
// and the cloud's late activation answer neither completes it nor sends the device query.
TEST_F(QuickBeaconPairingTest, ASessionEndDuringTheCloudActivationEndsTheRunAtOnce) {
  fixture.cloud().hold(WorldBeacons::kBluActiveApi);
  PairOutcome outcome;
  auto r = request(outcome);
  r->startSetNet();
  ASSERT_TRUE(pairUntil([&] { return fixture.cloud().arrivedCount(WorldBeacons::kBluActiveApi) > 0; }));
  // Taken before the session ends, so the comparison at the end shows that no device query was
  // added by the late answer.
  const size_t deviceQueries = fixture.cloud().arrivedCount(WorldBeacons::kDeviceGetApi);
  // -1 means the sample has not been taken yet. It is atomic because the main queue writes it and
  // the test thread polls it.
  std::atomic<int> callsAtEnd{-1};
  // Ending the session and queueing the sample happen inside one main-queue block. The main queue
  // runs in order, so the sample sees what was reported during endSession or queued by it, and
  // nothing queued later.
  mainQueue()->sync([&] {
    vanyxsdk_endSession();
    // Queued as sign-out queues its answer: the run's failure must already be out.
    mainQueue()->async([&] { callsAtEnd = outcome.calls(); });
  });
  ASSERT_TRUE(pairUntil([&] { return callsAtEnd.load() >= 0; }));
  // A value of 0 would mean that sign-out could answer before the host had heard of the failed
  // run.
  EXPECT_EQ(callsAtEnd.load(), 1);
  fixture.cloud().releaseHeld();
  // The late answer arrives and the manual clock moves on: nothing more is reported or asked.
  pairUntil([] { return false; }, std::chrono::milliseconds(500));
  // Checked after the late answer was released and had time to arrive, so a run that came back to
  // life would be counted here.
  EXPECT_EQ(outcome.successes, 0);
  EXPECT_EQ(outcome.failures, 1);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, 100);
  EXPECT_EQ(fixture.cloud().arrivedCount(WorldBeacons::kDeviceGetApi), deviceQueries);
}

// Sign-out while the cloud activates a quick beacon or its record is fetched: the run fails once with the
// cancel error, the late answer is read and what the cloud registered is taken back under the user's session
// before the cloud hears of the sign-out; no record fetch follows.
TEST_F(QuickBeaconPairingTest, ASignOutPastTheLocalStepTakesTheDeviceBackBeforeItAnswers) {
  struct Case {
    const char* held;
    const char* mac;  // a device of its own each: the phone sends a device one key command per pairing
    const char* devId;
    const char* node;
  };
  const Case cases[] = {{WorldBeacons::kBluActiveApi, kQuickMac, kQuickDevId, kQuickNode},
                        {kCloudBatchApi, "c0ffee0000b2", "qpair2", "0108"}};
  for (const auto& c : cases) {
    const char* held = c.held;
    SCOPED_TRACE(held);
    // The first case uses the device that the fixture built. The second needs a device, a record
    // and a model of its own, all under the new MAC.
    if (std::string(c.mac) != kQuickMac) {
      quick = testbed::SimulatedQuickBeacon::create(*air, {"", beacontest::kSimQuickKey, "", 1, c.mac});
      Value record{{"devId", c.devId}, {"productId", "qpid0001"}, {"localKey", beacontest::kSimQuickKey},
                   {"meta", Value{{"beaconData", Value{{"beaconVer", "2"}, {"beaconNodeId", c.node}}.dump()}}}};
      world.addQuickDevice(c.mac, record, beacontest::kSimHomeBeaconKey, c.node, beacontest::kSimQuickKey, "5a010203");
      // Replaces the remembered model; request would otherwise build the second run on the first
      // device.
      heard = heardModel(*quick, c.mac);
    }
    signIn();
    const size_t arrivedBefore = fixture.cloud().arrivedCount(held);
    fixture.cloud().hold(held);
    PairOutcome outcome;
    auto r = request(outcome);
    ASSERT_TRUE(r);
    r->startSetNet();
    // The wait also ends when the run answers early. The next line then shows that error, which
    // says more than an expired wait.
    ASSERT_TRUE(pairUntil([&] { return fixture.cloud().arrivedCount(held) > arrivedBefore || outcome.calls() > 0; }));
    ASSERT_EQ(outcome.calls(), 0) << (outcome.error ? outcome.error->message : "");
    fixture.cloud().clearCalls();
    world.clearResets();
    const std::string sid = VanyxSmartUser::sharedInstance().sid();
    // -1 stands for "sign-out has not answered" and -2 for "sign-out failed". Any other value is
    // the number of answers the run had given by then, and 1 is the one expected.
    auto callsAtSignOut = std::make_shared<std::atomic<int>>(-1);
    VanyxSmartUser::sharedInstance().loginOut([&outcome, callsAtSignOut] { *callsAtSignOut = outcome.calls(); },
                                              [callsAtSignOut](const VanyxError&) { *callsAtSignOut = -2; });
    fixture.cloud().releaseHeld();
    ASSERT_TRUE(pairUntil([&] { return callsAtSignOut->load() != -1; }));
    pairUntil([] { return false; }, std::chrono::milliseconds(500));
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    EXPECT_EQ(callsAtSignOut->load(), 1) << "the run's end came before sign-out answered";
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 100);
    EXPECT_FALSE(world.isRegistered(c.mac)) << "the cloud holds the half-paired device";
    // The device fetch is on the list as well: a late activation answer may lead to the take-back,
    // but not to a record query under a session that has ended.
    expectTakenBackBeforeSignOut(c.devId, sid, {WorldBeacons::kBluActiveApi, WorldBeacons::kDeviceGetApi});
    EXPECT_EQ(VanyxBActivatorRequestManager::sharedInstance().recordedCount(), 0u);
  }
}

// ---- batches ----

// What one batch answered.
struct BatchOutcome {
  // As with a single pairing, the callbacks hold a bare pointer, so the outcome has to outlive the
  // batch, including answers that come after the finish.
  std::mutex mutex;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> devices;
  std::vector<std::pair<std::string, VanyxError>> failures;  // (MAC, error)
  int finishes = 0;
  std::optional<VanyxError> finishError;
  bool allOnMain = true;
  // Turns true if a device is reported once finish has been called, and stays true.
  bool deviceAfterFinish = false;
  VanyxBBatchActivatorRequest::DeviceSuccess success() {
    return [this](const std::shared_ptr<VanyxSmartDeviceModel>& d) {
      std::lock_guard lock(mutex);
      allOnMain = allOnMain && mainQueue()->isCurrent();
      deviceAfterFinish = deviceAfterFinish || finishes > 0;
      devices.push_back(d);
    };
  }
  VanyxBBatchActivatorRequest::DeviceFailure failure() {
    return [this](const std::shared_ptr<VanyxBLEAdvModel>& m, const VanyxError& e) {
      std::lock_guard lock(mutex);
      allOnMain = allOnMain && mainQueue()->isCurrent();
      deviceAfterFinish = deviceAfterFinish || finishes > 0;
      // A failure without a model or a MAC is kept under the empty string, so it still counts and
      // does not crash the test.
      failures.emplace_back(m && m->mac ? *m->mac : "", e);
    };
  }
  VanyxBBatchActivatorRequest::Finish finish() {
    return [this](const std::optional<VanyxError>& e) {
      std::lock_guard lock(mutex);
      allOnMain = allOnMain && mainQueue()->isCurrent();
      ++finishes;
      finishError = e;
    };
  }
  int finished() {
    std::lock_guard lock(mutex);
    return finishes;
  }
  // Each MAC heard of once, success or failure.
  std::map<std::string, int> perMac() {
    // Successes and failures go into one count. A MAC reported once as paired and once as failed
    // gets 2, so expecting 1 catches contradictory answers as well as repeated ones.
    std::lock_guard lock(mutex);
    std::map<std::string, int> out;
    for (const auto& d : devices) ++out[d->mac()];
    for (const auto& [mac, e] : failures) ++out[mac];
    return out;
  }
};

struct BatchQuickSpec {
  const char* mac;
  const char* devId;
  const char* node;
  const char* key;
};
// The devices have separate keys and node ids, so a command meant for one doesn't fit another.
// quickModels takes them from the front, and a test refers to them by the same index.
constexpr BatchQuickSpec kBatchQuick[] = {
    {"c0ffee0000c1", "qb1", "0111", "QkBatchKey000001"},
    {"c0ffee0000c2", "qb2", "0112", "QkBatchKey000002"},
    {"c0ffee0000c3", "qb3", "0113", "QkBatchKey000003"},
    {"c0ffee0000c4", "qb4", "0114", "QkBatchKey000004"},
    {"c0ffee0000c5", "qb5", "0115", "QkBatchKey000005"},
};

class BatchPairingTest : public BeaconPairingTest {
 protected:
  BatchPairingTest() {
    VanyxBActivatorRequestManager::sharedInstance().resetForTesting();
    cacheNodeRecord();
  }
  ~BatchPairingTest() override { VanyxBActivatorRequestManager::sharedInstance().resetForTesting(); }

  // Quick beacons that announce their pairing adverts; their models as the receiver made them.
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> quickModels(size_t count) {
    std::vector<std::shared_ptr<VanyxBLEAdvModel>> out;
    // The index is not bounded here, so count must not exceed the number of entries in
    // kBatchQuick.
    for (size_t i = 0; i < count; ++i) {
      const auto& q = kBatchQuick[i];
      auto device = testbed::SimulatedQuickBeacon::create(*air, {"", q.key, "", 1, q.mac});
      Value record{{"devId", q.devId}, {"productId", "qpid0001"}, {"localKey", q.key},
                   {"meta", Value{{"beaconData", Value{{"beaconVer", "2"}, {"beaconNodeId", q.node}}.dump()}}}};
      world.addQuickDevice(q.mac, record, beacontest::kSimHomeBeaconKey, q.node, q.key, "5a010203");
      device->announcePairing();
      // Keeps the device alive and reachable. quicks[i] belongs to the i-th returned model only if
      // each one was heard, which is why tests assert the size of the list first.
      quicks.push_back(device);
      std::shared_ptr<VanyxBLEAdvModel> found;
      EXPECT_TRUE(pairUntil([&] {
        std::lock_guard lock(discoveries->mutex);
        for (const auto& m : discoveries->models)
          if (m && m->mac == q.mac) found = m;
        return found != nullptr;
      }));
      if (found) out.push_back(found);
    }
    return out;
  }
  // A one-way version 1 device that announces its activation packets; its model as the receiver made it.
  std::shared_ptr<VanyxBLEAdvModel> v1Model(const std::string& mac, const std::string& key, const std::string& devId) {
    // Like announce, but with a new device for each call, so several version 1 devices can exist
    // side by side. The record's flag makes them one-way, so no key step follows the fetch.
    auto device = testbed::SimulatedV1Beacon::create(*air, {mac, key, false});
    for (int serial = 0; serial < 3; ++serial) {
      device->announcePacket(serial);
      run(0.3);
    }
    Value packets = Value::array();
    for (const auto& advert : device->announcements()) packets.push_back(vanyxsdk_hexString(advert));
    Value record{{"devId", devId}, {"mac", mac}, {"localKey", key}, {"productId", "pbeacon1"}, {"name", "beacon"},
                 {"meta", Value{{"beaconData", Value{{"pv", "01"}, {"flag", "80"}}.dump()}}}};
    world.addV1Device(mac, record, kPairBeaconKey, packets.dump());
    // Held by the fixture because the caller receives just the model.
    v1s.push_back(device);
    std::shared_ptr<VanyxBLEAdvModel> found;
    EXPECT_TRUE(pairUntil([&] {
      std::lock_guard lock(discoveries->mutex);
      for (const auto& m : discoveries->models)
        if (m && m->mac == mac) found = m;
      return found != nullptr;
    }));
    return found;
  }
  // A list that is absent and a list that is empty are different inputs with different results, so
  // the parameter is optional. The timeout is in seconds of the manual clock.
  void start(BatchOutcome& out, std::optional<std::vector<std::shared_ptr<VanyxBLEAdvModel>>> list, int64_t timeout = 300) {
    VanyxSmartBeaconActiveParamsModel params;
    params.homeId = beacontest::kSimHome;
    params.timeout = timeout;
    params.advModelList = std::move(list);
    beacon->activateBeaconListWithParams(params, out.success(), out.failure(), out.finish());
  }
  // The batch summaries sent: (device count, success count).
  std::vector<std::pair<int, int>> summaries() {
    std::vector<std::pair<int, int>> out;
    // The defaults of -1 make a missing count visible, since 0 can be a real value.
    for (const auto& [id, a] : events.beaconEvents())
      if (id == kVanyxBeaconEventBatch) out.emplace_back(a.value("deviceNum", -1), a.value("successNum", -1));
    return out;
  }
  // Waits for the finish, then a little longer for anything that would come after it.
  void waitForFinish(BatchOutcome& out, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    // The quiet spell afterwards matters as much as the wait: a second finish or a late device
    // would otherwise go unseen.
    ASSERT_TRUE(pairUntil([&] { return out.finished() > 0; }, limit));
    pairUntil([] { return false; }, std::chrono::milliseconds(300));
  }

  std::vector<std::shared_ptr<testbed::SimulatedQuickBeacon>> quicks;
  std::vector<std::shared_ptr<testbed::SimulatedV1Beacon>> v1s;
};

TEST_F(BatchPairingTest, QuickBeaconsFirstWithRetriesThenVersionOneDevices) {
  auto list = quickModels(3);
  ASSERT_EQ(list.size(), 3u);
  // The second device misses the first pass and four retry passes.
  quicks[1]->ignorePairings(5);
  // These go to the end of the list. They are paired only after the quick beacons are done with
  // their retries.
  for (const auto& [mac, devId] : {std::pair{"a1b2c3d4e5b1", "bv1"}, std::pair{"a1b2c3d4e5b2", "bv2"}}) {
    auto model = v1Model(mac, "V1BatchKey000001", devId);
    ASSERT_TRUE(model);
    list.push_back(model);
  }
  BatchOutcome out;
  start(out, list);
  testbed::drainMainQueue();
  EXPECT_TRUE(beacon->isBatchSetNetwork());
  waitForFinish(out);
  EXPECT_EQ(out.finishes, 1);
  EXPECT_FALSE(out.finishError) << out.finishError->message;
  EXPECT_TRUE(out.failures.empty()) << out.failures[0].second.message;
  // Asserted before the positions are read. Three quick beacons fill indices 0 to 2, so the
  // version 1 devices stand at 3 and 4 in list order.
  ASSERT_EQ(out.devices.size(), 5u);
  EXPECT_TRUE(out.allOnMain);
  EXPECT_FALSE(out.deviceAfterFinish);
  for (const auto& [mac, n] : out.perMac()) EXPECT_EQ(n, 1) << mac;
  // The version 1 devices come last, carrying their models' MAC and uuid.
  EXPECT_EQ(out.devices[3]->devId(), "bv1");
  EXPECT_EQ(out.devices[3]->mac(), "a1b2c3d4e5b1");
  EXPECT_EQ(out.devices[3]->uuid(), "a1b2c3d4e5b1");
  EXPECT_EQ(out.devices[4]->devId(), "bv2");
  // Pass n hands n to the device as its serial; the device took the fifth retry.
  EXPECT_EQ(quicks[1]->pairingsIgnored(), 5u);
  ASSERT_EQ(quicks[1]->pairings().size(), 1u);
  EXPECT_EQ(quicks[1]->pairings()[0].sn, 5);
  EXPECT_EQ(quicks[0]->pairings()[0].sn, 0);
  // The retries resume at the local step: one pre-activation per device.
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kPreactiveApi).size(), 3u);
  // The summaries cover the quick beacons alone, so the device count is 3 although the batch holds
  // five devices. Four passes end with two of three paired, and the last one brings the third.
  const std::vector<std::pair<int, int>> expected{{3, 2}, {3, 2}, {3, 2}, {3, 2}, {3, 3}};
  EXPECT_EQ(summaries(), expected);
  EXPECT_FALSE(beacon->isBatchSetNetwork());
}

TEST_F(BatchPairingTest, AtMostFourQuickBeaconsArePairedAtOnce) {
  auto list = quickModels(5);
  ASSERT_EQ(list.size(), 5u);
  fixture.cloud().hold(WorldBeacons::kPreactiveApi);
  BatchOutcome out;
  start(out, list);
  // Held calls keep their places occupied. The clock is not moved here, so none of them times out
  // and frees a place for the fifth device.
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return fixture.cloud().arrivedCount(WorldBeacons::kPreactiveApi) >= 4;
  }));
  // Gives a fifth call time to arrive if it were going to. An immediate count of four would not
  // prove that there is a limit.
  testbed::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  testbed::drainMainQueue();
  EXPECT_EQ(fixture.cloud().arrivedCount(WorldBeacons::kPreactiveApi), 4u) << "the fifth waits for a free place";
  fixture.cloud().releaseHeld();
  // Released calls answer; the fifth's call, made after the release, is not held.
  waitForFinish(out);
  EXPECT_FALSE(out.finishError);
  EXPECT_EQ(out.devices.size(), 5u);
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kPreactiveApi).size(), 5u);
}

TEST_F(BatchPairingTest, ADeviceThatNeverPairsIsReportedOnceInTheFifthRetryPass) {
  auto list = quickModels(2);
  ASSERT_EQ(list.size(), 2u);
  // Far more than the number of passes, so this device never answers while the other pairs
  // normally.
  quicks[0]->ignorePairings(100);
  BatchOutcome out;
  start(out, list);
  waitForFinish(out);
  EXPECT_EQ(out.finishes, 1);
  EXPECT_FALSE(out.finishError) << "a batch without version 1 devices finishes with no error after pass 5";
  // The device fails in pass after pass, but the host hears of it only once, when no further pass
  // will be tried.
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].first, kBatchQuick[0].mac);
  ASSERT_EQ(out.devices.size(), 1u);
  EXPECT_EQ(quicks[0]->pairingsIgnored(), 6u) << "the first pass and five retry passes";
  // The summaries of passes 1 to 4; pass 5 ends the batch without one.
  const std::vector<std::pair<int, int>> expected{{2, 1}, {2, 1}, {2, 1}, {2, 1}};
  EXPECT_EQ(summaries(), expected);
}

TEST_F(BatchPairingTest, AProductMismatchIsReportedAtOnceAndTheBatchStillFinishes) {
  auto list = quickModels(2);
  ASSERT_EQ(list.size(), 2u);
  // The answer is tied to one MAC, so the first device pairs as usual in the same batch.
  world.setPreactiveAnswer(kBatchQuick[1].mac, Value{{"errorCode", "APP_PRODUCT_MISMATCH"}, {"errorMsg", "wrong product"}});
  BatchOutcome out;
  start(out, list);
  waitForFinish(out);
  EXPECT_EQ(out.finishes, 1);
  EXPECT_FALSE(out.finishError);
  ASSERT_EQ(out.devices.size(), 1u);
  EXPECT_EQ(out.devices[0]->devId(), "qb1");
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].first, kBatchQuick[1].mac);
  EXPECT_EQ(out.failures[0].second.userInfo.value("errorCode", std::string()), "APP_PRODUCT_MISMATCH");
  // Never retried: no second pass started.
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kPreactiveApi).size(), 2u);
  EXPECT_TRUE(quicks[1]->pairings().empty());
  EXPECT_FALSE(beacon->isBatchSetNetwork());
}

TEST_F(BatchPairingTest, TheTimeOutEndsTheQuickBeaconPassesWith106) {
  struct Case {
    const char* what;
    int64_t timeout;
    // A range and not a single number, because how many commands fit in before the limit depends
    // on how the clock steps fall.
    size_t minTried, maxTried;  // key commands the device heard before the end
  };
  // With 1 s the limit falls while the first command is still unanswered, so exactly one was
  // heard. With 6 s the first pass has ended and one or two retries have gone out, which makes two
  // or three.
  const Case cases[] = {
      {"in the first pass", 1, 1, 1},
      {"in the retry passes", 6, 2, 3},
  };
  // One device per case: a device hears a repeated advert once.
  auto list = quickModels(std::size(cases));
  ASSERT_EQ(list.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    quicks[i]->ignorePairings(100);
    BatchOutcome out;
    start(out, std::vector{list[i]}, c.timeout);
    waitForFinish(out);
    EXPECT_EQ(out.finishes, 1);
    ASSERT_TRUE(out.finishError);
    EXPECT_EQ(out.finishError->code, 106);
    EXPECT_EQ(out.finishError->message, "VANYX_BLE_TIMEOUT");
    // The device that was still open gets the time-out error for itself, and the finish then
    // carries the same code.
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_EQ(out.failures[0].second.code, 106);
    EXPECT_TRUE(out.devices.empty());
    // The order matters to a host that closes its pairing screen on finish: devices are reported
    // before it.
    EXPECT_FALSE(out.deviceAfterFinish);
    const size_t tried = quicks[i]->pairingsIgnored();
    EXPECT_GE(tried, c.minTried);
    EXPECT_LE(tried, c.maxTried);
    EXPECT_FALSE(beacon->isBatchSetNetwork());
  }
}

TEST_F(BatchPairingTest, TheTimeOutInTheVersionOnePhaseFailsTheRemainingDevicesWith106) {
  auto first = v1Model("a1b2c3d4e5b1", "V1BatchKey000001", "bv1");
  auto second = v1Model("a1b2c3d4e5b2", "V1BatchKey000002", "bv2");
  ASSERT_TRUE(first && second);
  fixture.cloud().hold(WorldBeacons::kBeaconActiveApi);
  BatchOutcome out;
  start(out, std::vector{first, second}, 3);
  // The first device's activation is now held in the cloud, so the second one has not been
  // started.
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return fixture.cloud().arrivedCount(WorldBeacons::kBeaconActiveApi) > 0;
  }));
  // The time-out comes while the first device's activation is in the cloud; the 10 s wait then moves on.
  clock.advanceSeconds(3.5);
  // The clock is moved by hand because pairUntil lets no time pass while a call is held. 3.5 s
  // passes the limit of 3 s, and together with 7 s more it makes 10.5 s, past the 10 s wait.
  clock.advanceSeconds(7.0);
  testbed::drainMainQueue();
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return out.finished() > 0;
  }));
  EXPECT_EQ(out.finishError->code, 106);
  // Only the second device has failed. The first is still undecided in the cloud and must not be
  // reported as timed out.
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].first, "a1b2c3d4e5b2");
  EXPECT_EQ(out.failures[0].second.code, 106);
  EXPECT_FALSE(beacon->isBatchSetNetwork());
  // The first device's late answer is still reported, once.
  fixture.cloud().releaseHeld();
  // Looks for the MAC among successes and failures alike; what counts is that the device is heard
  // of at all.
  ASSERT_TRUE(pairUntil([&] { return out.perMac().count("a1b2c3d4e5b1") > 0; }));
  pairUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(out.perMac()["a1b2c3d4e5b1"], 1);
  // The late report must not bring a second finish with it.
  EXPECT_EQ(out.finished(), 1);
}

TEST_F(BatchPairingTest, StoppingEverythingEndsTheBatchOnceWithTheCancelError) {
  auto list = quickModels(2);
  ASSERT_EQ(list.size(), 2u);
  fixture.cloud().hold(WorldBeacons::kPreactiveApi);
  BatchOutcome out;
  start(out, list);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return fixture.cloud().arrivedCount(WorldBeacons::kPreactiveApi) >= 2;
  }));
  beacon->stopActivatingAllBeacons();
  // The flag is cleared by the stop itself, before the held calls have answered, so the host can
  // see at once that no batch is running.
  EXPECT_FALSE(beacon->isBatchSetNetwork());
  fixture.cloud().releaseHeld();
  waitForFinish(out);
  EXPECT_EQ(out.finishes, 1);
  ASSERT_TRUE(out.finishError);
  EXPECT_EQ(out.finishError->domain, "com.ble.www");
  EXPECT_EQ(out.finishError->code, 100);
  // Both devices were waiting for the cloud, and each is reported with the cancel error before the
  // batch is over.
  EXPECT_EQ(out.failures.size(), 2u);
  for (const auto& [mac, n] : out.perMac()) EXPECT_EQ(n, 1) << mac;
  for (const auto& [mac, e] : out.failures) EXPECT_EQ(e.code, 100) << mac;
  for (const auto& q : quicks) EXPECT_TRUE(q->pairings().empty());
  // No retry pass follows a stop.
  EXPECT_EQ(fixture.cloud().callsTo(WorldBeacons::kPreactiveApi).size(), 2u);
}

TEST_F(BatchPairingTest, ListsWithoutBeaconsFinishAtOnce) {
  // A model with a MAC whose type is not that of a beacon. A batch leaves it out without reporting
  // it as paired or failed.
  auto other = std::make_shared<VanyxBLEAdvModel>();
  other->mac = "aa00000000ff";
  other->bleType = 2;
  struct Case {
    const char* what;
    std::optional<std::vector<std::shared_ptr<VanyxBLEAdvModel>>> list;
    int64_t code;  // 0: no error
  };
  // Only the absent list counts as an error. An empty list, and one with nothing to pair, finish
  // normally with no error.
  const Case cases[] = {
      {"nil", std::nullopt, 110},
      {"empty", std::vector<std::shared_ptr<VanyxBLEAdvModel>>{}, 0},
      {"no beacon model", std::vector{other}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchOutcome out;
    start(out, c.list);
    ASSERT_TRUE(pairUntil([&] { return out.finished() > 0; }));
    testbed::drainMainQueue();
    EXPECT_EQ(out.finishes, 1);
    // No error is written as 0, so one column covers both results, and an unexpected error shows
    // its code.
    EXPECT_EQ(out.finishError ? out.finishError->code : 0, c.code);
    if (c.code) { EXPECT_EQ(out.finishError->message, "advModelList is nil"); }
    EXPECT_TRUE(out.devices.empty());
    EXPECT_TRUE(out.failures.empty());
    EXPECT_TRUE(out.allOnMain);
    EXPECT_FALSE(beacon->isBatchSetNetwork());
  }
}

TEST_F(BatchPairingTest, ASecondBatchWhileOneRunsFailsEachModelThenFinishes) {
  auto list = quickModels(1);
  ASSERT_EQ(list.size(), 1u);
  fixture.cloud().hold(WorldBeacons::kPreactiveApi);
  BatchOutcome running, refused;
  start(running, list);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return fixture.cloud().arrivedCount(WorldBeacons::kPreactiveApi) > 0;
  }));
  // These MACs are not in the running batch, so the refusal comes from the running batch as a
  // whole and not from a device being busy.
  start(refused, std::vector{modelWithMacId("aa0000000011"), modelWithMacId("aa0000000012")});
  testbed::drainMainQueue();
  // Draining the queue is enough here: the refusal needs neither the cloud nor the clock.
  ASSERT_EQ(refused.finished(), 1);
  ASSERT_EQ(refused.failures.size(), 2u);
  for (const auto& [mac, e] : refused.failures) {
    EXPECT_EQ(e.code, kVanyxBActivateBusyCode);
    EXPECT_EQ(e.message, "beacon has a active");
  }
  EXPECT_EQ(refused.finishError->code, kVanyxBActivateBusyCode);
  // The refused batch has finished, but the flag belongs to the first one and has to stay set
  // until that one ends.
  EXPECT_TRUE(beacon->isBatchSetNetwork());
  fixture.cloud().releaseHeld();
  waitForFinish(running);
  EXPECT_EQ(running.finishes, 1);
  EXPECT_FALSE(running.finishError);
  EXPECT_EQ(running.devices.size(), 1u);
  EXPECT_FALSE(beacon->isBatchSetNetwork());
}

// ---- events ----

class BeaconEventTest : public ::testing::Test {
 protected:
  // The event log is a member and so already exists when this body runs. Both start each test
  // without tokens or queued events from another one.
  BeaconEventTest() { VanyxBeaconEvent::sharedInstance().resetForTesting(); }
  EventLog events;
};

TEST_F(BeaconEventTest, TokensTieAnAttemptTogetherAndEndWithIt) {
  VanyxBeaconActivateStart(std::string("u1"));
  const std::string token = VanyxBeaconEvent::sharedInstance().getTokenforUUID(std::string("u1"));
  EXPECT_EQ(token.rfind("pairID_", 0), 0u);
  // Ending an attempt uses up its token, so the cancel that follows for the same uuid finds none
  // and reports an empty one.
  VanyxBeaconActivateSuccess(std::string("u1"), std::nullopt);
  VanyxBeaconActivateCancel(std::string("u1"), std::nullopt);
  // No uuid: the start has a token, nothing is stored.
  VanyxBeacon2ActivateStart(std::nullopt);
  VanyxBeacon2ActivateSuccess(std::string(""), std::string("p"));
  const auto log = events.beaconEvents();
  // A start and a cancel post one event each and a success posts three. That gives 1 + 3 + 1 for
  // the first generation and 1 + 3 for the second, so 9. The successes end at indices 3 and 8, the
  // cancel is at 4 and the second start at 5.
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0].first, kVanyxBeaconEventStart);
  EXPECT_EQ(log[0].second.value("token", std::string()), token);
  EXPECT_EQ(log[1].first, kVanyxBeaconEventEnd);
  EXPECT_EQ(log[2].first, kVanyxBeaconEventEnd2);
  EXPECT_EQ(log[3].first, kVanyxBeaconEventSuccess);
  EXPECT_EQ(log[3].second.value("token", std::string()), token);
  // No product id was given, and the event still carries the attribute as "". The default "x"
  // would show if it were missing.
  EXPECT_EQ(log[3].second.value("pid", std::string("x")), "");
  EXPECT_EQ(log[4].first, kVanyxBeaconEventCancel);
  EXPECT_EQ(log[4].second.value("token", std::string("x")), "");
  EXPECT_EQ(log[5].second.value("type", std::string()), "ble_config_beacon2");
  EXPECT_EQ(log[5].second.value("uuid", std::string("x")), "");
  // Without a uuid the token is still created for this one event, but a later success can't find
  // it, as the last check shows.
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
  // The two generations number their steps differently. A cancel is 1 for version 1 and 4 for
  // quick beacons, and step 0 is known only to the latter. Numbers outside the table, negative
  // ones included, are turned into text and don't crash.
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
    // The quick variant is called without a product id and the other with one, which lets the
    // checks below look at both forms of the event.
    if (c.quick) {
      VanyxBeacon2ActivateFailed(std::string("u"), std::nullopt, c.step);
    } else {
      VanyxBeaconActivateFailed(std::string("u"), std::string("pid1"), c.step);
    }
  }
  const auto log = events.beaconEvents();
  // Each failure posts three events, two end events and then the failure, so case i occupies
  // indices 3i to 3i + 2. Case 4, for example, has its first end event at 12 and its failure at
  // 14.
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
    // The first generation repeats the step text under errorCode; the second leaves that attribute
    // out altogether.
    EXPECT_EQ(a.contains("errorCode"), !c.quick);
    if (!c.quick) { EXPECT_EQ(a.value("errorCode", std::string()), c.code); }
    EXPECT_EQ(a.contains("pid"), !c.quick);
  }
}

TEST_F(BeaconEventTest, TheBatchSummaryCutsItsTimeTowardZero) {
  // The time is sent as a whole number and is cut, not rounded: 1234.9 becomes 1234, where
  // rounding would give 1235.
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
