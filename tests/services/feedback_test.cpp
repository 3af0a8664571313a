// Feedback: what every operation sends (the dialog time stamp in whole seconds of server time, the contact
// rule, the fixed list limit, the newer add's single key) and the records the answers become.
#include <cmath>
#include <functional>

#include "foundation/clock.h"
#include "foundation/time_util.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "services/feedback/smart_feedback.h"
#include "services/services_test_support.h"

namespace vanyx::servicestest {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

constexpr std::chrono::seconds kCloudAhead{3600};

class FeedbackTest : public ServicesTest {
 protected:
  void SetUp() override {
    // The cloud's clock runs an hour ahead; the SDK learns the offset at start-up.
    fixture.cloud().setClockOffset(kCloudAhead);
    ServicesTest::SetUp();
    ASSERT_TRUE(testbed::waitUntil([] {
      return std::abs(vanyxsdk_toDouble(VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxTimeOffsetKey)) - 3600) < 60;
    }));
    for (const char* api : {"s.m.feedback.dialog.add", "s.m.feedback.dialog.list", "s.m.feedback.typelist",
                            "s.m.feedback.talklist"}) {
      cloud().on(api, api == std::string("s.m.feedback.dialog.add") ? "2.0" : "1.0",
                 [](const CloudCall&) { return CloudReply::ok(true); });
    }
    cloud().on("vanyx.council.feedback.add", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  }
  VanyxSmartFeedback feedback;
};

TEST_F(FeedbackTest, EveryOperationSendsItsApiVersionAndPostData) {
  // Time stands still at a known instant, half a second past a whole second of the machine's clock.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  ManualClock clock(now + std::chrono::milliseconds(500));
  const double offset = vanyxsdk_toDouble(VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxTimeOffsetKey));
  const std::string ctime = std::to_string(std::llround(Clock::wallSecondsSince1970() + offset));
  // Whole seconds of the cloud's time, not of the machine's.
  EXPECT_LT(std::abs(std::stoll(ctime) - (now.time_since_epoch().count() + kCloudAhead.count())), 60);

  struct Row {
    ExpectedCall expected;
    std::function<void(VanyxSmartFeedback&, Probe)> invoke;
  };
  const std::vector<Row> rows = {
      {{"dialog add", "s.m.feedback.dialog.add", "2.0",
        {{"content", "It hums"}, {"hdId", "dev1"}, {"hdType", 2}, {"ctime", ctime}, {"contact", "me@example.com"}}},
       [](VanyxSmartFeedback& f, Probe p) { f.addFeedback("It hums", "dev1", 2, std::string("me@example.com"), p, p); }},
      {{"dialog add without contact", "s.m.feedback.dialog.add", "2.0",
        {{"content", "It hums"}, {"hdId", "dev1"}, {"hdType", 2}, {"ctime", ctime}, {"contact", ""}}},
       [](VanyxSmartFeedback& f, Probe p) { f.addFeedback("It hums", "dev1", 2, std::nullopt, p, p); }},
      {{"dialog add with an empty contact", "s.m.feedback.dialog.add", "2.0",
        {{"content", "It hums"}, {"hdId", "dev1"}, {"hdType", 2}, {"ctime", ctime}, {"contact", ""}}},
       [](VanyxSmartFeedback& f, Probe p) { f.addFeedback("It hums", "dev1", 2, std::string(), p, p); }},
      {{"newer add", "vanyx.council.feedback.add", "1.0",
        {{"jsonInput",
          {{"hdId", "dev1"}, {"hdType", 2}, {"content", "It hums"}, {"contact", "me"}, {"uuid", "u-1"}, {"region", "EU"}}}}},
       [](VanyxSmartFeedback& f, Probe p) { f.addFeedback("It hums", "dev1", 2, "me", "u-1", "EU", p, p); }},
      {{"dialog list", "s.m.feedback.dialog.list", "1.0", {{"limit", "100"}, {"ctime", ""}, {"hdId", "dev1"}, {"hdType", 2}}},
       [](VanyxSmartFeedback& f, Probe p) { f.getFeedbackList("dev1", 2, p, p); }},
      {{"type list", "s.m.feedback.typelist", "1.0", nullptr},
       [](VanyxSmartFeedback& f, Probe p) { f.getFeedbackTypeList(p, p); }},
      {{"talk list", "s.m.feedback.talklist", "1.0", nullptr},
       [](VanyxSmartFeedback& f, Probe p) { f.getFeedbackTalkList(p, p); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected.label);
    cloud().clearCalls();
    Probe probe;
    row.invoke(feedback, probe);
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_FALSE(probe.error());
    auto call = onlyCallTo(row.expected.apiName);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->first, row.expected.version);
    EXPECT_EQ(call->second.dump(), row.expected.postData.dump());
  }
}

TEST_F(FeedbackTest, AnswersBecomeRecords) {
  cloud().on("s.m.feedback.dialog.list", "1.0", [](const CloudCall&) {
    return CloudReply::ok(Value::parse(R"({"list": [{"type": 1, "ctime": 1700000000.5, "id": 11, "content": "hi"},
                                                    {"type": 2, "ctime": 1700000100, "id": 12, "content": "answer"}],
                                           "hasMore": false})"));
  });
  cloud().on("s.m.feedback.typelist", "1.0", [](const CloudCall&) {
    return CloudReply::ok(Value::parse(R"([{"type": "device", "list": [{"hdId": "dev1", "hdType": 2, "title": "Lamp"}]},
                                           {"type": "app", "list": []}])"));
  });
  cloud().on("s.m.feedback.talklist", "1.0", [](const CloudCall&) {
    return CloudReply::ok(Value::parse(
        R"([{"dateTime": "2026-01-01", "hdId": "dev1", "hdType": 2, "title": "Lamp", "content": "It hums"}])"));
  });

  Received<VanyxSmartFeedbackList> dialog;
  Probe dialogProbe;
  feedback.getFeedbackList("dev1", 2, dialog.into(dialogProbe), dialogProbe);
  ASSERT_TRUE(dialogProbe.wait());
  ASSERT_EQ(dialog->size(), 2u);
  EXPECT_EQ((*dialog)[0]->uniqueId(), 11u);
  EXPECT_EQ((*dialog)[0]->type(), 1u);
  EXPECT_DOUBLE_EQ((*dialog)[0]->ctime(), 1700000000.5);
  EXPECT_EQ((*dialog)[1]->content(), "answer");

  Received<VanyxSmartFeedbackTypeList> types;
  Probe typesProbe;
  feedback.getFeedbackTypeList(types.into(typesProbe), typesProbe);
  ASSERT_TRUE(typesProbe.wait());
  ASSERT_EQ(types->size(), 2u);
  EXPECT_EQ((*types)[0]->type(), "device");
  ASSERT_EQ((*types)[0]->list().size(), 1u);
  EXPECT_EQ((*types)[0]->list()[0]->hdId(), "dev1");
  EXPECT_EQ((*types)[0]->list()[0]->hdType(), 2u);
  EXPECT_EQ((*types)[0]->list()[0]->title(), "Lamp");

  Received<VanyxSmartFeedbackTalkList> talks;
  Probe talksProbe;
  feedback.getFeedbackTalkList(talks.into(talksProbe), talksProbe);
  ASSERT_TRUE(talksProbe.wait());
  ASSERT_EQ(talks->size(), 1u);
  EXPECT_EQ((*talks)[0]->hdType(), 2u);
  EXPECT_EQ((*talks)[0]->content(), "It hums");

  // After cancelRequest the next call works on a new service object.
  auto first = feedback.feedbackService();
  feedback.cancelRequest();
  EXPECT_NE(feedback.feedbackService(), first);
}

}  // namespace
}  // namespace vanyx::servicestest
