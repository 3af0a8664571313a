// Signing out while the app's BLE pairing runs, against the test cloud and a simulated Security device: the
// pairing ends once with its cancel error before sign-out answers, nothing is reported after that, and the
// cloud hears no activation (bind) or metadata request of that run afterwards.
#include "ble_manager_fixture.h"

#include "ble/frame/ble_device_error.h"
#include "testbed/ble/security_pairing_world.h"
#include "testbed/cloud/world_users.h"

namespace vanyx::blemanagertest {
namespace {

// Everything the host heard, in the order it heard it on the main queue.
class HeardLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class SignOutDelegate : public VanyxSmartBLEManagerDelegate {
 public:
  explicit SignOutDelegate(std::shared_ptr<HeardLog> log) : log_(std::move(log)) {}
  void bleManager(VanyxSmartBLEManager&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                  const std::optional<VanyxError>& error) override {
    if (error) {
      log_->add("delegate error " + std::to_string(error->code) + " " + error->userInfo.value("uuid", ""));
    } else {
      log_->add("delegate ok " + (device ? device->devId() : std::string("none")));
    }
  }

 private:
  std::shared_ptr<HeardLog> log_;
};

class BleManagerSignOutTest : public BleManagerTest {
 protected:
  void SetUp() override {
    BleManagerTest::SetUp();
    manager().setDelegate(delegate);
    manager().scan()->agent();
    settle();
  }
  void TearDown() override {
    fixture.cloud().releaseHeld();
    manager().stopListening(true);
    manager().setDelegate({});
  }

  // An unbound Security-generation device waiting to be paired, and whether the listening scan found it.
  auto unboundDeviceInRange(const testbed::SecurityDeviceKeys& keys) {
    testbed::SecurityDeviceProfile profile;
    profile.pv = "4.8";
    profile.gattVersion = 4;
    profile.advertVersion = 4;
    profile.bound = false;
    ble.addPairingDevice(testbed::securityPairingDevice(profile, keys));
    struct InRange {
      std::shared_ptr<testbed::SecurityBleDevice> device;
      bool known;
    };
    InRange peer{securityDevice(profile, keys), false};
    settle();
    manager().startListening(false);
    peer.known = pacedUntil([&] {
      auto device = registry().findDeviceInfoWithUUID(keys.uuid);
      return device && device->state() == VanyxBLEDeviceStateKnown;
    });
    return peer;
  }

  std::shared_ptr<HeardLog> log = std::make_shared<HeardLog>();
  std::shared_ptr<SignOutDelegate> delegate = std::make_shared<SignOutDelegate>(log);
};

// Sign-out at a cloud step of the pairing: the pairing ends once before sign-out answers and nothing is bound
// afterwards. Sign-out waits for a held activation: the record it made is taken back before the cloud hears
// of the sign-out.
TEST_F(BleManagerSignOutTest, SignOutEndsThePairingOnceBeforeItAnswersAndNothingIsBoundAfterIt) {
  struct Case {
    const char* held;       // the cloud step the pairing waits on when the user signs out
    size_t activationsSent;  // activation requests that left before sign-out
    bool takenBack;          // the record the held step answered is taken back
  };
  const Case cases[] = {
      {"vanyx.m.device.auth.key.get", 0, false},
      {"vanyx.m.device.active", 1, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    if (round++ > 0) {
      ASSERT_TRUE(signIn(kEmail, kPassword));
      settle();
    }
    auto keys = managerPairingKeys("sec0uuid0000000so001", "vdev000000000000so01");
    keys.uuid.back() = static_cast<char>('0' + round);
    keys.devId.back() = static_cast<char>('0' + round);
    auto peer = unboundDeviceInRange(keys);
    ASSERT_TRUE(peer.known) << "the scan never found the device";
    fixture.cloud().clearCalls();
    fixture.cloud().hold(c.held);

    auto heard = log;
    manager().activeBLEWithUUID(
        keys.uuid, kHomeId, "pidtest1",
        [heard](const std::shared_ptr<VanyxSmartDeviceModel>& model) { heard->add("success " + (model ? model->devId() : "")); },
        [heard] { heard->add("failure"); });
    ASSERT_TRUE(pacedUntil([&] { return fixture.cloud().arrivedCount(c.held) > 0; }));
    VanyxSmartUser::sharedInstance().loginOut([heard] { heard->add("signed out"); },
                                              [heard](const VanyxError& e) { heard->add("sign-out failed " + std::to_string(e.code)); });
    // The held answer arrives during sign-out, which waits for an activation's; the run's own time-outs pass.
    fixture.cloud().releaseHeld();
    ASSERT_TRUE(pacedUntil([&] {
      const auto lines = log->lines();
      return std::find(lines.begin(), lines.end(), "signed out") != lines.end();
    }));
    waitForCloud();
    advance(1);
    advance(60);
    waitForCloud();

    const std::string cancel = "delegate error " + std::to_string(VanyxBLEErrorConfigCancel) + " " + keys.uuid;
    EXPECT_EQ(log->lines(), (std::vector<std::string>{cancel, "failure", "signed out"}));
    EXPECT_EQ(ble.callsOf("vanyx.m.device.active").size(), c.activationsSent);
    EXPECT_TRUE(ble.callsOf("vanyx.m.device.meta.save").empty());
    EXPECT_TRUE(ble.callsOf("vanyx.m.device.register").empty());
    EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(keys.devId));
    EXPECT_FALSE(peer.device->isBound());
    const auto order = testbed::WorldUsers::removalsAndSignOuts(fixture.cloud());
    if (c.takenBack) {
      EXPECT_EQ(order, (std::vector<std::string>{"reset " + keys.devId, "sign-out"}));
    } else {
      EXPECT_EQ(order, std::vector<std::string>{"sign-out"});
    }
    manager().stopListening(true);
    log = std::make_shared<HeardLog>();
    delegate = std::make_shared<SignOutDelegate>(log);
    manager().setDelegate(delegate);
  }
}

// Six links are up when the pairing starts: the oldest is dropped and the start waits a moment before it
// tries again. Sign-out in that wait ends the run then and there, naming its device; the start is not tried
// again once the clock moves on, so the device is never asked to connect and the cloud hears nothing more
// than the sign-out.
TEST_F(BleManagerSignOutTest, SignOutInTheConnectLimitWaitEndsTheRunAndItNeverStarts) {
  auto keys = managerPairingKeys("sec0uuid0000000sol01", "vdev000000000000sol1");
  auto peer = unboundDeviceInRange(keys);
  ASSERT_TRUE(peer.known) << "the scan never found the device";
  manager().stopListening(false);
  settle();
  std::vector<std::shared_ptr<CountingSession>> links;
  for (int i = 0; i < static_cast<int>(kVanyxBLEConnectionLimit); ++i) {
    links.push_back(session("sol-linked-" + std::to_string(i), VanyxBLEDeviceStateConnected,
                            [i](auto& f) { f.activeTime = 100 + i; }));
  }
  fixture.cloud().clearCalls();
  air->clearTraffic();

  auto heard = log;
  manager().activeBLEWithUUID(
      keys.uuid, kHomeId, "pidtest1",
      [heard](const std::shared_ptr<VanyxSmartDeviceModel>& model) { heard->add("success " + (model ? model->devId() : "")); },
      [heard] { heard->add("failure"); });
  settle();
  ASSERT_EQ(links[0]->disconnects.load(), 1) << "the oldest link made room";
  // Signed out in the wait: the clock stands still until sign-out answered.
  VanyxSmartUser::sharedInstance().loginOut([heard] { heard->add("signed out"); },
                                            [heard](const VanyxError& e) { heard->add("sign-out failed " + std::to_string(e.code)); });
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    const auto lines = log->lines();
    return std::find(lines.begin(), lines.end(), "signed out") != lines.end();
  }));
  advance(kVanyxBLEConnectLimitRetryDelay);
  advance(1);
  advance(60);
  waitForCloud();

  const std::string cancel = "delegate error " + std::to_string(VanyxBLEErrorConfigCancel) + " " + keys.uuid;
  EXPECT_EQ(log->lines(), (std::vector<std::string>{cancel, "failure", "signed out"}));
  size_t connectRequests = 0;
  for (const auto& e : air->traffic()) {
    connectRequests += e.device == peer.device->identifier() && e.kind == AirEvent::Kind::connectRequested;
  }
  EXPECT_EQ(connectRequests, 0u) << "the delayed start ran after sign-out";
  // The cloud heard sign-out and nothing else: no product lookup, key request or activation of the run.
  std::vector<std::string> apis;
  for (const auto& call : fixture.cloud().calls()) {
    if (call.apiName != "halvine.m.user.loginout") apis.push_back(call.apiName);
  }
  EXPECT_TRUE(apis.empty()) << ::testing::PrintToString(apis);
  EXPECT_FALSE(peer.device->isBound());
}

TEST_F(BleManagerSignOutTest, AnUnknownUuidFailsAtOnceAndTheDelegateHearsWhy) {
  auto heard = log;
  manager().activeBLEWithUUID(
      "no-such-uuid00000000", kHomeId, "pidtest1",
      [heard](const std::shared_ptr<VanyxSmartDeviceModel>&) { heard->add("success"); }, [heard] { heard->add("failure"); });
  testbed::drainMainQueue();
  advance(1);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"delegate error 122 no-such-uuid00000000", "failure"}));
  EXPECT_TRUE(ble.callsOf("vanyx.m.device.auth.key.get").empty());
}

}  // namespace
}  // namespace vanyx::blemanagertest
