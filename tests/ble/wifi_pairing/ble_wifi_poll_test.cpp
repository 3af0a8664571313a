// The token poller of BLE-assisted Wi-Fi pairing against the test cloud on the manual clock: what it asks
// with, which devices it announces (online ones once, failed ones once) and the two time-out codes.
#include "../manager/ble_manager_fixture.h"
#include "ble/wifi_pairing/ble_poll_device_service.h"
#include "device_model/records/device_model.h"

namespace vanyx::blewifitest {
namespace {

using blemanagertest::BleManagerTest;

// The poller's announcements: "device <devId>" or "error <code>".
class PollLog {
 public:
  PollLog()
      : token_(NotificationCenter::defaultCenter().addObserver(
            std::string(kNotificationBLEPollDeviceStateUpdate), [this](const Notification& n) {
              std::lock_guard lock(mutex_);
              auto error = n.userInfoObjects.find("error");
              if (error != n.userInfoObjects.end()) {
                lines_.push_back("error " + std::to_string(std::any_cast<VanyxError>(error->second).code));
                return;
              }
              auto model = n.userInfoObjects.find("deviceModel");
              if (model == n.userInfoObjects.end()) return;
              lines_.push_back("device " + std::any_cast<std::shared_ptr<VanyxSmartDeviceModel>>(model->second)->devId());
            })) {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  ObserverToken token_;
};

class BleWifiPollTest : public BleManagerTest {
 protected:
  void TearDown() override {
    mainQueue()->sync([this] { poll->stopConfigWiFi(); });
    settle();
    waitForCloud();
  }
  // Moves the clock `seconds` in quarter seconds, letting the cloud answer on the way.
  void runFor(double seconds) {
    for (double moved = 0; moved < seconds; moved += 0.25) {
      advance(0.25);
      waitForCloud();
    }
  }
  static Value wifiRecord(const std::string& uuid, const std::string& devId) {
    return Value{{"devId", devId}, {"uuid", uuid}, {"productId", "pidtest1"}, {"localKey", "LocalKey0123abcd"},
                 {"pv", "2.3"}};
  }
  void startPoll(const std::string& registerString, double timeout) {
    mainQueue()->sync([&] { poll->startDiscoverWithRegisterString(registerString, timeout); });
  }
  std::vector<std::string> queriedTokens() const {
    std::vector<std::string> out;
    for (const auto& call : fixture.cloud().callsTo("halvine.m.device.list.token"))
      out.push_back(call.postData.value("token", "?"));
    return out;
  }
  std::shared_ptr<VanyxBLEPollDeviceService> poll = std::make_shared<VanyxBLEPollDeviceService>();
};

TEST_F(BleWifiPollTest, TheQueryCarriesOnlyTheTokenAndAShortRegisterStringPollsWithNone) {
  auto issued = pairing.issueToken(kHomeId);
  fixture.cloud().clearCalls();
  startPoll("EU" + issued.token + issued.secret, 30);
  runFor(2.25);
  startPoll("EU" + issued.token + issued.secret.substr(1), 30);
  runFor(2.25);
  EXPECT_EQ(queriedTokens(), (std::vector<std::string>{issued.token, ""}));
  mainQueue()->sync([&] {
    EXPECT_EQ(poll->token(), "");
    EXPECT_EQ(poll->registerString(), "");
  });
}

TEST_F(BleWifiPollTest, AnnouncementsAndTimeOuts) {
  struct Case {
    const char* name;
    bool registers;      // a device registers under the token
    bool comesOnline;    // ... and comes online after the first poll
    bool failedEntry;    // the cloud lists a failed device (later also as a success)
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"offline then online, announced once", true, true, false, {"device vdevpoll1"}},
      {"listed but never online", true, false, false, {"error 134"}},
      {"nothing listed", false, false, false, {"error 148"}},
      {"a failed device, reported once", false, false, true, {"error 1501"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto issued = pairing.issueToken(kHomeId);
    PollLog log;
    if (c.registers) pairing.registerDevice(issued.token, wifiRecord("uuidpoll1", "vdevpoll1"));
    if (c.failedEntry) {
      pairing.registerFailedDevice(issued.token, Value{{"id", "vdevpoll2"}, {"errorCode", "NOT_IN_TABLE"},
                                                       {"errorMsg", "bad"}, {"name", "x"}});
    }
    startPoll("EU" + issued.token + issued.secret, 9);
    runFor(2.25);
    if (c.comesOnline) pairing.updateDevice("vdevpoll1", Value{{"isOnline", true}});
    if (c.failedEntry) {
      Value online = wifiRecord("uuidpoll2", "vdevpoll2");
      online["isOnline"] = true;
      pairing.registerDevice(issued.token, online);
    }
    runFor(12);
    EXPECT_EQ(log.lines(), c.expected);
    mainQueue()->sync([&] { poll->stopConfigWiFi(); });
  }
}

TEST_F(BleWifiPollTest, ATimeOutChangeTakesOnlyPositiveValues) {
  auto issued = pairing.issueToken(kHomeId);
  startPoll("EU" + issued.token + issued.secret, 30);
  mainQueue()->sync([&] {
    poll->changeDiscoverTimeout(0);
    poll->changeDiscoverTimeout(-3);
    EXPECT_EQ(poll->timeout(), 30);
    poll->changeDiscoverTimeout(5);
    EXPECT_EQ(poll->timeout(), 5);
  });
  PollLog log;
  runFor(8);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error 148"});
}

}  // namespace
}  // namespace vanyx::blewifitest

namespace vanyx::blewifitest {
namespace {

// A poll the cloud fails is no end of the search: the poller asks again at its interval until the search
// time-out, and the caller hears that time-out.
TEST_F(BleWifiPollTest, AFailedPollKeepsPollingUntilTheTimeOut) {
  auto issued = pairing.issueToken(kHomeId);
  pairing.failApi("halvine.m.device.list.token");
  fixture.cloud().clearCalls();
  PollLog log;
  startPoll("EU" + issued.token + issued.secret, 9);
  runFor(12);
  // Polls at 2, 4, 6 and 8 s, each failed; at 10 s the search is over.
  EXPECT_EQ(queriedTokens().size(), 4u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error 148"});
  pairing.restoreApi("halvine.m.device.list.token");
}

}  // namespace
}  // namespace vanyx::blewifitest
