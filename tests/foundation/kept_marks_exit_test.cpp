// Leaving the process flushes the kept marks of every keeper still alive. The test ends its program, so it is
// disabled and run only by its own ctest entry (tests/CMakeLists.txt), which expects the program to print
// that the marks reached the disk and to leave with status 0. The entry has freed memory scribbled over: the
// leaving thread's own cipher state is freed before its exit guard runs, and a flush that used it would
// crash there.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/atomic_file.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/kept_marks.h"
#include "foundation/process_exit.h"
#include "foundation/sdk_paths.h"

namespace vanyx {
namespace {

constexpr std::string_view kExitRecord = "exitTestMarks";

std::string& exitDataDirectory() {
  static std::string* dir = new std::string();
  return *dir;
}
std::string& marksFile() {
  static std::string* file = new std::string();
  return *file;
}
std::optional<Bytes>& marksBeforeExit() {
  static std::optional<Bytes>* before = new std::optional<Bytes>();
  return *before;
}
VanyxKeptMarks* aliveAtExit = nullptr;

// Runs after the exit guard (atexit functions follow the leaving thread's thread-local clean-up).
void reportWhatTheExitWrote() {
  const auto after = vanyxsdk_readFile(marksFile());
  if (after && after != marksBeforeExit()) std::fprintf(stderr, "the marks reached the disk\n");
  std::error_code ec;
  std::filesystem::remove_all(exitDataDirectory(), ec);
}

TEST(KeptMarksExitTest, DISABLED_LeavingTheProcessFlushesEveryKeeperAlive) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vanyx-kept-exit-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  exitDataDirectory() = pattern;
  VanyxSDKPaths::setDataDirectory(pattern);
  std::atexit(reportWhatTheExitWrote);
  vanyxsdk_armProcessExit();
  // This thread's cipher state is made after its exit guard, so it is freed before the guard runs.
  ASSERT_FALSE(vanyxsdk_sealFile(Bytes(4, 1), Bytes(32, 2), "test/exit-thread").empty());
  aliveAtExit = new VanyxKeptMarks(std::string(kExitRecord), "test/exit-v1", Bytes(32, 7), 16);
  aliveAtExit->note("a", 10);
  aliveAtExit->waitForWritesForTesting();
  marksFile() = VanyxKeptMarks::filePath(kExitRecord).string();
  marksBeforeExit() = vanyxsdk_readFile(marksFile());
  aliveAtExit->note("a", 12);  // below the mark: only the exit writes it
  std::exit(0);
}

}  // namespace
}  // namespace vanyx
