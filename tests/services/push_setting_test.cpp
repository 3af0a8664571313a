// Push and device-alarm settings: what every operation sends and how the answers reach the app.
#include <functional>

#include "services/messages/message_push_setting.h"
#include "services/services_test_support.h"

namespace vanyx::servicestest {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

// Runs the push and alarm settings against canned answers: a test registers a result with
// answer(), makes the call, waits on the probe and reads the converted value or record. One test
// looks at the outgoing requests, one at the static builder of the rule update, and one at the
// conversion of replies. The channel number in a request matters throughout, since it selects the
// server type that is sent and, for the package query, even the operation that is called.
class PushSettingTest : public ServicesTest {
 protected:
  // Registers for version "1.0", the version of each operation in this test's table. The result is
  // captured by copy, because the handler runs after this method has returned. A later call for
  // the same operation sets the answer for the next round, which the loops below rely on.
  void answer(const std::string& api, Value result) {
    cloud().on(api, "1.0", [result](const CloudCall&) { return CloudReply::ok(result); });
  }
  VanyxSmartMessagePushSetting setting;
};

// Builds a rule with the three fields that an update sends and two that it must not send. The name
// "not sent" and the selected flag are there so that a leak of either would show in the request
// comparison.
std::shared_ptr<VanyxSmartDeviceAlarmServiceInfoEntity> rule(const std::string& id, const std::string& templateId,
                                                             uint64_t bizType) {
  auto r = std::make_shared<VanyxSmartDeviceAlarmServiceInfoEntity>();
  r->setConfigId(id);
  r->setTemplateId(templateId);
  r->setBizType(bizType);
  r->setConfigName("not sent");
  r->setSelected(true);
  return r;
}

TEST_F(PushSettingTest, EveryOperationSendsItsApiVersionAndPostData) {
  // The second rule has an empty template and a zero type, to show that such fields are still sent
  // rather than left out. The list holding "c1" has no counterpart in the expected request.
  VanyxSmartDeviceAlarmServiceUpdateRequestModel update{"dev1", 123, 9, {"c1"}, {rule("r1", "t1", 2), rule("r2", "", 0)}};
  // The switch is sent inverted: on goes out as close false, off as close true. Channel 9 maps to
  // phone_notify_serve and channel 10 to sms_notification, and the home id 123 travels as the text
  // "123". The package query for channel 10 asks the subscription operation, while channel 9 uses
  // the voice count without post data.
  const std::vector<RequestRow<VanyxSmartMessagePushSetting>> rows = {
      {{"push switch read", "vanyx.m.msg.notice.switch.status", "1.0", {{"type", 5}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.getMessagePushSwitchStatusWithType(5, p, p); }},
      {{"push switch on", "vanyx.m.msg.notice.switch.setting", "1.0", {{"type", 5}, {"close", false}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.setMessagePushSwitchStatusWithRequestModel({true, 5}, p, p); }},
      {{"push switch off", "vanyx.m.msg.notice.switch.setting", "1.0", {{"type", 5}, {"close", true}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.setMessagePushSwitchStatusWithRequestModel({false, 5}, p, p); }},
      {{"alarm switch read", "vanyx.m.msg.notice.switch.status", "1.0", {{"type", 9}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.getDeviceAlarmSwitchStatusWithPushChannel(9, p, p); }},
      {{"alarm switch off", "vanyx.m.msg.notice.switch.setting", "1.0", {{"type", 10}, {"close", true}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.setDeviceAlarmSwitchStatusWithRequestModel({false, 10}, p, p); }},
      {{"repeat suppression read", "vanyx.m.device.alarm.no.repeat.remind.duration.list", "1.0", {{"type", 10}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.getDeviceAlarmThrottleTimeWithPushChannel(10, p, p); }},
      {{"repeat suppression write", "vanyx.m.device.alarm.no.repeat.remind.duration.setting", "1.0",
        {{"type", 9}, {"noRepeatRemindDuration", 30}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.setDeviceAlarmThrottleTimeWithRequestModel({30, 9}, p, p); }},
      {{"alarm rules read", "m.scene.user.warn.device.info", "1.0",
        {{"serverType", "phone_notify_serve"}, {"deviceId", "dev1"}, {"gid", "123"}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.getDeviceAlarmServiceInfoWithRequestModel({"dev1", 123, 9}, p, p); }},
      {{"alarm rules write", "m.scene.user.warn.device.info.update", "1.0",
        {{"warnNoticeExpr",
          {{"gid", "123"},
           {"serverType", "phone_notify_serve"},
           {"deviceId", "dev1"},
           {"noticeRuleList", Value::array({Value{{"ruleId", "r1"}, {"templateId", "t1"}, {"bizType", 2}},
                                            Value{{"ruleId", "r2"}, {"templateId", ""}, {"bizType", 0}}})}}}}},
       [update](VanyxSmartMessagePushSetting& s, Probe p) { s.setDeviceAlarmServiceInfoWithRequestModel(update, p, p); }},
      {{"package of text messages", "vanyx.m.notification.subscribe.info", "1.0", {{"notificationType", "sms_notification"}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.getDeviceAlarmPurchaseInfoWithPushChannel(10, p, p); }},
      {{"package of calls", "vanyx.m.mobile.voice.times.count", "1.0", nullptr},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.getDeviceAlarmPurchaseInfoWithPushChannel(9, p, p); }},
      {{"device list", "m.scene.user.warn.device.list", "1.0",
        {{"serverType", "sms_notification"}, {"pageNo", 2}, {"pageSize", 20}, {"gid", "123"}}},
       [](VanyxSmartMessagePushSetting& s, Probe p) { s.getDeviceAlarmListWithRequestModel({2, 20, 123, 10}, p, p); }},
  };
  // The value true is merely a filler answer, since the rows are about requests. The handlers must
  // be registered before the calls start.
  for (const auto& row : rows) answer(row.expected.apiName, true);
  expectRequests(setting, rows);
}

// Covers input that the table does not: a channel other than 9 and 10 yields an empty server type,
// and an empty device id is sent as it is.
TEST_F(PushSettingTest, AlarmRuleUpdateOfAnotherChannelAndNoRules) {
  const Value expression =
      VanyxSmartMessagePushSetting::alarmRuleUpdateExpression({"", 7, 3, {}, {rule("r1", "", 4)}});
  // Both sides are dumped to text, so a difference in a value's type shows too, such as the home
  // id 7 being sent as a number instead of "7".
  EXPECT_EQ(expression.dump(), (Value{{"gid", "7"},
                                      {"serverType", ""},
                                      {"deviceId", ""},
                                      {"noticeRuleList", Value::array({Value{{"ruleId", "r1"}, {"templateId", ""}, {"bizType", 4}}})}})
                                   .dump());
  // Without rules the key is still present and holds an empty array, not null.
  EXPECT_EQ(VanyxSmartMessagePushSetting::alarmRuleUpdateExpression({"dev1", 7, 10, {}, {}})["noticeRuleList"],
            Value::array());
}

TEST_F(PushSettingTest, AnswersReachTheAppAsRecordsAndValues) {
  // Switch reads: the truth of the result, no result being false.
  struct TruthCase {
    Value result;
    bool expected;
  };
  // Covers a boolean, non-zero and zero numbers, and null, which stands for an answer without a
  // result and reads as off.
  for (const auto& c : {TruthCase{true, true}, TruthCase{1, true}, TruthCase{0, false}, TruthCase{nullptr, false}}) {
    SCOPED_TRACE(c.result.dump());
    // The answer is replaced in each round, before the call that is to receive it.
    answer("vanyx.m.msg.notice.switch.status", c.result);
    // Received and Probe are created anew in each round, so a value or a finished wait from the
    // round before cannot satisfy the checks.
    Received<bool> on;
    Probe probe;
    setting.getDeviceAlarmSwitchStatusWithPushChannel(9, on.into(probe), probe);
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(*on, c.expected);
  }

  // Repeat suppression: 0 when the answer has none.
  for (const auto& [result, minutes] : std::vector<std::pair<Value, int32_t>>{{Value{{"noRepeatRemindDuration", 15}}, 15},
                                                                               {Value::object(), 0},
                                                                               {Value(), 0}}) {
    SCOPED_TRACE(result.dump());
    // 15 is passed through as it is, while an object without the field and a null result both give
    // 0 and still count as a success.
    answer("vanyx.m.device.alarm.no.repeat.remind.duration.list", result);
    Received<int32_t> got;
    Probe probe;
    setting.getDeviceAlarmThrottleTimeWithPushChannel(10, got.into(probe), probe);
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(*got, minutes);
  }

  // The reply's names differ from the record's: ruleId becomes configId, name becomes configName
  // and isSelected becomes selected.
  answer("m.scene.user.warn.device.info",
         Value::parse(R"([{"ruleId": "r1", "templateId": "t1", "productId": "p1", "name": "Smoke", "isSelected": true, "bizType": 2}])"));
  Received<std::vector<VanyxSmartDeviceAlarmServiceInfoEntityPtr>> rules;
  Probe rulesProbe;
  setting.getDeviceAlarmServiceInfoWithRequestModel({"dev1", 1, 9}, rules.into(rulesProbe), rulesProbe);
  ASSERT_TRUE(rulesProbe.wait());
  // Fatal, because the checks that follow index the first rule.
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0]->configId(), "r1");
  EXPECT_EQ((*rules)[0]->configName(), "Smoke");
  EXPECT_TRUE((*rules)[0]->selected());
  EXPECT_EQ((*rules)[0]->bizType(), 2u);

  answer("vanyx.m.notification.subscribe.info",
         Value{{"expireDate", 1735689600}, {"packageStatus", 1}, {"remainingTimes", 12}, {"packageDesc", "basic"}});
  Received<std::shared_ptr<VanyxSmartDeviceAlarmPurchaseEntity>> package;
  Probe packageProbe;
  // Channel 10 is used because its package query calls the operation answered just above; channel
  // 9 would call another one.
  setting.getDeviceAlarmPurchaseInfoWithPushChannel(10, package.into(packageProbe), packageProbe);
  ASSERT_TRUE(packageProbe.wait());
  // The answer arrives as a shared pointer, which has to be non-null before it is dereferenced
  // below.
  ASSERT_TRUE(*package);
  EXPECT_EQ((*package)->remainingTimes(), 12);
  EXPECT_EQ((*package)->packageDesc(), "basic");

  // Here too the names change: noticeSelect becomes the device list, noticeNum the number selected
  // and allNoticeNum the total, so 2 of 5 rules are selected for dev1.
  answer("m.scene.user.warn.device.list",
         Value::parse(R"({"hasMore": true, "noticeSelect": [{"deviceId": "dev1", "name": "Lamp", "iconUrl": "i", "noticeNum": 2, "allNoticeNum": 5}]})"));
  Received<std::shared_ptr<VanyxSmartDeviceAlarmListEntity>> page;
  Probe pageProbe;
  // The fields are page number, page size, home id and channel, in that order, so the two values
  // of 1 are the first page and the home.
  setting.getDeviceAlarmListWithRequestModel({1, 20, 1, 9}, page.into(pageProbe), pageProbe);
  ASSERT_TRUE(pageProbe.wait());
  ASSERT_TRUE(*page);
  EXPECT_TRUE((*page)->hasMore());
  // hasMore belongs to the page and the counts to a device. The size is checked fatally before the
  // first device is read.
  ASSERT_EQ((*page)->devices().size(), 1u);
  EXPECT_EQ((*page)->devices()[0]->selectedNum(), 2);
  EXPECT_EQ((*page)->devices()[0]->totalNum(), 5);
}

}  // namespace
}  // namespace vanyx::servicestest
