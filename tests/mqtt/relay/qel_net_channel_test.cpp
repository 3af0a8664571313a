#include "mqtt/relay/qel_net_channel.h"

#include <gtest/gtest.h>

#include "../channel/channel_test_support.h"
#include "foundation/clock.h"
#include "foundation/sdk_paths.h"
#include "sdk/module_registry.h"
#include "testbed/relay/relay_frame.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using namespace channeltest;
using testbed::TestBroker;

const std::string kChannelTestKey = "0123456789abcdef-mesh";

// The device side as the channel sees it: a fixed direct list, the relay devices of the home, and a record
// of what reached it.
class RecordingRelayDelegate : public VanyxSmartQelNetChannelDelegate {
 public:
  bool isQelNetDevice(const std::string& devId) override { return relayDevices.count(devId) > 0; }
  void syncDevicStatusWithData(const Value& entry) override { synced.push_back(entry); }
  std::optional<Value> requireDirectlyConnectedDevice() override { return direct; }
  void updateOnlineWithDevice(const std::set<std::string>& devIds) override { lost.push_back(devIds); }
  bool entryDidReceivePublishData(VanyxSmartQelNetChannel&, const Value& item) override {
    commands.push_back(item);
    return direct.size() > 0 && item["devId"] == direct[0]["devId"];
  }
  void entryDidReceiveReportData(VanyxSmartQelNetChannel&, const Value& item) override { reports.push_back(item); }

  std::set<std::string> relayDevices{"d1", "d2"};
  Value direct = Value::array({{{"devId", "d1"}, {"dps", {{"1", true}}}, {"online", true}}});
  std::vector<Value> synced, commands, reports;
  std::vector<std::set<std::string>> lost;
};

// Another phone of the home, on its own MQTT session, speaking frames sealed by the testbed.
class RelayChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VanyxSDKPaths::setDataDirectory(data.path());  // the kept replay windows are this test's own
    vanyxsdk_resetAllSingletons();
    clock = std::make_unique<ManualClock>();  // before registration: the relay's timers run on it
    testbed::BrokerOptions options;
    options.users = {{"app", "app-secret"}, {"phone", "phone-secret"}};
    broker = std::make_unique<TestBroker>(options);
    mqtt = VanyxSmartMQTTChannel::create();
    mqtt->setUseSystemTrustStore(false);
    mqtt->setTrustedCertificateFiles({broker->caCertPath()});
    mqtt->addDelegate(states);
    mqtt->startConnectToHostWithMqttConfig(brokerLogin("iOS_me", broker->port()));
    ASSERT_TRUE(states->waitForState(2));
    phone = DeviceSession::connect(*broker, "phone", "phone-secret");
    phone->subscribe("qel/mb/out/home1");
    relay().setMqttChannelForTesting(mqtt.get());
    relay().addDelegate(delegate);
    onMain([] {
      relay().setupWithConfig({"home1", kChannelTestKey, "iOS_me"});
      relay().registerCloud();
    });
    ASSERT_TRUE(nextOut("clear_and_add"));
  }
  void TearDown() override {
    onMain([] { relay().resetForTesting(); });
    mqtt->close();
    vanyxsdk_resetAllSingletons();
  }

  static VanyxSmartQelNetChannel& relay() { return VanyxSmartQelNetChannel::sharedInstance(); }
  static void onMain(std::function<void()> task) {
    mainQueue()->async(std::move(task));
    testbed::drainMainQueue();
  }

  // A frame from the other phone; `seq` 0 takes its next number.
  Value fromPhone(int64_t protocol, std::string type, Value data = nullptr, Value ext = nullptr,
                  std::string target = "all", int64_t seq = 0) {
    Value body = {{"protocol", protocol}, {"type", type}, {"from", "iOS_peer"}, {"target", target},
                  {"seq", seq ? seq : ++phoneSeq}, {"v", 1}};
    if (!data.is_null()) body["data"] = data;
    if (!ext.is_null()) body["ext"] = ext;
    return body;
  }
  void send(const Value& body, const std::string& key = kChannelTestKey) {
    phone->publish("qel/mb/in/home1", testbed::sealRelayFrame(body, key));
  }
  // The next frame of the SDK of `type` (skipping others), read by the other phone.
  std::optional<Value> nextOut(const std::string& type) {
    for (;;) {
      if (!phone->waitForMessages(read + 1)) return std::nullopt;
      auto body = testbed::openRelayFrame(phone->payload(read++), kChannelTestKey);
      if (body && (*body)["type"] == type) return body;
    }
  }
  // Makes sure every frame sent before has been handled: the other phone's heartbeat is answered by nothing,
  // so a round trip through a re-sync request marks the point. A third phone of the home, on an older
  // version (it names no session), asks: what the other phone is refused does not hold it up.
  // The response looked for is the one to that re-sync: responses to earlier requests (a replayed
  // command is answered again) may still be unread.
  void settle() {
    Value reSync = fromPhone(1101, "re_sync", Value::array(), nullptr, "iOS_me");
    reSync["from"] = "iOS_probe";
    reSync["seq"] = ++probeSeq;
    send(reSync);
    for (;;) {
      auto response = nextOut("response");
      ASSERT_TRUE(response);
      if ((*response)["ext"]["seq"] == reSync["seq"] && (*response)["ext"]["from"] == "iOS_probe") break;
    }
    testbed::drainMainQueue();
  }
  // A frame of the other phone under a session of the given order.
  Value inSession(Value body, uint64_t order) {
    body["session"] = std::to_string(order) + "-5e551000";
    return body;
  }

  testbed::TempDir data;
  std::unique_ptr<ManualClock> clock;
  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<VanyxSmartMQTTChannel> mqtt;
  std::shared_ptr<RecordingDelegate> states = std::make_shared<RecordingDelegate>();
  std::shared_ptr<DeviceSession> phone;
  std::shared_ptr<RecordingRelayDelegate> delegate = std::make_shared<RecordingRelayDelegate>();
  size_t read = 0;
  int64_t phoneSeq = 1;
  int64_t probeSeq = 1;
};

TEST_F(RelayChannelTest, FullAnnouncementIsAnsweredWithTheOwnList) {
  EXPECT_TRUE(relay().manager().isTimerRunning());  // the announced list is not empty
  Value entries = Value::array({{{"devId", "d2"}, {"dps", {{"2", 5}}}, {"online", true}},
                                {{"devId", "unknown"}, {"dps", Value::object()}, {"online", true}}});
  Value request = fromPhone(1000, "clear_and_add", entries, {{"need_rsp", true}});
  send(request);
  auto reSync = nextOut("re_sync");
  ASSERT_TRUE(reSync);
  EXPECT_EQ((*reSync)["target"], "iOS_peer");
  EXPECT_EQ((*reSync)["data"][0]["devId"], "d1");
  testbed::drainMainQueue();
  EXPECT_TRUE(relay().hasQelCloudOnlineWithDevId("d2"));
  EXPECT_FALSE(relay().hasQelCloudOnlineWithDevId("unknown"));  // not a relay device of this home

  // The phone answers the re-sync: the request is done.
  send(fromPhone(1100, "response", nullptr, {{"from", "iOS_me"}, {"seq", (*reSync)["seq"]}, {"result", 0}},
                 "iOS_me"));
  settle();
  onMain([] { EXPECT_EQ(relay().pendingCountForTesting(), 0u); });
}

TEST_F(RelayChannelTest, CommandsRunOnceAndEveryCopyIsAnswered) {
  Value command = fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{\"1\":false}"}}}), nullptr,
                            "iOS_me");
  send(command);
  auto first = nextOut("response");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["ext"]["seq"], command["seq"]);
  EXPECT_EQ((*first)["ext"]["from"], "iOS_peer");
  EXPECT_EQ((*first)["ext"]["result"], 0);
  send(command);  // a replay, or a resend after a lost response
  auto second = nextOut("response");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["ext"]["result"], 0);
  EXPECT_NE((*second)["seq"], (*first)["seq"]);  // every response takes a new number
  testbed::drainMainQueue();
  EXPECT_EQ(delegate->commands.size(), 1u);

  // A device this phone does not reach: answered with a failure.
  send(fromPhone(1102, "send_dps", Value::array({{{"devId", "d2"}, {"dps", "{}"}}}), nullptr, "iOS_me"));
  auto refused = nextOut("response");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ext"]["result"], 1);
}

TEST_F(RelayChannelTest, FramesThatMustNotCountChangeNothing) {
  Value report = Value::array({{{"devId", "d2"}, {"dps", "{\"2\":1}"}}});
  Value own = fromPhone(1001, "report_dps", report);
  own["from"] = "iOS_me";
  send(own);
  send(fromPhone(1001, "report_dps", report, nullptr, "iOS_third"));
  send(fromPhone(1001, "report_dps", report), "fedcba9876543210-other");
  Bytes tampered = testbed::sealRelayFrame(fromPhone(1001, "report_dps", report), kChannelTestKey);
  tampered[15] ^= 0x40;
  phone->publish("qel/mb/in/home1", tampered);
  send(fromPhone(1001, "report_dps", Value::array({{{"devId", "unknown"}, {"dps", "{}"}}})));
  settle();
  EXPECT_TRUE(delegate->reports.empty());
  EXPECT_FALSE(relay().hasQelCloudOnlineWithDevId("d2"));

  Value accepted = fromPhone(1001, "report_dps", report);
  send(accepted);
  send(accepted);  // replayed: dropped
  settle();
  EXPECT_EQ(delegate->reports.size(), 1u);
  EXPECT_TRUE(relay().hasQelCloudOnlineWithDevId("d2"));
}

TEST_F(RelayChannelTest, ARecordedCommandIsNeverCarriedOutAgainButARestartedPhoneIsHeard) {
  // The other phone's numbering under one session: an announcement, then an unlock-like command.
  // (The frames that settle() sends name no session and are numbered apart.)
  Value announcement = fromPhone(1000, "clear_and_add", Value::array(), {{"need_rsp", false}}, "all", 2);
  announcement["session"] = "1767000000001-5e551000";
  Value command = fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{\"1\":false}"}}}), nullptr,
                            "iOS_me", 3);
  command["session"] = "1767000000001-5e551000";
  send(announcement);
  send(command);
  ASSERT_TRUE(nextOut("response"));
  settle();
  ASSERT_EQ(delegate->commands.size(), 1u);

  // Whoever recorded the two frames replays them: after the announcement, after the phone went silent past
  // its time-out, and after this phone re-registered (the app went to the background and came back).
  auto replayBoth = [&] {
    send(announcement);
    send(command);
    settle();
  };
  replayBoth();
  clock->advanceSeconds(75);
  testbed::drainMainQueue();
  replayBoth();
  onMain([] { relay().closeCloudService(); });
  ASSERT_TRUE(nextOut("clear"));
  onMain([] {
    relay().setupWithConfig({"home1", kChannelTestKey, "iOS_me"});
    relay().registerCloud();
  });
  auto reannounced = nextOut("clear_and_add");
  ASSERT_TRUE(reannounced);
  EXPECT_EQ((*reannounced)["seq"], 2);  // our own numbering starts again...
  EXPECT_TRUE((*reannounced)["session"].is_string());  // ...under a new session
  replayBoth();
  EXPECT_EQ(delegate->commands.size(), 1u);

  // The phone restarts: its numbers begin again under a new session and its command is carried out.
  Value restarted = fromPhone(1000, "clear_and_add", Value::array(), {{"need_rsp", false}}, "all", 2);
  restarted["session"] = "1767000000002-5e551000";
  Value again = fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{\"1\":true}"}}}), nullptr,
                          "iOS_me", 3);
  again["session"] = "1767000000002-5e551000";
  ASSERT_EQ(again["seq"], command["seq"]);
  send(restarted);
  send(again);
  settle();
  ASSERT_EQ(delegate->commands.size(), 2u);
  EXPECT_EQ(delegate->commands.back()["dps"], "{\"1\":true}");
  // The first session's frames stay refused after the restart too.
  replayBoth();
  EXPECT_EQ(delegate->commands.size(), 2u);
}

TEST_F(RelayChannelTest, APhoneHeardWithSessionsCannotBeRestartedWithoutOne) {
  // The other phone's command under a session, carried out once.
  const Value command = inSession(
      fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{\"1\":false}"}}}), nullptr, "iOS_me", 3),
      1767000000001);
  send(inSession(fromPhone(1000, "clear_and_add", Value::array(), {{"need_rsp", false}}, "all", 2), 1767000000001));
  send(command);
  settle();
  ASSERT_EQ(delegate->commands.size(), 1u);
  // A recorded session-less announcement, then the same command with its session taken out: the
  // numbering without a session must not start again for a phone that names sessions.
  Value restart = fromPhone(1000, "clear_and_add", Value::array(), {{"need_rsp", false}}, "all", 2);
  Value bare = command;
  bare.erase("session");
  send(restart);
  send(bare);
  send(fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{}"}}}), nullptr, "iOS_me", 9));
  settle();
  EXPECT_EQ(delegate->commands.size(), 1u);
}

TEST_F(RelayChannelTest, ThirtyThreeSessionsLaterAndAfterARestartTheOldFrameStaysRefused) {
  const uint64_t first = 1767000000000;
  const Value recorded = inSession(
      fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{\"1\":false}"}}}), nullptr, "iOS_me", 3),
      first);
  send(recorded);
  settle();
  ASSERT_EQ(delegate->commands.size(), 1u);
  // The other phone restarts 33 times, each a new, newer session, so the first session's window is dropped.
  for (uint64_t i = 1; i <= 33; ++i)
    send(inSession(fromPhone(1000, "clear_and_add", Value::array(), {{"need_rsp", false}}, "all", 2), first + i));
  send(recorded);
  settle();
  EXPECT_EQ(delegate->commands.size(), 1u);
  // This phone's app restarts: its relay engine is made anew and reads the kept windows back.
  onMain([] { relay().resetForTesting(); });
  relay().setMqttChannelForTesting(mqtt.get());
  relay().addDelegate(delegate);
  onMain([] {
    relay().setupWithConfig({"home1", kChannelTestKey, "iOS_me"});
    relay().registerCloud();
  });
  ASSERT_TRUE(nextOut("clear_and_add"));
  send(recorded);
  send(inSession(
      fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{}"}}}), nullptr, "iOS_me", 2), first + 33));
  settle();
  EXPECT_EQ(delegate->commands.size(), 1u);
  // The phone's genuine next session is heard.
  send(inSession(
      fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{}"}}}), nullptr, "iOS_me", 3), first + 34));
  settle();
  EXPECT_EQ(delegate->commands.size(), 2u);
}

TEST_F(RelayChannelTest, APhoneThatNamesNoSessionStillRestartsWithAFullAnnouncement) {
  // Phones on an older version number afresh after each registration and name no session.
  Value command = fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{}"}}}), nullptr, "iOS_me");
  send(command);
  settle();
  ASSERT_EQ(delegate->commands.size(), 1u);
  phoneSeq = 1;
  send(fromPhone(1000, "clear_and_add", Value::array(), {{"need_rsp", false}}));
  send(fromPhone(1102, "send_dps", Value::array({{{"devId", "d1"}, {"dps", "{}"}}}), nullptr, "iOS_me"));
  settle();
  EXPECT_EQ(delegate->commands.size(), 2u);
}

TEST_F(RelayChannelTest, AFrameNestedBeyondTheJSONLimitIsRefusedAndTheChannelGoesOn) {
  // 20,000 nested arrays in a 40 KB sealed frame: copied or logged, it overflowed the main queue's stack.
  Value body = fromPhone(1001, "report_dps", Value::array({{{"devId", "d2"}, {"dps", "{\"2\":1}"}}}));
  std::string text = body.dump();
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  text.insert(text.size() - 1, ",\"x\":" + deep);
  phone->publish("qel/mb/in/home1", testbed::sealRelayBytes(Bytes(text.begin(), text.end()), kChannelTestKey));
  settle();
  EXPECT_TRUE(delegate->reports.empty());
  EXPECT_FALSE(relay().hasQelCloudOnlineWithDevId("d2"));
}

TEST_F(RelayChannelTest, AResponseCountsOnlyFromThePhoneAskedAndFailureWaitsForTheLastPhone) {
  int64_t thirdSeq = 1;
  auto fromThird = [&](Value body) {
    body["from"] = "iOS_third";
    body["seq"] = ++thirdSeq;
    return body;
  };
  const Value route = Value::array({{{"devId", "d2"}, {"dps", Value::object()}, {"online", true}}});
  send(fromPhone(1000, "add", route));
  send(fromThird(fromPhone(1000, "add", route)));
  settle();
  auto response = [&](const Value& command, int64_t result) {
    return fromPhone(1100, "response", nullptr, {{"from", "iOS_me"}, {"seq", command["seq"]}, {"result", result}},
                     "iOS_me");
  };
  // Two phones reach d2: one request each.
  auto publish = [&](Outcome& outcome, Value& toPeer, Value& toThird) {
    relay().publishMessageWithDeviceId("d2", Value::array({{{"devId", "d2"}, {"dps", "{\"2\":3}"}}}), true,
                                       outcome.success(), outcome.failure());
    for (int i = 0; i < 2; ++i) {
      auto command = nextOut("send_dps");
      ASSERT_TRUE(command);
      ((*command)["target"] == "iOS_peer" ? toPeer : toThird) = *command;
    }
    ASSERT_TRUE(toPeer.is_object() && toThird.is_object());
  };

  // The third phone answers the request sent to the other one: it does not count.
  Outcome first;
  Value toPeer, toThird;
  publish(first, toPeer, toThird);
  send(fromThird(response(toPeer, 0)));
  settle();
  EXPECT_EQ(first.calls(), 0);
  // One phone refuses: the other may still carry it out.
  send(response(toPeer, 1));
  settle();
  EXPECT_EQ(first.calls(), 0);
  send(fromThird(response(toThird, 0)));
  settle();
  EXPECT_EQ(first.calls(), 1);
  EXPECT_FALSE(first.get());  // success

  // Both refuse: one failure, after the last.
  Outcome second;
  Value peer2, third2;
  publish(second, peer2, third2);
  send(fromThird(response(third2, 1)));
  settle();
  EXPECT_EQ(second.calls(), 0);
  send(response(peer2, 1));
  settle();
  EXPECT_EQ(second.calls(), 1);
  auto error = second.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1501);
}

TEST_F(RelayChannelTest, PublishCompletesOnceAndASilentPhoneTimesOut) {
  send(fromPhone(1000, "add", Value::array({{{"devId", "d2"}, {"dps", Value::object()}, {"online", true}}})));
  settle();
  ASSERT_TRUE(relay().hasQelCloudOnlineWithDevId("d2"));

  Outcome answered;
  relay().publishMessageWithDeviceId("d2", Value::array({{{"devId", "d2"}, {"dps", "{\"2\":3}"}}}), true,
                                     answered.success(), answered.failure());
  auto command = nextOut("send_dps");
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["target"], "iOS_peer");
  Value response = fromPhone(1100, "response", nullptr,
                             {{"from", "iOS_me"}, {"seq", (*command)["seq"]}, {"result", 0}}, "iOS_me");
  send(response);
  send(fromPhone(1100, "response", nullptr, {{"from", "iOS_me"}, {"seq", (*command)["seq"]}, {"result", 0}},
                 "iOS_me"));
  EXPECT_FALSE(answered.get());
  settle();
  EXPECT_EQ(answered.calls(), 1);

  // Silent: resent once at the first tick, given up at the tick after the resend was confirmed.
  Outcome silent;
  relay().publishMessageWithDeviceId("d2", Value::array(), true, silent.success(), silent.failure());
  auto original = nextOut("send_dps");
  ASSERT_TRUE(original);
  clock->advanceSeconds(3);
  auto resent = nextOut("send_dps");
  ASSERT_TRUE(resent);
  EXPECT_EQ((*resent)["seq"], (*original)["seq"]);
  // Given up at the first tick that finds the resend confirmed by the broker.
  std::optional<Value> timeout;
  for (int tick = 0; tick < 5 && !timeout; ++tick) {
    clock->advanceSeconds(3);
    testbed::drainMainQueue();
    if (silent.calls() > 0) timeout = nextOut("node_timeout");
  }
  ASSERT_TRUE(timeout);
  EXPECT_EQ((*timeout)["ext"]["node_id"], "iOS_peer");
  auto error = silent.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1512);
  EXPECT_EQ(silent.calls(), 1);

  // No route: fails at once.
  Outcome noRoute;
  relay().publishMessageWithDeviceId("d9", Value::array(), true, noRoute.success(), noRoute.failure());
  EXPECT_EQ(noRoute.get()->code, 1501);
}

TEST_F(RelayChannelTest, APhoneSilentForMoreThanSeventySecondsGoesOffline) {
  send(fromPhone(1000, "add", Value::array({{{"devId", "d2"}, {"dps", Value::object()}, {"online", true}}})));
  settle();
  clock->advanceSeconds(69);  // the checks at 3 s steps see 69 s, then 72 s
  testbed::drainMainQueue();
  EXPECT_TRUE(relay().hasQelCloudOnlineWithDevId("d2"));
  clock->advanceSeconds(3);
  testbed::drainMainQueue();
  EXPECT_FALSE(relay().hasQelCloudOnlineWithDevId("d2"));
  // (The phone that settle() asks through goes silent too, reaching nothing.)
  EXPECT_NE(std::find(delegate->lost.begin(), delegate->lost.end(), std::set<std::string>{"d2"}), delegate->lost.end());
}

TEST_F(RelayChannelTest, HeartbeatsRunOnlyWhileAnAnnouncementListsAReachedDevice) {
  ASSERT_TRUE(relay().manager().isTimerRunning());
  // The last link dropped: announced as lost, and nothing is reached any more.
  delegate->direct = Value::array({{{"devId", "d1"}, {"dps", Value::object()}, {"online", false}}});
  relay().synchronousDeviceOnlineStatus();
  auto lost = nextOut("add");
  ASSERT_TRUE(lost);
  EXPECT_EQ((*lost)["data"][0]["online"], false);
  testbed::drainMainQueue();
  EXPECT_FALSE(relay().manager().isTimerRunning());
}

TEST_F(RelayChannelTest, ClosingSaysClearAndForgetsEveryRoute) {
  send(fromPhone(1000, "add", Value::array({{{"devId", "d2"}, {"dps", Value::object()}, {"online", true}}})));
  settle();
  onMain([] { relay().closeCloudService(); });
  ASSERT_TRUE(nextOut("clear"));
  EXPECT_FALSE(relay().hasQelCloudOnlineWithDevId("d2"));
  EXPECT_FALSE(relay().manager().isTimerRunning());
  onMain([] { relay().closeCloudService(); });  // a second close does no work
}

}  // namespace
}  // namespace vanyx
