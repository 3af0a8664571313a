#include <gtest/gtest.h>

#include "foundation/base64.h"
#include "foundation/atomic_file.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/kept_marks.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "mqtt/relay/qel_net_coder.h"
#include "mqtt/relay/qel_net_seq_helper.h"
#include "testbed/relay/relay_frame.h"
#include "platform/system/keychain.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

const std::string kCoderTestKey = "0123456789abcdef-home-mesh-key";

VanyxQelNetMessageModel sampleRelayMessage() {
  VanyxQelNetMessageModel message;
  message.protocol = kVanyxQelNetProtocolOnlineStatus;
  message.type = "clear_and_add";
  message.from = "iOS_a";
  message.target = "all";
  message.seq = 7;
  message.v = 1;
  message.data = Value::array({{{"devId", "d1"}, {"dps", {{"1", true}}}, {"online", true}}});
  message.ext = Value{{"need_rsp", true}};
  return message;
}

TEST(QelNetCoderTest, PhoneOfTheTestbedReadsWhatTheCoderWrites) {
  auto frame = VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(sampleRelayMessage(), kCoderTestKey);
  ASSERT_TRUE(frame);
  auto body = testbed::openRelayFrame(*frame, kCoderTestKey);
  ASSERT_TRUE(body);
  EXPECT_EQ(frame->size(), body->dump().size() + kVanyxQelNetFrameOverhead);
  EXPECT_EQ((*body)["protocol"], 1000);
  EXPECT_EQ((*body)["type"], "clear_and_add");
  EXPECT_EQ((*body)["from"], "iOS_a");
  EXPECT_EQ((*body)["target"], "all");
  EXPECT_EQ((*body)["seq"], 7);
  EXPECT_EQ((*body)["v"], 1);
  EXPECT_EQ((*body)["ext"]["need_rsp"], true);
  EXPECT_EQ((*body)["data"][0]["dps"]["1"], true);

  // Two frames of the same message never share an IV.
  auto again = VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(sampleRelayMessage(), kCoderTestKey);
  EXPECT_NE(Bytes(frame->begin(), frame->begin() + 12), Bytes(again->begin(), again->begin() + 12));
}

TEST(QelNetCoderTest, CoderReadsWhatThePhoneWrites) {
  Value body = {{"protocol", "1001"}, {"type", "report_dps"}, {"from", "iOS_b"}, {"target", "all"},
                {"v", 1}, {"data", Value::array({{{"devId", "d1"}, {"dps", "{\"1\":true}"}}})}};
  auto message = VanyxQelNetCoder::zv_qelNetReponseDataWithData(testbed::sealRelayFrame(body, kCoderTestKey),
                                                                kCoderTestKey);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->protocol, 1001);  // a number given as text
  EXPECT_EQ(message->seq, 0);          // missing
  EXPECT_EQ(message->type, "report_dps");
  EXPECT_EQ(message->from, "iOS_b");
  EXPECT_FALSE(message->ext.has_value());
  EXPECT_EQ((*message->data)[0]["devId"], "d1");
}

TEST(QelNetCoderTest, RoundTripKeepsEveryFieldAndLeavesMissingOnesOut) {
  auto message = sampleRelayMessage();
  message.ext.reset();
  auto frame = VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(message, kCoderTestKey);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(testbed::openRelayFrame(*frame, kCoderTestKey)->contains("ext"));
  auto back = VanyxQelNetCoder::zv_qelNetReponseDataWithData(*frame, kCoderTestKey);
  ASSERT_TRUE(back);
  EXPECT_EQ(VanyxQelNetCoder::bodyFromMessage(*back), VanyxQelNetCoder::bodyFromMessage(message));
}

TEST(QelNetCoderTest, RefusedFramesAndKeys) {
  Bytes good = testbed::sealRelayFrame(VanyxQelNetCoder::bodyFromMessage(sampleRelayMessage()), kCoderTestKey);
  auto flipped = [&](size_t index) {
    Bytes copy = good;
    copy[index] ^= 0x01;
    return copy;
  };
  std::string plainArray = "[1,2]";
  struct Case {
    const char* name;
    Bytes frame;
    std::string key;
  } cases[] = {
      {"iv altered", flipped(3), kCoderTestKey},
      {"ciphertext altered", flipped(20), kCoderTestKey},
      {"tag altered", flipped(good.size() - 1), kCoderTestKey},
      {"wrong key", good, "fedcba9876543210-other-home"},
      {"key shorter than 16 bytes", good, "0123456789abcde"},
      {"27 bytes", Bytes(good.begin(), good.begin() + 27), kCoderTestKey},
      {"empty", Bytes{}, kCoderTestKey},
      {"body not an object",
       testbed::sealRelayBytes(Bytes(plainArray.begin(), plainArray.end()), kCoderTestKey), kCoderTestKey},
      {"body not JSON", testbed::sealRelayBytes(Bytes{'{', 'x'}, kCoderTestKey), kCoderTestKey},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(VanyxQelNetCoder::zv_qelNetReponseDataWithData(c.frame, c.key)) << c.name;
  }
  // An empty body of exactly 28 bytes decrypts but is no JSON object.
  EXPECT_FALSE(VanyxQelNetCoder::zv_qelNetReponseDataWithData(testbed::sealRelayBytes({}, kCoderTestKey),
                                                              kCoderTestKey));
  EXPECT_FALSE(VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(sampleRelayMessage(), "short-key"));
}

TEST(QelNetSeqHelperTest, OwnNumbersStartAtTwoAndWrapToZero) {
  VanyxQelNetSeqHelper helper("iOS_me");
  EXPECT_EQ(helper.getNextSeq(), 2);
  EXPECT_EQ(helper.getNextSeq(), 3);
  helper.reset();
  EXPECT_EQ(helper.getNextSeq(), 2);

  helper.setOwnSeqForTesting(VanyxQelNetSeqHelper::kMaxSeq - 1);
  EXPECT_EQ(helper.getNextSeq(), VanyxQelNetSeqHelper::kMaxSeq);
  EXPECT_EQ(helper.getNextSeq(), 0);
  EXPECT_EQ(helper.getNextSeq(), 1);
}

TEST(QelNetSeqHelperTest, ReplayWindowTable) {
  constexpr int64_t W = VanyxQelNetSeqHelper::kReplayWindow;
  constexpr int64_t Max = VanyxQelNetSeqHelper::kMaxSeq;
  struct Step {
    const char* from;
    int64_t seq;
    bool accepted;
  } steps[] = {
      {"iOS_a", 10, true},               // unknown sender: any number
      {"iOS_a", 10, false},              // repeat
      {"iOS_a", 11, true},               // next
      {"iOS_a", 5, true},                // late, within the window, not seen
      {"iOS_a", 5, false},               // late repeat
      {"iOS_a", 11 + W, true},           // jump ahead
      {"iOS_a", 11, false},              // now older than the window
      {"iOS_a", 12, true},               // at the window's edge, unseen
      {"iOS_a", 0, false},               // 0 is no restart before the wrap
      {"iOS_a", -3, false},              // negative numbers never come from a phone
      {"iOS_b", 10, true},               // senders are kept apart
      {"", 4, false},                    // no sender
      {"iOS_w", Max - 1, true},
      {"iOS_w", Max, true},
      {"iOS_w", 0, true},                // the wrap
      {"iOS_w", 1, true},
  };
  VanyxQelNetSeqHelper helper("iOS_me");
  for (const auto& s : steps) EXPECT_EQ(helper.updateSeqFrom(s.from, s.seq), s.accepted) << s.from << " " << s.seq;

  helper.resetFrom("iOS_a");
  EXPECT_TRUE(helper.updateSeqFrom("iOS_a", 2));  // a fresh start after "clear_and_add"
  EXPECT_FALSE(helper.updateSeqFrom("iOS_b", 10));
  helper.reset();
  EXPECT_TRUE(helper.updateSeqFrom("iOS_b", 10));

  // Each session of a sender has its own window, which neither a reset of the sender nor a restart of the
  // own numbering clears.
  // (Unordered session ids, as the version before ordered sessions sends them.)
  EXPECT_TRUE(helper.updateSeqFrom("iOS_s", 5));         // before it named sessions
  EXPECT_TRUE(helper.updateSeqFrom("iOS_s", 5, "one"));
  EXPECT_TRUE(helper.updateSeqFrom("iOS_s", 5, "two"));  // a restart: its numbers begin again
  EXPECT_FALSE(helper.updateSeqFrom("iOS_s", 6));        // it names sessions now: a frame naming none is refused
  helper.resetFrom("iOS_s");                             // and so is a restart without one
  helper.restartOwnNumbering();
  EXPECT_FALSE(helper.updateSeqFrom("iOS_s", 5, "one"));
  EXPECT_FALSE(helper.updateSeqFrom("iOS_s", 5, "two"));
  EXPECT_FALSE(helper.updateSeqFrom("iOS_s", 2));
  // Unordered sessions cannot be told apart by age: the least recently heard goes first when a sender has
  // too many (the ordered form below closes this).
  for (size_t i = 0; i < VanyxQelNetSeqHelper::kSessionsPerSender; ++i) {
    EXPECT_TRUE(helper.updateSeqFrom("iOS_s", 9, "late" + std::to_string(i)));
  }
  EXPECT_TRUE(helper.updateSeqFrom("iOS_s", 5, "one"));
  EXPECT_FALSE(helper.updateSeqFrom("iOS_s", 9, "late31"));
}

std::string orderedSession(uint64_t order) { return std::to_string(order) + "-5e551000"; }

// A data directory of the test's own, the previous one set back after it.
struct ScratchDataDirectory {
  ScratchDataDirectory() { VanyxSDKPaths::setDataDirectory(dir.path()); }
  ~ScratchDataDirectory() { VanyxSDKPaths::setDataDirectory(before); }
  std::filesystem::path before = VanyxSDKPaths::dataDirectory();
  testbed::TempDir dir;
};

TEST(QelNetSeqHelperTest, OrderedSessionsRefuseEveryOlderSessionHoweverManyCameAfter) {
  ScratchDataDirectory data;
  VanyxQelNetSeqHelper helper("iOS_me");
  const uint64_t first = 1767000000000;
  // A frame of the sender's first session, carried out once.
  ASSERT_TRUE(helper.updateSeqFrom("iOS_s", 7, orderedSession(first)));
  // 33 sessions more: more than are kept, so the first one's window is gone.
  for (uint64_t i = 1; i <= VanyxQelNetSeqHelper::kSessionsPerSender + 1; ++i)
    EXPECT_TRUE(helper.updateSeqFrom("iOS_s", 2, orderedSession(first + i * 1000))) << i;
  struct Case {
    const char* what;
    int64_t seq;
    std::string session;
    bool accepted;
  };
  const uint64_t newest = first + (VanyxQelNetSeqHelper::kSessionsPerSender + 1) * 1000;
  const Case cases[] = {
      {"the first session's frame replayed", 7, orderedSession(first), false},
      {"the second session's, dropped too", 9, orderedSession(first + 1000), false},
      {"a session between kept ones never heard", 3, orderedSession(first + 5500), false},
      {"an unordered session", 3, "5e55100000000001", false},
      {"no session", 3, "", false},
      {"a kept session's next number", 3, orderedSession(first + 3000), true},
      {"the newest session's next number", 3, orderedSession(newest), true},
      {"a newer session: a restart", 2, orderedSession(newest + 1), true},
      {"an order of 0", 2, "0-5e551000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(helper.updateSeqFrom("iOS_s", c.seq, c.session), c.accepted) << c.what;
  // More senders than are remembered: each new one is heard, the least recently heard make room.
  for (size_t i = 0; i <= VanyxQelNetSeqHelper::kSendersKept; ++i)
    EXPECT_TRUE(helper.updateSeqFrom("iOS_many" + std::to_string(i), 2, orderedSession(first))) << i;
  EXPECT_FALSE(helper.updateSeqFrom("iOS_many64", 2, orderedSession(first)));
  // A sender that never ordered its sessions is not held to orders.
  EXPECT_TRUE(helper.updateSeqFrom("iOS_t", 2, "5e55100000000001"));
  EXPECT_TRUE(helper.updateSeqFrom("iOS_t", 2, orderedSession(first)));
  EXPECT_FALSE(helper.updateSeqFrom("iOS_t", 2, "5e55100000000002"));  // but once it did, it is

  // The own sessions are ordered, each above the last even when the clock stands still or goes back.
  const std::string a = helper.ownSession();
  helper.restartOwnNumbering();
  const std::string b = helper.ownSession();
  ASSERT_TRUE(VanyxQelNetSeqHelper::sessionOrder(a));
  ASSERT_TRUE(VanyxQelNetSeqHelper::sessionOrder(b));
  EXPECT_GT(*VanyxQelNetSeqHelper::sessionOrder(b), *VanyxQelNetSeqHelper::sessionOrder(a));
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(uint64_t{1} << 60), VanyxQelNetSeqHelper::kOwnOrderKey);
  helper.restartOwnNumbering();
  EXPECT_EQ(*VanyxQelNetSeqHelper::sessionOrder(helper.ownSession()), (uint64_t{1} << 60) + 1);
}

// The session dropped last is refused at exactly its order: once with newer sessions kept (each of them
// refuses an older one too), and once where nothing kept is newer (sessions sharing one order), where only
// the dropped order stands in the way.
TEST(QelNetSeqHelperTest, TheMostRecentlyDroppedSessionIsRefused) {
  ScratchDataDirectory data;
  constexpr size_t kKept = VanyxQelNetSeqHelper::kSessionsPerSender;
  const uint64_t first = 1767000000000;
  struct Case {
    const char* what;
    std::string (*session)(uint64_t first, size_t i);
  } cases[] = {
      {"orders rising", [](uint64_t f, size_t i) { return orderedSession(f + i * 1000); }},
      {"one order", [](uint64_t f, size_t i) { return std::to_string(f) + "-5e55" + std::to_string(1000 + i); }},
  };
  for (const auto& c : cases) {
    VanyxQelNetSeqHelper helper("iOS_me");
    // Exactly one more session than are kept: the first is the only one dropped.
    for (size_t i = 0; i <= kKept; ++i) ASSERT_TRUE(helper.updateSeqFrom("iOS_s", 7, c.session(first, i))) << c.what << i;
    EXPECT_FALSE(helper.updateSeqFrom("iOS_s", 8, c.session(first, 0))) << c.what;
    EXPECT_TRUE(helper.updateSeqFrom("iOS_s", 8, c.session(first, 1))) << c.what;  // the oldest kept one goes on
  }
}

// A sender pushed out by 64 others leaves a trace: its old sessions stay refused and its current one goes
// on above its highest number; only the trace's own bound ends that.
TEST(QelNetSeqHelperTest, AForgottenSenderStillRefusesItsOldSessions) {
  ScratchDataDirectory data;
  const uint64_t first = 1767000000000;
  VanyxQelNetSeqHelper helper("iOS_me");
  ASSERT_TRUE(helper.updateSeqFrom("iOS_s", 7, orderedSession(first)));
  ASSERT_TRUE(helper.updateSeqFrom("iOS_s", 5, orderedSession(first + 1000)));
  ASSERT_TRUE(helper.updateSeqFrom("iOS_s", 9, orderedSession(first + 2000)));
  ASSERT_TRUE(helper.updateSeqFrom("iOS_old", 40));
  for (size_t i = 0; i < VanyxQelNetSeqHelper::kSendersKept; ++i)
    ASSERT_TRUE(helper.updateSeqFrom("iOS_many" + std::to_string(i), 2, orderedSession(first))) << i;
  struct Case {
    const char* what;
    const char* from;
    int64_t seq;
    std::string session;
    bool accepted;
  } cases[] = {
      {"the first session replayed", "iOS_s", 7, orderedSession(first), false},
      {"the session before the newest, replayed", "iOS_s", 6, orderedSession(first + 1000), false},
      {"the newest session's frame replayed", "iOS_s", 9, orderedSession(first + 2000), false},
      {"a session between the last two, never heard", "iOS_s", 3, orderedSession(first + 1500), false},
      {"an unordered session", "iOS_s", 3, "5e55100000000001", false},
      {"no session", "iOS_s", 3, "", false},
      {"the newest session's next number", "iOS_s", 10, orderedSession(first + 2000), true},
      {"a newer session: a restart", "iOS_s", 2, orderedSession(first + 3000), true},
      {"a sender without sessions, replayed", "iOS_old", 40, "", false},
      {"its next number", "iOS_old", 41, "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(helper.updateSeqFrom(c.from, c.seq, c.session), c.accepted) << c.what;
  // A full announcement still starts the numbering of a sender without sessions again, forgotten or not.
  for (size_t i = 0; i < VanyxQelNetSeqHelper::kSendersKept; ++i)
    ASSERT_TRUE(helper.updateSeqFrom("iOS_more" + std::to_string(i), 2, orderedSession(first))) << i;
  helper.resetFrom("iOS_old");
  EXPECT_TRUE(helper.updateSeqFrom("iOS_old", 2));
  // The traces are bounded: once as many senders again were forgotten after it, the oldest trace is gone,
  // and a trace taken back leaves room for a new one.
  ASSERT_TRUE(helper.updateSeqFrom("iOS_gone", 9, orderedSession(first + 9000)));
  const size_t later = VanyxQelNetSeqHelper::kForgottenSendersKept + VanyxQelNetSeqHelper::kSendersKept + 10;
  for (size_t i = 0; i < later; ++i) ASSERT_TRUE(helper.updateSeqFrom("iOS_x" + std::to_string(i), 2)) << i;
  EXPECT_FALSE(helper.updateSeqFrom("iOS_x" + std::to_string(later - 1000), 2));  // forgotten, its trace kept
  EXPECT_TRUE(helper.updateSeqFrom("iOS_gone", 9, orderedSession(first + 9000)));
}

TEST(QelNetSeqHelperTest, KeptWindowsOutliveARestartSealed) {
  ScratchDataDirectory data;
  const std::string session = orderedSession(1767000000000);
  {
    VanyxQelNetSeqHelper before("iOS_me", true);
    EXPECT_TRUE(before.updateSeqFrom("iOS_s", 7, session));
    EXPECT_TRUE(before.updateSeqFrom("iOS_s", 9, session));
    EXPECT_TRUE(before.updateSeqFrom("iOS_old", 40));
    before.waitForKeptWindowsForTesting();
  }
  const auto record = vanyxsdk_readFile(VanyxKeptMarks::filePath(VanyxQelNetSeqHelper::kMarksRecordKey));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(std::string(record->begin(), record->end()).find("iOS_s"), std::string::npos);  // sealed: nothing in the clear
  // The app starts again: everything up to the highest number of each window stays refused.
  VanyxQelNetSeqHelper after("iOS_me", true);
  EXPECT_FALSE(after.updateSeqFrom("iOS_s", 7, session));
  EXPECT_FALSE(after.updateSeqFrom("iOS_s", 8, session));
  EXPECT_FALSE(after.updateSeqFrom("iOS_s", 3));  // it named sessions
  EXPECT_FALSE(after.updateSeqFrom("iOS_s", 2, orderedSession(1766000000000)));
  EXPECT_TRUE(after.updateSeqFrom("iOS_s", 10, session));
  EXPECT_FALSE(after.updateSeqFrom("iOS_old", 40));
  EXPECT_TRUE(after.updateSeqFrom("iOS_old", 41));
  // Windows kept for another registration are not this one's.
  VanyxQelNetSeqHelper other("iOS_other", true);
  EXPECT_TRUE(other.updateSeqFrom("iOS_s", 7, session));
  // A changed record is refused whole, and the windows start empty.
  after.waitForKeptWindowsForTesting();
  other.waitForKeptWindowsForTesting();
  const auto marksFile = VanyxKeptMarks::filePath(VanyxQelNetSeqHelper::kMarksRecordKey);
  Bytes changedFile = *vanyxsdk_readFile(marksFile);
  // A byte of the first entry (after its 4-byte length), the one that holds every window.
  ASSERT_GT(changedFile.size(), 8u);
  const size_t firstLength = size_t{changedFile[0]} << 24 | size_t{changedFile[1]} << 16 | size_t{changedFile[2]} << 8 | changedFile[3];
  ASSERT_LT(4 + firstLength / 2, changedFile.size());
  changedFile[4 + firstLength / 2] ^= 0x01;
  ASSERT_TRUE(vanyxsdk_writeFileAtomically(marksFile, changedFile));
  VanyxQelNetSeqHelper changed("iOS_other", true);
  EXPECT_TRUE(changed.updateSeqFrom("iOS_s", 7, session));
  for (auto* helper : {&after, &other, &changed}) helper->waitForKeptWindowsForTesting();  // in this folder
}

// After a crash (nothing written at the stop) a restored window still refuses everything it refused
// before, and at most one step of genuine numbers above the last one accepted is lost, once. The marks are
// written ahead of need: a session's frames within half a step write nothing (the next mark is asked for
// then, and waits for the end of its slice of time).
TEST(QelNetSeqHelperTest, AWindowRestoredAfterACrashRefusesEverythingItRefusedBefore) {
  ScratchDataDirectory data;
  constexpr int64_t kStep = static_cast<int64_t>(VanyxQelNetSeqHelper::kKeptMarkStep);
  const std::string session = orderedSession(1767000000000);
  const std::string older = orderedSession(1766000000000);
  auto record = [] { return vanyxsdk_readFile(VanyxKeptMarks::filePath(VanyxQelNetSeqHelper::kMarksRecordKey)); };
  struct Frame {
    const char* from;
    int64_t seq;
    std::string session;
  };
  std::vector<Frame> refusedBefore;
  {
    VanyxQelNetSeqHelper before("iOS_me", true);
    ASSERT_TRUE(before.updateSeqFrom("iOS_s", 2, older));
    ASSERT_TRUE(before.updateSeqFrom("iOS_s", 10, session));
    ASSERT_TRUE(before.updateSeqFrom("iOS_old", 40));
    before.waitForKeptWindowsForTesting();
    const auto written = record();
    for (int64_t seq = 11; seq < 10 + kStep / 2; ++seq) ASSERT_TRUE(before.updateSeqFrom("iOS_s", seq, session));
    before.waitForKeptWindowsForTesting();
    EXPECT_EQ(record(), written) << "frames within half the step wrote nothing";
    for (int64_t seq = 10 + kStep; seq <= 300; seq += 3) ASSERT_TRUE(before.updateSeqFrom("iOS_s", seq, session));
    for (int64_t seq = 41; seq <= 45; ++seq) ASSERT_TRUE(before.updateSeqFrom("iOS_old", seq));
    for (int64_t seq = 2; seq <= 300; ++seq) {
      if (!before.updateSeqFrom("iOS_s", seq, session)) refusedBefore.push_back({"iOS_s", seq, session});
    }
    for (int64_t seq = 0; seq <= 45; ++seq) {
      if (!before.updateSeqFrom("iOS_old", seq)) refusedBefore.push_back({"iOS_old", seq, ""});
    }
    for (const Frame& f : {Frame{"iOS_s", 2, older}, Frame{"iOS_s", 5, ""}, Frame{"iOS_s", 7, orderedSession(1765000000000)}}) {
      ASSERT_FALSE(before.updateSeqFrom(f.from, f.seq, f.session)) << f.seq;
      refusedBefore.push_back(f);
    }
    before.waitForKeptWindowsForTesting();
    before.dropWithoutKeepingForTesting();
  }
  ASSERT_GT(refusedBefore.size(), 200u);
  VanyxQelNetSeqHelper after("iOS_me", true);
  size_t stillRefused = 0;
  for (const auto& f : refusedBefore) stillRefused += after.updateSeqFrom(f.from, f.seq, f.session) ? 0 : 1;
  EXPECT_EQ(stillRefused, refusedBefore.size());
  EXPECT_TRUE(after.updateSeqFrom("iOS_s", 300 + kStep + 1, session));
  EXPECT_TRUE(after.updateSeqFrom("iOS_old", 45 + kStep + 1));
  EXPECT_TRUE(after.updateSeqFrom("iOS_s", 2, orderedSession(1768000000000)));  // a new session: a restart
  after.waitForKeptWindowsForTesting();
}

// Windows kept in the older form (every window sealed whole) are taken over once: nothing they refused is
// taken after the upgrade, nor after the start after it, and the older record is gone.
TEST(QelNetSeqHelperTest, WindowsKeptInTheOlderFormAreTakenOverOnce) {
  ScratchDataDirectory data;
  const std::string session = orderedSession(1767000000000);
  const Value older = {{"client", "iOS_me"},
                       {"senders",
                        {{"iOS_s", {{"s", true}, {"o", true}, {"d", 1766000000000}, {"w", {{session, {90, 1767000000000}}}}}},
                         {"iOS_old", {{"s", false}, {"o", false}, {"d", 0}, {"w", {{"", {40, 0}}}}}}}}};
  const std::string text = older.dump();
  const Bytes secret = VanyxKeychain::shared()->secret(VanyxQelNetSeqHelper::kWindowsSecretName);
  ASSERT_FALSE(secret.empty());
  const Bytes sealed = vanyxsdk_sealFile(Bytes(text.begin(), text.end()), secret, "relay/replay-windows-v1");
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value(vanyxsdk_base64Encode(sealed)),
                                          VanyxQelNetSeqHelper::kOlderWindowsRecordKey);
  struct Case {
    const char* from;
    int64_t seq;
    std::string session;
    bool accepted;
  };
  const Case cases[] = {
      {"iOS_s", 90, session, false},
      {"iOS_s", 85, session, false},
      {"iOS_s", 4, "", false},                                     // it named sessions
      {"iOS_s", 4, orderedSession(1765000000000), false},          // older than its dropped order
      {"iOS_old", 40, "", false},
  };
  for (int start = 0; start < 2; ++start) {
    VanyxQelNetSeqHelper helper("iOS_me", true);
    EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getRecord(VanyxQelNetSeqHelper::kOlderWindowsRecordKey).is_null());
    for (const auto& c : cases) EXPECT_EQ(helper.updateSeqFrom(c.from, c.seq, c.session), c.accepted) << start << c.seq;
    helper.waitForKeptWindowsForTesting();
    helper.dropWithoutKeepingForTesting();  // what the first start accepted was taken over, not written since
  }
  VanyxQelNetSeqHelper helper("iOS_me", true);
  EXPECT_TRUE(helper.updateSeqFrom("iOS_s", 91, session));
  EXPECT_TRUE(helper.updateSeqFrom("iOS_old", 41));
  helper.waitForKeptWindowsForTesting();
}

}  // namespace
}  // namespace vanyx
