// The settings records of a process that never sets a data directory (the host keeps the default one below
// $XDG_DATA_HOME). This test program sets data directories all along, so the case runs in a program of its
// own: the test starts this same program with a scratch XDG_DATA_HOME and only the disabled case below.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/hex.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "tests/foundation/support/scratch_dir.h"

extern char** environ;

namespace vanyx {
namespace {

using foundation_test::ScratchDir;

constexpr const char* kInItsOwnProgram = "UserDefaultDefaultFolderTest.DISABLED_UsesTheRecordsOfTheDefaultFolder";

// Runs this program's `filter` with XDG_DATA_HOME set to `dataHome`; answers its exit status (-1: it did not
// run or end normally).
int runOwnProgram(const std::string& filter, const std::filesystem::path& dataHome) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("XDG_DATA_HOME=")) continue;
    env.emplace_back(*e);
  }
  env.push_back("XDG_DATA_HOME=" + dataHome.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filterArg = "--gtest_filter=" + filter;
  std::string disabledArg = "--gtest_also_run_disabled_tests";
  std::string selfArg = self;
  char* argv[] = {selfArg.data(), disabledArg.data(), filterArg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What a write cut short by the end of an earlier process left beside a record is removed when the records
// are first used, also in a process that never set a data directory.
TEST(UserDefaultDefaultFolderTest, WhatAnInterruptedWriteLeftGoesInAProcessThatNeverSetsADataDirectory) {
  ScratchDir home;
  const auto records = home.path() / "vanyxsdk" / "settings.records";
  std::filesystem::create_directories(records);
  const auto leftover = records / (vanyxsdk_hexString(std::string_view("someRecord")) + ".tmp-0123456789ab");
  std::ofstream(leftover) << "half a record";
  ASSERT_TRUE(std::filesystem::exists(leftover));
  EXPECT_EQ(runOwnProgram(kInItsOwnProgram, home.path()), 0);
  EXPECT_FALSE(std::filesystem::exists(leftover)) << "the leftover of an interrupted write stayed";
}

// Only as the program the test above starts.
TEST(UserDefaultDefaultFolderTest, DISABLED_UsesTheRecordsOfTheDefaultFolder) {
  ASSERT_EQ(VanyxSDKPaths::generation(), 0u) << "run in a program that has set a directory";
  // The records' writer takes this write behind the clean-up the first use queued.
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value("probe"), "probe");
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("probe"), Value("probe"));
}

}  // namespace
}  // namespace vanyx
