// The core audio manager by uuid against the simulated Security device's voice side: a dialog (start,
// the start acknowledgement's gate, audio, stops), result cards and MD5 tokens the device reassembles, the
// alarm clock and common command replies, and the token requests with the device's token reports.
#include "ble_voice_fixture.h"

namespace vanyx::blevoicetest {
namespace {

TEST_F(BleVoiceTest, ADialogByUuid) {
  auto link = voiceLink();
  auto& audio = VanyxSmartBLEAudioManager::sharedInstance();
  voice->sendStart(VoiceFamily::first, 0xFFFFFFFE, 64, 3);
  ASSERT_TRUE(pacedUntil([&] { return !audioApp->events().empty(); }));
  EXPECT_EQ(audioApp->events()[0], "start -2 " + keys.uuid + " format 3");
  EXPECT_EQ(audio.currentDialogId(), "-2");
  EXPECT_EQ(link.device->fields().packetMaxSize(), 64u);

  // Only the current dialog is acknowledged.
  audio.publishAudioStartSpeech(1, keys.uuid, "5");
  audio.publishAudioStartSpeech(1, keys.uuid, std::nullopt);
  audio.publishAudioStartSpeech(1, keys.uuid, "-2");
  ASSERT_TRUE(pacedUntil([&] { return !voice->controls(VoiceFamily::first).empty(); }));
  quiet();
  ASSERT_EQ(voice->controls(VoiceFamily::first).size(), 1u);
  const auto ack = voice->controls(VoiceFamily::first)[0];
  EXPECT_EQ(ack.kind, "start-ack");
  EXPECT_EQ(ack.dialogId, -2);
  EXPECT_EQ(ack.value, 1);

  // Audio asking for an acknowledgement, audio that does not, a frame without its length.
  voice->sendAudio(VoiceFamily::first, true, 2, Bytes(30, 0x5A), 0x0102);
  voice->sendAudio(VoiceFamily::first, false, 2, Bytes(10, 0x5B));
  voice->sendRaw(0x0031, {0x00, 0x12, 0x34, 0x00, 0x01});
  ASSERT_TRUE(pacedUntil([&] { return voice->audioAcks(VoiceFamily::first).size() >= 4; }));
  quiet();
  // The dispatcher and the audio manager each acknowledge a frame that asks for it.
  const auto acks = voice->audioAcks(VoiceFamily::first);
  ASSERT_EQ(acks.size(), 4u);
  EXPECT_EQ(std::count(acks.begin(), acks.end(), Bytes{0x00, 0x01, 0x02, 0x00, 0x02, 0x00}), 2);
  EXPECT_EQ(std::count(acks.begin(), acks.end(), Bytes{0x00, 0x12, 0x34, 0x00, 0x01, 0x00}), 2);

  // The device's stops: flag 1 is its acknowledgement of the app's stop, flag 0 ends the dialog.
  voice->sendStop(VoiceFamily::first, 1, 7, 0xFFFFFFFE);
  voice->sendStop(VoiceFamily::first, 0, 7, 258);
  ASSERT_TRUE(pacedUntil([&] { return voice->controls(VoiceFamily::first).size() >= 3; }));
  quiet();
  const auto controls = voice->controls(VoiceFamily::first);
  ASSERT_EQ(controls.size(), 3u) << "one stop acknowledgement from each road, none for the flag-1 stop";
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(controls[i].kind, "stop-ack");
    EXPECT_EQ(controls[i].dialogId, 258);
  }
  const std::vector<std::string> expected = {"start -2 " + keys.uuid + " format 3", "audio 30 format 2",
                                             "audio 10 format 2", "stop 258 " + keys.uuid + " 7"};
  EXPECT_EQ(audioApp->events(), expected);

  // A provide request reaches the delegate; an endpoint does not and keeps the dialog.
  voice->sendProvide(VoiceFamily::first, 9);
  voice->sendEndpoint(VoiceFamily::first, 11);
  ASSERT_TRUE(pacedUntil([&] { return audioApp->events().size() == 5; }));
  quiet();
  EXPECT_EQ(audioApp->events().back(), "provide 9 " + keys.uuid);
  EXPECT_EQ(audio.currentDialogId(), "-2");

  // The app's own control frames.
  audio.publishAudioProvideSpeech(keys.uuid, "9");
  audio.publishAudioEndpoint(keys.uuid, "9");
  audio.publishAudioStopSpeech(4, keys.uuid, "9");
  audio.publishAudioSpeechState(2, keys.uuid);
  ASSERT_TRUE(pacedUntil([&] { return voice->controls(VoiceFamily::first).size() == 7; }));
  std::vector<std::string> kinds;
  for (const auto& c : voice->controls(VoiceFamily::first)) kinds.push_back(c.kind);
  EXPECT_EQ(std::vector<std::string>(kinds.begin() + 3, kinds.end()),
            (std::vector<std::string>{"provide", "endpoint", "stop", "speech-state"}));
}

TEST_F(BleVoiceTest, ResultCardsAndTheMD5TokenAreReassembledByTheDevice) {
  auto link = voiceLink();
  auto& audio = VanyxSmartBLEAudioManager::sharedInstance();
  // A small packet size from the start request cuts the cards into several sub-packets.
  voice->sendStart(VoiceFamily::first, 1, 20);
  ASSERT_TRUE(pacedUntil([&] { return link.device->fields().packetMaxSize() == 20; }));
  auto weather = std::make_shared<VanyxBLEAudioWeatherModel>();
  weather->setMainTitle("Lisbon");
  weather->setCurrentTemperature(-4);
  auto day = std::make_shared<VanyxBLEAudioDailyDayModel>();
  day->setDate("2026-12-20");
  day->setDay("Sunday");
  weather->setDailyDayArray({day, day});
  audio.publishAudioResult(std::string("the answer is forty-two"), 0, keys.uuid);
  ASSERT_TRUE(pacedUntil([&] { return voice->resultCards(VoiceFamily::first).size() == 1; }));
  audio.publishAudioResult(weather, 1, keys.uuid);
  ASSERT_TRUE(pacedUntil([&] { return voice->resultCards(VoiceFamily::first).size() == 2; }));
  // Dropped: a weather card with a text, a text card with a model, no uuid.
  audio.publishAudioResult(std::string("sun"), 1, keys.uuid);
  audio.publishAudioResult(weather, 0, keys.uuid);
  audio.publishAudioResult(std::string("x"), 0, "");
  audio.publishAudioResult(std::monostate{}, 3, keys.uuid);
  audio.publishAudioMD5Token(kVoiceTestDigestHex, std::string(40, 't'), keys.uuid);
  ASSERT_TRUE(pacedUntil([&] { return voice->md5Tokens().size() == 1; }));
  quiet();
  const auto cards = voice->resultCards(VoiceFamily::first);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0], (Value{{"type", 0}, {"text", "the answer is forty-two"}, {"valid", true}}));
  EXPECT_TRUE(cards[1]["valid"].get<bool>()) << cards[1].dump();
  EXPECT_EQ(cards[1]["current"]["currentTemperature"], -4);
  EXPECT_EQ(cards[1]["days"].size(), 2u);
  EXPECT_EQ(voice->md5Tokens()[0], (Value{{"md5", kVoiceTestDigestHex}, {"token", std::string(40, 't')}, {"valid", true}}));
  EXPECT_GE(link.peer->commandsOfType(0x0032).size(), 3u) << "sent in sub-packets";
}

TEST_F(BleVoiceTest, AlarmAndCommonCommandReplies) {
  auto link = voiceLink();
  auto& audio = VanyxSmartBLEAudioManager::sharedInstance();
  VanyxBLEAudioAlarmClockModel alarm;
  alarm.setCmd(0);
  alarm.setMd5Token(kVoiceTestDigestHex);
  alarm.setTime(3600);
  alarm.setReminderText("stretch");
  const struct {
    SecurityVoiceSide::Reply reply;
    std::string alarmLine;
    std::string commonLine;
  } cases[] = {
      {SecurityVoiceSide::Reply::success, "alarm ok", "common ok"},
      {SecurityVoiceSide::Reply::refusal, "alarm -1 Response failed", "common -1 Response failed"},
      {SecurityVoiceSide::Reply::wrongVersion, "alarm -1 Response failed", "common -1 Response failed"},
  };
  for (const auto& c : cases) {
    voice->setAlarmReply(c.reply);
    voice->setCommonReply(c.reply);
    size_t before = outcomes.lines().size();
    audio.setAlarmClockWithAlarmClockModel(alarm, keys.uuid, outcomes.success("alarm"), messageFailure("alarm"));
    ASSERT_TRUE(outcomesAfter(before));
    EXPECT_EQ(lastOutcome(), c.alarmLine);
    before = outcomes.lines().size();
    audio.setNotificationStatus(2, true, false, keys.uuid, outcomes.success("common"), messageFailure("common"));
    ASSERT_TRUE(outcomesAfter(before));
    EXPECT_EQ(lastOutcome(), c.commonLine);
  }
  EXPECT_EQ(voice->alarms().back()["text"], "stretch");
  EXPECT_EQ(voice->commonCommands().back(), (Bytes{0x00, 0x01, 0x03, 0x02, 0x01, 0x00}));

  // A silent device: the command ends at its time-out, once.
  voice->setCommonReply(SecurityVoiceSide::Reply::silence);
  const size_t before = outcomes.lines().size();
  audio.clearAuthorizationToken(keys.uuid, outcomes.success("clear"), outcomes.failure("clear"));
  ASSERT_TRUE(pacedUntil([&] { return voice->commonCommands().size() == 4; }));
  EXPECT_EQ(voice->commonCommands().back(), (Bytes{0x00, 0x00, 0x00}));
  advance(kVanyxBLEVoiceReplyTimeout + 1);
  ASSERT_TRUE(outcomesAfter(before));
  advance(5);
  EXPECT_EQ(outcomesSince(before).size(), 1u);
  EXPECT_EQ(lastOutcome().rfind("clear ", 0), 0u);
  EXPECT_NE(lastOutcome(), "clear ok");

  // No session: at once, nothing sent.
  const size_t last = outcomes.lines().size();
  audio.setAlarmClockWithAlarmClockModel(alarm, "unknown-uuid", outcomes.success("alarm"), messageFailure("alarm"));
  ASSERT_TRUE(outcomesAfter(last));
  EXPECT_EQ(lastOutcome(), "alarm -1 Device info is nil !");
}

TEST_F(BleVoiceTest, TokenRequestsAndReportsByUuid) {
  auto link = voiceLink();
  auto& audio = VanyxSmartBLEAudioManager::sharedInstance();
  voice->setTokenReply(0, voiceTestDigest());
  // Type 0: the digest at once, no token.
  size_t before = outcomes.lines().size();
  audio.getAudioVoiceAuthorizationToken(0, keys.uuid, tokenSuccess("t0"), messageFailure("t0"));
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_EQ(lastOutcome(), "t0 md5=" + kVoiceTestDigestHex + " token=none type 0");
  EXPECT_EQ(voice->tokenRequests().back(), (Bytes{0x00, 0x00}));

  // Two type-1 requests, one report: the oldest completes, the other keeps its own deadline.
  before = outcomes.lines().size();
  audio.getAudioVoiceAuthorizationToken(1, keys.uuid, tokenSuccess("first"), messageFailure("first"));
  audio.getAudioVoiceAuthorizationToken(1, keys.uuid, tokenSuccess("second"), messageFailure("second"));
  ASSERT_TRUE(pacedUntil([&] { return audio.pendingTokenCount(keys.uuid) == 2; }));
  const std::string token = "amzn-" + std::string(50, 'k');
  voice->sendTokenReport(0, token, 16);
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_TRUE(voice->tokenReportDone());
  EXPECT_EQ(lastOutcome(), "first md5=" + kVoiceTestDigestHex + " token=" + token + " type 1");
  EXPECT_EQ(audio.pendingTokenCount(keys.uuid), 1u);
  advance(kVanyxBLEVoiceTokenTimeout);
  ASSERT_TRUE(outcomesAfter(before, 2));
  EXPECT_EQ(lastOutcome(), "second -1 Error description : Get token time Out");
  EXPECT_EQ(audio.pendingTokenCount(keys.uuid), 0u);

  // A report whose status is not 0 completes nothing.
  before = outcomes.lines().size();
  audio.getAudioVoiceAuthorizationToken(1, keys.uuid, tokenSuccess("third"), messageFailure("third"));
  ASSERT_TRUE(pacedUntil([&] { return audio.pendingTokenCount(keys.uuid) == 1; }));
  voice->sendTokenReport(1, "", 16);
  ASSERT_TRUE(pacedUntil([&] { return voice->tokenReportAcks() >= 3; }));
  quiet();
  EXPECT_EQ(outcomes.lines().size(), before);
  audio.removeTokenWithUUID(keys.uuid);
  EXPECT_FALSE(audio.getTokenWithUUID(keys.uuid));

  // The device's statuses: none held, an unknown status, silence.
  const struct {
    std::optional<uint8_t> status;
    uint64_t type;
    std::string line;
  } cases[] = {
      {1, 1, "r -1 The device has no token"},
      {7, 0, "r -1 Response failed"},
      {std::nullopt, 0, "r -1 Error description : Get token time Out"},
  };
  for (const auto& c : cases) {
    voice->setTokenReply(c.status, voiceTestDigest());
    before = outcomes.lines().size();
    audio.getAudioVoiceAuthorizationToken(c.type, keys.uuid, tokenSuccess("r"), messageFailure("r"));
    ASSERT_TRUE(outcomesAfter(before)) << c.line;
    EXPECT_EQ(lastOutcome(), c.line);
    advance(kVanyxBLEVoiceTokenTimeout + 2);
    EXPECT_EQ(outcomes.lines().size(), before + 1) << "ends once: " << c.line;
  }
}

TEST_F(BleVoiceTest, TheStoreByUuidIsOldestFirst) {
  auto& audio = VanyxSmartBLEAudioManager::sharedInstance();
  EXPECT_FALSE(audio.getTokenWithUUID("u"));
  for (uint64_t type : {3u, 4u}) {
    auto model = std::make_shared<VanyxBLEAudioVoiceTokenModel>();
    model->setType(type);
    audio.addTokenWithUUID("u", type, model, nullptr, nullptr);
  }
  auto first = audio.getTokenWithUUID("u");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uuid, "u");
  EXPECT_EQ(first->type, 3u);
  audio.removeTokenWithUUID("u");
  EXPECT_EQ(audio.pendingTokenCount("u"), 0u);
  EXPECT_EQ(VanyxSmartBLEAudioManager::getBaseVoiceControlData(6), (Bytes{0x00, 0x01, 0x04}));
}

}  // namespace
}  // namespace vanyx::blevoicetest
