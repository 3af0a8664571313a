// The voice channel's writers and readers: cards, control frames, alarms and commands byte for byte, the
// device's replies, values that do not fit their fields, and the app's frames read back by the simulated
// device's own reader.
#include <gtest/gtest.h>

#include "ble/frame/voice/voice_frame_decoder.h"
#include "ble/frame/voice/voice_frame_encoder.h"
#include "foundation/hex.h"
#include "testbed/ble/security_voice_side.h"

namespace vanyx {
namespace {

Bytes voiceHex(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  return vanyxsdk_dataFromHexString(digits);
}

std::shared_ptr<VanyxBLEAudioWeatherModel> emptyWeather() { return std::make_shared<VanyxBLEAudioWeatherModel>(); }

const std::string kVoiceDigest = "00112233445566778899AABBCCDDEEFF";

TEST(BleVoiceFramesTest, ResultCardsByteForByte) {
  auto flagged = emptyWeather();
  flagged->setFlag(true);
  const struct {
    uint64_t type;
    VanyxBLEAudioResult result;
    std::string hex;
  } cases[] = {
      {0, std::string("abc"), "00 00 0003 616263"},
      {2, std::make_shared<VanyxBLEAudioToDoListModel>(), "00 02 0003 00 00 00"},
      {1, emptyWeather(), "00 01 0011 00 00 00 00 000B 00 0000 0000 0000 0000 00 00"},
      {1, flagged, "00 01 0011 00 00 00 00 000B 01 0000 0000 0000 0000 00 00"},
      {3, std::monostate{}, "00 03"},
      {3, std::string("ignored"), "00 03"},
  };
  for (const auto& c : cases) {
    auto card = vanyxBLEVoiceResultCard(c.type, c.result);
    ASSERT_TRUE(card) << c.hex;
    EXPECT_EQ(vanyxsdk_hexString(*card), vanyxsdk_hexString(voiceHex(c.hex)));
  }
  EXPECT_EQ(vanyxBLEVoiceResultContent(0, std::string("abc")), voiceHex("0003 616263")) << "content without the head";
}

TEST(BleVoiceFramesTest, AFullWeatherCardReadsBackWithItsInnerLengths) {
  auto weather = emptyWeather();
  weather->setMainTitle("Berlin");
  weather->setSubTitle("today");
  weather->setTemperatureUnit(1);
  weather->setWeatherType(301);
  weather->setCurrentTemperature(-3);
  weather->setLowTemperature(-7);
  weather->setHighTemperature(2);
  weather->setTtsContent("frosty");
  weather->setDescriptionContent("snow");
  for (int i = 0; i < 2; ++i) {
    auto day = std::make_shared<VanyxBLEAudioDailyDayModel>();
    day->setWeatherType(100 + i);
    day->setLowTemperature(-1 - i);
    day->setHighTemperature(5 + i);
    day->setDate("2026-12-2" + std::to_string(i));
    day->setDay(i == 0 ? "Sun" : "Mon");
    day->setDescriptionContent("clear");
    weather->setDailyDayArray([&] {
      auto days = weather->dailyDayArray();
      days.push_back(day);
      return days;
    }());
  }
  auto card = vanyxBLEVoiceResultCard(1, weather);
  ASSERT_TRUE(card);
  const Value read = testbed::readVoiceResultCard(*card);
  EXPECT_TRUE(read["valid"].get<bool>()) << read.dump();
  EXPECT_EQ(read["mainTitle"], "Berlin");
  EXPECT_EQ(read["current"]["currentTemperature"], -3) << "below zero as two's complement";
  EXPECT_EQ(read["current"]["weatherType"], 301);
  ASSERT_EQ(read["days"].size(), 2u);
  EXPECT_EQ(read["days"][1]["lowTemperature"], -2);
  EXPECT_EQ(read["days"][1]["day"], "Mon");

  auto list = std::make_shared<VanyxBLEAudioToDoListModel>();
  list->setMainTitle("Shopping");
  auto item = std::make_shared<VanyxBLEAudioTextFieldModel>();
  item->setLeftTextField("milk");
  item->setRightTextField("2");
  list->setListItems({item, item});
  const Value todo = testbed::readVoiceResultCard(*vanyxBLEVoiceResultCard(2, list));
  EXPECT_TRUE(todo["valid"].get<bool>()) << todo.dump();
  EXPECT_EQ(todo["items"].size(), 2u);
  EXPECT_EQ(todo["items"][0]["left"], "milk");
}

TEST(BleVoiceFramesTest, ControlFramesAndAcknowledgements) {
  EXPECT_EQ(vanyxBLEVoiceStopAck(vanyxBLEVoiceDialogIdBits("-1")), voiceHex("000104 FFFFFFFF"));
  EXPECT_EQ(vanyxBLEVoiceStopAck(vanyxBLEVoiceDialogIdBits("258")), voiceHex("000104 00000102"));
  EXPECT_EQ(vanyxBLEVoiceAudioAck(voiceHex("00 1234 00 01 0002 AABB")), voiceHex("00 1234 00 01 00"));
  EXPECT_EQ(vanyxBLEVoiceStartAck("7", 2), voiceHex("000101 00000007 02"));
  EXPECT_EQ(vanyxBLEVoiceProvide(std::nullopt), voiceHex("000002 00000000")) << "an absent dialog id is 0";
  EXPECT_EQ(vanyxBLEVoiceSpeechState(3), voiceHex("000005 03"));
  EXPECT_EQ(vanyxBLEVoiceControlHeader(9), voiceHex("000006"));

  const auto start = vanyxBLEDecodeVoiceControl(voiceHex("00 00 01 01 02 01 FFFFFFFE 01 00B4"));
  EXPECT_EQ(start.dialogId, "-2");
  EXPECT_EQ(start.packetMaxSize, 180);
  // Every dialog id text the device can send comes back as the same 4 bytes.
  for (uint32_t bits : {0u, 1u, 258u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    EXPECT_EQ(vanyxBLEVoiceDialogIdBits(vanyxBLEVoiceDialogIdText(bits)), bits) << bits;
  }
  EXPECT_EQ(vanyxBLEVoiceDialogIdBits("dialog"), 0u);
  EXPECT_EQ(vanyxBLEVoiceDialogIdBits("99999999999"), 0x7FFFFFFFu);
}

TEST(BleVoiceFramesTest, TheDeviceReadsTheAppsControlFrames) {
  const struct {
    Bytes frame;
    std::string kind;
    std::optional<int32_t> dialog;
    std::optional<uint8_t> value;
  } cases[] = {
      {*vanyxBLEVoiceStartAck("-5", 1), "start-ack", -5, 1},
      {vanyxBLEVoiceProvide("258"), "provide", 258, std::nullopt},
      {vanyxBLEVoiceEndpoint("2147483647"), "endpoint", 2147483647, std::nullopt},
      {*vanyxBLEVoiceStop(9, "-2147483648"), "stop", INT32_MIN, 9},
      {*vanyxBLEVoiceSpeechState(4), "speech-state", std::nullopt, 4},
      {vanyxBLEVoiceStopAck(42), "stop-ack", 42, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = testbed::readVoiceControl(c.frame);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.version, 0);
    EXPECT_EQ(read.dialogId, c.dialog) << c.kind;
    EXPECT_EQ(read.value, c.value) << c.kind;
    EXPECT_TRUE(read.exactLength) << c.kind;
  }
}

TEST(BleVoiceFramesTest, AlarmClocksTokensAndCommonCommands) {
  VanyxBLEAudioAlarmClockModel alarm;
  alarm.setMd5Token(kVoiceDigest);
  alarm.setCmd(1);
  alarm.setType(5);
  EXPECT_EQ(vanyxBLEVoiceAlarmClock(alarm), voiceHex("00 01 FF " + kVoiceDigest));
  alarm.setCmd(2);
  EXPECT_EQ(vanyxBLEVoiceAlarmClock(alarm), voiceHex("00 02 05 " + kVoiceDigest));
  alarm.setCmd(0);
  alarm.setType(3);
  alarm.setTime(1767225600);
  alarm.setLoopCount(2);
  alarm.setLoopPauseInMilliSeconds(1500);
  alarm.setReminderText("tea");
  const auto set = vanyxBLEVoiceAlarmClock(alarm);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->size(), 33u);
  const Value read = testbed::readVoiceAlarm(*set);
  EXPECT_EQ(read, (Value{{"cmd", 0}, {"type", 3}, {"md5", "00112233445566778899aabbccddeeff"}, {"time", 1767225600},
                         {"loops", 2}, {"pause", 1500}, {"text", "tea"}, {"valid", true}}));

  EXPECT_EQ(vanyxBLEVoiceCommonCommand(0, std::nullopt), voiceHex("00 00 00"));
  EXPECT_EQ(vanyxBLEVoiceCommonCommand(1, vanyxBLEVoiceNotificationStatusContent(2, true, false)),
            voiceHex("00 01 03 02 01 00"));
  EXPECT_EQ(vanyxBLEVoiceCommonCommand(7, Bytes{0xAA}), voiceHex("00 07 01 AA"));
  EXPECT_EQ(vanyxBLEVoiceTokenRequest(1), voiceHex("00 01"));
  const auto md5 = vanyxBLEVoiceMD5Token("00112233445566778899aabbccddeeff", "tok");
  ASSERT_TRUE(md5);
  EXPECT_EQ(testbed::readVoiceMD5Token(*md5),
            (Value{{"md5", "00112233445566778899aabbccddeeff"}, {"token", "tok"}, {"valid", true}}));
}

TEST(BleVoiceFramesTest, ValuesThatDoNotFitAreRefused) {
  VanyxBLEAudioAlarmClockModel badDigest;
  badDigest.setMd5Token("0011");
  VanyxBLEAudioAlarmClockModel badTime;
  badTime.setMd5Token(kVoiceDigest);
  badTime.setTime(int64_t{1} << 32);
  auto longTitle = emptyWeather();
  longTitle->setMainTitle(std::string(256, 'x'));
  auto cold = emptyWeather();
  cold->setLowTemperature(-40000);
  auto longItem = std::make_shared<VanyxBLEAudioToDoListModel>();
  auto item = std::make_shared<VanyxBLEAudioTextFieldModel>();
  item->setRightTextField(std::string(300, 'r'));
  longItem->setListItems({item});
  auto manyDays = emptyWeather();
  manyDays->setDailyDayArray(std::vector<std::shared_ptr<VanyxBLEAudioDailyDayModel>>(256));
  const struct {
    std::string what;
    std::function<bool()> encodes;
  } cases[] = {
      {"alarm digest of 4 digits", [&] { return vanyxBLEVoiceAlarmClock(badDigest).has_value(); }},
      {"alarm time over 4 bytes", [&] { return vanyxBLEVoiceAlarmClock(badTime).has_value(); }},
      {"MD5 text with a non-digit", [] { return vanyxBLEVoiceMD5Token("zz112233445566778899aabbccddeeff", "t").has_value(); }},
      {"text card over 65,535 bytes", [] { return vanyxBLEVoiceResultCard(0, std::string(70000, 'a')).has_value(); }},
      {"weather title over 255 bytes", [&] { return vanyxBLEVoiceResultCard(1, longTitle).has_value(); }},
      {"temperature below -32768", [&] { return vanyxBLEVoiceResultCard(1, cold).has_value(); }},
      {"to-do text over 255 bytes", [&] { return vanyxBLEVoiceResultCard(2, longItem).has_value(); }},
      {"256 days", [&] { return vanyxBLEVoiceResultCard(1, manyDays).has_value(); }},
      {"a text card without a text", [] { return vanyxBLEVoiceResultCard(0, emptyWeather()).has_value(); }},
      {"a weather card with a text", [] { return vanyxBLEVoiceResultCard(1, std::string("sun")).has_value(); }},
      {"result type 256", [] { return vanyxBLEVoiceResultCard(256, std::monostate{}).has_value(); }},
      {"speech state 256", [] { return vanyxBLEVoiceSpeechState(256).has_value(); }},
      {"negative error code", [] { return vanyxBLEVoiceStop(-1, "1").has_value(); }},
      {"command 300", [] { return vanyxBLEVoiceCommonCommand(300, std::nullopt).has_value(); }},
      {"content of 256 bytes", [] { return vanyxBLEVoiceCommonCommand(2, Bytes(256, 1)).has_value(); }},
      {"token type 256", [] { return vanyxBLEVoiceTokenRequest(256).has_value(); }},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.encodes()) << c.what;
  std::string why;
  EXPECT_FALSE(vanyxBLEVoiceSpeechState(256, &why));
  EXPECT_NE(why.find("speech state"), std::string::npos) << why;
}

TEST(BleVoiceFramesTest, TheDevicesReplies) {
  const struct {
    Bytes reply;
    bool alarm;
    bool carries;
    bool succeeded;
  } cases[] = {
      {Bytes(20, 0x00), true, true, true},
      {[] { Bytes b(20, 0x00); b[19] = 1; return b; }(), true, true, false},
      {[] { Bytes b(20, 0x00); b[0] = 1; return b; }(), true, false, false},
      {Bytes{}, true, true, true},
      {voiceHex("00 00 00"), false, true, true},
      {voiceHex("00 00 01"), false, true, false},
      {voiceHex("01 00 00"), false, false, false},
  };
  for (const auto& c : cases) {
    const auto r = c.alarm ? vanyxBLEDecodeVoiceAlarmReply(c.reply) : vanyxBLEDecodeVoiceCommonReply(c.reply);
    EXPECT_EQ(r.carriesOutcome(), c.carries) << vanyxsdk_hexString(c.reply);
    EXPECT_EQ(r.succeeded(), c.succeeded) << vanyxsdk_hexString(c.reply);
  }
  const auto token = vanyxBLEDecodeVoiceTokenReply(voiceHex("00 00 " + kVoiceDigest + " 99"));
  EXPECT_EQ(token.status, 0);
  EXPECT_EQ(token.md5Token, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(vanyxBLEDecodeVoiceTokenReply(voiceHex("00 01")).status, 1);
  EXPECT_EQ(vanyxBLEDecodeVoiceTokenReply({}).md5Token, "");
  const auto report = vanyxBLEDecodeVoiceTokenReport(voiceHex("00 0004 61620063"));
  EXPECT_EQ(report.token, "ab") << "ends at the first zero byte";
  EXPECT_FALSE(vanyxBLEDecodeVoiceTokenReport(voiceHex("01 0001 61")).token);
}

TEST(BleVoiceFramesTest, TheToDoListMapsItsTitlesFromKeyPaths) {
  const Value json = Value::parse(
      R"({"title":{"mainTitle":"Today","subTitle":"work"},"listItems":[{"leftTextField":"a","rightTextField":"b"},7]})");
  auto list = VanyxBLEAudioToDoListModel::modelWithJSON(json);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->mainTitle(), "Today");
  EXPECT_EQ(list->subTitle(), "work");
  ASSERT_EQ(list->listItems().size(), 1u);
  EXPECT_EQ(list->listItems()[0]->rightTextField(), "b");
  EXPECT_EQ(list->modelToJSONObject()["title"]["mainTitle"], "Today");
  auto alarm = VanyxBLEAudioAlarmClockModel::modelWithJSON(Value{{"cmd", 1}, {"LoopCount", 3}, {"md5Token", kVoiceDigest}});
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->LoopCount(), 3);
  EXPECT_EQ(alarm->md5Token(), kVoiceDigest);
}

}  // namespace
}  // namespace vanyx
