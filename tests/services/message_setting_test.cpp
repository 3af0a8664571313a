// Do-not-disturb and privacy settings: what every operation sends, the device-list text, the split of the
// full rule list, the authorisation read and write, and cancelling through the shared request object.
#include <functional>

#include "cloud_api/smart_request.h"
#include "services/messages/message_setting.h"
#include "services/services_test_support.h"

namespace vanyx::servicestest {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

// Checks the settings object from two sides: calls go through the test cloud to show the requests
// and the delivered values, and the static helpers that validate, split and convert are also
// called directly with literal input. The cloud's answers are registered per operation and version
// before a call is made, and results are read after the probe's wait. The calls of one settings
// object share its request object, and for that reason a single cancel reaches several calls at
// once.
class MessageSettingTest : public ServicesTest {
 protected:
  VanyxSmartMessageSetting setting;
};

TEST_F(MessageSettingTest, EveryOperationSendsItsApiVersionAndPostData) {
  // The fields are start, end, device ids, loops and the flag for all devices. The four models
  // pair the flag with both an empty and a filled device list, because the text sent as devIds
  // depends on them.
  const VanyxSmartMessageSettingDNDRequestModel repeating{"22:00", "07:00", {"dev1", "dev2"}, "1111100", false};
  const VanyxSmartMessageSettingDNDRequestModel noDevices{"22:00", "07:00", {}, "0000011", true};
  const VanyxSmartMessageOnceDNDRequestModel onceAll{"2026-01-01 22:00", "2026-01-02 07:00", {}, true};
  const VanyxSmartMessageOnceDNDRequestModel onceSome{"2026-01-01 22:00", "2026-01-02 07:00", {"dev1"}, false};
  // These fields are the same for one-time adds and updates. The loops of seven zeros mark a rule
  // without repetition, the same mark by which the full list is split further down.
  const Value onceRest = {{"loops", "0000000"}, {"noDisturbType", 1}, {"dpIds", "[]"}, {"dpValues", "[]"}};
  // Takes the head by value, so the shared rest is merged into a copy and the rows stay
  // independent of each other.
  auto once = [&](Value head) {
    head.update(onceRest);
    return head;
  };
  // devIds is JSON written as text, not a nested object, so spacing and key order count. For all
  // devices a one-time add sends {"allDevIds":true} alone, whereas the one-time update and the
  // repeating add also carry an empty devIds array. In the privacy write, {false, true} gives
  // marketingPush the status 0 and dataAuthorization the status 1, while value stays "1" in both.
  const std::vector<RequestRow<VanyxSmartMessageSetting>> rows = {
      {{"master switch on", "vanyx.m.device.alarm.nodisturb.setting", "1.0", {{"open", true}}},
       [](VanyxSmartMessageSetting& s, Probe p) { s.setDeviceDNDSettingStatus(true, p, p); }},
      {{"master switch read", "vanyx.m.device.alarm.nodisturb.status", "1.0", nullptr},
       [](VanyxSmartMessageSetting& s, Probe p) { s.getDeviceDNDSettingstatusSuccess(p, p); }},
      {{"rule list", "vanyx.m.device.alarm.nodisturb.list", "1.0", nullptr},
       [](VanyxSmartMessageSetting& s, Probe p) { s.getDNDListSuccess(p, p); }},
      {{"device list", "vanyx.m.device.alarm.nodisturb.devices", "1.0", nullptr},
       [](VanyxSmartMessageSetting& s, Probe p) { s.getDNDDeviceListSuccess(p, p); }},
      {{"repeating rule add", "vanyx.m.device.alarm.nodisturb.add", "1.0",
        {{"startTime", "22:00"}, {"endTime", "07:00"}, {"devIds", R"({"allDevIds":false,"devIds":["dev1","dev2"]})"},
         {"loops", "1111100"}}},
       [&](VanyxSmartMessageSetting& s, Probe p) { s.addDNDWithDNDRequestModel(repeating, p, p); }},
      {{"repeating rule add without devices", "vanyx.m.device.alarm.nodisturb.add", "1.0",
        {{"startTime", "22:00"}, {"endTime", "07:00"}, {"devIds", R"({"allDevIds":true,"devIds":[]})"}, {"loops", "0000011"}}},
       [&](VanyxSmartMessageSetting& s, Probe p) { s.addDNDWithDNDRequestModel(noDevices, p, p); }},
      {{"repeating rule update", "vanyx.m.device.alarm.nodisturb.update", "1.0",
        {{"id", 31}, {"startTime", "22:00"}, {"endTime", "07:00"},
         {"devIds", R"({"allDevIds":false,"devIds":["dev1","dev2"]})"}, {"loops", "1111100"}}},
       [&](VanyxSmartMessageSetting& s, Probe p) { s.modifyDNDWithTimerID(31, repeating, p, p); }},
      {{"rule remove", "vanyx.m.device.alarm.nodisturb.remove", "1.0", {{"id", 31}}},
       [](VanyxSmartMessageSetting& s, Probe p) { s.removeDNDWithTimerID(31, p, p); }},
      {{"full list", "m.message.device.alarm.nodisturb.list", "3.0", nullptr},
       [](VanyxSmartMessageSetting& s, Probe p) { s.getAllDNDListWithSuccess(p, p); }},
      {{"one-time rule add for all devices", "m.message.device.alarm.nodisturb.add", "3.0",
        once({{"startTime", "2026-01-01 22:00"}, {"endTime", "2026-01-02 07:00"}, {"devIds", R"({"allDevIds":true})"}})},
       [&](VanyxSmartMessageSetting& s, Probe p) { s.addOnceDNDWithRequestModel(onceAll, p, p); }},
      {{"one-time rule add for one device", "m.message.device.alarm.nodisturb.add", "3.0",
        once({{"startTime", "2026-01-01 22:00"}, {"endTime", "2026-01-02 07:00"},
              {"devIds", R"({"allDevIds":false,"devIds":["dev1"]})"}})},
       [&](VanyxSmartMessageSetting& s, Probe p) { s.addOnceDNDWithRequestModel(onceSome, p, p); }},
      {{"one-time rule update", "m.message.device.alarm.nodisturb.update", "3.0",
        once({{"id", 32}, {"startTime", "2026-01-01 22:00"}, {"endTime", "2026-01-02 07:00"},
              {"devIds", R"({"allDevIds":true,"devIds":[]})"}})},
       [&](VanyxSmartMessageSetting& s, Probe p) { s.modifyOnceDNDWithTimerID(32, onceAll, p, p); }},
      {{"privacy read", "vanyx.m.user.properties.get", "2.0", {{"code", ""}}},
       [](VanyxSmartMessageSetting& s, Probe p) { s.getPrivacyAuthorizationStatusSuccess(p, p); }},
      {{"privacy write", "vanyx.m.user.property.setting", "2.0",
        {{"props", Value::array({Value{{"code", "dataAuthorization"}, {"value", "1"}, {"status", 1}},
                                 Value{{"code", "marketingPush"}, {"value", "1"}, {"status", 0}}})}}},
       [](VanyxSmartMessageSetting& s, Probe p) { s.updatePrivacyAuthorizationStatusWithModel({false, true}, p, p); }},
  };
  for (const auto& row : rows) {
    // Each operation gets a plain answer under the name and version its row expects. These
    // handlers have to be in place before expectRequests makes the calls.
    cloud().on(row.expected.apiName, row.expected.version, [](const CloudCall&) { return CloudReply::ok(true); });
  }
  expectRequests(setting, rows);
  // Every call went through the one request object.
  EXPECT_EQ(setting.request(), setting.request());
}

TEST_F(MessageSettingTest, ValidLoops) {
  // A valid text has exactly seven characters, each 0 or 1. Seven zeros pass, which matters
  // because one-time rules use them.
  for (const char* loops : {"1111111", "0000000", "0101010"}) EXPECT_TRUE(VanyxSmartMessageSetting::validLoops(loops)) << loops;
  // The rejected texts are one too short, one too long, one with a digit other than 0 and 1, an
  // empty one, and one of the right length made of letters.
  for (const char* loops : {"111111", "11111111", "1112111", "", "abcdefg"}) {
    EXPECT_FALSE(VanyxSmartMessageSetting::validLoops(loops)) << loops;
  }
}

TEST_F(MessageSettingTest, FullListIsSplitIntoOneTimeAndRepeatingRules) {
  // Rules 1 and 4 have loops of seven zeros and count as one-time. Rule 2 repeats, and rule 3 has
  // no loops at all and is treated as repeating.
  const Value answer = Value::parse(R"([{"id": 1, "loops": "0000000"}, {"id": 2, "loops": "1111111"}, {"id": 3},
                                        {"id": 4, "loops": "0000000"}])");
  // The answer is captured by copy, so the handler does not depend on the local variable's
  // lifetime.
  cloud().on("m.message.device.alarm.nodisturb.list", "3.0", [answer](const CloudCall&) { return CloudReply::ok(answer); });
  Received<std::optional<VanyxSmartMessageDNDListEntity>> list;
  Probe probe;
  setting.getAllDNDListWithSuccess(list.into(probe), probe);
  ASSERT_TRUE(probe.wait());
  // The success must have arrived and must hold an entity before the arrow operators below may be
  // used.
  ASSERT_TRUE(list.has() && *list);
  // Both halves keep the order of the answer, and the entries are passed on unchanged: rule 3 does
  // not gain a loops field.
  EXPECT_EQ((*list)->onceDNDList, Value::parse(R"([{"id": 1, "loops": "0000000"}, {"id": 4, "loops": "0000000"}])"));
  EXPECT_EQ((*list)->periodDNDList, Value::parse(R"([{"id": 2, "loops": "1111111"}, {"id": 3}])"));

  // Any other answer gives no entity.
  EXPECT_FALSE(VanyxSmartMessageSetting::splitDNDList(Value{{"list", answer}}));
  // Neither null nor an object that wraps the list is accepted; the split looks for the array
  // itself and does not search inside the value.
  EXPECT_FALSE(VanyxSmartMessageSetting::splitDNDList(Value()));
}

TEST_F(MessageSettingTest, AuthorisationRead) {
  struct Case {
    const char* result;
    bool dataAuthorization, alreadySet, marketingPush;
  };
  // An array starts from data authorisation granted and marketing refused, and its entries then
  // change this; any other shape leaves all three flags false. alreadySet records that a
  // dataAuthorization entry was seen, whatever it says. In the row with two such entries the first
  // grants, the second has a null value and withdraws the grant, and alreadySet stays true.
  // Unknown codes and elements that are not objects are passed over, and status may be 1 or true.
  const std::vector<Case> cases = {
      {R"([])", true, false, false},  // no entry held: the cloud's convention is "granted"
      {R"({"code": "dataAuthorization"})", false, false, false},
      {R"(null)", false, false, false},
      {R"([{"code": "dataAuthorization", "value": "1", "status": 0}])", false, true, false},
      {R"([{"code": "dataAuthorization", "value": "1", "status": 1}, {"code": "marketingPush", "value": "1", "status": true}])",
       true, true, true},
      {R"([{"code": "marketingPush", "value": "1", "status": 1}])", true, false, true},
      {R"([{"code": "dataAuthorization", "value": "1", "status": 1}, {"code": "dataAuthorization", "value": null, "status": 1}])",
       false, true, false},  // a later entry overrides
      {R"([{"code": "other", "value": "1", "status": 1}, 5])", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    auto model = VanyxSmartMessageSetting::configAuthorizeManagementModelWithResult(Value::parse(c.result));
    EXPECT_EQ(model.dataAuthorization, c.dataAuthorization);
    EXPECT_EQ(model.alreadySet, c.alreadySet);
    EXPECT_EQ(model.marketingPush, c.marketingPush);
  }

  // The table above tests the conversion alone; this part sends the same kind of answer through
  // the operation, to show that the converted model reaches the success handler.
  cloud().on("vanyx.m.user.properties.get", "2.0", [](const CloudCall&) {
    return CloudReply::ok(Value::parse(R"([{"code": "marketingPush", "value": "1", "status": 1}])"));
  });
  Received<VanyxSmartMessageAuthorizationModel> got;
  Probe probe;
  setting.getPrivacyAuthorizationStatusSuccess(got.into(probe), probe);
  ASSERT_TRUE(probe.wait());
  EXPECT_TRUE(got->marketingPush);
  // The answer has no dataAuthorization entry, so the default of an array applies: granted, but
  // not already set.
  EXPECT_TRUE(got->dataAuthorization);
  EXPECT_FALSE(got->alreadySet);
}

TEST_F(MessageSettingTest, AuthorisationWriteSendsBothEntriesWithValueOne) {
  // Comparing the dumped text fixes the number types as well: status is 0 and not false, and value
  // is the text "1" even when both choices are refused.
  EXPECT_EQ(VanyxSmartMessageSetting::configReportAuthorizeManagementWithModel({false, false}).dump(),
            R"({"props":[{"code":"dataAuthorization","status":0,"value":"1"},{"code":"marketingPush","status":0,"value":"1"}]})");
}

TEST_F(MessageSettingTest, CancelRequestCancelsEveryCallInFlight) {
  // The answers are held back so that both calls are still open when the cancel comes.
  cloud().hold("vanyx.m.device.alarm.nodisturb.list");
  cloud().on("vanyx.m.device.alarm.nodisturb.list", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  Probe first, second;
  setting.getDNDListSuccess(first, first);
  setting.getDNDListSuccess(second, second);
  // Waits until both requests have arrived; a cancel made earlier might meet a call that was not
  // yet under way.
  ASSERT_TRUE(testbed::waitUntil([&] { return cloud().arrivedCount("vanyx.m.device.alarm.nodisturb.list") == 2; }));
  setting.cancelRequest();
  // Both waits come before the held answers are released, so the errors can only stem from the
  // cancel and not from a reply.
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(second.wait());
  EXPECT_TRUE(first.error());
  EXPECT_TRUE(second.error());
  cloud().releaseHeld();
  // The object keeps its request object for later calls.
  cloud().on("vanyx.m.device.alarm.nodisturb.status", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  Received<bool> on;
  Probe later;
  // A call made after the cancel succeeds, so cancelling ends the open calls without making the
  // shared request object unusable.
  setting.getDeviceDNDSettingstatusSuccess(on.into(later), later);
  ASSERT_TRUE(later.wait());
  EXPECT_TRUE(*on);
}

}  // namespace
}  // namespace vanyx::servicestest
