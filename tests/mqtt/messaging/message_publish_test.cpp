// Publishing and subscriptions of the device message service, the network flag and the topic helpers,
// against a channel stand-in that records what the service hands it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/crypto/hash.h"
#include "sdk/user_notifications.h"
#include "foundation/json.h"
#include "mqtt/codec/error_vanyx_mqtt.h"
#include "mqtt/codec/publish_message_model.h"
#include "messaging_test_support.h"

namespace vanyx::msgtest {
namespace {

// The installed lambdas keep a pointer to this object, so it must stay at one address and outlive
// their use. Each vector keeps call order, which the tests rely on when they pick a message by
// position.
struct RecordedChannel {
  std::vector<std::pair<std::string, Value>> subscribed;
  std::vector<std::string> unsubscribed;
  std::vector<std::pair<std::string, VanyxSmartPublishMessageModel>> published;
  std::vector<std::pair<std::string, Bytes>> raw;
  // While set, a model publish is recorded and then answered with this error. Use does not clear
  // it, so it holds until a test replaces it; the raw publish path ignores it.
  std::optional<VanyxError> failWith;

  // Assigns through a reference to the service's shared operations table, so later service calls
  // land in the vectors. Subscribe and unsubscribe never answer their handlers, while both publish
  // operations answer before they return.
  void install() {
    auto& ops = VanyxMessageHandleService::channelOps();
    ops.subscribeToTopic = [this](const std::string& t, const Value& info, VanyxSuccessHandler, VanyxFailureError) {
      subscribed.emplace_back(t, info);
    };
    ops.unsubscribeToTopic = [this](const std::string& t, VanyxSuccessHandler, VanyxFailureError) {
      unsubscribed.push_back(t);
    };
    ops.publishMessageWithMessageModel = [this](const VanyxSmartPublishMessageModel& m, const std::string& t,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
      // Recording comes before the answer, so a failed publish still shows up in the list and its
      // counter can be read afterwards.
      published.emplace_back(t, m);
      if (failWith) failure(*failWith);
      else success();
    };
    ops.publishMessage = [this](const Bytes& data, const std::string& t, VanyxSuccessHandler success,
                                VanyxFailureError) {
      raw.emplace_back(t, data);
      success();
    };
  }
};

class MessagePublishTest : public MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    channel.install();
  }
  // Publishes and answers the error, or none on success.
  std::optional<VanyxError> publish(const std::string& devId, Value body = Value{{"1", true}}, int64_t protocol = 5) {
    // The handlers write to these locals by reference. That works because the recording channel
    // answers inside the call, so both are settled when publishMessage returns.
    std::optional<VanyxError> error;
    bool succeeded = false;
    service().publishMessage(body, devId, protocol, [&] { succeeded = true; },
                             [&](const VanyxError& e) { error = e; });
    // Exactly one handler must have run: success and error together compare true with true, no
    // answer compares false with false, and both pairs fail.
    EXPECT_NE(succeeded, error.has_value());
    return error;
  }
  RecordedChannel channel;
};

TEST_F(MessagePublishTest, SequenceNumberRisesPerMessageFromVersion22Only) {
  ManualClock clock(WallTime(std::chrono::milliseconds(1'767'225'600'750)));  // .75 s past a whole second
  for (double pv : {2.0, 2.1, 2.2, 2.3}) {
    const std::string id = fmt::format("dev{}", static_cast<int>(pv * 10));
    addDevice(DeviceSpec(id).with_pv(pv));
    ASSERT_FALSE(publish(id));
    ASSERT_FALSE(publish(id));
  }
  ASSERT_EQ(channel.published.size(), 8u);
  // Two publishes per device put each pair side by side: positions 0 and 1 belong to 2.0, 4 and 5
  // to 2.2, 6 and 7 to 2.3.
  for (size_t i = 0; i < 8; i += 2) {
    const auto& [topic, first] = channel.published[i];
    const auto& second = channel.published[i + 1].second;
    EXPECT_EQ(topic, "smart/mb/out/" + first.devId());
    EXPECT_EQ(first.protocol(), 5);
    EXPECT_EQ(first.localKey(), "0123456789abcdef");
    EXPECT_EQ(first.time(), 1767225600.0);  // whole seconds, fraction dropped
    EXPECT_EQ(first.publishR(), second.publishR());
    EXPECT_NE(first.publishR(), 0);
    // The 2.2 and 2.3 devices both start at 1, which shows that the count is kept per device and
    // not across the service. Below 2.2 the field stays 0.
    if (first.pv() >= 2.2) {
      EXPECT_EQ(first.publishS(), 1) << first.pv();
      EXPECT_EQ(second.publishS(), 2) << first.pv();
    } else {
      EXPECT_EQ(first.publishS(), 0) << first.pv();
      EXPECT_EQ(second.publishS(), 0) << first.pv();
    }
  }
}

TEST_F(MessagePublishTest, RefusalsCarryTheirCodes) {
  addDevice(DeviceSpec("nokey").with_localKey(""));
  struct Case {
    const char* what;
    std::string devId;
    Value body;
    int64_t code;
    std::optional<int64_t> optCode;
  };
  // The rows also fix the order of the checks. The null body goes to a device without a key and
  // still gives 3006, and a/b is not cached either yet gives 3006, so bad arguments win over a
  // missing device or key.
  const Case cases[] = {
      {"no message", "nokey", Value(), 3006, std::nullopt},
      {"empty devId", "", Value{{"1", true}}, 3006, std::nullopt},
      {"devId that is no topic id", "a/b", Value{{"1", true}}, 3006, std::nullopt},
      {"device not cached", "ghost", Value{{"1", true}}, 3007, 107},
      {"device without local key", "nokey", Value{{"1", true}}, 3007, 107},
  };
  for (const auto& c : cases) {
    auto error = publish(c.devId, c.body);
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->domain, "com.vanyx.smart.devicecorekit") << c.what;
    EXPECT_EQ(error->code, c.code) << c.what;
    const auto& info = error->userInfo;
    if (c.optCode) EXPECT_EQ(info[std::string(VanyxErrorDpEventOptCodeKey)], *c.optCode) << c.what;
    else EXPECT_FALSE(info.contains(std::string(VanyxErrorDpEventOptCodeKey))) << c.what;
  }
  EXPECT_TRUE(channel.published.empty());
}

TEST_F(MessagePublishTest, EncodeFailureAddsOptCode108AndOtherErrorsPassThrough) {
  // Version 2.2 makes the service count messages, which the last check needs: the first failed
  // publish uses 1 and the second goes out with 2.
  addDevice(DeviceSpec("d1").with_pv(2.2));
  channel.failWith = vanyxsdk_MQTTError(6002, kVanyxMQTTPublishFail, kVanyxMQTTEncodeFail);
  auto error = publish("d1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 6002);
  EXPECT_EQ(error->domain, kVanyxMQTTErrorDomain);
  EXPECT_EQ(error->userInfo[std::string(VanyxErrorDpEventOptCodeKey)], 108);

  channel.failWith = vanyxsdk_MQTTError(6000, kVanyxMQTTPublishFail);
  error = publish("d1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 6000);
  EXPECT_FALSE(error->userInfo.contains(std::string(VanyxErrorDpEventOptCodeKey)));
  // The counters advanced by the failed publishes stay advanced.
  EXPECT_EQ(channel.published.back().second.publishS(), 2);
}

TEST_F(MessagePublishTest, LinkMessageIsPlainJsonWithTimeDataAndMsgId) {
  ManualClock clock;
  bool ok = false;
  service().publishVanyxMessage(Value{{"power", true}}, "d1", "zvlink/d1/vanyx/property/set", [&] { ok = true; },
                                nullptr);
  ASSERT_TRUE(ok);
  ASSERT_EQ(channel.raw.size(), 1u);
  EXPECT_EQ(channel.raw[0].first, "zvlink/d1/vanyx/property/set");
  const auto json = vanyxsdk_objectFromJSONString(std::string(channel.raw[0].second.begin(), channel.raw[0].second.end()));
  ASSERT_TRUE(json);
  // Three is the whole envelope: a further field beside those checked below fails here.
  EXPECT_EQ(json->size(), 3u);
  EXPECT_EQ((*json)["time"], 1767225600);
  EXPECT_EQ((*json)["data"], (Value{{"power", true}}));
  EXPECT_EQ((*json)["msgId"].get<std::string>().size(), 32u);

  for (auto [devId, topic, body] : {std::tuple{"", "zvlink/x", Value{{"a", 1}}}, std::tuple{"d1", "", Value{{"a", 1}}},
                                    std::tuple{"d1", "zvlink/x", Value::array()}}) {
    std::optional<VanyxError> error;
    service().publishVanyxMessage(body, devId, topic, nullptr, [&](const VanyxError& e) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 3006);
  }
  // The one entry is from the accepted publish above. The three calls with an empty device id, an
  // empty topic and an array as body added nothing.
  EXPECT_EQ(channel.raw.size(), 1u);
}

TEST_F(MessagePublishTest, TopicAttributeChoosesTheSubscribedTopics) {
  struct Case {
    int64_t attr;
    std::vector<std::string> topics;
  };
  // The attribute works as bit flags: 1 selects the smart topic, 2 the three zvlink topics, and 3
  // gives both with the smart topic first. With 0 nothing is subscribed.
  const Case cases[] = {
      {0, {}},
      {1, {"smart/mb/in/d9"}},
      {2,
       {"zvlink/d9/vanyx/property/report", "zvlink/d9/vanyx/event/trigger", "zvlink/d9/vanyx/action/execute_response"}},
      {3,
       {"smart/mb/in/d9", "zvlink/d9/vanyx/property/report", "zvlink/d9/vanyx/event/trigger",
        "zvlink/d9/vanyx/action/execute_response"}},
  };
  for (const auto& c : cases) {
    channel.subscribed.clear();
    channel.unsubscribed.clear();
    auto model = makeDevice(DeviceSpec("d9").with_pv(2.3).with_topicAttr(c.attr));
    service().subscribeForDeviceModel(model);
    std::vector<std::string> topics;
    for (const auto& [t, info] : channel.subscribed) {
      topics.push_back(t);
      EXPECT_EQ(info, (Value{{"gwId", "d9"}, {"localKey", "0123456789abcdef"}, {"pv", 2.3}}));
    }
    EXPECT_EQ(topics, c.topics) << c.attr;
    service().unsubscribeForDeviceModel(model);
    EXPECT_EQ(channel.unsubscribed, c.topics) << c.attr;
  }
}

TEST_F(MessagePublishTest, NetworkFlagFollowsConnectStatesAndErrors) {
  struct Step {
    const char* what;
    int state;
    std::optional<VanyxError> error;
    bool expected;
  };
  // The steps share one service and must stay in this order: the first and third have the same
  // input and differ by the flag they inherit. The state answers first, where 1, 2 and 5 turn the
  // flag on and 4 keeps it. Then an error may turn it off, and the domain decides which codes do:
  // 60 counts for tcp but not for quic.
  const Step steps[] = {
      {"starts off; closed without error keeps it", 4, std::nullopt, false},
      {"connected", 2, std::nullopt, true},
      {"closed without error keeps it", 4, std::nullopt, true},
      {"closed with a time-out", 4, VanyxError("com.vanyx.mqtt.tcp", 60, "timed out"), false},
      {"connecting", 1, std::nullopt, true},
      {"connected but network down error overrides", 2, VanyxError("com.vanyx.mqtt.tcp", 50, "down"), false},
      {"error with another code leaves step 1's answer", 5, VanyxError("com.vanyx.mqtt.tcp", 57, "x"), true},
      {"quic code 60 is not a network loss", 5, VanyxError("com.vanyx.quic", 60, "x"), true},
      {"quic -998 is", 5, VanyxError("com.vanyx.quic", -998, "x"), false},
  };
  for (const auto& s : steps) {
    service().handleConnectState(s.state, s.error);
    EXPECT_EQ(service().hasNetwork(), s.expected) << s.what;
    const auto posted = NotificationRecorder::named(recorder.take(), kNotificationMQTTNetworkChange);
    // A notice is due for each report even when the flag does not move, as in the first step.
    // Taking them per step keeps one step's notice out of the next count.
    ASSERT_EQ(posted.size(), 1u) << s.what;
    EXPECT_EQ(posted[0].userInfo["hasNetwork"], s.expected) << s.what;
    EXPECT_EQ(posted[0].userInfo["connectState"], s.state) << s.what;
    EXPECT_EQ(posted[0].userInfo.contains("error"), s.error.has_value()) << s.what;
  }
}

// The m/ug family is not a user topic here, while m/m/i and zvlink topics are. The families
// overlap: m/m/i/d1 is a data channel topic as well.
TEST(MessageTopicsTest, TopicFamilies) {
  using S = VanyxMessageHandleService;
  EXPECT_FALSE(S::isUserTopic("m/dg/123"));
  EXPECT_FALSE(S::isUserTopic("smart/mb/in/d1"));
  EXPECT_FALSE(S::isUserTopic("smart/mb/out/d1"));
  EXPECT_FALSE(S::isUserTopic("m/ug/77"));
  EXPECT_TRUE(S::isUserTopic("m/m/i/d1"));
  EXPECT_TRUE(S::isUserTopic("zvlink/d1/vanyx/property/report"));
  EXPECT_TRUE(S::isDataChannelTopic("m/m/i/d1"));
  EXPECT_TRUE(S::isVanyxLinkTopic("zvlink/d1/vanyx/event/trigger"));
  EXPECT_EQ(S::standardMacString2MacString("aa:bb:0c:dd:ee:f1"), "AABB0CDDEEF1");
}

}  // namespace
}  // namespace vanyx::msgtest

namespace vanyx::msgtest {
namespace {

TEST_F(MessagingTest, SignOutClosesTheLoginAndForgetsHeldSubDeviceDps) {
  VanyxMessageHandleService::load();
  std::atomic<int> closes{0};
  VanyxMessageHandleService::channelOps().closeForLogout = [&closes] { closes++; };
  // Gives the sign-out something to forget, held under the node key gw-n1.
  service().updateDpsWithNode("gw-n1", VanyxSmartDPTimeModel{Value{{"1", true}}, Value::object()});
  service().handleConnectState(2, std::nullopt);
  NotificationCenter::defaultCenter().post(std::string(kNotificationLogout));
  // Work that the notice put on the main queue has to finish before the results are read.
  testbed::drainMainQueue();
  EXPECT_EQ(closes.load(), 1);
  EXPECT_FALSE(service().dpsModelWithNode("gw-n1"));
  EXPECT_TRUE(service().hasNetwork());  // kept until the next connect-state report
}

}  // namespace
}  // namespace vanyx::msgtest
