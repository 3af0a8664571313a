#include "foundation/kept_marks.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/sdk_paths.h"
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
  // The sealed record as the disk holds it now.
  static Value record() { return VanyxSDKUserDefault::vanyxsdk_getRecord(kRecord); }
  ScratchDir dir_;
};

TEST_F(KeptMarksTest, AfterACrashEveryNumberAcceptedBeforeItStaysRefusedAndTheDiskIsWrittenOncePerStep) {
  auto keeper = start();
  EXPECT_FALSE(keeper->keptMark("a").has_value());
  keeper->note("a", 10);
  keeper->waitForWritesForTesting();
  const Value written = record();
  ASSERT_TRUE(written.is_string());
  // Up to the mark nothing more is written: the frame path costs no disk.
  for (uint64_t n = 11; n < 10 + kStep; ++n) keeper->note("a", n);
  keeper->waitForWritesForTesting();
  EXPECT_EQ(record(), written);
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
  std::string text = record().get<std::string>();
  text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value(text), kRecord);
  EXPECT_EQ(start()->keptMark("a"), std::nullopt);
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value("not base64 at all!"), kRecord);
  EXPECT_EQ(start()->keptMark("a"), std::nullopt);
}

TEST_F(KeptMarksTest, WithoutASecretNothingIsReadOrWritten) {
  {
    VanyxKeptMarks keeper(std::string(kRecord), std::string(kPurpose), Bytes(), kStep);
    keeper.note("a", 3);
  }
  EXPECT_TRUE(record().is_null());
}

}  // namespace
}  // namespace vanyx
