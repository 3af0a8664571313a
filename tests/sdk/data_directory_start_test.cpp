// Start-up in a data directory that another process holds: the second process is this test program again
// (a disabled test that skips itself when it is run without the folder it is given).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "sdk/smart_sdk.h"
#include "tests/foundation/support/scratch_dir.h"
#include "tests/foundation/support/second_process.h"

namespace vanyx {
namespace {

constexpr const char* kFolderVariable = "VANYX_TEST_HELD_FOLDER";
constexpr const char* kHolderVariable = "VANYX_TEST_HOLDER_PID";

TEST(DataDirectoryStartTest, StartingInAFolderAnotherProcessHoldsThrowsNamingTheFolderAndTheProcess) {
  foundation_test::ScratchDir data;
  foundation_test::ScratchDir outputs;
  VanyxSDKPaths::setDataDirectory(data.path());
  VanyxSDKUserDefault::vanyxsdk_setUserDefault("first", "owner");
  const auto output = outputs.path() / "second.txt";
  EXPECT_EQ(foundation_test::runSecondProcess(
                "DataDirectoryStartTest.DISABLED_SecondProcessStarts",
                {{kFolderVariable, data.path().string()}, {kHolderVariable, std::to_string(::getpid())}}, output),
            0)
      << foundation_test::outputOf(output);
  EXPECT_NE(foundation_test::outputOf(output).find("[  PASSED  ] 1 test"), std::string::npos)
      << foundation_test::outputOf(output);
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault(VanyxSmartSDK::kInstallationIdKey), Value())
      << "the second process stored its installation id in the first one's settings";
  VanyxSDKPaths::setDataDirectory({});
}

TEST(DataDirectoryStartTest, DISABLED_SecondProcessStarts) {
  const char* folder = std::getenv(kFolderVariable);
  const char* holder = std::getenv(kHolderVariable);
  if (!folder || !holder) GTEST_SKIP() << "run by the test above as a second process";
  VanyxSDKPaths::setDataDirectory(folder);
  try {
    VanyxSmartSDK::sharedInstance().startWithAppKey("key", "secret");
    ADD_FAILURE() << "started in a folder another process holds";
  } catch (const VanyxSmartSDKException& e) {
    const std::string what = e.what();
    EXPECT_EQ(e.error().code, VanyxErrorCodeDataDirectoryRefused) << what;
    EXPECT_EQ(e.error().domain, kVanyxErrorDomain);
    EXPECT_NE(what.find(folder), std::string::npos) << what;
    EXPECT_NE(what.find(std::string("pid ") + holder), std::string::npos) << what;
  }
  EXPECT_FALSE(VanyxSmartSDK::sharedInstance().isStarted());
}

}  // namespace
}  // namespace vanyx
