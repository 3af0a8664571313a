// The assistant entities against the simulated Security device: control frames and result cards of both
// families, the second family's refusals, and the first family's own token requests and time-outs.
#include "ble_voice_fixture.h"

namespace vanyx::blevoicetest {
namespace {

TEST_F(BleVoiceTest, TheEntitiesOfBothFamilies) {
  auto link = voiceLink();
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  auto alexa = std::dynamic_pointer_cast<VanyxSmartVoiceAlexa>(manager.buildVoiceEntityWithType(0));
  auto chat = std::dynamic_pointer_cast<VanyxSmartVoiceChatGpt>(manager.buildVoiceEntityWithType(1));
  ASSERT_TRUE(alexa);
  ASSERT_TRUE(chat);
  EXPECT_TRUE(std::dynamic_pointer_cast<VanyxSmartVoiceChatGpt>(manager.buildVoiceEntityWithType(7)));
  EXPECT_NE(manager.buildVoiceEntityWithType(0), manager.buildVoiceEntityWithType(0));

  voice->sendStart(VoiceFamily::second, 77, 60);
  ASSERT_TRUE(pacedUntil([&] { return manager.currentDialogId() == "77"; }));
  for (auto* entity : {static_cast<VanyxSmartBLEVoiceDelegate*>(alexa.get()),
                       static_cast<VanyxSmartBLEVoiceDelegate*>(chat.get())}) {
    auto ack = std::make_shared<VanyxSmartBLEVoiceSpeakAckModel>();
    ack->deviceId = keys.devId;
    ack->dialogId = "77";
    ack->voiceAckState = 1;
    entity->publishAudioStartSpeech(ack);
    auto state = std::make_shared<VanyxSmartBLEVoiceSpeakStateModel>();
    state->deviceId = keys.devId;
    state->audioState = 3;
    entity->publishAudioSpeechState(state);
    auto stop = std::make_shared<VanyxSmartBLEVoiceStopModel>();
    stop->deviceId = keys.devId;
    stop->dialogId = "77";
    stop->errorCode = 5;
    entity->publishAudioStopSpeech(stop);
  }
  ASSERT_TRUE(pacedUntil([&] { return voice->controls(VoiceFamily::second).size() == 3; }));
  quiet();
  for (auto family : {VoiceFamily::first, VoiceFamily::second}) {
    const auto controls = voice->controls(family);
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0].kind, "start-ack");
    EXPECT_EQ(controls[0].dialogId, 77);
    EXPECT_EQ(controls[1].kind, "speech-state");
    EXPECT_EQ(controls[1].value, 3);
    EXPECT_EQ(controls[2].kind, "stop");
  }
  EXPECT_EQ(link.peer->commandsOfType(0x0090).back().payload.size(), 8u);

  // Result cards: 50 and 146, the model's blocks on the main queue; a mismatched result calls neither.
  std::atomic<int> onMain{0};
  auto card = [&](uint64_t type, VanyxBLEAudioResult result, const std::string& name) {
    auto model = std::make_shared<VanyxSmartBLEVoiceSpeakResultModel>();
    model->deviceId = keys.devId;
    model->type = type;
    model->result = std::move(result);
    model->success = [&, name] {
      if (mainQueue()->isCurrent()) ++onMain;
      outcomes.add(name + " ok");
    };
    model->failure = messageFailure(name);
    return model;
  };
  size_t before = outcomes.lines().size();
  chat->publishAudioResult(card(0, std::string("abc"), "chat card"));
  alexa->publishAudioResult(card(2, std::make_shared<VanyxBLEAudioToDoListModel>(), "alexa card"));
  chat->publishAudioResult(card(1, std::string("not weather"), "mismatch"));
  ASSERT_TRUE(outcomesAfter(before, 2));
  quiet();
  EXPECT_EQ(outcomesSince(before).size(), 2u);
  EXPECT_EQ(onMain.load(), 2);
  EXPECT_EQ(voice->rawResultCards(VoiceFamily::second), (std::vector<Bytes>{{0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'}}));
  EXPECT_EQ(voice->rawResultCards(VoiceFamily::first), (std::vector<Bytes>{{0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}}));
  before = outcomes.lines().size();
  auto lost = card(0, std::string("x"), "lost");
  lost->deviceId = "no-such-device";
  alexa->publishAudioResult(lost);
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_EQ(lastOutcome(), "lost -1 Device info is nil !");

  // The second family offers the dialog and the common command only.
  before = outcomes.lines().size();
  VanyxBLEAudioAlarmClockModel alarm;
  alarm.setMd5Token(kVoiceTestDigestHex);
  chat->setAlarmClockWithAlarmClockModel(alarm, keys.devId, outcomes.success("alarm"), messageFailure("alarm"));
  chat->getAudioVoiceAuthorizationToken(0, keys.devId, tokenSuccess("token"), messageFailure("token"));
  chat->publishAudioMD5Token(kVoiceTestDigestHex, "t", keys.devId, outcomes.success("md5"), messageFailure("md5"));
  chat->clearAuthorizationToken(keys.devId, outcomes.success("clear"), messageFailure("clear"));
  chat->setNotificationStatus(1, false, true, keys.devId, outcomes.success("status"), messageFailure("status"));
  chat->publishAudioCommonCmd(9, Bytes{0x01, 0x02}, keys.devId, outcomes.success("common"), messageFailure("common"));
  ASSERT_TRUE(outcomesAfter(before, 6));
  const auto lines = outcomesSince(before);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"alarm -1 not supported", "token -1 not supported", "md5 -1 not supported",
                                      "clear -1 not supported", "status -1 not supported"}));
  EXPECT_EQ(lines[5], "common ok");
  EXPECT_EQ(voice->commonCommands(), (std::vector<Bytes>{{0x00, 0x09, 0x02, 0x01, 0x02}}));
  EXPECT_TRUE(voice->alarms().empty());
}

TEST_F(BleVoiceTest, TheFirstFamilysEntityKeepsItsOwnTokenRequests) {
  auto link = voiceLink();
  auto alexa = std::dynamic_pointer_cast<VanyxSmartVoiceAlexa>(VanyxSmartBLEManager::sharedInstance().buildVoiceEntityWithType(0));
  ASSERT_TRUE(alexa);
  voice->setTokenReply(0, voiceTestDigest());
  size_t before = outcomes.lines().size();
  alexa->getAudioVoiceAuthorizationToken(1, keys.devId, tokenSuccess("own"), messageFailure("own"));
  alexa->getAudioVoiceAuthorizationToken(1, keys.devId, tokenSuccess("lapsed"), messageFailure("lapsed"));
  ASSERT_TRUE(pacedUntil([&] { return alexa->resultDic()->pendingCount(keys.devId) == 2; }));
  // The device's report reaches the manager only: the entity's requests stay open.
  voice->sendTokenReport(0, "to-the-manager", 16);
  ASSERT_TRUE(pacedUntil([&] { return voice->tokenReportDone(); }));
  quiet();
  EXPECT_EQ(outcomes.lines().size(), before);
  alexa->sendAlexaSuccessWithDeviceId(keys.devId, "handed-over");
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_EQ(lastOutcome(), "own md5=" + kVoiceTestDigestHex + " token=handed-over type 1");
  // The entity may be let go: its pending request still ends at its deadline.
  std::weak_ptr<VanyxSmartVoiceAlexa> weak = alexa;
  alexa.reset();
  advance(kVanyxBLEVoiceTokenTimeout);
  ASSERT_TRUE(outcomesAfter(before, 2));
  EXPECT_EQ(lastOutcome(), "lapsed -1 Error description : Get token time Out");
  quiet();
  EXPECT_TRUE(weak.expired());

  // The common command and notification status of the first family's entity.
  auto entity = std::make_shared<VanyxSmartVoiceAlexa>();
  before = outcomes.lines().size();
  entity->setNotificationStatus(2, true, false, keys.devId, outcomes.success("status"), messageFailure("status"));
  ASSERT_TRUE(outcomesAfter(before));
  EXPECT_EQ(lastOutcome(), "status ok");
  EXPECT_EQ(voice->commonCommands().back(), (Bytes{0x00, 0x01, 0x03, 0x02, 0x01, 0x00}));
  EXPECT_EQ(VanyxSmartVoiceBase::getBaseVoiceControlData(1, 0), (Bytes{0x00, 0x01, 0x01}));
  VanyxSmartBLEVoiceSpeakResultModel text;
  text.result = std::string("hi");
  EXPECT_EQ(VanyxSmartVoiceBase::AudioResultData(text), (Bytes{0x00, 0x02, 'h', 'i'}));
}

}  // namespace
}  // namespace vanyx::blevoicetest
