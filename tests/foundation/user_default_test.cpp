#include "foundation/user_default.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "foundation/dispatch.h"
#include "foundation/file_durability.h"
#include "foundation/hex.h"
#include "foundation/sdk_file.h"
#include "foundation/sdk_paths.h"
#include "tests/foundation/support/scratch_dir.h"

namespace vanyx {
namespace {

using foundation_test::ScratchDir;

class UserDefaultTest : public ::testing::Test {
 protected:
  void SetUp() override { VanyxSDKPaths::setDataDirectory(dir_.path()); }
  void writeSettingsFile(const std::string& text) {
    std::ofstream(VanyxSDKUserDefault::filePath(), std::ios::trunc) << text;
    VanyxSDKPaths::setDataDirectory(dir_.path());  // makes the store read the file again
  }
  ScratchDir dir_;
};

TEST_F(UserDefaultTest, KeepsTypesAndSurvivesARestartOfTheProcess) {
  // The values are written by a child process that then ends; this process reads them from the file.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(-12.5, "VanyxTimeOffset");
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(7, "meshAddress");
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(true, "flag");
    VanyxSDKUserDefault::vanyxsdk_setUserDefault("text", "name");
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value{{"a", {1, 2}}}, "dict");
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(1, "gone");
    VanyxSDKUserDefault::vanyxsdk_removeUserDefault("gone");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("VanyxTimeOffset"), -12.5);
  Value address = VanyxSDKUserDefault::vanyxsdk_getUserDefault("meshAddress");
  EXPECT_TRUE(address.is_number_integer());
  EXPECT_EQ(address, 7);
  Value flag = VanyxSDKUserDefault::vanyxsdk_getUserDefault("flag");
  EXPECT_TRUE(flag.is_boolean());
  EXPECT_EQ(flag, true);
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("name"), "text");
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("dict"), (Value{{"a", {1, 2}}}));
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault("gone").is_null());
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault("never").is_null());
  auto keys = VanyxSDKUserDefault::vanyxsdk_userDefaultKeys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"VanyxTimeOffset", "dict", "flag", "meshAddress", "name"}));
}

TEST_F(UserDefaultTest, NullValueRemovesAndEmptyKeyIsIgnored) {
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(1, "k");
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(), "k");
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault("k").is_null());
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(1, "");
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault("").is_null());
  VanyxSDKUserDefault::vanyxsdk_removeUserDefault("missing");  // no effect, no failure
}

TEST_F(UserDefaultTest, DamagedFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
  const char* damaged[] = {R"({"VanyxTimeOffset": 12, "name": "te)", "[1,2]", "\x01\x02garbage", ""};
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    writeSettingsFile(text);
    EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault("VanyxTimeOffset").is_null());
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(3, "VanyxTimeOffset");
    VanyxSDKPaths::setDataDirectory(dir_.path());
    EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("VanyxTimeOffset"), 3);
  }
  // No temporary files are left behind by the atomic writes.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(UserDefaultTest, FollowsTheDataDirectory) {
  VanyxSDKUserDefault::vanyxsdk_setUserDefault("first", "k");
  ScratchDir other;
  VanyxSDKPaths::setDataDirectory(other.path());
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault("k").is_null());
  VanyxSDKPaths::setDataDirectory(dir_.path());
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("k"), "first");
}

TEST_F(UserDefaultTest, FileServiceWorksBelowTheDataDirectory) {
  auto& file = VanyxSDKFile::sharedInstance();
  EXPECT_EQ(file.documentPath(), (dir_.path() / "Documents").string());
  EXPECT_EQ(file.cachePath(), (dir_.path() / "Caches").string());
  std::string home = file.vanyxsdk_getAtDocumentPath("home/detailv1");
  EXPECT_EQ(home, (dir_.path() / "Documents" / "home" / "detailv1").string());
  EXPECT_EQ(file.vanyxsdk_getAtDocumentPath("/abs"), (dir_.path() / "Documents" / "abs").string());
  EXPECT_FALSE(file.vanyxsdk_fileExistsAtPath(home));

  std::string folder = file.vanyxsdk_getAtDocumentPath("home");
  EXPECT_TRUE(file.vanyxsdk_mkdirAtPath(folder));
  EXPECT_TRUE(file.vanyxsdk_mkdirAtPath(folder));  // already there
  EXPECT_TRUE(file.vanyxsdk_createFileAtPath(home));
  EXPECT_TRUE(file.vanyxsdk_fileExistsAtPath(home));
  EXPECT_FALSE(file.vanyxsdk_createFileAtPath(file.vanyxsdk_getAtDocumentPath("none/x")));  // no folder

  EXPECT_TRUE(file.vanyxsdk_delFileAtPath(folder));  // the folder with its contents
  EXPECT_FALSE(file.vanyxsdk_fileExistsAtPath(home));
  EXPECT_FALSE(file.vanyxsdk_delFileAtPath(folder));  // nothing left to remove
}

// Records live in small files of their own; what the settings file held under a record's key before is read
// from there, and leaves it at the record's next write once the record's own file is written. The settings
// file keeps its form for the other keys, and a key never names a path outside the records' folder.
TEST_F(UserDefaultTest, RecordsReadTheSettingsFileAndMoveToTheirOwnFiles) {
  writeSettingsFile(R"({"VanyxBluetoothSN_u1": 4127, "VanyxTimeOffset": 3.5, "VanyxBluetoothData_p1": {"a": 1}})");
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u1"), 4127);
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothData_p1"), (Value{{"a", 1}}));
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_none").is_null());

  VanyxSDKUserDefault::vanyxsdk_setRecord(8223, "VanyxBluetoothSN_u1");
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value{{"b", "x"}}, "../../escape");
  auto settingsText = [&] {
    std::ifstream in(VanyxSDKUserDefault::filePath());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(settingsText().find("VanyxBluetoothSN_u1"), std::string::npos);
  EXPECT_NE(settingsText().find("VanyxBluetoothData_p1"), std::string::npos);  // not written since: stays
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("VanyxTimeOffset"), 3.5);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VanyxSDKUserDefault::recordsPath())) {
    EXPECT_EQ(entry.path().parent_path(), VanyxSDKUserDefault::recordsPath());
    EXPECT_EQ(entry.path().filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
    ++files;
  }
  EXPECT_EQ(files, 2u);

  // Read again from the files, as after a restart; a background write is read back at once and is durable
  // when its completion runs; a removal takes the key out of the settings file too.
  VanyxSDKPaths::setDataDirectory(dir_.path());
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u1"), 8223);
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("../../escape"), (Value{{"b", "x"}}));
  std::promise<bool> durable;
  VanyxSDKUserDefault::vanyxsdk_setRecordInBackground(12319, "VanyxBluetoothSN_u1",
                                                      [&](bool ok) { durable.set_value(ok); });
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u1"), 12319);
  EXPECT_TRUE(durable.get_future().get());
  VanyxSDKPaths::setDataDirectory(dir_.path());
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u1"), 12319);
  VanyxSDKUserDefault::vanyxsdk_removeRecord("VanyxBluetoothData_p1");
  EXPECT_EQ(settingsText().find("VanyxBluetoothData_p1"), std::string::npos);
  VanyxSDKPaths::setDataDirectory(dir_.path());
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothData_p1").is_null());
}

// Counts the flushes to the disk and holds each one back for `delay`, as a busy disk does.
class HeldBackDisk {
 public:
  explicit HeldBackDisk(std::chrono::milliseconds delay) {
    vanyxsdk_setDiskFlushHookForTesting([this, delay] {
      flushes_.fetch_add(1);
      std::this_thread::sleep_for(delay);
    });
  }
  ~HeldBackDisk() { vanyxsdk_setDiskFlushHookForTesting(nullptr); }
  HeldBackDisk(const HeldBackDisk&) = delete;
  HeldBackDisk& operator=(const HeldBackDisk&) = delete;
  int flushes() const { return flushes_.load(); }

 private:
  std::atomic<int> flushes_{0};
};

// A test program writes its files without waiting for the disk, so that a busy disk decides no verdict: with
// every flush held back past the settle's patience, settings and records still answer at once and the
// queues settle (a flush held up the records' writer, and with it the manual clock, on a loaded machine).
TEST_F(UserDefaultTest, ATestProgramsWritesDoNotWaitForTheDisk) {
  const HeldBackDisk disk(std::chrono::milliseconds(2500));
  const auto start = std::chrono::steady_clock::now();
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(3.5, "VanyxTimeOffset");
  VanyxSDKUserDefault::vanyxsdk_setRecord(41, "VanyxBluetoothSN_u1");
  VanyxSDKUserDefault::vanyxsdk_setRecordInBackground(82, "VanyxBluetoothSN_u2", nullptr);
  EXPECT_TRUE(vanyxsdk_settleTaskLines());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(disk.flushes(), 0);
  VanyxSDKPaths::setDataDirectory(dir_.path());
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("VanyxTimeOffset"), 3.5);
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u1"), 41);
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u2"), 82);
}

// Turns the disk flush on for one test.
struct DiskFlushOn {
  const bool before = vanyxsdk_fileWritesWaitForDisk();
  DiskFlushOn() { vanyxsdk_setFileWritesWaitForDisk(true); }
  ~DiskFlushOn() { vanyxsdk_setFileWritesWaitForDisk(before); }
};

// Durability itself: this test turns the disk flush on. A settings write and a record are on the disk when
// they answer (the file and its folder flushed), and a background record when its completion says so.
TEST_F(UserDefaultTest, WithTheDiskFlushOnAWriteIsOnTheDiskWhenItAnswers) {
  const DiskFlushOn on;
  const HeldBackDisk disk(std::chrono::milliseconds(0));
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(3.5, "VanyxTimeOffset");
  EXPECT_EQ(disk.flushes(), 2);  // the file, then its folder
  VanyxSDKUserDefault::vanyxsdk_setRecord(41, "VanyxBluetoothSN_u1");
  EXPECT_EQ(disk.flushes(), 4);
  std::promise<bool> durable;
  VanyxSDKUserDefault::vanyxsdk_setRecordInBackground(82, "VanyxBluetoothSN_u2", [&](bool ok) { durable.set_value(ok); });
  auto done = durable.get_future();
  // Its own bound: a flush of a few bytes, however busy the disk.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(disk.flushes(), 6);
}

// A record written again while its earlier write still waits for the writer joins that write: the newest
// value lands once, and every completion hears that it is durable. The records' queue holds one value per
// record however fast a record is written.
TEST_F(UserDefaultTest, ARecordWrittenWhileItsWriteWaitsLandsOnceWithItsNewestValue) {
  const DiskFlushOn on;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> flushes{0};
  vanyxsdk_setDiskFlushHookForTesting([&] {
    if (flushes.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();  // the first write holds the writer at the disk
    }
  });
  std::atomic<int> durable{0};
  std::promise<void> allDone;
  auto done = [&](bool ok) {
    if (ok && durable.fetch_add(1) + 1 == 5) allDone.set_value();
  };
  VanyxSDKUserDefault::vanyxsdk_setRecordInBackground(1, "VanyxBluetoothSN_u1", done);
  entered.get_future().wait();
  for (int value = 2; value <= 5; ++value) {
    VanyxSDKUserDefault::vanyxsdk_setRecordInBackground(value, "VanyxBluetoothSN_u1", done);
    EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u1"), value);
  }
  release.set_value();
  auto all = allDone.get_future();
  ASSERT_EQ(all.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  vanyxsdk_setDiskFlushHookForTesting(nullptr);
  EXPECT_EQ(flushes.load(), 4) << "each value waiting was written on its own";  // two writes: file and folder each
  VanyxSDKPaths::setDataDirectory(dir_.path());
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u1"), 5);
}

// What writes cut short by the end of a process left (temporaries that never reached their rename) goes when
// the settings and the records of a data directory are first used; records, settings and other writers'
// files stay.
TEST_F(UserDefaultTest, WritesCutShortLeaveNothingOnceTheSettingsAreOpenedAgain) {
  VanyxSDKUserDefault::vanyxsdk_setRecord(41, "VanyxBluetoothSN_u1");
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(3.5, "VanyxTimeOffset");
  const auto records = VanyxSDKUserDefault::recordsPath();
  const std::string record = vanyxsdk_hexString(std::string_view("VanyxBluetoothSN_u1"));
  const std::filesystem::path leftovers[] = {records / (record + ".tmp-0123456789ab"), records / "abcd.tmp-ffffffffffff",
                                             dir_.path() / "settings.json.tmp-00112233aabb"};
  const std::filesystem::path others[] = {records / "notes.tmp-xyz", records / (record + ".tmp-0123"),
                                          dir_.path() / "home.json.tmp-0123456789ab"};
  for (const auto& path : leftovers) std::ofstream(path) << "{\"value\": 4";
  for (const auto& path : others) std::ofstream(path) << "kept";
  VanyxSDKPaths::setDataDirectory(dir_.path());  // as the next start of the process
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault("VanyxTimeOffset"), 3.5);
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u1"), 41);
  VanyxSDKUserDefault::vanyxsdk_setRecord(42, "VanyxBluetoothSN_u2");  // behind the records' clean-up
  for (const auto& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : others) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  VanyxSDKPaths::setDataDirectory(dir_.path());
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u1"), 41);
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getRecord("VanyxBluetoothSN_u2"), 42);
}

}  // namespace
}  // namespace vanyx
