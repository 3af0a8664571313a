// One process at a time keeps its files in a data directory. The second process is a real one: this test
// program started again with a filter that runs only its part (a disabled test, which skips itself when it
// is run without the folder it is given).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "foundation/atomic_file.h"
#include "foundation/sdk_file.h"
#include "foundation/sdk_paths.h"
#include "foundation/sealed_log.h"
#include "foundation/user_default.h"
#include "tests/foundation/support/scratch_dir.h"
#include "tests/foundation/support/second_process.h"

namespace vanyx {
namespace {

using foundation_test::outputOf;
using foundation_test::ScratchDir;
namespace fs = std::filesystem;

constexpr const char* kFolderVariable = "VANYX_TEST_HELD_FOLDER";
constexpr const char* kHolderVariable = "VANYX_TEST_HOLDER_PID";
constexpr const char* kModeVariable = "VANYX_TEST_SECOND_PROCESS";
// Where the child that the second process forks says how it fared, and the pipe it waits on until the test
// lets it end.
constexpr const char* kChildFolderVariable = "VANYX_TEST_CHILD_FOLDER";
constexpr std::string_view kLogPurpose = "test/held-folder-log";
const Bytes kLogSecret(32, 9);

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Every file below `folder` and its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), folder).string()] = bytes.str();
  }
  return files;
}

// This program again on `folder`, the part of DISABLED_SecondProcess that `mode` names.
int runSecondProcess(const std::string& mode, const fs::path& folder, const fs::path& output,
                     const fs::path& childFolder = {}) {
  return foundation_test::runSecondProcess(
      "DataDirectoryHoldTest.DISABLED_SecondProcess",
      {{kFolderVariable, folder.string()},
       {kHolderVariable, std::to_string(::getpid())},
       {kModeVariable, mode},
       {kChildFolderVariable, childFolder.string()}},
      output);
}

std::string textOf(const fs::path& file) { return foundation_test::outputOf(file); }

class DataDirectoryHoldTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  ScratchDir outputs_;
};

// What the first process keeps in the folder, each as a store that two processes broke left it: a log that
// the second cut back to its own end, a settings record whose write was running as the second started (its
// temporary beside the records), settings, a document.
void keepFilesOfTheFirstProcess(const fs::path& folder) {
  VanyxSealedLog log(folder / "ble" / "journal", kLogSecret, std::string(kLogPurpose));
  ASSERT_TRUE(log.append({Bytes{1}, Bytes{2}, Bytes{3}}));
  VanyxSDKUserDefault::vanyxsdk_setUserDefault("first", "owner");
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value(7), "record");
  ASSERT_TRUE(VanyxSDKFile::sharedInstance().vanyxsdk_mkdirAtPath(VanyxSDKFile::sharedInstance().documentPath()));
  ASSERT_TRUE(vanyxsdk_writeFileAtomically(fs::path(VanyxSDKFile::sharedInstance().documentPath()) / "doc", "kept"));
  std::ofstream(VanyxSDKUserDefault::recordsPath() / "72.tmp-0123456789ab") << "a write still running";
}

TEST_F(DataDirectoryHoldTest, ASecondProcessHearsWhoHoldsTheFolderAndTouchesNothingOfIt) {
  VanyxSDKPaths::setDataDirectory(dir_.path());
  const auto held = VanyxSDKPaths::heldDataDirectory();
  ASSERT_TRUE(held);
  EXPECT_TRUE(fs::exists(*held / kVanyxDataDirectoryLockFile));
  keepFilesOfTheFirstProcess(dir_.path());
  const auto before = filesIn(dir_.path());

  const fs::path output = outputs_.path() / "refused.txt";
  EXPECT_EQ(runSecondProcess("refused", dir_.path(), output), 0) << outputOf(output);
  EXPECT_NE(outputOf(output).find("[  PASSED  ] 1 test"), std::string::npos) << outputOf(output);
  EXPECT_EQ(filesIn(dir_.path()), before) << "the second process changed the first one's files";
  // This process goes on with its own files.
  VanyxSealedLog log(dir_.path() / "ble" / "journal", kLogSecret, std::string(kLogPurpose));
  EXPECT_EQ(log.read().entries.size(), 3u);
  EXPECT_TRUE(log.append(Bytes{4}));
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("owner"), "first");
}

TEST_F(DataDirectoryHoldTest, AProcessThatSetsAnotherFolderLetsGoOfTheOneBefore) {
  ScratchDir other;
  VanyxSDKPaths::setDataDirectory(dir_.path());
  keepFilesOfTheFirstProcess(dir_.path());
  VanyxSDKPaths::setDataDirectory(dir_.path());  // the same folder again: still held
  const fs::path refused = outputs_.path() / "refused.txt";
  EXPECT_EQ(runSecondProcess("refused", dir_.path(), refused), 0) << outputOf(refused);

  VanyxSealedLog leftBehind(dir_.path() / "ble" / "journal", kLogSecret, std::string(kLogPurpose));
  ASSERT_TRUE(leftBehind.append(Bytes{4}));
  VanyxSDKPaths::setDataDirectory(other.path());
  VanyxSDKUserDefault::vanyxsdk_setUserDefault("first", "owner");  // holds the new folder
  const fs::path taken = outputs_.path() / "taken.txt";
  EXPECT_EQ(runSecondProcess("takes", dir_.path(), taken), 0) << outputOf(taken);
  // A store made for the folder before, still at hand, writes nothing there: another process holds it now.
  const auto ofTheSecond = filesIn(dir_.path());
  EXPECT_FALSE(leftBehind.append(Bytes{5}));
  EXPECT_FALSE(leftBehind.compact({}));
  EXPECT_FALSE(leftBehind.remove());
  EXPECT_FALSE(vanyxsdk_writeFileAtomically(dir_.path() / "Documents" / "doc", "late"));
  EXPECT_FALSE(VanyxSDKPaths::mayChangeAt(dir_.path()));
  EXPECT_EQ(filesIn(dir_.path()), ofTheSecond);
  EXPECT_NE(outputOf(taken).find("[  PASSED  ] 1 test"), std::string::npos) << outputOf(taken);
  VanyxSDKPaths::setDataDirectory(dir_.path());  // read again, after the second process ended
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("owner"), "second");
}

TEST_F(DataDirectoryHoldTest, AHeldFolderRemovedAndMadeAgainIsLockedAnew) {
  VanyxSDKPaths::setDataDirectory(dir_.path());
  ASSERT_TRUE(VanyxSDKPaths::heldDataDirectory());
  fs::remove_all(dir_.path());  // the host removes the folder, its lock file with it
  ASSERT_TRUE(VanyxSDKPaths::heldDataDirectory());
  EXPECT_TRUE(fs::exists(dir_.path() / kVanyxDataDirectoryLockFile)) << "the folder made again is not locked";
  const fs::path output = outputs_.path() / "refused.txt";
  EXPECT_EQ(runSecondProcess("refused-only", dir_.path(), output), 0) << outputOf(output);
  EXPECT_NE(outputOf(output).find("[  PASSED  ] 1 test"), std::string::npos) << outputOf(output);
  VanyxSDKPaths::setDataDirectory({});
}

TEST_F(DataDirectoryHoldTest, ALockFileThatIsASymbolicLinkRefusesTheFolderAndItsTargetIsLeftUntouched) {
  ScratchDir elsewhere;
  const fs::path kept = elsewhere.path() / "kept";
  std::ofstream(kept) << "someone else's file";
  const fs::path missing = elsewhere.path() / "missing";
  for (const fs::path& target : {kept, missing}) {
    SCOPED_TRACE(target.string());
    ScratchDir folder;
    fs::create_symlink(target, folder.path() / kVanyxDataDirectoryLockFile);
    VanyxSDKPaths::setDataDirectory(folder.path());
    VanyxError error;
    EXPECT_FALSE(VanyxSDKPaths::heldDataDirectory(&error));
    EXPECT_EQ(error.code, VanyxErrorCodeDataDirectoryRefused);
    EXPECT_EQ(error.domain, kVanyxErrorDomain);
    EXPECT_NE(error.message.find("symbolic link"), std::string::npos) << error.message;
    EXPECT_FALSE(VanyxSDKPaths::mayChangeAt(folder.path() / "settings.json"));
  }
  EXPECT_EQ(textOf(kept), "someone else's file");
  EXPECT_FALSE(fs::exists(missing));
  VanyxSDKPaths::setDataDirectory({});
}

// The second process holds the folder and forks a child without exec, which tries to write there, then
// ends while the child lives on: a third process, starting on the folder then, gets it.
TEST_F(DataDirectoryHoldTest, AForkedChildHoldsNothingAndTheFolderIsFreeOnceItsParentEnds) {
  // The child reads this pipe until its last writer, this test, lets go of it (also when the test fails).
  const fs::path waiting = outputs_.path() / "until-the-test-ends";
  ASSERT_EQ(::mkfifo(waiting.c_str(), 0600), 0);
  struct Writer {
    int fd;
    ~Writer() { ::close(fd); }
  } const lets{::open(waiting.c_str(), O_RDWR | O_CLOEXEC)};
  ASSERT_GE(lets.fd, 0);
  const fs::path output = outputs_.path() / "forks.txt";
  EXPECT_EQ(runSecondProcess("forks", dir_.path(), output, outputs_.path()), 0) << outputOf(output);
  EXPECT_NE(outputOf(output).find("[  PASSED  ] 1 test"), std::string::npos) << outputOf(output);

  std::istringstream child(textOf(outputs_.path() / "child.txt"));
  pid_t childPid = 0;
  std::string verdict;
  child >> childPid >> verdict;
  EXPECT_EQ(verdict, "refused") << textOf(outputs_.path() / "child.txt");
  ASSERT_GT(childPid, 0);
  EXPECT_EQ(::kill(childPid, 0), 0) << "the child is to live on after its parent";
  EXPECT_FALSE(fs::exists(dir_.path() / "by-the-child"));

  // A new process on the folder now, while the child lives: the folder is its own.
  const fs::path taken = outputs_.path() / "taken.txt";
  EXPECT_EQ(runSecondProcess("takes", dir_.path(), taken), 0) << outputOf(taken);
  EXPECT_NE(outputOf(taken).find("[  PASSED  ] 1 test"), std::string::npos) << outputOf(taken);
  EXPECT_EQ(::kill(childPid, 0), 0);
}

// The second process's part of the test above: the child reports, tells its parent it has, and waits for
// the test to let it end.
void forkAChildThatTriesToWrite(const fs::path& folder, const fs::path& childFolder) {
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(told[0]);
    VanyxError error;
    const bool refused = !VanyxSDKPaths::heldDataDirectory(&error) &&
                         error.code == VanyxErrorCodeDataDirectoryRefused &&
                         error.message.find("pid " + std::to_string(::getppid())) != std::string::npos &&
                         !vanyxsdk_writeFileAtomically(folder / "by-the-child", "a second holder");
    std::ofstream(childFolder / "child.txt") << ::getpid() << " " << (refused ? "refused" : "wrote") << "\n"
                                             << error.message << "\n";
    char done = 1;
    (void)!::write(told[1], &done, 1);
    ::close(told[1]);
    const int waiting = ::open((childFolder / "until-the-test-ends").c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    while (waiting >= 0 && ::read(waiting, &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(told[1]);
  char done = 0;
  EXPECT_EQ(::read(told[0], &done, 1), 1);
  ::close(told[0]);
}

// The second process: run by the tests above with the folder the first one holds (or held).
TEST_F(DataDirectoryHoldTest, DISABLED_SecondProcess) {
  const char* folder = variable(kFolderVariable);
  const char* holder = variable(kHolderVariable);
  const char* mode = variable(kModeVariable);
  if (!folder || !holder || !mode) GTEST_SKIP() << "run by the tests above as a second process";
  VanyxSDKPaths::setDataDirectory(folder);
  VanyxError error;
  const auto held = VanyxSDKPaths::heldDataDirectory(&error);

  if (std::string(mode) == "takes") {
    ASSERT_TRUE(held) << error.message;
    VanyxSDKUserDefault::vanyxsdk_setUserDefault("second", "owner");
    return;
  }
  if (std::string(mode) == "forks") {
    ASSERT_TRUE(held) << error.message;
    const char* childFolder = variable(kChildFolderVariable);
    ASSERT_TRUE(childFolder);
    forkAChildThatTriesToWrite(folder, childFolder);
    return;
  }
  ASSERT_FALSE(held);
  EXPECT_EQ(error.code, VanyxErrorCodeDataDirectoryRefused);
  EXPECT_NE(error.message.find(folder), std::string::npos) << error.message;
  EXPECT_NE(error.message.find(std::string("pid ") + holder), std::string::npos) << error.message;
  if (std::string(mode) == "refused-only") return;
  // It reads what the first process keeps...
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("owner"), "first");
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("record"), 7);
  VanyxSealedLog log(fs::path(folder) / "ble" / "journal", kLogSecret, std::string(kLogPurpose));
  EXPECT_EQ(log.read().entries.size(), 3u);
  // ...and every write, cut and removal there is refused.
  EXPECT_FALSE(log.append(Bytes{9}));
  EXPECT_FALSE(log.compact({}));
  EXPECT_FALSE(log.remove());
  VanyxSDKUserDefault::vanyxsdk_setUserDefault("second", "owner");
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value(8), "record");
  VanyxSDKUserDefault::vanyxsdk_removeRecord("record");
  auto& files = VanyxSDKFile::sharedInstance();
  EXPECT_FALSE(vanyxsdk_writeFileAtomically(fs::path(files.documentPath()) / "doc", "second"));
  EXPECT_FALSE(files.vanyxsdk_delFileAtPath(files.documentPath()));
  EXPECT_FALSE(files.vanyxsdk_createFileAtPath(files.vanyxsdk_getAtDocumentPath("doc")));
  EXPECT_FALSE(files.vanyxsdk_mkdirAtPath(files.vanyxsdk_getAtDocumentPath("new-folder")));
  EXPECT_EQ(vanyxsdk_removeInterruptedWrites(VanyxSDKUserDefault::recordsPath()), 0u);
  // Files elsewhere are this process's own.
  ScratchDir own;
  EXPECT_TRUE(vanyxsdk_writeFileAtomically(own.path() / "file", "mine"));
}

}  // namespace
}  // namespace vanyx
