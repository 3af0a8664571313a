// The relay network end to end, the other phones' side of it: commands that take the relay pipeline to the
// phone that reaches a device, phones that fall silent or leave, and the relay's life with the app, the
// account, the broker and the open home.
#include "device/relay/relay_road_support.h"

#include "platform/net/network_status_listener.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx {
namespace {

class RelayRoadPublishTest : public RelayRoadTest {
 protected:
  // `sender` announces that it reaches farLamp.
  void announceFarLamp(Phone& sender) {
    sender.announce("add", Json::array({Phone::deviceEntry(kFarLamp, {{"1", false}}, true, true)}), false);
    settle(sender);
    ASSERT_TRUE(model(kFarLamp)->isQelOnline());
  }
  // A DP command through the device object, as the app sends it.
  static void publishToFarLamp(channeltest::Outcome& outcome) {
    VanyxSmartDevice::deviceWithDeviceId(kFarLamp)->publishDps(Value{{"1", true}}, outcome.success(),
                                                               outcome.failure());
  }
  static void post(std::string_view name) {
    NotificationCenter::defaultCenter().post(name);
    testbed::drainMainQueue();
  }
};

TEST_F(RelayRoadPublishTest, ACommandThroughTheRelaySucceedsOnceAlsoWithTwoPhones) {
  registerAndAwaitAnnouncement(*phone);
  announceFarLamp(*phone);
  channeltest::Outcome single;
  publishToFarLamp(single);
  auto command = phone->waitForType("send_dps");
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["target"], phone->clientId());
  EXPECT_EQ((*command)["data"], Json::array({Phone::dpItem(kFarLamp, {{"1", true}})}));
  EXPECT_FALSE(single.get());
  EXPECT_EQ(single.calls(), 1);

  // Both phones reach it: each gets the command, the caller hears one success.
  phones.push_back(makePhone("iOS_phoneB", kMesh));
  auto& second = *phones.back();
  announceFarLamp(second);
  channeltest::Outcome both;
  publishToFarLamp(both);
  ASSERT_TRUE(phone->waitForType("send_dps", 2));
  ASSERT_TRUE(second.waitForType("send_dps", 1));
  EXPECT_FALSE(both.get());
  settle(*phone);
  settle(second);
  EXPECT_EQ(both.calls(), 1);
}

TEST_F(RelayRoadPublishTest, ASilentPhoneGetsOneResendThenTheCommandFailsAndTheOthersHearOfIt) {
  registerAndAwaitAnnouncement(*phone);
  announceFarLamp(*phone);
  phones.push_back(makePhone("iOS_phoneB", kMesh));  // reaches nothing, hears the time-out
  auto& bystander = *phones.back();
  phone->setSilent(true);
  channeltest::Outcome silent;
  publishToFarLamp(silent);
  auto original = phone->waitForType("send_dps");
  ASSERT_TRUE(original);
  advanceSeconds(3);
  auto resent = phone->waitForType("send_dps", 2);
  ASSERT_TRUE(resent);
  EXPECT_EQ((*resent)["seq"], (*original)["seq"]);
  // Given up at the first check that finds the resend confirmed by the broker.
  for (int tick = 0; tick < 5 && silent.calls() == 0; ++tick) {
    advanceSeconds(3);
    testbed::waitUntil([&] { return silent.calls() > 0; }, std::chrono::milliseconds(500));
  }
  auto error = silent.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1512);
  auto timeout = bystander.waitForType("node_timeout");
  ASSERT_TRUE(timeout);
  EXPECT_EQ((*timeout)["ext"]["node_id"], phone->clientId());
  EXPECT_EQ(phone->received("send_dps").size(), 2u);
  EXPECT_EQ(silent.calls(), 1);
}

TEST_F(RelayRoadPublishTest, AResponseTheCloudLostIsMadeGoodByTheAnswerToTheResend) {
  registerAndAwaitAnnouncement(*phone);
  announceFarLamp(*phone);
  phone->setSilent(true);
  channeltest::Outcome outcome;
  publishToFarLamp(outcome);
  auto command = phone->waitForType("send_dps");
  ASSERT_TRUE(command);
  forwarder->setMode(testbed::RelayForwarder::Mode::Drop);
  phone->respond(*command);
  ASSERT_TRUE(testbed::waitUntil([&] { return forwarder->droppedCount() == 1; }));
  forwarder->setMode(testbed::RelayForwarder::Mode::Forward);
  advanceSeconds(3);
  auto resent = phone->waitForType("send_dps", 2);
  ASSERT_TRUE(resent);
  phone->respond(*resent);
  EXPECT_FALSE(outcome.get());
  settle(*phone);
  EXPECT_EQ(outcome.calls(), 1);
}

TEST_F(RelayRoadPublishTest, AResponseTheCloudHeldPastTheGiveUpChangesNothing) {
  registerAndAwaitAnnouncement(*phone);
  announceFarLamp(*phone);
  phone->setSilent(true);
  channeltest::Outcome late;
  publishToFarLamp(late);
  auto command = phone->waitForType("send_dps");
  ASSERT_TRUE(command);
  forwarder->setMode(testbed::RelayForwarder::Mode::Hold);
  phone->respond(*command);
  for (int tick = 0; tick < 6 && late.calls() == 0; ++tick) {
    advanceSeconds(3);
    testbed::waitUntil([&] { return late.calls() > 0; }, std::chrono::milliseconds(500));
  }
  auto error = late.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1512);
  forwarder->release();  // the answer arrives after all
  settle(*phone);
  EXPECT_EQ(late.calls(), 1);
}

TEST_F(RelayRoadPublishTest, APhoneGoesOfflineAfterMoreThanSeventySecondsOfSilenceOrWhenItLeaves) {
  registerAndAwaitAnnouncement(*phone);
  advanceSeconds(2);  // the checks run every 3 s from registration: one falls on 70 s of silence exactly
  announceFarLamp(*phone);
  advanceSeconds(70);
  EXPECT_TRUE(model(kFarLamp)->isQelOnline());
  advanceSeconds(3);
  EXPECT_FALSE(model(kFarLamp)->isQelOnline());

  // Leaving: "clear" drops the phone's devices at once.
  announceFarLamp(*phone);
  phone->announce("clear", Json::array(), false);
  phones.push_back(makePhone("iOS_phoneB", kMesh));
  settle(*phones.back());  // the SDK handled the frames before, in order
  EXPECT_FALSE(model(kFarLamp)->isQelOnline());

  // Frames that must not count change nothing: this phone's own, another target's, tampered, wrong key.
  Json report = {{"protocol", 1001}, {"type", "report_dps"}, {"data", Json::array({Phone::dpItem(kFarLamp, {{"2", 77}})})}};
  Json own = report;
  own["from"] = kMe;
  phone->send(own);
  Json foreign = report;
  foreign["target"] = "iOS_phoneC";
  phone->send(foreign);
  phone->sendTampered(report);
  phone->sendWithKey(report, "another-key-0123456789");
  settle(*phone);
  EXPECT_FALSE(model(kFarLamp)->isQelOnline());
  EXPECT_EQ(model(kFarLamp)->dps()["2"], 10);
}

TEST_F(RelayRoadPublishTest, TenSecondsInTheBackgroundUnregistersAndLogoutForgetsTheValues) {
  registerAndAwaitAnnouncement(*phone);
  post(UIApplicationDidEnterBackgroundNotification);
  advanceSeconds(9);
  post(UIApplicationDidBecomeActiveNotification);  // back in time: the close is cancelled
  advanceSeconds(10);
  EXPECT_TRUE(relay().enabled());
  EXPECT_TRUE(phone->received("clear").empty());

  post(UIApplicationDidEnterBackgroundNotification);
  advanceSeconds(10);
  EXPECT_FALSE(relay().enabled());
  ASSERT_TRUE(phone->waitForType("clear"));
  post(UIApplicationDidBecomeActiveNotification);  // the values are kept: registers again
  EXPECT_TRUE(relay().enabled());
  ASSERT_TRUE(phone->waitForType("clear_and_add", 2));

  ASSERT_FALSE(signOut());
  testbed::drainMainQueue();
  EXPECT_FALSE(relay().enabled());
  post(UIApplicationDidBecomeActiveNotification);
  post(kVanyxNetworkReachabilityChangedNotification);
  EXPECT_FALSE(relay().enabled());
}

TEST_F(RelayRoadPublishTest, ABrokerRestartRepublishesTheQueuedFullAnnouncementOnce) {
  registerAndAwaitAnnouncement(*phone);
  auto restartBroker = [&] {
    broker->stop();
    ASSERT_TRUE(testbed::waitUntil([] { return !mqttChannel().isConnected(); }));
  };
  auto reconnectAll = [&](size_t connections) {
    broker->restart();
    forwarder->reconnect();
    phone->reconnect();
    clock->advanceSeconds(3);  // the channel's first retry
    ASSERT_TRUE(mqttStates->waitForState(2, connections)) << broker->log();
    testbed::drainMainQueue();
  };
  announceFarLamp(*phone);
  restartBroker();
  coreEntry()->syncQelNetService(Value());  // announced while the broker is away: waits for the connection
  channeltest::Outcome offline;  // a command does not wait: it fails at once
  publishToFarLamp(offline);
  auto error = offline.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 6000);
  reconnectAll(2);
  auto queued = phone->waitForType("clear_and_add", 2);
  ASSERT_TRUE(queued);
  EXPECT_EQ((*queued)["target"], "all");

  // Republished once: a later connection sends nothing again.
  restartBroker();
  reconnectAll(3);
  awaitRelayListening(*phone);
  settle(*phone);
  EXPECT_EQ(phone->received("clear_and_add").size(), 2u);
}

TEST_F(RelayRoadPublishTest, SwitchingTheMeshSaysClearOnTheOldTopicBeforeAnnouncingOnTheNewOne) {
  cacheMesh(kOtherMesh, kOtherHome);
  cacheDevice("otherLamp", kOtherHome, true, {3});
  phones.push_back(makePhone("iOS_phoneC", kOtherMesh));
  auto& otherHomePhone = *phones.back();
  registerAndAwaitAnnouncement(*phone);
  registerRelay(kOtherMesh);
  EXPECT_TRUE(relay().enabled());
  auto clear = phone->waitForType("clear");
  ASSERT_TRUE(clear);
  EXPECT_EQ((*clear)["from"], kMe);
  ASSERT_TRUE(otherHomePhone.waitForType("clear_and_add"));
  EXPECT_TRUE(otherHomePhone.received("clear").empty());
  // Nothing of the new home goes to the old one.
  settle(otherHomePhone);
  EXPECT_EQ(phone->received("clear_and_add").size(), 1u);
}

}  // namespace
}  // namespace vanyx
