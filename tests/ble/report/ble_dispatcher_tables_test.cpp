// The packet dispatcher's fixed tables and pure pieces: the wire codes of the three generations in both
// directions, the report modes, the voice control bases and frame readers, the time-zone and calendar
// fields, the weather request reader and answers, and how each generation completes a waiting command.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ble/frame/char_frame_types.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/frame/voice/voice_frame_decoder.h"
#include "ble/manager/ble_time_stamp.h"
#include "ble/report/ble_weather.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/device_info.h"
#include "foundation/dispatch.h"
#include "testbed/ble/ble_answer_reader.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Checks the dispatcher's lookup tables, byte readers and byte writers against values written out
// by hand, without a connection. wireTable() restates the expected code pairs; the first test
// looks each one up in both directions and then scans the code ranges, so an extra mapping fails
// as well as a wrong one. The middle tests feed short byte strings to the readers and read the
// written fields back with the testbed's readers. The last test hands items with waiting tokens to
// the shared handler; tokenOf() records their completions in a TokenOutcome, which is judged after
// the main queue has been drained.
struct WireRow {
  const char* generation;
  uint32_t wire;
  uint32_t config;
};

// The tables as the devices define them (wire code -> config type).
std::vector<WireRow> wireTable() {
  // Wire code and config type often differ here, 0x04 being 91 and 0x05 being 4, so neither can
  // stand in for the other.
  std::vector<WireRow> rows = {
      {"char", 0x01, 1},   {"char", 0x02, 2},   {"char", 0x03, 3},   {"char", 0x04, 91},  {"char", 0x05, 4},
      {"char", 0x06, 5},   {"char", 0x0A, 100}, {"char", 0x0B, 16},  {"char", 0x0C, 12},  {"char", 0x0D, 13},
      {"char", 0x0E, 17},  {"char", 0x0F, 18},  {"char", 0xD1, 14},  {"char", 0xD2, 15},
  };
  auto secret = [&](uint32_t wire, uint32_t config) { rows.push_back({"secret", wire, config}); };
  // The codes equal their config types only up to 0x000D. From 0x000E they shift, so 0x000E is 16
  // while 0x0010 is 18.
  for (uint32_t w = 0x0001; w <= 0x000D; ++w) secret(w, w);
  secret(0x000E, 16); secret(0x000F, 17); secret(0x0010, 18); secret(0x0011, 24); secret(0x0012, 19);
  // Codes left out between the ranges are expected to decode to 0. 0x0018 is one: its number, 24,
  // already belongs to wire code 0x0011.
  for (uint32_t w = 0x0014; w <= 0x0017; ++w) secret(w, w);
  for (uint32_t w = 0x001A; w <= 0x001E; ++w) secret(w, w);
  for (uint32_t w = 0x0020; w <= 0x0023; ++w) secret(w, w);
  secret(0x0027, 36); secret(0x0028, 40); secret(0x0029, 41);
  for (uint32_t w = 0x0030; w <= 0x0037; ++w) secret(w, w);
  secret(0x0040, 64); secret(0x0041, 65); secret(0x0050, 80); secret(0x0051, 81); secret(0x0060, 96);
  for (uint32_t w = 0x0070; w <= 0x0073; ++w) secret(w, w);
  for (uint32_t w = 0x0080; w <= 0x0084; ++w) secret(w, w);
  for (uint32_t w = 0x0090; w <= 0x0092; ++w) secret(w, w);
  // Here the config type is the hex digits read as a decimal number: 0x8001 is 8001, not 32769.
  secret(0x8001, 8001);
  for (uint32_t w = 0x8003; w <= 0x8007; ++w) secret(w, 8000 + (w - 0x8000));
  // These two keep their plain value instead, 0x8008 being 32776, so the decimal reading must not
  // be stretched over the whole 0x80xx range.
  secret(0x8008, 32776); secret(0x8009, 32777);
  // Back to the decimal reading: 0x8011 gives 8011 and 0x8019 gives 8019.
  for (uint32_t w = 0x8011; w <= 0x8019; ++w) secret(w, 8011 + (w - 0x8011));
  // Three codes keep their plain value, then 0x801D gives 8029, which is 8000 plus 0x1D. The codes
  // after it are plain again.
  secret(0x801A, 32794); secret(0x801B, 32795); secret(0x801C, 32796); secret(0x801D, 8029);
  for (uint32_t w = 0x801E; w <= 0x8022; ++w) secret(w, w);
  for (uint32_t w = 0x8030; w <= 0x8033; ++w) secret(w, w);
  return rows;
}

TEST(BleDispatcherTablesTest, WireCodesMapBothWaysAndNothingElseMaps) {
  const auto rows = wireTable();
  for (const auto& r : rows) {
    // Made a std::string so that the text is compared and not the two pointers.
    const bool secret = std::string(r.generation) == "secret";
    const uint32_t decoded = secret ? VanyxBLESecretNewCryptology::configTypeOfFrameType(r.wire)
                                    : vanyxBLECharConfigTypeOfFrameType(r.wire);
    const uint32_t encoded = secret ? VanyxBLESecretNewCryptology::frameTypeOfConfigType(r.config)
                                    : vanyxBLECharFrameTypeOfConfigType(r.config);
    EXPECT_EQ(decoded, r.config) << r.generation << " wire " << std::hex << r.wire;
    EXPECT_EQ(encoded, r.wire) << r.generation << " config " << std::dec << r.config;
  }
  // Every other wire code decodes to 0, and every config type that decodes encodes back to its wire code.
  size_t secretMapped = 0;
  for (uint32_t w = 1; w <= 0xFFFF; ++w) {
    const uint32_t config = VanyxBLESecretNewCryptology::configTypeOfFrameType(w);
    if (config == 0) continue;
    ++secretMapped;
    // The way back must land on the same code, which also shows that no two wire codes share a
    // config type.
    EXPECT_EQ(VanyxBLESecretNewCryptology::frameTypeOfConfigType(config), w) << std::hex << w;
  }
  size_t charMapped = 0;
  for (uint32_t w = 1; w <= 0xFF; ++w) charMapped += vanyxBLECharConfigTypeOfFrameType(w) != 0;
  // The rows were each found above, so equal totals mean that nothing outside the table maps. A
  // new mapping in the product code needs a row in wireTable().
  EXPECT_EQ(secretMapped + charMapped, rows.size());
  EXPECT_EQ(VanyxBLESecretNewCryptology::frameTypeOfConfigType(8008), 0u) << "8008 is no config type";
  // 14 is a config type of the char table only, at wire code 0xD1.
  EXPECT_EQ(VanyxBLESecretNewCryptology::frameTypeOfConfigType(14), 0u);
}

TEST(BleDispatcherTablesTest, ReportModesAndVoiceControlBases) {
  // Flags 1, 2 and 3 have modes of their own; 0, 9 and -1 show that other values, negative ones
  // included, fall back to 6.
  const std::vector<std::pair<int64_t, uint64_t>> modes = {{1, 4}, {2, 2}, {3, 1}, {0, 6}, {9, 6}, {-1, 6}};
  for (auto [flag, mode] : modes) EXPECT_EQ(VanyxBLEConfigPackageNotifyHandler::reporeMode(flag), mode) << flag;
  // Commands 1 and 6 are the ones with 01 in the middle byte, and 6 shares its last byte with 4,
  // so the middle byte alone separates those two. 0 and 7 show the fallback.
  const std::vector<std::pair<uint64_t, Bytes>> bases = {
      {1, {0x00, 0x01, 0x01}}, {2, {0x00, 0x00, 0x02}}, {3, {0x00, 0x00, 0x03}}, {4, {0x00, 0x00, 0x04}},
      {5, {0x00, 0x00, 0x05}}, {6, {0x00, 0x01, 0x04}}, {0, {0x00, 0x00, 0x06}}, {7, {0x00, 0x00, 0x06}}};
  for (const auto& [command, base] : bases) {
    EXPECT_EQ(VanyxBLEConfigPackageNotifyHandler::getBaseVoiceControlData(command), base) << command;
  }
  auto text = [](const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); };
  // The cut runs from the first opening brace to the last closing one. Stopping at the first
  // closing brace would lose the outer one of this nested object.
  EXPECT_EQ(VanyxBLEConfigPackageNotifyHandler::splitDeviceData(text("ab{\"x\":{}}\n")), text("{\"x\":{}}"));
  // Both braces are there but in the wrong order, which must give an empty result and not a
  // negative length.
  EXPECT_TRUE(VanyxBLEConfigPackageNotifyHandler::splitDeviceData(text("}{")).empty());
  EXPECT_TRUE(VanyxBLEConfigPackageNotifyHandler::splitDeviceData(text("none")).empty());
}

TEST(BleDispatcherTablesTest, VoiceFramesReadTheirFieldsAndDialogIdsAsSignedText) {
  // The code is at index 2, then format, profile and the earcon flag. Four bytes of dialog id
  // follow, 00 00 00 2A being 42, then the play flag 07, and 00 F4 for 244.
  const auto start = vanyxBLEDecodeVoiceControl({0x00, 0x00, 0x01, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x07, 0x00, 0xF4});
  EXPECT_EQ(start.code, 1);
  EXPECT_EQ(start.audioFormat, 2);
  EXPECT_EQ(start.audioProfile, 3);
  EXPECT_TRUE(start.isSuppressEarcon);
  EXPECT_EQ(start.dialogId, "42");
  EXPECT_FALSE(start.isPlayVoice) << "only 0x01 means yes";
  EXPECT_EQ(start.packetMaxSize, 244);
  // A stop frame has its error code at index 3 and the dialog id right after it. FF FF FF FE is
  // read as signed, giving -2 and not 4294967294.
  const auto stop = vanyxBLEDecodeVoiceControl({0x00, 0x00, 0x04, 0x09, 0xFF, 0xFF, 0xFF, 0xFE});
  EXPECT_EQ(stop.errorCode, 9);
  EXPECT_EQ(stop.dialogId, "-2");
  EXPECT_EQ(vanyxBLEDecodeVoiceControl({0x00, 0x00, 0x03, 0x00}).dialogId, std::nullopt) << "cut dialog id";
  // 00 02 is the length, so AA BB is the audio and the trailing CC is left out. The head for the
  // acknowledgement is the first five bytes, up to the format.
  const auto audio = vanyxBLEDecodeVoiceAudio({0x00, 0x11, 0x22, 0x01, 0x05, 0x00, 0x02, 0xAA, 0xBB, 0xCC});
  EXPECT_FALSE(audio.wantsAck);
  EXPECT_EQ(audio.audioFormat, 5);
  EXPECT_EQ(audio.audio, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(audio.ackHead, (Bytes{0x00, 0x11, 0x22, 0x01, 0x05}));
  // The length claims nine bytes and one is present: the audio is absent, not shortened.
  EXPECT_EQ(vanyxBLEDecodeVoiceAudio({0x00, 0x11, 0x22, 0x00, 0x05, 0x00, 0x09, 0xAA}).audio, std::nullopt);
  // The length covers four bytes, but the token ends at the zero byte, so the c after it is
  // dropped.
  EXPECT_EQ(vanyxBLEDecodeVoiceTokenReport({0x00, 0x00, 0x04, 'a', 'b', 0x00, 'c'}).token, "ab");
  // A first byte other than 00 gives no token even though the length fits; the next line has a
  // good first byte and a length that is too long.
  EXPECT_EQ(vanyxBLEDecodeVoiceTokenReport({0x01, 0x00, 0x01, 'a'}).token, std::nullopt);
  EXPECT_EQ(vanyxBLEDecodeVoiceTokenReport({0x00, 0x00, 0x05, 'a'}).token, std::nullopt);
}

TEST(BleDispatcherTablesTest, TimeZoneFieldsAndCalendarTime) {
  struct Case {
    const char* offset;
    int16_t hundredths;  // of the phone's offset
    int16_t hhmm;        // the same text as HHMM
  };
  // Quarter and half hours tell the two forms apart: 45 minutes are 0.75 of an hour, so "+05:45"
  // is 575 in hundredths and 545 as HHMM. Whole hours look the same in both.
  const Case cases[] = {{"+08:00", 800, 800},   {"+05:30", 550, 530},   {"+05:45", 575, 545},
                        {"-03:30", -350, -330}, {"-00:30", -50, -30},   {"+00:00", 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(testbed::bleAnswerTimeZone(VanyxBLETimeStamp::timeZoneFieldOfOffset(c.offset), 0), c.hundredths) << c.offset;
    EXPECT_EQ(testbed::bleAnswerTimeZone(VanyxBLETimeStamp::getBLETimeZone(std::string_view(c.offset)), 0), c.hhmm)
        << c.offset;
  }
  EXPECT_EQ(VanyxBLETimeStamp::timeZoneFieldOfOffset("+05:45"), (Bytes{0x02, 0x3F}));
  // The hour part is zero, so the sign has to be taken from the text: -50 is FF CE, while a lost
  // sign would give 00 32.
  EXPECT_EQ(VanyxBLETimeStamp::timeZoneFieldOfOffset("-00:30"), (Bytes{0xFF, 0xCE}));
  EXPECT_EQ(VanyxBLETimeStamp::getBLETimeZone(std::string_view("-03:30")), (Bytes{0xFE, 0xB6}));
  // Sunday 2026-01-04 13:14:15 UTC.
  const auto sunday = testbed::bleAnswerCalendar(VanyxBLETimeStamp::calendarTimeOf(1767532455, true), 0);
  ASSERT_TRUE(sunday);
  // The year is counted from 2000, and the weekday below counts Sunday as 0.
  EXPECT_EQ(sunday->year, 26);
  EXPECT_EQ(sunday->month, 1);
  EXPECT_EQ(sunday->day, 4);
  EXPECT_EQ(sunday->hour, 13);
  EXPECT_EQ(sunday->minute, 14);
  EXPECT_EQ(sunday->second, 15);
  EXPECT_EQ(sunday->weekday, 0);
}

TEST(BleDispatcherTablesTest, WeatherRequestsAreReadEntryByEntry) {
  struct Case {
    const char* what;
    bool newForm;
    Bytes data;
    // nullopt means the whole request is refused, which is different from an empty list, where a
    // request is returned without codes.
    std::optional<std::vector<std::string>> codes;
    bool useLocation;
  };
  // An entry is a length byte and that many bytes of text. The new form puts two bytes before the
  // entries: a first byte other than 00 refuses the request, and the second chooses the location,
  // 1 for the device's and 0 or 2 for the phone's. An over-long last entry is dropped and the
  // earlier ones stay.
  const Case cases[] = {
      {"old form, 3 and 5 bytes", false, {0x03, 't', 'm', 'p', 0x05, 'h', 'u', 'm', 'i', 'd'},
       std::vector<std::string>{"tmp", "humid"}, false},
      {"zero length skipped", false, {0x00, 0x02, 'u', 'v'}, std::vector<std::string>{"uv"}, false},
      {"last entry over-running", false, {0x02, 'u', 'v', 0x09, 'x'}, std::vector<std::string>{"uv"}, false},
      {"not UTF-8 skipped", false, {0x01, 0xFF, 0x01, 'a'}, std::vector<std::string>{"a"}, false},
      {"new form, device location", true, {0x00, 0x01, 0x02, 'u', 'v'}, std::vector<std::string>{"uv"}, false},
      {"new form, phone location", true, {0x00, 0x02, 0x02, 'u', 'v'}, std::vector<std::string>{"uv"}, true},
      {"new form, source 0", true, {0x00, 0x00}, std::vector<std::string>{}, true},
      {"new form cut short", true, {}, std::vector<std::string>{}, true},
      {"new form refused", true, {0x01, 0x01, 0x02, 'u', 'v'}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto request = VanyxBLEWeather::parseWeatherRequest(c.newForm, c.data);
    ASSERT_EQ(request.has_value(), c.codes.has_value()) << c.what;
    // A refused request has nothing more to compare, and reading c.codes would be invalid.
    if (!request) continue;
    EXPECT_EQ(request->codes, *c.codes) << c.what;
    EXPECT_EQ(request->useLocation, c.useLocation) << c.what;
  }
}

TEST(BleDispatcherTablesTest, WeatherAnswersCarryWhatTheirLayoutCan) {
  // Of seven entries three can be written. A name or text of 256 characters does not fit a
  // one-byte length, and the list and the bool are left out.
  const Value weather{{"temp", -5},
                      {"hum", 23.7},
                      {"cond", "sun"},
                      {"long", std::string(256, 'x')},
                      {"list", Value::array({1})},
                      {"flag", true},
                      {std::string(256, 'k'), 1}};
  const Bytes old = VanyxBLEWeather::assembleWeatherDataInDict(weather);
  const auto read = testbed::bleAnswerWeather(old, false);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), 3u);
  EXPECT_EQ(std::get<int32_t>(read->entries.at("temp")), -5);
  // The fraction is cut off, not rounded: 23.7 becomes 23.
  EXPECT_EQ(std::get<int32_t>(read->entries.at("hum")), 23);
  EXPECT_EQ(std::get<std::string>(read->entries.at("cond")), "sun");
  // -5 as the Part writes it: type 00, length 04, FF FF FF FB.
  const Bytes minusFive{0x04, 't', 'e', 'm', 'p', 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFB};
  // Searched for anywhere in the answer, so the test does not depend on the order of the entries.
  EXPECT_NE(std::search(old.begin(), old.end(), minusFive.begin(), minusFive.end()), old.end());
  const auto phone = testbed::bleAnswerWeather(VanyxBLEWeather::assembleNewWeatherDataInDict(Value{{"a", "b"}}, true), true);
  ASSERT_TRUE(phone);
  // The location byte uses the request's numbers: 2 for the phone's location, 1 for the device's.
  EXPECT_EQ(phone->location, 2);
  EXPECT_EQ(testbed::bleAnswerWeather(VanyxBLEWeather::assembleNewWeatherDataInDict(Value{{"a", 1}}, false), true)->location, 1);
}

// ---- completions ----

struct TokenOutcome {
  // Successes and failures are counted, not flagged, so a command completed twice shows up as a
  // sum of 2.
  std::atomic<int> successes{0};
  std::atomic<int> failures{0};
  std::atomic<int64_t> code{0};
  std::atomic<bool> offMain{false};
  Bytes data;
};

// The callbacks share ownership of the outcome, so a late completion still has somewhere to write.
// The empty weak_ptr leaves the token without a device.
std::shared_ptr<VanyxBLECMDToken> tokenOf(uint64_t type, const std::shared_ptr<TokenOutcome>& outcome) {
  return std::make_shared<VanyxBLECMDToken>(
      type, Bytes{}, std::weak_ptr<VanyxBLEDeviceInfoProtocol>{},
      [outcome](const Bytes& data) {
        // Only ever set to true, so one call off the main queue stays visible whatever follows.
        if (!mainQueue()->isCurrent()) outcome->offMain = true;
        outcome->data = data;
        ++outcome->successes;
      },
      [outcome](const VanyxError& e) {
        if (!mainQueue()->isCurrent()) outcome->offMain = true;
        outcome->code = e.code;
        ++outcome->failures;
      });
}

TEST(BleDispatcherTablesTest, EachGenerationCompletesTheWaitingCommandOnceOnTheMainQueue) {
  auto device = VanyxBLEDeviceInfo::initWithUUID("complete-uuid-1", "");
  auto handler = VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  enum class Gen { classic, plus, secret };
  struct Case {
    const char* what;
    Gen generation;
    uint64_t configType;
    Bytes payload;
    bool succeeds;
    int64_t failureCode;  // secret acknowledgements fail with 105
  };
  // The same bytes can mean different things by type and generation: 01 02 succeeds for secret
  // type 1, a lone 02 fails for type 2, and 01 for type 12 fails on Plus but succeeds on secret.
  const Case cases[] = {
      {"secret ack 00", Gen::secret, 1, {0x00}, true, 0},
      {"secret pair 02 (type 1 only)", Gen::secret, 1, {0x01, 0x02}, true, 0},
      {"secret ack 02 for type 2", Gen::secret, 2, {0x02}, false, 105},
      {"secret ack 01", Gen::secret, 2, {0x01}, false, 105},
      {"secret empty ack", Gen::secret, 2, {}, false, 105},
      {"plus ack 02", Gen::plus, 1, {0x02}, false, 0},
      {"plus ack 00", Gen::plus, 2, {0x00}, true, 0},
      {"firmware request 00", Gen::plus, 12, {0x00}, true, 0},
      {"firmware request 00 05", Gen::plus, 12, {0x00, 0x05}, true, 0},
      {"firmware request 01", Gen::plus, 12, {0x01}, false, 0},
      {"secret firmware request: the firmware side reads the answer", Gen::secret, 12, {0x01}, true, 0},
      {"any other type succeeds", Gen::secret, 64, {0x07}, true, 0},
  };
  for (const auto& c : cases) {
    auto outcome = std::make_shared<TokenOutcome>();
    VanyxSmartBLEConfigNotifyItem item;
    item.configType = c.configType;
    item.businessData = c.payload;
    item.token = tokenOf(c.configType, outcome);
    switch (c.generation) {
      case Gen::classic: handler->classicConfigPackageWithDeviceInfo(device, item); break;
      case Gen::plus: handler->plusConfigPackageWithDeviceInfo(device, item); break;
      case Gen::secret: handler->secretConfigPackageWithDeviceInfo(device, item); break;
    }
    // A second delivery of the same token reports nothing more.
    handler->secretConfigPackageWithDeviceInfo(device, item);
    // Drained after both deliveries, so a second completion would already be counted when the sum
    // is checked.
    testbed::drainMainQueue();
    EXPECT_EQ(outcome->successes + outcome->failures, 1) << c.what;
    EXPECT_EQ(outcome->successes == 1, c.succeeds) << c.what;
    // A failureCode of 0 in the table means that the code is not compared.
    if (!c.succeeds && c.failureCode) { EXPECT_EQ(outcome->code, c.failureCode) << c.what; }
    EXPECT_FALSE(outcome->offMain) << c.what;
  }
  // The firmware-request completion of both request types.
  struct OtaCase {
    uint64_t type;
    Bytes answer;
    bool succeeds;
  };
  // For type 12 the first byte decides, and an empty answer fails. For 128 the byte after the
  // counted part decides: after 05, length 02 and AA BB, a 00 succeeds and a 03 fails. An answer
  // that ends before that byte fails too.
  const OtaCase otaCases[] = {{12, {0x00}, true},
                              {12, {0x00, 0x05}, true},
                              {12, {0x01}, false},
                              {12, {}, false},
                              {128, {0x05, 0x02, 0xAA, 0xBB, 0x00}, true},
                              {128, {0x05, 0x02, 0xAA, 0xBB, 0x03}, false},
                              {128, {0x05, 0x02, 0xAA}, false},
                              {128, {0x00}, false}};
  for (const auto& c : otaCases) {
    auto outcome = std::make_shared<TokenOutcome>();
    VanyxBLEConfigPackageNotifyHandler::handleOTARequest(tokenOf(c.type, outcome), c.answer);
    testbed::drainMainQueue();
    EXPECT_EQ(outcome->successes + outcome->failures, 1);
    EXPECT_EQ(outcome->successes == 1, c.succeeds) << c.type << " " << c.answer.size();
  }
  // The Plus firmware status never completes a command, whatever its config type.
  auto outcome = std::make_shared<TokenOutcome>();
  // Config type 2 with a payload not starting with 00 would normally fail the token. Zero
  // completions therefore show that the status frame is recognised before the acknowledgement rule
  // applies.
  VanyxSmartBLEConfigNotifyItem status;
  status.functionData = {0xFF};
  status.configType = 2;
  status.businessData = {0xAA, 0x55, 0xFF, 0x01};
  status.token = tokenOf(2, outcome);
  handler->plusConfigPackageWithDeviceInfo(device, status);
  testbed::drainMainQueue();
  EXPECT_EQ(outcome->successes + outcome->failures, 0);
}

}  // namespace
}  // namespace vanyx
