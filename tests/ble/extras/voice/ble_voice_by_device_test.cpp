// The BLE manager's voice operations by device id against the simulated Security device: the start
// acknowledgement's gate on the manager's dialog id, control frames and result cards, the MD5 token's
// outcome, the replies, the token requests that the device's reports complete and a device id without a
// session.
#include "ble_voice_fixture.h"

namespace vanyx::blevoicetest {
namespace {

TEST_F(BleVoiceTest, ADialogByDeviceId) {
  auto link = voiceLink();
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  voice->sendStart(VoiceFamily::first, 258, 40);
  ASSERT_TRUE(pacedUntil([&] { return manager.currentDialogId() == "258"; }));
  manager.publishAudioStartSpeech(3, keys.devId, "259");
  manager.publishAudioStartSpeech(3, keys.devId, std::nullopt);
  manager.publishAudioStartSpeech(3, keys.devId, "258");
  manager.publishAudioSpeechState(1, keys.devId);
  manager.publishAudioEndpoint(keys.devId, "258");
  manager.publishAudioProvideSpeech(keys.devId, "258");
  manager.publishAudioStopSpeech(2, keys.devId, "258");
  manager.publishAudioResult(std::string("abc"), 0, keys.devId);
  manager.publishAudioResult(std::string("abc"), 1, keys.devId);
  manager.publishAudioResult(std::monostate{}, 3, keys.devId);
  ASSERT_TRUE(pacedUntil([&] { return voice->rawResultCards(VoiceFamily::first).size() == 2; }));
  quiet();
  std::vector<std::string> kinds;
  for (const auto& c : voice->controls(VoiceFamily::first)) kinds.push_back(c.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"start-ack", "speech-state", "endpoint", "provide", "stop"}));
  EXPECT_EQ(voice->controls(VoiceFamily::first)[0].dialogId, 258);
  EXPECT_EQ(voice->controls(VoiceFamily::first)[4].value, 2);
  EXPECT_EQ(voice->rawResultCards(VoiceFamily::first),
            (std::vector<Bytes>{{0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'}, {0x00, 0x03}}));
}

TEST_F(BleVoiceTest, RepliesAndTheMD5TokenByDeviceId) {
  auto link = voiceLink();
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  size_t before = outcomes.lines().size();
  manager.publishAudioMD5Token(kVoiceTestDigestHex, "secret-token", keys.devId, outcomes.success("md5"),
                               messageFailure("md5"));
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_EQ(lastOutcome(), "md5 ok");
  EXPECT_EQ(voice->md5Tokens().at(0)["token"], "secret-token");
  before = outcomes.lines().size();
  manager.publishAudioMD5Token("not-a-digest", "t", keys.devId, outcomes.success("md5"), messageFailure("md5"));
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_EQ(lastOutcome().rfind("md5 -1 ", 0), 0u);

  voice->setCommonReply(SecurityVoiceSide::Reply::refusal);
  before = outcomes.lines().size();
  manager.clearAuthorizationToken(keys.devId, outcomes.success("clear"), messageFailure("clear"));
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_EQ(lastOutcome(), "clear -1 Response failed");
  voice->setAlarmReply(SecurityVoiceSide::Reply::success);
  VanyxBLEAudioAlarmClockModel alarm;
  alarm.setCmd(1);
  alarm.setMd5Token(kVoiceTestDigestHex);
  before = outcomes.lines().size();
  manager.setAlarmClockWithAlarmClockModel(alarm, keys.devId, outcomes.success("alarm"), messageFailure("alarm"));
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_EQ(lastOutcome(), "alarm ok");
  EXPECT_EQ(voice->alarms().back()["type"], 0xFF);

  // A device id without a session: every operation with blocks fails at once, nothing is sent.
  const size_t sent = link.peer->commands().size();
  before = outcomes.lines().size();
  manager.publishAudioMD5Token(kVoiceTestDigestHex, "t", "no-such-device", outcomes.success("a"), messageFailure("a"));
  manager.setAlarmClockWithAlarmClockModel(alarm, "no-such-device", outcomes.success("b"), messageFailure("b"));
  manager.getAudioVoiceAuthorizationToken(1, "no-such-device", tokenSuccess("c"), messageFailure("c"));
  manager.publishAudioCommonCmd(9, std::nullopt, "no-such-device", outcomes.success("d"), messageFailure("d"));
  testbed::drainMainQueue();
  const auto lines = outcomesSince(before);
  EXPECT_EQ(lines, (std::vector<std::string>{"a -1 Device info is nil !", "b -1 Device info is nil !",
                                             "c -1 Device info is nil !", "d -1 Device info is nil !"}));
  quiet();
  EXPECT_EQ(link.peer->commands().size(), sent);
}

TEST_F(BleVoiceTest, TokenRequestsByDeviceIdCompleteFromTheDevicesReports) {
  auto link = voiceLink();
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  voice->setTokenReply(0, voiceTestDigest());
  size_t before = outcomes.lines().size();
  manager.getAudioVoiceAuthorizationToken(1, keys.devId, tokenSuccess("first"), messageFailure("first"));
  manager.getAudioVoiceAuthorizationToken(1, keys.devId, tokenSuccess("second"), messageFailure("second"));
  ASSERT_TRUE(pacedUntil([&] { return voice->tokenRequests().size() == 2; }));
  advance(0.5);
  voice->sendTokenReport(0, "device-token", 12);
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_EQ(lastOutcome(), "first md5=" + kVoiceTestDigestHex + " token=device-token type 1");
  voice->sendTokenReport(0, "device-token-2", 12);
  ASSERT_TRUE(outcomesAfter(before, 2));
  EXPECT_EQ(lastOutcome(), "second md5=" + kVoiceTestDigestHex + " token=device-token-2 type 1");
  EXPECT_FALSE(manager.getTokenWithDeviceId(keys.devId));
  // A report with nobody waiting only logs.
  manager.sendAlexaSuccessWithDeviceId(keys.devId, "late");
  advance(kVanyxBLEVoiceTokenTimeout + 2);
  EXPECT_EQ(outcomesSince(before).size(), 2u);
}

}  // namespace
}  // namespace vanyx::blevoicetest
