#include "foundation/anti_replay_service.h"

#include <gtest/gtest.h>

namespace vanyx {
namespace {

class AntiReplayTest : public ::testing::Test {
 protected:
  void SetUp() override { service().resetForTesting(); }
  static VanyxAntiReplayService& service() { return VanyxAntiReplayService::sharedInstance(); }
};

TEST_F(AntiReplayTest, PublishRecordIsMadeOnceWithARandomValue) {
  EXPECT_EQ(service().getReplayPublishModel(std::nullopt), nullptr);
  EXPECT_EQ(service().getReplayPublishModel(""), nullptr);
  auto a = service().getReplayPublishModel("dev1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->publishS(), 0);
  EXPECT_GE(a->publishR(), 1);
  EXPECT_LE(a->publishR(), 0x7fffffff);
  EXPECT_EQ(a->reportS(), 0);
  EXPECT_EQ(a->incrementPublishS(), 1);
  EXPECT_EQ(service().getReplayPublishModel("dev1"), a);
  EXPECT_EQ(service().getReplayPublishModel("dev1")->publishS(), 1);
  EXPECT_NE(service().getReplayPublishModel("dev2"), a);
}

TEST_F(AntiReplayTest, ReportsAreAcceptedOncePerNumber) {
  struct Case {
    int64_t s;
    std::optional<std::string_view> devId;
    bool expected;
  };
  const Case cases[] = {
      {5, "dev", true},          // first
      {5, "dev", false},         // repeat
      {6, "dev", true},
      {5, "other", true},        // windows are per device
      {0, "dev", true},          // 0 is never checked
      {0, "dev", true},
      {5, "", true},             // an empty id is not checked
      {5, "", true},
      {5, std::nullopt, false},  // no id
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " " << c.devId.value_or("<none>"));
    EXPECT_EQ(service().isNormalReplayReport(c.s, 77, c.devId), c.expected);
  }
  auto model = service().getReplayPublishModel("dev");
  EXPECT_EQ(model->reportS(), 5);  // the first report's number and nonce
  EXPECT_EQ(model->reportR(), 77);
}

TEST_F(AntiReplayTest, WindowIsBoundedInSizeAndAge) {
  ManualClock clock;
  for (int64_t s = 1; s <= static_cast<int64_t>(VanyxAntiReplayService::kWindowSize); ++s) {
    ASSERT_TRUE(service().isNormalReplayReport(s, 1, "dev"));
  }
  EXPECT_FALSE(service().isNormalReplayReport(1, 1, "dev"));
  // One more number pushes the oldest out of the window.
  EXPECT_TRUE(service().isNormalReplayReport(100000, 1, "dev"));
  EXPECT_TRUE(service().isNormalReplayReport(1, 1, "dev"));
  EXPECT_FALSE(service().isNormalReplayReport(100000, 1, "dev"));
  clock.advance(VanyxAntiReplayService::kWindowAge + std::chrono::seconds(1));
  EXPECT_TRUE(service().isNormalReplayReport(100000, 1, "dev"));
}

}  // namespace
}  // namespace vanyx
