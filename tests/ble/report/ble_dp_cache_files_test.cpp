// The offline DP cache's files: a sign-out's filing stopped at every point a crash could stop it, a torn last
// record of the journal, and documents left by an earlier version.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "ble_report_fixture.h"
#include "ble/report/ble_dp_cache_store.h"
#include "foundation/atomic_file.h"
#include "foundation/file_durability.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "mqtt/channel/mqtt_channel.h"
#include "platform/system/app_lifecycle.h"
#include "sdk/user_notifications.h"

namespace vanyx::blemanagertest {
namespace {

namespace fs = std::filesystem;

const VanyxBLELocalOwner kOwner{"12", "EU"};

// The files the cache keeps for the signed-in user.
std::vector<fs::path> cacheFiles() {
  std::vector<fs::path> files;
  for (const auto name : {std::string_view("ble/detail"), std::string_view("ble/detail3"), kVanyxBLEPendingDocument,
                          kVanyxBLEDPCacheJournal}) {
    files.push_back(*VanyxBLELocalEncryption::documentPath(name, kOwner));
  }
  return files;
}

fs::path journalFile() { return cacheFiles().back(); }

// The files moved aside beside `file` ("<file>.unreadable-<seconds>").
std::vector<fs::path> movedAside(const fs::path& file) {
  std::vector<fs::path> aside;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0) {
      aside.push_back(entry.path());
    }
  }
  return aside;
}

void removeCacheFiles() {
  std::error_code ec;
  for (const auto& file : cacheFiles()) {
    fs::remove(file, ec);
    for (const auto& aside : movedAside(file)) fs::remove(aside, ec);
  }
}

// The cache's files as a crash would leave them at each point a write asks the disk to keep what it wrote
// (a write under a temporary name not yet renamed, a journal record written but not yet flushed).
class CrashPoints {
 public:
  CrashPoints() {
    vanyxsdk_setFileWritesWaitForDisk(true);
    vanyxsdk_setDiskFlushHookForTesting([this] { take(); });
  }
  ~CrashPoints() { stop(); }
  void stop() {
    vanyxsdk_setDiskFlushHookForTesting({});
    vanyxsdk_setFileWritesWaitForDisk(false);
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return points_.size();
  }
  // Puts the cache's files back as they were at point `index`.
  void restore(size_t index) {
    std::lock_guard lock(mutex_);
    removeCacheFiles();
    for (const auto& [file, bytes] : points_[index]) ASSERT_TRUE(vanyxsdk_writeFileAtomically(file, bytes));
  }

 private:
  void take() {
    std::map<fs::path, Bytes> files;
    for (const auto& file : cacheFiles()) {
      if (auto bytes = vanyxsdk_readFile(file)) files[file] = std::move(*bytes);
    }
    std::lock_guard lock(mutex_);
    points_.push_back(std::move(files));
  }

  std::mutex mutex_;
  std::vector<std::map<fs::path, Bytes>> points_;
};

class BleDpCacheFilesTest : public BleReportTest {
 protected:
  std::shared_ptr<VanyxBLEDPDataCache> cache() { return VanyxBLEDPDataCache::sharedInstance(); }
  void connect() { cache()->mqttChannelConnectState(VanyxSmartMQTTChannel::sharedInstance(), 2, std::nullopt); }
  bool handled(int type, int count) {
    return testbed::waitUntil([&] { return cache()->answeredCalls(type) >= count; }, std::chrono::seconds(20));
  }
  // What a new process of this version finds: nothing in memory, the files as they are.
  void restartCache() { cache()->resetForTesting(); }

  // How often each entry (device id and report time) is kept, offline or in a pending batch.
  std::map<std::string, int> keptEntries() {
    std::map<std::string, int> kept;
    const Value offline = stored(0);
    for (const auto& [devId, list] : offline.items()) {
      for (const auto& entry : list) ++kept[devId + "@" + entry.value("dpsTime", "")];
    }
    const Value pending = cache()->pendingBatches();
    for (const auto& [batchId, batch] : pending.items()) {
      for (const auto& entry : batch.value("batchDps", Value::array())) {
        ++kept[batch.value("devId", "") + "@" + entry.value("dpsTime", "")];
      }
    }
    return kept;
  }
};

TEST_F(BleDpCacheFilesTest, ASignOutFilesEveryWaitingEntryOnceAtEveryPointACrashCouldStopIt) {
  // Devices with two reports waiting in their batches, each report large enough that the journal is folded
  // into the documents on the way.
  constexpr int kDevices = 40;
  std::map<std::string, int> expected;
  for (int d = 0; d < kDevices; ++d) reportDevice("so" + std::to_string(d));
  for (int d = 0; d < kDevices; ++d) {
    for (int k = 0; k < 2; ++k) {
      const std::string devId = "so" + std::to_string(d);
      const std::string time = std::to_string(1700000000 + 2 * d + k);
      manager().reportDps(Value{{"4", std::string(2000, "0123456789abcdef"[(d + k) % 16])}}, devId, time, 6, 0);
      expected[devId + "@" + time + "000"] = 1;
    }
  }
  testbed::drainMainQueue();
  ASSERT_TRUE(reports.calls(kBatch).empty()) << "the batches wait for their timers";
  NotificationCenter::defaultCenter().post(std::string(UIApplicationDidEnterBackgroundNotification), Value(), Value());
  testbed::drainMainQueue();
  ASSERT_EQ(cache()->pendingBatches().size(), static_cast<size_t>(kDevices));

  CrashPoints points;
  NotificationCenter::defaultCenter().post(kNotificationLogout);
  testbed::drainMainQueue();
  EXPECT_EQ(keptEntries(), expected);
  EXPECT_TRUE(cache()->pendingBatches().empty()) << "every batch filed";
  points.stop();
  restartCache();
  EXPECT_EQ(keptEntries(), expected) << "the process left right after";
  EXPECT_TRUE(cache()->pendingBatches().empty());

  std::error_code ec;
  EXPECT_EQ(fs::file_size(journalFile(), ec), 0u) << "folded on the way: the crash points include a fold's";
  ASSERT_GT(points.size(), 0u);
  for (size_t i = 0; i < points.size(); ++i) {
    points.restore(i);
    restartCache();
    // A new run files what an earlier one left pending.
    cache()->startListenMQTTState();
    EXPECT_TRUE(cache()->pendingBatches().empty()) << "crash point " << i;
    const auto kept = keptEntries();
    EXPECT_EQ(kept, expected) << "crash point " << i << " of " << points.size();
    if (kept != expected) break;
  }
  restartCache();
}

TEST_F(BleDpCacheFilesTest, ATornLastRecordCostsThatRecordAloneAndItsBytesAreKeptBeside) {
  // Where an append that a crash cut short may end: inside the length, after it, inside the record, a byte
  // short.
  struct Cut {
    const char* what;
    std::function<size_t(size_t before, size_t after)> at;
  };
  const Cut cuts[] = {
      {"inside the length", [](size_t before, size_t) { return before + 2; }},
      {"after the length", [](size_t before, size_t) { return before + 4; }},
      {"inside the record", [](size_t before, size_t after) { return before + (after - before) / 2; }},
      {"a byte short", [](size_t, size_t after) { return after - 1; }},
  };
  for (const auto& cut : cuts) {
    removeCacheFiles();
    restartCache();
    for (int i = 0; i < 3; ++i) cache()->restoreDataWithDevId("acked", Value{{"1", true}}, std::to_string(1700000000 + i));
    ASSERT_EQ(stored(0)["acked"].size(), 3u);
    std::error_code ec;
    const size_t before = fs::file_size(journalFile(), ec);
    ASSERT_FALSE(ec) << "the reports are in the journal";
    cache()->restoreDataWithDevId("torn", Value{{"1", true}}, std::string("1700000100"));
    ASSERT_EQ(stored(0)["torn"].size(), 1u);
    const size_t after = fs::file_size(journalFile(), ec);
    ASSERT_GT(after, before + 4);
    fs::resize_file(journalFile(), cut.at(before, after), ec);
    ASSERT_FALSE(ec);

    restartCache();
    Value kept = stored(0);
    EXPECT_EQ(kept["acked"].size(), 3u) << cut.what;
    EXPECT_FALSE(kept.contains("torn")) << cut.what;
    EXPECT_EQ(movedAside(journalFile()).size(), 1u) << cut.what << ": the damaged bytes kept beside";
    cache()->restoreDataWithDevId("later", Value{{"1", false}}, std::string("1700000200"));
    restartCache();
    kept = stored(0);
    EXPECT_EQ(kept["acked"].size(), 3u) << cut.what;
    EXPECT_EQ(kept["later"].size(), 1u) << cut.what << ": the journal goes on after the damage";
  }
}

TEST_F(BleDpCacheFilesTest, AChangedByteInARecordAmongOthersCostsThatRecordAlone) {
  removeCacheFiles();
  restartCache();
  std::vector<size_t> ends;  // where each report's record ends in the journal
  for (int i = 1; i <= 10; ++i) {
    cache()->restoreDataWithDevId("r" + std::to_string(i), Value{{"1", true}}, std::to_string(1700000000 + i));
    ASSERT_EQ(stored(0)["r" + std::to_string(i)].size(), 1u);
    std::error_code ec;
    ends.push_back(fs::file_size(journalFile(), ec));
    ASSERT_FALSE(ec);
  }
  auto bytes = vanyxsdk_readFile(journalFile());
  ASSERT_TRUE(bytes);
  (*bytes)[ends[1] - 1] ^= 0x01;  // in the second report's record
  ASSERT_TRUE(vanyxsdk_writeFileAtomically(journalFile(), *bytes));

  restartCache();
  Value kept = stored(0);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(kept.contains("r" + std::to_string(i)), i != 2) << "report " << i;
  EXPECT_EQ(movedAside(journalFile()).size(), 1u) << "the damaged journal kept beside";
  cache()->restoreDataWithDevId("later", Value{{"1", false}}, std::string("1700000200"));
  restartCache();
  kept = stored(0);
  EXPECT_EQ(kept.size(), 10u) << kept.dump();
  EXPECT_EQ(kept["later"].size(), 1u);
}

TEST_F(BleDpCacheFilesTest, AFoldWhoseDocumentCannotBeWrittenKeepsTheJournal) {
  removeCacheFiles();
  restartCache();
  const fs::path document = cacheFiles()[0];
  constexpr int kEntries = 120;  // large enough that the journal is due to fold many times over
  for (int i = 0; i < kEntries; ++i) {
    // Text that does not shrink when sealed.
    cache()->restoreDataWithDevId("f" + std::to_string(i % 4), Value{{"4", vanyxsdk_hexString(vanyxsdk_randomBytes(1000))}},
                                  std::to_string(1700000000 + i));
    if (i == 0) {
      ASSERT_EQ(stored(0).size(), 1u);
      fs::create_directories(document);  // after the documents were read: no document fits there
    }
  }
  ASSERT_EQ(stored(0).size(), 4u);
  std::error_code ec;
  ASSERT_GT(fs::file_size(journalFile(), ec), VanyxBLEDPCacheStore::kFoldFloorBytes);
  fs::remove_all(document, ec);
  restartCache();
  const Value offline = stored(0);
  size_t kept = 0;
  for (const auto& [devId, list] : offline.items()) kept += list.size();
  EXPECT_EQ(kept, static_cast<size_t>(kEntries));
}

TEST_F(BleDpCacheFilesTest, EachEntryOfADocumentOfTheEarlierFormGetsANumberOfItsOwn) {
  removeCacheFiles();
  restartCache();
  ASSERT_TRUE(VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(
      Value::parse(R"({"old":[{"dpsTime":"1700000001","dps":{"1":true}},{"dpsTime":"1700000002","dps":{"1":false}}]})"),
      "ble/detail", kOwner));
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "after a restart" : "as read");
    VanyxBLEDPCacheStore store(kOwner);
    const Value entries = store.offline(0)["old"];
    ASSERT_EQ(entries.size(), reopened ? 1u : 2u);
    if (reopened) {
      EXPECT_EQ(entries[0].value("dpsTime", ""), "1700000002");
      continue;
    }
    store.dropEntries(0, "old", {VanyxBLEDPCacheStore::entrySeq(entries[0])});
    ASSERT_EQ(store.offline(0)["old"].size(), 1u) << "dropping the first entry dropped another";
    EXPECT_EQ(store.offline(0)["old"][0].value("dpsTime", ""), "1700000002");
    store.write();
  }
}

TEST_F(BleDpCacheFilesTest, DocumentsOfTheEarlierFormAreReadAndReplayedAndAReportKeptBesideLeavesThemAlone) {
  // As the earlier version left them: entries with and without numbers, a batch pending from another run.
  ASSERT_TRUE(VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(
      Value::parse(R"({"old1":[{"dpsTime":"1700000001","dps":{"1":true}},{"dpsTime":"1700000002","dps":{"1":false}}],)"
                   R"("old2":[{"dpsTime":"1700000003","dps":{"2":7},"seq":7}],"#seq":8})"),
      "ble/detail", kOwner));
  ASSERT_TRUE(VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(
      Value::parse(R"({"feedfeedfeedfeed:old3:1":{"devId":"old3","type":0,)"
                   R"("batchDps":[{"dpsTime":"1700000004000","dps":{"1":true}}]}})"),
      kVanyxBLEPendingDocument, kOwner));
  restartCache();
  const fs::path document = cacheFiles()[0];
  const auto bytes = vanyxsdk_readFile(document);
  ASSERT_TRUE(bytes);

  // DP text that is no UTF-8 has no JSON form: left out, it keeps no later report from the disk.
  cache()->restoreDataWithDevId("bad", Value{{"1", std::string("\xff\xfe")}}, std::string("1700000000"));
  cache()->restoreDataWithDevId("new1", Value{{"1", true}}, std::string("1700000005"));
  Value kept = stored(0);
  EXPECT_EQ(kept["old1"].size(), 2u);
  EXPECT_EQ(kept["old2"].size(), 1u);
  EXPECT_EQ(kept["new1"].size(), 1u);
  EXPECT_EQ(vanyxsdk_readFile(document), bytes) << "one more report costs its own bytes, not the document's";

  restartCache();
  EXPECT_FALSE(stored(0).contains("bad"));
  connect();
  for (int call = 1; call <= 4; ++call) {
    ASSERT_TRUE(handled(0, call)) << call;
    moveClock(1.0);
  }
  ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
  std::set<std::string> sent;
  for (const auto& call : reports.calls(kBatch)) {
    for (const auto& entry : call.postData["batchDps"]) sent.insert(entry.value("dpsTime", ""));
    EXPECT_EQ(call.postData["batchDps"][0].count("seq"), 0u) << "numbers are never sent";
  }
  EXPECT_EQ(sent, (std::set<std::string>{"1700000001", "1700000002", "1700000003", "1700000004000", "1700000005"}));
  restartCache();
  const Value left = stored(0);
  for (const auto& [devId, list] : left.items()) EXPECT_TRUE(list.empty()) << devId;
  EXPECT_TRUE(cache()->pendingBatches().empty());
}

}  // namespace
}  // namespace vanyx::blemanagertest
