#include "foundation/kept_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/atomic_file.h"
#include "foundation/base64.h"
#include "foundation/clock.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/file_durability.h"
#include "foundation/sdk_paths.h"
#include "foundation/sealed_log.h"
#include "foundation/user_default.h"
#include "tests/foundation/support/scratch_dir.h"

namespace vanyx {
namespace {

using foundation_test::ScratchDir;

constexpr std::string_view kRecord = "testKeptMarks";
constexpr std::string_view kPurpose = "test/kept-marks-v1";
constexpr uint64_t kStep = 16;

Bytes secretOf(uint8_t fill) { return Bytes(32, fill); }

class KeptMarksTest : public ::testing::Test {
 protected:
  void SetUp() override { VanyxSDKPaths::setDataDirectory(dir_.path()); }
  // A keeper as the next start of the process makes it, over the same settings.
  std::unique_ptr<VanyxKeptMarks> start(uint8_t secret = 7, std::string_view purpose = kPurpose) {
    return std::make_unique<VanyxKeptMarks>(std::string(kRecord), std::string(purpose), secretOf(secret), kStep);
  }
  // Ends a keeper as a crash would: what its queued writes put on disk is all that is left.
  static void crash(std::unique_ptr<VanyxKeptMarks> keeper) {
    keeper->waitForWritesForTesting();
    keeper->dropWithoutFlushForTesting();
  }
  // The marks as the disk holds them now (none: no file).
  static std::optional<Bytes> onDisk(std::string_view record = kRecord) {
    return vanyxsdk_readFile(VanyxKeptMarks::filePath(record));
  }
  // How many writes the log holds since its last snapshot (the snapshot among them); 0: no file.
  static size_t entriesOnDisk() {
    const auto file = onDisk();
    return file ? VanyxSealedLog::parse(*file, secretOf(7), kPurpose).entries.size() : 0;
  }
  static void putOnDisk(const Bytes& bytes) { ASSERT_TRUE(vanyxsdk_writeFileAtomically(VanyxKeptMarks::filePath(kRecord), bytes)); }
  // Marks as the version before the log kept them: one sealed settings record.
  static void keepInOlderRecord(const Value& marks, uint8_t secret = 7) {
    const std::string text = Value{{"v", 1}, {"marks", marks}}.dump();
    const Bytes sealed = vanyxsdk_sealFile(Bytes(text.begin(), text.end()), secretOf(secret), kPurpose);
    VanyxSDKUserDefault::vanyxsdk_setRecord(Value(vanyxsdk_base64Encode(sealed)), kRecord);
  }
  // Timers (the slices the writes wait for) fire only when a test moves time.
  ManualClock clock_;
  ScratchDir dir_;
};

TEST_F(KeptMarksTest, AfterACrashEveryNumberAcceptedBeforeItStaysRefusedAndTheDiskIsWrittenOncePerStep) {
  auto keeper = start();
  EXPECT_FALSE(keeper->keptMark("a").has_value());
  keeper->note("a", 10);
  keeper->waitForWritesForTesting();
  const auto written = onDisk();
  ASSERT_TRUE(written.has_value());
  // Up to the mark nothing more is written at once: the frame path costs no disk (the new mark asked for at
  // half the step waits for the end of its slice, and the crash comes first).
  for (uint64_t n = 11; n < 10 + kStep; ++n) keeper->note("a", n);
  keeper->waitForWritesForTesting();
  EXPECT_EQ(onDisk(), written);
  crash(std::move(keeper));

  auto next = start();
  ASSERT_TRUE(next->keptMark("a").has_value());
  EXPECT_GE(*next->keptMark("a"), 10 + kStep - 1) << "a number accepted before the crash would be taken again";
  EXPECT_LE(*next->keptMark("a"), 10 + kStep) << "more genuine numbers lost than one step";
  // Passing the mark writes a new one above it.
  next->note("a", 10 + kStep + 1);
  crash(std::move(next));
  EXPECT_GE(*start()->keptMark("a"), 10 + kStep + 1);
}

TEST_F(KeptMarksTest, ACleanStopKeepsTheExactHighestNumbers) {
  {
    auto keeper = start();
    keeper->note("a", 10);
    keeper->note("b", 0);
    keeper->note("a", 12);
  }
  auto next = start();
  EXPECT_EQ(next->keptMark("a"), 12u);
  EXPECT_EQ(next->keptMark("b"), 0u);
  EXPECT_EQ(next->keptKeys().size(), 2u);
}

TEST_F(KeptMarksTest, LeavingTheProcessKeepsTheExactHighestNumbersOfEveryKeeperAlive) {
  // The services that own keepers live until the process ends; leaving it is their clean stop.
  auto keeper = start();
  keeper->note("a", 10);
  keeper->note("a", 12);
  VanyxKeptMarks::flushAllAlive();
  crash(std::move(keeper));
  EXPECT_EQ(start()->keptMark("a"), 12u) << "a clean end of the process refuses the device's next genuine numbers";
}

TEST_F(KeptMarksTest, ExtrasAndForgottenKeysSurviveARestartAsLeft) {
  {
    auto keeper = start();
    keeper->note("a", 5);
    keeper->note("b", 6);
    keeper->setExtra("b", Value{{"order", 3}});
    keeper->setExtra("c", Value("flags only"));
    keeper->forget("a");
  }
  auto next = start();
  EXPECT_FALSE(next->keptMark("a").has_value());
  EXPECT_EQ(next->keptMark("b"), 6u);
  EXPECT_EQ(next->keptExtra("b"), (Value{{"order", 3}}));
  EXPECT_FALSE(next->keptMark("c").has_value()) << "a key with only an extra value has no number to refuse";
  EXPECT_EQ(next->keptExtra("c"), Value("flags only"));
  next->forgetAll();
  EXPECT_TRUE(next->keptKeys().empty());
  next.reset();
  EXPECT_TRUE(start()->keptKeys().empty());
}

TEST_F(KeptMarksTest, ARecordOfAnotherSecretOrPurposeOrChangedReadsAsNothingKept) {
  start()->note("a", 40);
  EXPECT_EQ(start(8)->keptMark("a"), std::nullopt);
  EXPECT_EQ(start(7, "test/other-v1")->keptMark("a"), std::nullopt);
  // A byte changed in the first write (the one that holds every key) leaves nothing to read.
  Bytes changed = *onDisk();
  changed[changed.size() / 4] ^= 0x01;
  putOnDisk(changed);
  EXPECT_EQ(start()->keptMark("a"), std::nullopt);
  // The same for the record the version before kept the marks in, when there is no log.
  std::filesystem::remove(VanyxKeptMarks::filePath(kRecord));
  keepInOlderRecord(Value{{"a", 40}});
  std::string text = VanyxSDKUserDefault::vanyxsdk_getRecord(kRecord).get<std::string>();
  text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value(text), kRecord);
  EXPECT_EQ(start()->keptMark("a"), std::nullopt);
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value("not base64 at all!"), kRecord);
  EXPECT_EQ(start()->keptMark("a"), std::nullopt);
  keepInOlderRecord(Value{{"a", 40}}, 8);
  EXPECT_EQ(start()->keptMark("a"), std::nullopt);
}

// A write seals only the keys changed since the one before; what a restart reads is every key as the calls
// left it, the keys no later write touched among them.
TEST_F(KeptMarksTest, ARestartAfterAWriteOfSomeKeysKeepsEveryKeyAsLeft) {
  constexpr int kKeys = 1000;
  Value older = Value::object();
  for (int i = 0; i < kKeys; ++i) older["k" + std::to_string(i)] = 100 + i;
  older["replaced"] = 5000;
  older["flags"] = Value::array({Value(), Value{{"o", 1}}});
  older["cleared"] = Value::array({Value(), "x"});
  keepInOlderRecord(older);
  auto keeper = start();
  // The first write holds every key; the next ones only what changed: one key forgotten, one replaced by a
  // lower number, one extra changed and one cleared.
  keeper->note("k7", 107 + kStep);
  keeper->waitForWritesForTesting();
  const Bytes everyKey = *onDisk();
  keeper->forget("k8");
  keeper->forget("replaced");
  keeper->note("replaced", 3);
  keeper->setExtra("flags", Value{{"o", 2}});
  keeper->setExtra("cleared", Value());
  // Extras and forgotten keys that came after the new key's write had started wait for the slice.
  clock_.advance(kKeptMarksWriteSlice);
  keeper->waitForWritesForTesting();
  const Bytes after = *onDisk();
  ASSERT_GT(after.size(), everyKey.size());
  EXPECT_LT(after.size() - everyKey.size(), everyKey.size() / 10);
  EXPECT_TRUE(std::equal(everyKey.begin(), everyKey.end(), after.begin())) << "a write of four keys sealed every key again";
  crash(std::move(keeper));

  auto next = start();
  EXPECT_EQ(next->keptKeys().size(), kKeys + 1u);  // k8 and "cleared" gone, "replaced" and "flags" kept
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "k" + std::to_string(i);
    if (i == 8) {
      EXPECT_EQ(next->keptMark(key), std::nullopt);
    } else {
      EXPECT_EQ(next->keptMark(key), i == 7 ? 107u + 2 * kStep : 100u + i) << key;
    }
  }
  EXPECT_EQ(next->keptMark("replaced"), 3 + kStep) << "a replaced window kept its old, higher mark";
  EXPECT_EQ(next->keptExtra("flags"), (Value{{"o", 2}}));
  EXPECT_TRUE(next->keptExtra("cleared").is_null());
  // A clean stop after it writes the exact numbers of the keys it changed, and leaves the rest as read.
  next->note("k9", 300);
  next.reset();
  auto clean = start();
  EXPECT_EQ(clean->keptMark("k9"), 300u);
  EXPECT_EQ(clean->keptMark("k10"), 110u) << "a key read at the start lost its mark at the clean stop";
  EXPECT_EQ(clean->keptMark("k7"), 107u + 2 * kStep) << "a mark read at the start is not the last number";
}

// The writes are folded into one now and then: the file stays in proportion to the keys, and a restart
// after any number of writes reads each key's last mark.
TEST_F(KeptMarksTest, ManyWritesKeepTheFileInProportionToTheKeys) {
  constexpr int kKeys = 10;
  constexpr uint64_t kRounds = 500;
  size_t largest = 0;
  {
    auto keeper = start();
    for (uint64_t round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kKeys; ++i) keeper->note("key" + std::to_string(i), round * kStep + i);
      keeper->waitForWritesForTesting();
      largest = std::max(largest, onDisk()->size());
    }
    crash(std::move(keeper));
  }
  EXPECT_LT(largest, 16u * 1024) << "the log grew with the writes, not with the keys";
  auto next = start();
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(next->keptMark("key" + std::to_string(i)), (kRounds - 1) * kStep + i + kStep) << i;
  }
}

// A mark read at the start stays until its key is noted past it, forgotten or replaced; and a forgotten key
// is no longer answered as kept, at once.
TEST_F(KeptMarksTest, MarksReadAtTheStartStayUntilTheirKeyChanges) {
  {
    auto keeper = start();
    keeper->note("a", 10);
    keeper->note("b", 20);
    keeper->note("c", 30);
  }
  {
    auto keeper = start();
    keeper->note("b", 21);
    keeper->forget("c");
    EXPECT_EQ(keeper->keptMark("c"), std::nullopt);
    EXPECT_EQ(keeper->keptKeys().size(), 2u);
    keeper->flush();
  }
  auto next = start();
  EXPECT_EQ(next->keptMark("a"), 10u) << "a key noted before the restart, never since, lost its mark";
  EXPECT_EQ(next->keptMark("b"), 21u);
  EXPECT_EQ(next->keptMark("c"), std::nullopt);
}

// Marks kept by the version before the log (one sealed settings record) hold after the upgrade; the first
// write moves every key into the log, and the record goes.
TEST_F(KeptMarksTest, MarksOfTheOlderRecordHoldAfterTheUpgrade) {
  keepInOlderRecord(Value{{"a", 40}, {"b", Value::array({7, Value{{"o", 3}}})}, {"c", Value::array({Value(), "only"})}});
  {
    auto keeper = start();
    EXPECT_EQ(keeper->keptMark("a"), 40u);
    EXPECT_EQ(keeper->keptMark("b"), 7u);
    EXPECT_EQ(keeper->keptExtra("c"), Value("only"));
    keeper->note("d", 1);
    crash(std::move(keeper));
  }
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getRecord(kRecord).is_null()) << "the older record stayed";
  VanyxSDKPaths::setDataDirectory(dir_.path());  // read from the disk again, as after a restart
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getRecord(kRecord).is_null());
  auto next = start();
  EXPECT_EQ(next->keptMark("a"), 40u);
  EXPECT_EQ(next->keptExtra("b"), (Value{{"o", 3}}));
  EXPECT_EQ(next->keptMark("c"), std::nullopt);
  EXPECT_EQ(next->keptExtra("c"), Value("only"));
  EXPECT_EQ(next->keptMark("d"), 1 + kStep);
}

// A changed entry after the first, or one taken from another log, ends the reading there: the keys read are
// as the writes before it left them, and the next write is read back after the next restart.
TEST_F(KeptMarksTest, AnEntryChangedOrMovedEndsTheReadingAndLaterWritesStillCount) {
  auto write = [&](std::string_view record, std::string_view key, uint64_t n) {
    VanyxKeptMarks keeper(std::string(record), std::string(kPurpose), secretOf(7), kStep);
    keeper.note(key, n);
    keeper.waitForWritesForTesting();
    keeper.dropWithoutFlushForTesting();
  };
  write(kRecord, "a", 10);
  const size_t first = onDisk()->size();
  write(kRecord, "a", 10 + kStep);
  write("otherMarks", "a", 1);
  const size_t otherFirst = onDisk("otherMarks")->size();
  write("otherMarks", "z", 1);
  const Bytes other = *onDisk("otherMarks");
  const Bytes own = *onDisk();
  ASSERT_GT(own.size(), first);
  ASSERT_GT(other.size(), otherFirst);
  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes changed = own;
  changed[first + (own.size() - first) / 2] ^= 0x01;
  Bytes moved = own;
  moved.insert(moved.end(), other.begin() + static_cast<std::ptrdiff_t>(otherFirst), other.end());
  const Case cases[] = {{"a changed second entry", changed}, {"another log's entry after the own ones", moved}};
  for (const auto& c : cases) {
    putOnDisk(c.file);
    {
      auto keeper = start();
      EXPECT_GE(keeper->keptMark("a"), 10u + kStep - 1) << c.what;
      EXPECT_EQ(keeper->keptMark("z"), std::nullopt) << c.what;
      keeper->note("b", 5);
      crash(std::move(keeper));
    }
    EXPECT_EQ(start()->keptMark("b"), 5 + kStep) << c.what << ": a write after the bad entry was not read back";
  }
}

// In a data folder that is not there yet (nothing else has written into it), the marks' first write makes
// it; a restart reads what a clean stop or a crash left. A folder that was there and has gone since was
// removed by its owner: the keeper does not make it again.
TEST_F(KeptMarksTest, FromNoDataFolderAtAllTheMarksReachTheDiskAndARestartReadsThem) {
  constexpr int kWindows = 200;
  constexpr uint64_t kHighest = 100;  // 20,000 notes, as a receiver takes its devices' reports
  struct Case {
    const char* what;
    bool clean;
  };
  for (const Case& c : {Case{"a clean stop", true}, Case{"a crash", false}}) {
    const auto folder = dir_.path() / c.what / "data";
    VanyxSDKPaths::setDataDirectory(folder);
    {
      auto keeper = start();
      for (uint64_t n = 1; n <= kHighest; ++n) {
        for (int w = 0; w < kWindows; ++w) keeper->note("w" + std::to_string(w), n);
      }
      if (c.clean) {
        keeper.reset();
      } else {
        crash(std::move(keeper));
      }
    }
    ASSERT_TRUE(onDisk().has_value()) << c.what << ": no mark reached the disk";
    auto next = start();
    for (int w = 0; w < kWindows; ++w) {
      const auto mark = next->keptMark("w" + std::to_string(w));
      ASSERT_TRUE(mark.has_value()) << c.what << " " << w;
      if (c.clean) {
        EXPECT_EQ(*mark, kHighest) << c.what << " " << w;
      } else {
        EXPECT_GE(*mark, kHighest) << c.what << " " << w << ": a number accepted before the crash would be taken again";
        EXPECT_LE(*mark, kHighest + kStep) << c.what << " " << w;
      }
    }
  }
  // Gone since: whether it was there when the keeper was made or the keeper made it.
  for (const bool madeByTheKeeper : {false, true}) {
    const auto folder = dir_.path() / (madeByTheKeeper ? "made" : "there") / "data";
    if (!madeByTheKeeper) std::filesystem::create_directories(folder);
    VanyxSDKPaths::setDataDirectory(folder);
    auto keeper = start();
    keeper->note("a", 1);
    keeper->waitForWritesForTesting();
    ASSERT_TRUE(std::filesystem::exists(folder)) << madeByTheKeeper;
    std::filesystem::remove_all(folder);
    keeper->note("b", 1);
    keeper->waitForWritesForTesting();
    keeper->note("a", 5);
    keeper.reset();
    EXPECT_FALSE(std::filesystem::exists(folder)) << madeByTheKeeper << ": a removed data folder was made again";
  }
}

// The new marks asked for within one slice of time go to the disk in one write, however many windows ask,
// and ahead of need: a crash after it leaves every window refusing what it accepted. A window that reaches
// its mark before the slice ends writes at once, and takes the marks asked for so far with it.
TEST_F(KeptMarksTest, MarksAskedForWithinOneSliceGoToTheDiskInOneWriteAheadOfNeed) {
  constexpr int kWindows = 100;
  auto key = [](int w) { return "w" + std::to_string(w); };
  auto keeper = start();
  for (int w = 0; w < kWindows; ++w) keeper->note(key(w), 1);  // new windows: written at once
  keeper->waitForWritesForTesting();
  const size_t before = entriesOnDisk();
  ASSERT_GT(before, 0u);
  // Each window uses half the numbers its mark reserved, one after another over most of a slice.
  for (int w = 0; w < kWindows; ++w) {
    clock_.advance(kKeptMarksWriteSlice / (2 * kWindows));
    keeper->note(key(w), 1 + kStep / 2);
  }
  keeper->waitForWritesForTesting();
  EXPECT_EQ(entriesOnDisk(), before) << "a new mark asked for ahead of need did not wait for its slice";
  clock_.advance(kKeptMarksWriteSlice);
  EXPECT_EQ(entriesOnDisk(), before + 1) << "the new marks of one slice did not go out as one write";
  // In the next slice one window asks for a new mark and another reaches its own.
  keeper->note(key(1), 1 + kStep);
  keeper->waitForWritesForTesting();
  EXPECT_EQ(entriesOnDisk(), before + 1);
  keeper->note(key(0), 1 + kStep / 2 + kStep);
  keeper->waitForWritesForTesting();
  EXPECT_EQ(entriesOnDisk(), before + 2) << "a window past its mark waited for the slice";
  crash(std::move(keeper));
  auto next = start();
  for (int w = 0; w < kWindows; ++w) {
    const uint64_t highest = w == 0 ? 1 + kStep / 2 + kStep : w == 1 ? 1 + kStep : 1 + kStep / 2;
    const auto mark = next->keptMark(key(w));
    ASSERT_TRUE(mark.has_value()) << w;
    EXPECT_GE(*mark, highest) << w << ": a number accepted before the crash would be taken again";
    EXPECT_LE(*mark, highest + kStep) << w;
  }
}

// A write queued before a flush lands before the flush's own, never beside it nor after it: a clean restart
// reads the flush's exact number, and a write after both is read back. The queued write is held at its
// flush to the disk (its entry in the file, not yet durable) while the flush is asked for on another thread.
TEST_F(KeptMarksTest, AWriteQueuedBeforeAFlushLandsBeforeTheFlushsOwn) {
  auto keeper = start();
  keeper->note("a", 10);
  keeper->waitForWritesForTesting();

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, flushReturned = false, returnedWhileHeld = false;
  std::thread::id flusher;
  const std::thread::id self = std::this_thread::get_id();
  bool holdOnce = true;
  vanyxsdk_setFileWritesWaitForDisk(true);
  vanyxsdk_setDiskFlushHookForTesting([&] {
    std::unique_lock lock(mutex);
    const auto here = std::this_thread::get_id();
    if (!holdOnce || here == self || here == flusher) return;
    holdOnce = false;
    held = true;
    changed.notify_all();
    // Long enough for a flush that does not wait for this write to end first; one that waits ends after.
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return flushReturned; });
    held = false;
  });
  keeper->note("a", 10 + kStep);  // reaches the mark: a write at once
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
  }
  std::thread flushing([&] {
    {
      std::lock_guard lock(mutex);
      flusher = std::this_thread::get_id();
    }
    keeper->flush();
    std::lock_guard lock(mutex);
    flushReturned = true;
    returnedWhileHeld = held;
    changed.notify_all();
  });
  flushing.join();
  vanyxsdk_setDiskFlushHookForTesting({});
  vanyxsdk_setFileWritesWaitForDisk(false);
  EXPECT_FALSE(returnedWhileHeld) << "the flush was durable before a write queued ahead of it";
  keeper->note("b", 1);
  keeper.reset();
  auto next = start();
  EXPECT_EQ(next->keptMark("a"), 10 + kStep) << "an older write landed over the flush's exact number";
  EXPECT_EQ(next->keptMark("b"), 1u) << "a write after both was not read back";
}

// An extra value that changes with every frame (the frames a window holds, 50 ms apart) costs a write per
// slice, not per change; the last one, and a key forgotten after it, are on disk two slices later, as a crash
// then finds them.
TEST_F(KeptMarksTest, ExtrasAndForgottenKeysReachTheDiskWithinTheSliceNotPerChange) {
  std::atomic<size_t> flushes{0};
  vanyxsdk_setFileWritesWaitForDisk(true);
  vanyxsdk_setDiskFlushHookForTesting([&] { ++flushes; });
  auto keeper = start();
  keeper->note("window", 1);
  keeper->setExtra("gone", Value("kept until forgotten"));
  keeper->waitForWritesForTesting();
  // The extra joined the note's write or, when that had started, waits for the slice: either way it has landed
  // one slice on, and the slice after that is quiet.
  clock_.advance(kKeptMarksWriteSlice);
  keeper->waitForWritesForTesting();
  // One write, after a quiet slice: what each write costs the disk.
  clock_.advance(kKeptMarksWriteSlice);
  const size_t before = flushes.load();
  keeper->setExtra("held", Value(-1));
  keeper->waitForWritesForTesting();
  const size_t perWrite = flushes.load() - before;
  ASSERT_GT(perWrite, 0u);
  constexpr int kChanges = 40;
  constexpr auto kApart = std::chrono::milliseconds(50);
  for (int i = 0; i < kChanges; ++i) {
    clock_.advance(kApart);
    keeper->setExtra("held", Value(i));
    keeper->waitForWritesForTesting();
  }
  const size_t slices = kChanges * kApart / kKeptMarksWriteSlice;
  EXPECT_LE(flushes.load() - before - perWrite, (slices + 1) * perWrite) << "an extra value started a write of its own";
  clock_.advance(2 * kKeptMarksWriteSlice);
  keeper->waitForWritesForTesting();
  keeper->forget("gone");
  clock_.advance(2 * kKeptMarksWriteSlice);
  crash(std::move(keeper));
  vanyxsdk_setDiskFlushHookForTesting({});
  vanyxsdk_setFileWritesWaitForDisk(false);
  auto next = start();
  EXPECT_EQ(next->keptExtra("held"), Value(kChanges - 1)) << "the last value, two slices before the crash";
  EXPECT_TRUE(next->keptExtra("gone").is_null()) << "a key forgotten two slices before the crash";
  EXPECT_EQ(next->keptMark("window"), 1 + kStep);
}

TEST_F(KeptMarksTest, WithoutASecretNothingIsReadOrWritten) {
  {
    VanyxKeptMarks keeper(std::string(kRecord), std::string(kPurpose), Bytes(), kStep);
    keeper.note("a", 3);
  }
  EXPECT_FALSE(onDisk().has_value());
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getRecord(kRecord).is_null());
}

}  // namespace
}  // namespace vanyx
