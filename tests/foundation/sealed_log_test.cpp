/*
 * Checks a sealed log on real files: entries come back in order through a new VanyxSealedLog
 * object, which stands for a restart, and damage costs as few entries as possible. The damage
 * tests write through one object, alter the raw bytes with file() and overwriteFile(), then read
 * and append through a second object and read again through a third. Two outcomes are told apart:
 * an unreadable end is moved to a file beside the log by the next append, while damaged entries
 * with readable ones after them stay in place and are skipped. Other tests cover a different or
 * empty secret, compaction, removal and refused appends.
 */
#include "foundation/sealed_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/atomic_file.h"
#include "tests/foundation/support/scratch_dir.h"

namespace vanyx {
namespace {

using foundation_test::ScratchDir;

constexpr std::string_view kLogPurpose = "test/sealed-log-v1";

Bytes logBytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
// The same fill gives the same secret, so two objects opened with 7 share a log and one opened
// with 8 cannot read it.
Bytes logSecretOf(uint8_t fill) { return Bytes(32, fill); }

std::vector<std::string> logTextsOf(const VanyxSealedLog::Contents& contents) {
  std::vector<std::string> texts;
  for (const auto& entry : contents.entries) texts.emplace_back(entry.begin(), entry.end());
  return texts;
}

class SealedLogTest : public ::testing::Test {
 protected:
  // The log as the next start of the process opens it.
  VanyxSealedLog open(uint8_t secret = 7, std::string_view purpose = kLogPurpose) const {
    return VanyxSealedLog(path_, logSecretOf(secret), std::string(purpose));
  }
  void overwriteFile(const Bytes& bytes) const {
    // Truncates first, so that a shortened copy does not keep the old end of the file behind it.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file comes back as empty bytes, just like an empty one; a test that has to tell them
  // apart asks the file system.
  Bytes file() const { return vanyxsdk_readFile(path_).value_or(Bytes()); }

  ScratchDir dir_;
  // Built from dir_, which therefore has to be declared before it. The "logs" folder does not
  // exist yet, so the first append has to create it.
  std::filesystem::path path_ = dir_.path() / "logs" / "test.log";
};

TEST_F(SealedLogTest, AppendedEntriesReadBackInOrderAfterARestartAndEachAppendAddsOnlyItsOwnBytes) {
  auto log = open();
  EXPECT_TRUE(log.read().entries.empty());
  EXPECT_FALSE(log.read().damaged) << "a missing log is empty, not damaged";
  ASSERT_TRUE(log.append(logBytesOf("one")));
  const Bytes afterOne = file();
  ASSERT_TRUE(log.append({logBytesOf("two"), logBytesOf("three")}));
  EXPECT_EQ(file().size(), log.size());
  ASSERT_TRUE(log.append(logBytesOf("four")));
  const Bytes afterFour = file();
  // Asserted before the comparison below, which would otherwise read past the end of a shorter
  // file.
  ASSERT_GT(afterFour.size(), afterOne.size());
  EXPECT_TRUE(std::equal(afterOne.begin(), afterOne.end(), afterFour.begin())) << "an append rewrote what was there";

  auto next = open();
  const auto contents = next.read();
  EXPECT_FALSE(contents.damaged);
  EXPECT_EQ(logTextsOf(contents), (std::vector<std::string>{"one", "two", "three", "four"}));
  // A new object appends after what is there without being asked to read first.
  auto third = open();
  ASSERT_TRUE(third.append(logBytesOf("five")));
  EXPECT_EQ(logTextsOf(open().read()).back(), "five");
}

// The files beside the log that hold what it could not read, by their bytes.
std::vector<Bytes> unreadTailsBeside(const std::filesystem::path& log) {
  std::vector<Bytes> tails;
  const std::string prefix = log.filename().string() + std::string(VanyxSealedLog::kUnreadTailMark);
  for (const auto& entry : std::filesystem::directory_iterator(log.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) tails.push_back(vanyxsdk_readFile(entry.path()).value());
  }
  return tails;
}

TEST_F(SealedLogTest, ADamagedTailIsKeptAsideWholeAndTheNextAppendFollowsTheLastValidEntry) {
  struct Case {
    const char* name;
    // Receives the raw file and the offset at which "kept-2" ends, which is where the last entry's
    // length begins.
    void (*damage)(Bytes& file, size_t validEnd);
  };
  // A length takes four bytes: cutting at end + 2 splits it, and cutting at end + 10 leaves it
  // whole with 6 sealed bytes. The garbage case has four bytes of length and just three after
  // them. The first three cases lose the last entry, while the other two leave it readable and add
  // bytes behind it.
  const Case cases[] = {
      {"an append cut in its length", [](Bytes& f, size_t end) { f.resize(end + 2); }},
      {"an append cut in its sealed bytes", [](Bytes& f, size_t end) { f.resize(end + 10); }},
      {"a changed byte in the last entry", [](Bytes& f, size_t) { f.back() ^= 0x01; }},
      {"garbage after the entries", [](Bytes& f, size_t) { f.insert(f.end(), {0x00, 0x00, 0x00, 0x05, 1, 2, 3}); }},
      {"a length beyond any entry", [](Bytes& f, size_t) { f.insert(f.end(), {0xff, 0xff, 0xff, 0xff, 1}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears the file an earlier case left beside the log, since the check at the end expects
    // exactly one.
    std::filesystem::remove_all(path_.parent_path());
    auto log = open();
    ASSERT_TRUE(log.append({logBytesOf("kept-1"), logBytesOf("kept-2")}));
    const size_t validEnd = log.size();
    // Its length matters: if the next append wrote over the damage without cutting the file, old
    // bytes would remain behind "after" and the last read would report damage.
    ASSERT_TRUE(log.append(Bytes(200, 0x54)));  // longer than what is appended after it
    Bytes damaged = file();
    c.damage(damaged, validEnd);
    overwriteFile(damaged);

    auto next = open();
    const auto contents = next.read();
    // Taken between the read and the append, because the append moves it. This is the offset up to
    // which the log could be read.
    const size_t readEnd = next.size();
    EXPECT_TRUE(contents.damaged);
    EXPECT_FALSE(contents.error.message.empty());
    const auto texts = logTextsOf(contents);
    // Two entries when the last one was hit, three when the damage lies behind it.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "kept-1");
    EXPECT_EQ(texts[1], "kept-2");
    ASSERT_TRUE(next.append(logBytesOf("after")));
    const auto again = open().read();
    EXPECT_FALSE(again.damaged) << "the damaged tail was left in front of the new entry";
    EXPECT_EQ(logTextsOf(again).back(), "after");
    // Everything from that offset on. For the append cut in its length this is 2 bytes, for the
    // garbage case all 7 added ones.
    const Bytes unread(damaged.begin() + static_cast<std::ptrdiff_t>(readEnd), damaged.end());
    EXPECT_EQ(unreadTailsBeside(path_), std::vector<Bytes>{unread})
        << "the bytes the append took the place of are not kept beside the log";
  }
}

TEST_F(SealedLogTest, AChangedByteInALengthCostsThatEntryAloneAndNothingIsWrittenOverTheOthers) {
  // Each byte of the second entry's length, changed: a length beyond the limit or the file, longer or
  // shorter than the entry, so that it frames no entry and tells nothing of where the third one starts.
  for (size_t byte = 0; byte < 4; ++byte) {
    // Flips the lowest or the highest bit of the byte, which makes 4 x 2 = 8 runs, each on a new
    // log.
    for (uint8_t change : {uint8_t{0x01}, uint8_t{0x80}}) {
      SCOPED_TRACE("length byte " + std::to_string(byte) + " changed by " + std::to_string(change));
      std::filesystem::remove_all(path_.parent_path());
      auto log = open();
      size_t secondStart = 0;
      std::vector<std::string> texts;
      for (int i = 1; i <= 10; ++i) {
        // The size before the second append is the offset of that entry's length.
        if (i == 2) secondStart = log.size();
        texts.push_back("entry-" + std::to_string(i));
        ASSERT_TRUE(log.append(logBytesOf(texts.back())));
      }
      Bytes damaged = file();
      damaged[secondStart + byte] ^= change;
      overwriteFile(damaged);

      auto next = open();
      const auto contents = next.read();
      // Index 1 is "entry-2", the one expected to be lost; the other nine must still be found
      // behind the broken length.
      texts.erase(texts.begin() + 1);
      EXPECT_EQ(logTextsOf(contents), texts) << "9 of 10 found";
      EXPECT_EQ(contents.skipped, 1u);
      ASSERT_TRUE(next.append(logBytesOf("entry-11")));
      texts.push_back("entry-11");
      EXPECT_EQ(logTextsOf(open().read()), texts) << "10 of 11 found after one more";
      const Bytes after = file();
      // The size is compared first so that std::equal stays inside the file. The damaged bytes
      // must be an unchanged prefix of the new file, broken length included.
      EXPECT_TRUE(after.size() >= damaged.size() && std::equal(damaged.begin(), damaged.end(), after.begin()))
          << "the append wrote over what was read";
      // The last entry was readable, so there is no unread end to put aside.
      EXPECT_TRUE(unreadTailsBeside(path_).empty());
    }
  }
}

TEST_F(SealedLogTest, AChangedByteInAnEntryAmongOthersCostsThatEntryAloneAndAppendsGoOnAfterTheLast) {
  auto log = open();
  std::vector<size_t> ends;  // where each entry ends
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(log.append(logBytesOf("entry-" + std::to_string(i))));
    ends.push_back(log.size());
  }
  // One byte changed in the second entry and one in the fifth, each the last of its sealed bytes.
  Bytes damaged = file();
  // ends counts from 0, so ends[1] closes entry 2 and ends[4] closes entry 5. The lengths stay
  // intact here, unlike in the test before.
  damaged[ends[1] - 1] ^= 0x01;
  damaged[ends[4] - 1] ^= 0x01;
  overwriteFile(damaged);
  auto next = open();
  const auto contents = next.read();
  EXPECT_TRUE(contents.damaged);
  EXPECT_EQ(contents.skipped, 2u);
  EXPECT_NE(contents.error.message.find("2 sealed log entries skipped"), std::string::npos) << contents.error.message;
  std::vector<std::string> later;
  for (int i = 1; i <= 10; ++i) {
    if (i != 2 && i != 5) later.push_back("entry-" + std::to_string(i));
  }
  EXPECT_EQ(logTextsOf(contents), later);
  // The size covers the skipped entries as well, so the next append lands behind entry 10 and not
  // in a gap.
  EXPECT_EQ(next.size(), file().size()) << "nothing after the last entry is cut";

  ASSERT_TRUE(next.append(logBytesOf("after")));
  later.push_back("after");
  const auto again = open().read();
  EXPECT_EQ(logTextsOf(again), later);
  EXPECT_EQ(again.skipped, 2u) << "the damaged entries stay in place, skipped again";
}

TEST_F(SealedLogTest, ALogOfAnotherSecretOrPurposeOpensNothingAndIsNeverAppendedTo) {
  ASSERT_TRUE(open(7).append(logBytesOf("mine")));
  // One differs in the secret alone, the other in the purpose alone; either is enough to make the
  // entries unreadable.
  for (auto other : {open(8), open(7, "test/other-purpose")}) {
    const auto contents = other.read();
    EXPECT_TRUE(contents.entries.empty());
    EXPECT_TRUE(contents.damaged);
  }
  // With an empty secret nothing can be opened, and the append is refused instead of writing an
  // entry.
  VanyxSealedLog keyless(path_, Bytes(), std::string(kLogPurpose));
  EXPECT_TRUE(keyless.read().entries.empty());
  EXPECT_FALSE(keyless.append(logBytesOf("x")));
  // The rightful owner still finds its single entry, so neither the foreign reads nor the refused
  // append changed the log.
  EXPECT_EQ(logTextsOf(open(7).read()), std::vector<std::string>{"mine"});
}

TEST_F(SealedLogTest, CompactReplacesEveryEntryAndLaterAppendsFollowIt) {
  auto log = open();
  ASSERT_TRUE(log.append({logBytesOf("a"), logBytesOf("b"), logBytesOf("c")}));
  ASSERT_TRUE(log.compact({logBytesOf("abc")}));
  // The size must follow the replaced file, as the append of "d" continues from there.
  EXPECT_EQ(log.size(), file().size());
  ASSERT_TRUE(log.append(logBytesOf("d")));
  EXPECT_EQ(logTextsOf(open().read()), (std::vector<std::string>{"abc", "d"}));
  // Compacting to no entries is allowed and leaves a log that reads as empty.
  ASSERT_TRUE(log.compact({}));
  EXPECT_TRUE(open().read().entries.empty());
  EXPECT_TRUE(log.remove());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(log.remove()) << "removing a missing log is no error";
}

TEST_F(SealedLogTest, AnAppendThatCannotWriteAnswersFalseAndLeavesTheLogAsItWas) {
  auto log = open();
  ASSERT_TRUE(log.append(logBytesOf("a")));
  // An entry beyond the limit is refused before anything is written.
  const Bytes huge(VanyxSealedLog::kMaxEntryBytes + 1, 0x41);
  // "b" alone would be accepted, but it shares a call with the oversized entry: the call is
  // refused as a whole, and the next read must not find "b".
  EXPECT_FALSE(log.append({logBytesOf("b"), huge}));
  EXPECT_EQ(logTextsOf(open().read()), std::vector<std::string>{"a"});
  // A folder where the file should be: nothing can be opened there.
  VanyxSealedLog blocked(dir_.path(), logSecretOf(7), std::string(kLogPurpose));
  EXPECT_FALSE(blocked.append(logBytesOf("x")));
}

}  // namespace
}  // namespace vanyx
