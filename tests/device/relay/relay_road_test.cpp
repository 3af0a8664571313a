// The relay network end to end, this phone's side of it: registration through the device core entry, the
// announcements of the devices it reaches over BLE and their heartbeats, DP reports in both directions and
// commands other phones relay to it.
#include "device/relay/relay_road_support.h"

#include "device/dp_event_helper.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

TEST_F(RelayRoadTest, TheDeviceCoreEntryRegistersOnlyWhereTheRelayCanServe) {
  cacheMesh(kOtherMesh, kOtherHome);  // a home without relay devices
  cacheMesh("relay/mesh", kHome);     // an id that would add a topic level
  auto disableByConfig = [](bool disable) {
    VanyxSmartSDK::sharedInstance().setValue(disable ? Value(Value{{"disable_qel_net", true}}.dump()) : Value(),
                                             kVanyxDpBuriedConfigKey);
    VanyxSmartDpEventHelper::sharedInstance().restartForTesting();
  };
  struct Case {
    const char* road;
    std::string mesh;
    std::string key;
    bool forced;
    bool disabled;
    bool registered;
  } cases[] = {
      {"no cached mesh", "nomesh", kRelayKey, false, false, false},
      {"no relay device in the mesh's home", kOtherMesh, kRelayKey, false, false, false},
      {"forced by the SDK switch", kOtherMesh, kRelayKey, true, false, true},
      {"switched off by the DP event configuration", kMesh, kRelayKey, false, true, false},
      {"a key shorter than 16 bytes", kMesh, "0123456789abcde", false, false, false},
      {"an id that is no safe topic level", "relay/mesh", kRelayKey, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    VanyxSDKConfig::sharedInstance().setEnableQelNetMqtt(c.forced);
    disableByConfig(c.disabled);
    registerRelay(c.mesh, c.key);
    EXPECT_EQ(relay().enabled(), c.registered);
    relay().unRegisterQelNetService();
    VanyxSDKConfig::sharedInstance().setEnableQelNetMqtt(false);
    disableByConfig(false);
  }

  // A home with a relay device: registered, announced to all with a response requested.
  registerRelay(kMesh);
  EXPECT_TRUE(relay().enabled());
  auto announcement = phone->waitForType("clear_and_add");
  ASSERT_TRUE(announcement);
  EXPECT_EQ((*announcement)["protocol"], 1000);
  EXPECT_EQ((*announcement)["from"], kMe);
  EXPECT_EQ((*announcement)["target"], "all");
  EXPECT_EQ((*announcement)["ext"]["need_rsp"], true);
  EXPECT_EQ((*announcement)["data"], Json::array());  // nothing reached directly yet

  // A re-sync request is answered with a response echoing its sender and number; its entries count.
  auto request = phone->send({{"protocol", 1101},
                              {"type", "re_sync"},
                              {"target", kMe},
                              {"data", Json::array({Phone::deviceEntry(kFarLamp, {{"1", true}}, true)})}});
  auto responses = responsesTo(*phone, request.seq(), 1);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["protocol"], 1100);
  EXPECT_EQ(responses[0]["target"], phone->clientId());
  EXPECT_EQ(responses[0]["ext"]["from"], phone->clientId());
  EXPECT_EQ(responses[0]["ext"]["result"], 0);
  EXPECT_GT(responses[0]["seq"].get<int64_t>(), (*announcement)["seq"].get<int64_t>());  // a number of its own
  testbed::drainMainQueue();
  EXPECT_TRUE(model(kFarLamp)->isQelOnline());
}

TEST_F(RelayRoadTest, AnotherPhonesEntriesMergeTheirDpsAsObjectOrTextThroughTheSchema) {
  registerAndAwaitAnnouncement(*phone);
  struct Case {
    bool asText;
    Json announced;
    Json stored;
  } cases[] = {
      {false, {{"1", true}, {"9", 3}}, {{"1", true}, {"2", 10}}},
      {true, {{"2", 33}, {"dpsTime", "1767225600"}}, {{"1", true}, {"2", 33}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced.dump());
    phone->announce("add", Json::array({Phone::deviceEntry(kFarLamp, c.announced, true, c.asText)}), false);
    settle(*phone);
    EXPECT_EQ(model(kFarLamp)->dps(), c.stored);
    EXPECT_TRUE(model(kFarLamp)->isQelOnline());
  }
  // An offline entry drops the route and merges nothing.
  phone->announce("add", Json::array({Phone::deviceEntry(kFarLamp, Json::object(), false)}), false);
  settle(*phone);
  EXPECT_FALSE(model(kFarLamp)->isQelOnline());
  EXPECT_EQ(model(kFarLamp)->dps(), (Json{{"1", true}, {"2", 33}}));
}

TEST_F(RelayRoadTest, ABleLinkIsAnnouncedWithItsDpsAndHeartbeatsRunWhileItLasts) {
  registerAndAwaitAnnouncement(*phone);
  setBleLink(kBleLamp, true);
  auto online = phone->waitForType("add");
  ASSERT_TRUE(online);
  // The DPs go as a JSON object.
  EXPECT_EQ((*online)["data"], Json::array({Phone::deviceEntry(kBleLamp, {{"1", false}, {"2", 10}}, true)}));
  EXPECT_EQ((*online)["ext"]["need_rsp"], false);
  ASSERT_TRUE(phone->waitForType("heartbeat", 1));  // at once, then every 30 s
  advanceSeconds(30);
  ASSERT_TRUE(phone->waitForType("heartbeat", 2));
  EXPECT_EQ(relay().directList(), std::set<std::string>{kBleLamp});

  setBleLink(kBleLamp, false);
  auto offline = phone->waitForType("add", 2);
  ASSERT_TRUE(offline);
  EXPECT_EQ((*offline)["data"], Json::array({Phone::deviceEntry(kBleLamp, Json::object(), false)}));
  advanceSeconds(65);
  settle(*phone);
  EXPECT_EQ(phone->received("heartbeat").size(), 2u);
  EXPECT_EQ(phone->received("add").size(), 2u);  // one offline announcement
  EXPECT_TRUE(relay().directList().empty());
}

TEST_F(RelayRoadTest, DpUpdatesOfAReachedDeviceGoOutAsReportsButRelayedOnesDoNot) {
  auto sim = simulatedDevice(kMqLamp);
  reachWithoutBleRecord(kMqLamp);
  registerAndAwaitAnnouncement(*phone);
  sim->reportDps(Value{{"1", true}});
  auto report = phone->waitForType("report_dps");
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["protocol"], 1001);
  EXPECT_EQ((*report)["target"], "all");
  EXPECT_EQ((*report)["data"], Json::array({Phone::dpItem(kMqLamp, {{"1", true}})}));  // the DPs as text

  // Another phone's report is stored, but never relayed again.
  phone->report(kMqLamp, {{"2", 55}});
  settle(*phone);
  EXPECT_EQ(model(kMqLamp)->dps()["2"], 55);
  sim->reportDps(Value{{"2", 60}});
  auto next = phone->waitForType("report_dps", 2);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["data"], Json::array({Phone::dpItem(kMqLamp, {{"2", 60}})}));
}

TEST_F(RelayRoadTest, RelayedReportsReachTheDeviceFilteredWithTheirTimesInMilliseconds) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(kFarLamp);
  ASSERT_TRUE(device);
  auto listener = std::make_shared<RelayRoadDeviceDelegate>();
  device->setDelegate(listener);
  registerAndAwaitAnnouncement(*phone);
  struct Case {
    Json reported;
    Json delivered;
    int64_t time;
  } cases[] = {
      // A DP outside the schema and the time entry are not stored; 10 digits are seconds.
      {{{"1", true}, {"2", 40}, {"9", 1}, {"dpsTime", "1767225600"}}, {{"1", true}, {"2", 40}}, 1767225600000},
      {{{"2", 41}, {"dpsTime", "1767225601234"}}, {{"2", 41}}, 1767225601234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported.dump());
    phone->report(kFarLamp, c.reported);
    settle(*phone);
    auto updates = listener->updates();
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back(), c.delivered);
    EXPECT_EQ(model(kFarLamp)->dpsTime()["2"], c.time);
    EXPECT_FALSE(model(kFarLamp)->dps().contains("9"));
  }
  EXPECT_TRUE(model(kFarLamp)->isQelOnline());  // the reporting phone reaches it

  // Reports about devices this home does not relay change nothing.
  const size_t before = listener->updates().size();
  phone->report("ghostLamp", {{"1", true}});
  phone->report(kPlainLamp, {{"1", true}});
  settle(*phone);
  EXPECT_EQ(listener->updates().size(), before);
  EXPECT_EQ(model(kPlainLamp)->dps()["1"], false);
  EXPECT_FALSE(model(kPlainLamp)->isQelOnline());
}

TEST_F(RelayRoadTest, ARelayedCommandReachesTheDeviceOnceAndEveryCopyIsAnswered) {
  auto sim = simulatedDevice(kMqLamp);
  reachWithoutBleRecord(kMqLamp);
  registerAndAwaitAnnouncement(*phone);
  auto command = phone->command(kMe, kMqLamp, {{"1", true}});
  ASSERT_TRUE(sim->waitForCommands(1));
  EXPECT_EQ(sim->commands()[0].protocol, 5);
  EXPECT_EQ(sim->commands()[0].data["dps"], (Value{{"1", true}}));
  phone->replay(command.frame);  // a replay, or a resend after a lost response
  auto answers = responsesTo(*phone, command.seq(), 2);
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer["ext"]["result"], 0);
    EXPECT_EQ(answer["ext"]["from"], phone->clientId());
  }
  EXPECT_NE(answers[0]["seq"], answers[1]["seq"]);

  // Devices this phone does not reach are refused, so that the sender fails instead of succeeding.
  for (const char* devId : {kFarLamp, kPlainLamp, "ghostLamp"}) {
    SCOPED_TRACE(devId);
    auto refused = phone->command(kMe, devId, {{"1", true}});
    auto answer = responsesTo(*phone, refused.seq(), 1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["ext"]["result"], 1);
  }
  settle(*phone);
  EXPECT_EQ(sim->commands().size(), 1u);
}

}  // namespace
}  // namespace vanyx
