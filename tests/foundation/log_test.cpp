#include "foundation/log.h"

#include <gtest/gtest.h>


#include "foundation/notification_center.h"
#include "foundation/redact.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    VanyxLogSettings::setForwardingEnabled(false);
    VanyxLogSettings::setDebugMode(false);
  }
};

TEST_F(LogTest, ForwardingPostsTheEntryWithItsKeysOnMain) {
  std::vector<Notification> seen;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxSmartLogNotification), [&](const Notification& n) { seen.push_back(n); });

  VANYX_LOGW("VanyxSmartKit", "[mqtt] connect {} of {}", 2, "broker");  // forwarding off: nothing
  VanyxLogSettings::setForwardingEnabled(true);
  int line = __LINE__ + 1;
  VANYX_LOGI("VanyxSmartKit", "[mqtt] connect {} of {}", 2, "broker");
  testbed::drainMainQueue();

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].object.is_null());
  Value expected = {{"level", 1},
                    {"module", "VanyxSmartKit"},
                    {"file", "log_test.cpp"},
                    {"func", "TestBody"},
                    {"line", line},
                    {"isSDK", true},
                    {"message", "[mqtt] connect 2 of broker"}};
  EXPECT_EQ(seen[0].userInfo, expected);
}

TEST_F(LogTest, LevelNamesAndDebugLineFormat) {
  const std::pair<int, std::string_view> names[] = {
      {0, "DEBUG"}, {1, "INFO"}, {2, "WARN"}, {3, "ERROR"}, {4, "OTHER"}, {-1, "OTHER"}};
  for (auto [level, name] : names) EXPECT_EQ(VanyxSDKLogLevelName(level), name) << level;

  auto when = WallTime(std::chrono::milliseconds(1'767'225'600'042));
  auto line = VanyxSDKLogFormatLine(when, 3, "VanyxSmartBLEKit", "[ota] failed");
  // "YYYY-MM-DD hh:mm:ss" in local time, then the milliseconds and the rest.
  ASSERT_EQ(line.size(), 19 + std::string_view(".042 [ERROR] <VanyxSmartBLEKit> [ota] failed").size()) << line;
  for (size_t i : {4, 7}) EXPECT_EQ(line[i], '-') << line;
  EXPECT_EQ(line[10], ' ') << line;
  for (size_t i : {13, 16}) EXPECT_EQ(line[i], ':') << line;
  EXPECT_EQ(line.substr(19), ".042 [ERROR] <VanyxSmartBLEKit> [ota] failed");
}

TEST_F(LogTest, DebugModePrintsTheLine) {
  VanyxLogSettings::setDebugMode(true);
  testing::internal::CaptureStderr();
  VANYX_LOGD("VanyxSmartKit", "hello {}", 1);
  auto out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[DEBUG] <VanyxSmartKit> hello 1\n"), std::string::npos) << out;
}

TEST(RedactTest, HidesSecretsAtAnyDepthAndKeepsTheRest) {
  Value input = {{"devId", "abc"},
                 {"localKey", "0123456789abcdef"},
                 {"ssid", "home"},
                 {"passwd", "hunter22"},
                 {"nested", {{"SecKey", "k"}, {"list", {{{"token", "t0k"}, {"dp", 1}}, {{"psk", 5}}}}}},
                 {"refreshToken", "r"},
                 {"sid", "s"},
                 {"wifiPassword", nullptr},
                 {"rcs", Value::array({Value{{"sl", 2}, {"rc", "conf"}}})},
                 {"productKey", "pk"},
                 {"sign", "b1c2d3e4"}};
  Value out = vanyxsdk_redacted(input);
  EXPECT_EQ(out["sign"], "***(8)");
  EXPECT_EQ(out["devId"], "abc");
  EXPECT_EQ(out["ssid"], "home");
  EXPECT_EQ(out["productKey"], "pk");
  EXPECT_EQ(out["localKey"], "***(16)");
  EXPECT_EQ(out["passwd"], "***(8)");
  EXPECT_EQ(out["nested"]["SecKey"], "***(1)");
  EXPECT_EQ(out["nested"]["list"][0]["token"], "***(3)");
  EXPECT_EQ(out["nested"]["list"][0]["dp"], 1);
  EXPECT_EQ(out["nested"]["list"][1]["psk"], "***");
  EXPECT_EQ(out["refreshToken"], "***(1)");
  EXPECT_EQ(out["sid"], "***(1)");
  EXPECT_TRUE(out["wifiPassword"].is_null());
  EXPECT_EQ(out["rcs"], "***");  // security configurations handed to devices
  auto text = out.dump();
  for (auto secret : {"0123456789abcdef", "hunter22", "t0k"}) EXPECT_EQ(text.find(secret), std::string::npos);

  EXPECT_EQ(vanyxsdk_redactedJSONString(R"({"localKey":"secret!","a":1})"), R"j({"a":1,"localKey":"***(7)"})j");
  EXPECT_EQ(vanyxsdk_redactedJSONString("not json"), "not json");
}

}  // namespace
}  // namespace vanyx
