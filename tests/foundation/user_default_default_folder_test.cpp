// The settings records of a process that never sets a data directory (the host keeps the default one below
// $XDG_DATA_HOME). This test program sets data directories all along, so the case runs in a second process
// of this program, which keeps the default folder it was started with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/hex.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "tests/foundation/support/scratch_dir.h"
#include "tests/foundation/support/second_process.h"

namespace vanyx {
namespace {

// What a write cut short by the end of an earlier process left beside a record is removed when the records
// are first used, also in a process that never set a data directory.
TEST(UserDefaultDefaultFolderTest, WhatAnInterruptedWriteLeftGoesInAProcessThatNeverSetsADataDirectory) {
  foundation_test::ScratchDir outputs;
  const auto output = outputs.path() / "second.txt";
  EXPECT_EQ(foundation_test::runSecondProcess("UserDefaultDefaultFolderTest.DISABLED_TheFirstUseRemovesLeftovers", {},
                                              output),
            0)
      << foundation_test::outputOf(output);
  EXPECT_NE(foundation_test::outputOf(output).find("[  PASSED  ] 1 test"), std::string::npos)
      << foundation_test::outputOf(output);
}

// Only as the second process of the test above.
TEST(UserDefaultDefaultFolderTest, DISABLED_TheFirstUseRemovesLeftovers) {
  ASSERT_EQ(VanyxSDKPaths::generation(), 0u) << "run in a program that has set a directory";
  // What an earlier process's interrupted write left in the default folder's records.
  const auto records = VanyxSDKUserDefault::recordsPath();
  std::filesystem::create_directories(records);
  const auto leftover = records / (vanyxsdk_hexString(std::string_view("someRecord")) + ".tmp-0123456789ab");
  std::ofstream(leftover) << "half a record";
  ASSERT_TRUE(std::filesystem::exists(leftover));
  // The records' writer takes this write behind the clean-up the first use queued.
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value("probe"), "probe");
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("probe"), Value("probe"));
  EXPECT_FALSE(std::filesystem::exists(leftover)) << "the leftover of an interrupted write stayed";
}

}  // namespace
}  // namespace vanyx
