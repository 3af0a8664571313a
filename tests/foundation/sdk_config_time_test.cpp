#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/clock.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_paths.h"
#include "foundation/time_util.h"
#include "foundation/user_default.h"
#include "tests/foundation/support/scratch_dir.h"

namespace vanyx {
namespace {

TEST(SdkConfigTest, DefaultsAndDualList) {
  auto& config = VanyxSDKConfig::sharedInstance();
  config.resetForTesting();
  EXPECT_TRUE(config.disconnectBleTerminaled());
  EXPECT_TRUE(config.enableBatchDisconnectBle());
  for (bool v : {config.enableQelNetMqtt(), config.isBleBindConfig(), config.isMultiPairing(), config.bleState(),
                 config.bleUnAuthorized(), config.useCacheAdv(), config.useCacheCB(), config.supportPlugplay(),
                 config.autoPlugPlay(), config.enableIPCEZDual()}) {
    EXPECT_FALSE(v);
  }
  EXPECT_EQ(config.multiPairMaxConnection(), 0u);
  EXPECT_TRUE(config.dualList().empty());
  config.setEnableQelNetMqtt(true);
  config.addToDualList("uuid1");
  EXPECT_TRUE(config.enableQelNetMqtt());
  EXPECT_TRUE(config.dualListContains("uuid1"));
  config.clearDualList();
  EXPECT_TRUE(config.dualList().empty());
  config.resetForTesting();
  EXPECT_FALSE(config.enableQelNetMqtt());
}

TEST(TimeUtilTest, ServerTimeAddsTheStoredOffset) {
  foundation_test::ScratchDir dir;
  VanyxSDKPaths::setDataDirectory(dir.path());
  ManualClock clock(WallTime(std::chrono::milliseconds(1'767'225'600'250)));
  EXPECT_DOUBLE_EQ(vanyxsdk_serverTimeIntervalSince1970(), 1'767'225'600.25);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(-30.5, kVanyxTimeOffsetKey);
  EXPECT_DOUBLE_EQ(vanyxsdk_serverTimeIntervalSince1970(), 1'767'225'569.75);
  clock.advance(std::chrono::seconds(10));
  EXPECT_DOUBLE_EQ(vanyxsdk_serverTimeIntervalSince1970(), 1'767'225'579.75);
}

TEST(TimeUtilTest, TimeZoneText) {
  const std::pair<long, const char*> cases[] = {
      {0, "+00:00"}, {28800, "+08:00"}, {-18000, "-05:00"}, {19800, "+05:30"}, {-34200, "-09:30"}, {20700, "+05:45"}};
  for (const auto& [offset, text] : cases) EXPECT_EQ(vanyxsdk_timeZoneText(offset), text) << offset;

  ManualClock clock(WallTime(std::chrono::seconds(1'767'225'600)));  // 2026-01-01, winter in the north
  setenv("TZ", "IST-5:30", 1);  // POSIX rules: no zone database needed
  tzset();
  EXPECT_EQ(vanyxsdk_timeZone(), "+05:30");
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  EXPECT_EQ(vanyxsdk_timeZone(), "-05:00");
  clock.setWallTime(WallTime(std::chrono::seconds(1'782'864'000)));  // 2026-07-01: daylight saving
  EXPECT_EQ(vanyxsdk_timeZone(), "-04:00");
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace vanyx
