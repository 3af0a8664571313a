#include "foundation/error_table.h"

#include <gtest/gtest.h>

namespace vanyx {
namespace {

TEST(ErrorTableTest, MapsCodeTextsToNumbers) {
  const std::pair<const char*, int64_t> cases[] = {
      {"USER_SESSION_INVALID", 1510}, {"USER_SESSION_LOSS", 1509},      {"TIME_VALIDATE_FAILED", 1504},
      {"GW_OFFLINE", 1505},           {"DEVICE_HAS_RESET_FACTORY", 1508}, {"NOT_EXISTS", 1520},
      {"NO_AVAILABLE_NODE_ID", 1513}, {"UNKNOWN_CODE", 1501},           {"1505", 1501},
      {"-1", 1501},                   {"", 1501},                       {"gw_offline", 1501},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(text);
    VanyxError e = vanyxsdk_errorWithCodeString(text, "msg");
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.domain, "com.vanyx.www");
    EXPECT_EQ(e.message, "msg");
    EXPECT_EQ(e.failureReason(), text);
    EXPECT_EQ(e.userInfo["NSLocalizedDescription"], "msg");
  }
}

TEST(ErrorTableTest, ExtraEntriesJoinTheUserInfoAndTheTableWins) {
  Value ext{{"mac", "aa:bb"}, {"NSLocalizedFailureReason", "stale"}};
  VanyxError e = vanyxsdk_errorWithCodeString("GW_OFFLINE", "", ext);
  EXPECT_EQ(e.code, 1505);
  EXPECT_EQ(e.userInfo["mac"], "aa:bb");
  EXPECT_EQ(e.failureReason(), "GW_OFFLINE");
  EXPECT_EQ(e.userInfo["NSLocalizedDescription"], "");
  EXPECT_EQ(vanyxsdk_errorWithCodeString("X", "m", Value::array({1})).userInfo.size(), 2u);
}

TEST(ErrorTableTest, ErrorCodeKeepsTheUnsignedReadingOf32Bits) {
  const std::pair<int32_t, int64_t> cases[] = {
      {-1, 4294967295LL}, {0, 0}, {1512, 1512}, {INT32_MIN, 2147483648LL}, {INT32_MAX, 2147483647LL}};
  for (const auto& [code, stored] : cases) {
    VanyxError e = vanyxsdk_errorWithErrorCode(code, "timeout");
    EXPECT_EQ(e.code, stored);
    EXPECT_EQ(e.domain, "com.vanyx.www");
    EXPECT_EQ(e.message, "timeout");
  }
}

}  // namespace
}  // namespace vanyx
