// The packet dispatcher against the simulated Security device: time, daylight-saving and weather requests
// answered and read back by the device, the network error report and transparent data, the voice channel
// of both families, and the combo Wi-Fi transport whole and in sub-packets.
#include "ble_dispatcher_fixture.h"

#include "ble/manager/ble_time_stamp.h"
#include "ble/session/pairing/dual_mode_notifications.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/records/communication.h"
#include "foundation/time_util.h"
#include "sdk/smart_sdk.h"

namespace vanyx::bledispatchtest {
namespace {

using blesecrettest::NotificationRecorder;

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes comboWhole(uint16_t type, const Bytes& content) {
  Bytes out{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

TEST_F(BleDispatcherTest, TimeRequestsAreAnsweredWithTheCloudTimeAndThePhoneZone) {
  answers.setCloudTime(1767225600.123);  // Thursday 2026-01-01 00:00:00.123 UTC
  auto link = connected();
  const size_t timeCalls = answers.callsOf(testbed::kWorldTimeApi).size();
  const int16_t phoneZone = *testbed::bleAnswerTimeZone(VanyxBLETimeStamp::timeZoneFieldOfOffset(vanyxsdk_timeZone()), 0);
  link.peer->sendReport(0x8011, {});
  const Bytes milli = answersOf(link, 0x8011, 1).at(0);
  ASSERT_EQ(milli.size(), 15u);
  EXPECT_EQ(std::string(milli.begin(), milli.begin() + 13), "1767225600123");
  EXPECT_EQ(testbed::bleAnswerTimeZone(milli, 13), phoneZone);

  link.peer->sendReport(0x8012, {});
  const Bytes calendar = answersOf(link, 0x8012, 1).at(0);
  ASSERT_EQ(calendar.size(), 9u);
  const auto utc = testbed::bleAnswerCalendar(calendar, 0);
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->year, 26);
  EXPECT_EQ(utc->month, 1);
  EXPECT_EQ(utc->day, 1);
  EXPECT_EQ(utc->hour, 0);
  EXPECT_EQ(utc->weekday, 4);
  EXPECT_EQ(testbed::bleAnswerTimeZone(calendar, 7), phoneZone) << "UTC fields, the phone's zone";

  link.peer->sendReport(0x8013, {});
  const Bytes system = answersOf(link, 0x8013, 1).at(0);
  ASSERT_EQ(system.size(), 9u);
  EXPECT_TRUE(testbed::bleAnswerCalendar(system, 0));
  EXPECT_EQ(testbed::bleAnswerTimeZone(system, 7), phoneZone);
  EXPECT_EQ(answers.callsOf(testbed::kWorldTimeApi).size(), timeCalls + 2) << "8013 needs no cloud time";

  // Without a cloud time the request stays unanswered.
  answers.failTime(true);
  link.peer->sendReport(0x8011, {});
  flush();
  EXPECT_TRUE(pacedUntil([&] { return answers.callsOf(testbed::kWorldTimeApi).size() == timeCalls + 3; }));
  flush();
  EXPECT_EQ(link.peer->commandsOfType(0x8011).size(), 1u);
}

TEST_F(BleDispatcherTest, DaylightSavingAnswers) {
  auto link = connected();
  struct Case {
    const char* what;
    Bytes payload;
    std::optional<Value> result;  // none: the look-up fails
    int64_t years;
    std::string time;
    int16_t zone;
    int count;
    std::string digits;
  };
  const Case cases[] = {
      {"0x20 asks for 10 years; 13-digit time cut to 10", {0x20},
       Value{{"time", 1767225600123}, {"config", {{"dstIntervals", {{1774746000, 1792890000}}}, {"stdTimeZone", "+05:45"}}}},
       10, "1767225600", 545, 1, "17747460001792890000"},
      {"0x03 asks for 3; no periods", {0x03},
       Value{{"time", 1767225600}, {"config", {{"stdTimeZone", "-03:30"}}}}, 3, "1767225600", -330, 0, ""},
      {"no config: defaults", {0x01}, Value{{"time", 1}}, 1, "", 0, 0, ""},
      {"look-up fails: 13 zero bytes", {0x01}, std::nullopt, 1, "", 0, 0, ""},
  };
  size_t answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answers.setTimezoneResult(c.result);
    link.peer->sendReport(0x8014, c.payload);
    const Bytes answer = answersOf(link, 0x8014, ++answered).back();
    const auto read = testbed::bleAnswerSummerTime(answer);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->time, c.time);
    EXPECT_EQ(read->zone, c.zone);
    EXPECT_EQ(read->periodCount, c.count);
    EXPECT_EQ(read->periodDigits, c.digits);
    const auto call = answers.callsOf(testbed::kWorldTimezoneApi).back();
    EXPECT_EQ(call.value("lastestYears", 0), c.years);
    EXPECT_EQ(call.value("gwId", ""), keys.devId);
    EXPECT_FALSE(call.contains("nodeId"));
    if (!c.result) { EXPECT_EQ(answer, Bytes(13, 0x00)); }
  }
  // A sub-device asks with its gateway's id and its own node id.
  cacheOwnRecord([](VanyxSmartDeviceModel& m) {
    m.setNodeId("node7");
    m.setParentId("gateway00000001");
  });
  link.peer->sendReport(0x8014, {0x02});
  answersOf(link, 0x8014, ++answered);
  const auto call = answers.callsOf(testbed::kWorldTimezoneApi).back();
  EXPECT_EQ(call.value("gwId", ""), "gateway00000001");
  EXPECT_EQ(call.value("nodeId", ""), "node7");
}

TEST_F(BleDispatcherTest, ASlowDaylightSavingLookUpDoesNotHoldUpTheDevicesReports) {
  auto link = connected();
  answers.holdTimezone(true);
  link.peer->sendReport(0x8014, {0x01});
  ASSERT_TRUE(pacedUntil([&] { return answers.callsOf(testbed::kWorldTimezoneApi).size() == 1; }));
  link.peer->sendReport(0x8001, {0x01, 0x01, 0x00, 0x01, 0x01});
  EXPECT_TRUE(pacedUntil([&] { return reports->recorded().size() == 1; })) << "the report waited for the look-up";
  EXPECT_TRUE(link.peer->commandsOfType(0x8014).empty());
  answers.holdTimezone(false);
  EXPECT_EQ(answersOf(link, 0x8014, 1).size(), 1u);
}

TEST_F(BleDispatcherTest, WeatherFromTheCloudInBothForms) {
  VanyxSmartSDK::sharedInstance().setLatitude(30.5);
  VanyxSmartSDK::sharedInstance().setLongitude(-120.25);
  answers.setWeather(Value{{"temp", -5}, {"hum", 23.7}, {"cond", "sun"}, {"long", std::string(300, 'x')}});
  auto link = connected();
  // Old form: two codes, a zero-length entry and one over-running the end.
  link.peer->sendReport(0x8015, {0x04, 't', 'e', 'm', 'p', 0x00, 0x03, 'h', 'u', 'm', 0x07, 'x'});
  EXPECT_EQ(answersOf(link, 0x8015, 1).at(0), Bytes{0x00});
  const auto old = testbed::bleAnswerWeather(answersOf(link, 0x8016, 1).at(0), false);
  ASSERT_TRUE(old);
  EXPECT_EQ(std::get<int32_t>(old->entries.at("temp")), -5);
  EXPECT_EQ(std::get<int32_t>(old->entries.at("hum")), 23);
  EXPECT_EQ(std::get<std::string>(old->entries.at("cond")), "sun");
  EXPECT_EQ(old->entries.count("long"), 0u) << "over-long value left out";
  auto oldCall = answers.callsOf(testbed::kWorldWeathersApi).at(0);
  EXPECT_EQ(oldCall.value("codes", ""), R"(["temp","hum"])");
  EXPECT_EQ(oldCall.value("devId", ""), keys.devId);

  // New form, the device's location: no position sent.
  link.peer->sendReport(0x8017, {0x00, 0x01, 0x02, 'u', 'v'});
  EXPECT_EQ(answersOf(link, 0x8017, 1).at(0), Bytes{0x00});
  EXPECT_EQ(testbed::bleAnswerWeather(answersOf(link, 0x8018, 1).at(0), true)->location, 1);
  EXPECT_FALSE(answers.callsOf(testbed::kWorldWeathersApi).back().contains("lat"));
  // The phone's location: latitude and longitude as decimal text.
  link.peer->sendReport(0x8017, {0x00, 0x02, 0x02, 'u', 'v'});
  EXPECT_EQ(testbed::bleAnswerWeather(answersOf(link, 0x8018, 2).at(1), true)->location, 2);
  const auto located = answers.callsOf(testbed::kWorldWeatherApi).at(0);
  EXPECT_EQ(located.value("lat", ""), "30.5");
  EXPECT_EQ(located.value("lon", ""), "-120.25");

  // A refused request and a failed call both get "no weather".
  link.peer->sendReport(0x8017, {0x01, 0x02, 0x02, 'u', 'v'});
  EXPECT_EQ(answersOf(link, 0x8017, 3).at(2), Bytes{0x01});
  answers.setWeather(std::nullopt);
  link.peer->sendReport(0x8015, {0x02, 'u', 'v'});
  EXPECT_EQ(answersOf(link, 0x8015, 2).at(1), Bytes{0x01});
  flush();
  EXPECT_EQ(link.peer->commandsOfType(0x8016).size(), 1u);
}

TEST_F(BleDispatcherTest, TheAppsWeatherSourceComesFirstAndFallsBackToTheCloud) {
  answers.setWeather(Value{{"temp", 7}});
  auto link = connected();
  app->weather = Value{{"temp", 3}};
  link.peer->sendReport(0x8015, {0x04, 't', 'e', 'm', 'p'});
  const auto fromApp = testbed::bleAnswerWeather(answersOf(link, 0x8016, 1).at(0), false);
  ASSERT_TRUE(fromApp);
  EXPECT_EQ(std::get<int32_t>(fromApp->entries.at("temp")), 3);
  EXPECT_EQ(app->weatherCodes().at(0), R"(["temp"])");
  EXPECT_TRUE(answers.callsOf(testbed::kWorldWeathersApi).empty());
  // The app has none this time: the cloud answers.
  app->weather = Value();
  link.peer->sendReport(0x8015, {0x04, 't', 'e', 'm', 'p'});
  const auto fromCloud = testbed::bleAnswerWeather(answersOf(link, 0x8016, 2).at(1), false);
  ASSERT_TRUE(fromCloud);
  EXPECT_EQ(std::get<int32_t>(fromCloud->entries.at("temp")), 7);
  EXPECT_EQ(app->weatherAsks.load(), 2);
}

TEST_F(BleDispatcherTest, NetworkErrorReportAndTransparentData) {
  NotificationRecorder errors(kNotificationBLENotificationErrorNetworkReport);
  NotificationRecorder transparent(kNotificationBLETransparentData);
  auto link = connected();
  link.peer->sendReport(0x0022, {0x05, 0x06});
  EXPECT_EQ(answersOf(link, 0x0022, 1).at(0), Bytes{0x00});
  link.peer->sendReport(0x0023, {0xAB, 0xCD});
  ASSERT_TRUE(pacedUntil([&] { return !transparent.objects().empty() && app->transparentOnMain.load() == 1; }));
  ASSERT_EQ(errors.objects().size(), 1u);
  EXPECT_EQ(blesecrettest::bytesOf(errors.objects()[0]["error"]), (Bytes{0x05, 0x06}));
  EXPECT_EQ(errors.objects()[0].value("uuid", ""), keys.uuid);
  EXPECT_EQ(transparent.objects()[0], (Value{{"devId", keys.devId}, {"data", "abcd"}}));
  EXPECT_EQ(app->transparentOffMain.load(), 0);
  EXPECT_EQ(app->events().back(), "transparent " + keys.devId + " 2");
}

TEST_F(BleDispatcherTest, VoiceControlAndAudioOfBothFamilies) {
  NotificationRecorder control(kNotificationBLEAudioVoiceControl);
  auto link = connected();
  // A stop that acknowledges the app's own stop: nothing.
  link.peer->sendReport(0x0030, {0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x2A});
  // A device stop of dialog 42 with error 3, on each family.
  link.peer->sendReport(0x0030, {0x00, 0x00, 0x04, 0x03, 0x00, 0x00, 0x00, 0x2A});
  link.peer->sendReport(0x0090, {0x00, 0x00, 0x04, 0x03, 0x00, 0x00, 0x00, 0x2A});
  const Bytes stopAck{0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x2A};
  EXPECT_EQ(answersOf(link, 0x0030, 1), std::vector<Bytes>{stopAck});
  EXPECT_EQ(answersOf(link, 0x0090, 1), std::vector<Bytes>{stopAck});
  // Audio without and with an acknowledgement request.
  link.peer->sendReport(0x0031, {0x00, 0x11, 0x22, 0x01, 0x02, 0x00, 0x03, 0xA1, 0xA2, 0xA3});
  link.peer->sendReport(0x0091, {0x00, 0x11, 0x22, 0x00, 0x02, 0x00, 0x01, 0xB1});
  EXPECT_EQ(answersOf(link, 0x0091, 1).at(0), (Bytes{0x00, 0x11, 0x22, 0x00, 0x02, 0x00}));
  // A first byte other than 0: the handler ignores it, the notification still goes out.
  link.peer->sendReport(0x0030, {0x01, 0x00, 0x04, 0x03, 0x00, 0x00, 0x00, 0x2A});
  ASSERT_TRUE(pacedUntil([&] { return control.objects().size() == 3; })) << "48 is posted, 144 is not";
  flush();
  EXPECT_EQ(link.peer->commandsOfType(0x0030).size(), 1u);
  EXPECT_TRUE(link.peer->commandsOfType(0x0031).empty());
  const std::vector<std::string> expected = {
      "alexa stop 42 " + keys.devId + " 3", "stop 42 type 0", "stop 42 type 1",
      "alexa audio 3 format 2",  "audio 3 type 0", "audio 1 type 1"};
  EXPECT_EQ(app->events(), expected);
}

TEST_F(BleDispatcherTest, ASegmentedTokenReachesItsRowOnce) {
  NotificationRecorder token(kNotificationBLEAudioReportToken);
  auto link = connected();
  std::string text = "token-";
  text += std::string(40, 'z');
  Bytes report{0x00, 0x00, static_cast<uint8_t>(text.size())};
  report.insert(report.end(), text.begin(), text.end());
  link.peer->sendSegmented(0x0035, {}, report, 16);
  ASSERT_TRUE(pacedUntil([&] { return tokens().size() == 1; }));
  flush();
  EXPECT_EQ(tokens(), std::vector<std::string>{keys.devId + " " + text});
  EXPECT_GE(link.peer->commandsOfType(0x0035).size(), 3u) << "each segment acknowledged";
  EXPECT_GE(token.objects().size(), 3u);
}

TEST_F(BleDispatcherTest, ComboTransportWholeAndInSubPackets) {
  NotificationRecorder lists(kNotificationBLENotificationWifiList);
  NotificationRecorder logs(kNotificationBLENotificationLoadDeviceLog);
  auto link = connected();
  auto local = std::make_shared<RecordingLocalActivation>();
  link.device->setLocalActiveMgr(local);
  const Bytes list = comboWhole(3, textBytes(R"({"wifi_list":[{"ssid":"home"},{"ssid":"office"},{"ssid":"cafe"}]})"));
  link.peer->sendSegmented(0x801F, {0x00, 0x03}, list, 20);
  ASSERT_TRUE(pacedUntil([&] { return lists.objects().size() == 1; }));
  EXPECT_EQ(lists.objects()[0]["wifiList"].size(), 3u);
  EXPECT_GE(link.peer->commandsOfType(0x801F).size(), 2u);
  for (const auto& ack : link.peer->commandsOfType(0x801F)) {
    EXPECT_EQ(Bytes(ack.payload.begin(), ack.payload.begin() + 2), (Bytes{0x00, 0x03})) << "acknowledged under its head";
  }
  Bytes whole{0x00, 0x01};
  const Bytes log = comboWhole(5, {0xEE, 0xEE, 'l', 'o', 'g'});
  whole.insert(whole.end(), log.begin(), log.end());
  link.peer->sendReport(0x801F, whole);
  for (auto [ending, kept] : {std::pair<uint8_t, bool>{0x00, false}, std::pair<uint8_t, bool>{0x41, true}}) {
    Bytes schema{0x00, 0x01, 0x00, 0x09, '{', '}', ending};
    link.peer->sendReport(0x801F, schema);
  }
  ASSERT_TRUE(pacedUntil([&] { return logs.objects().size() == 1 && local->received().size() == 2; }));
  EXPECT_EQ(blesecrettest::bytesOf(logs.objects()[0]["deviceLog"]), textBytes("log"));
  EXPECT_EQ(local->received()[0].second, textBytes("{}"));
  EXPECT_EQ(local->received()[1].second, textBytes("{}A"));
}

TEST_F(BleDispatcherTest, JsonDpReportsOfTheComboTransport) {
  auto link = connected();
  struct Case {
    const char* what;
    std::string json;
    std::optional<uint64_t> reportType;  // none: dropped
    uint64_t mode;
  };
  const Case cases[] = {
      {"SYNC", R"({"dps":{"1":true},"t":{"1":1700000000},"type":"SYNC","BLE_CHAN_INFO":{"FLAG":1}})", 17, 4},
      {"Query", R"({"dps":{"1":false},"type":"Query","BLE_CHAN_INFO":{"FLAG":3}})", 1, 1},
      {"no type, no channel info", R"({"dps":{"1":true}})", 0, 6},
      {"blank", "", std::nullopt, 0},
      {"unparsable", "{dps", std::nullopt, 0},
      {"no entries", "{}", std::nullopt, 0},
      {"a fragment", "7", std::nullopt, 0},
  };
  size_t reported = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link.peer->sendReport(0x801F, comboWhole(1, comboWhole(13, textBytes(c.json))));
    flush();
    if (!c.reportType) {
      EXPECT_EQ(reports->timeMapReports().size(), reported);
      continue;
    }
    ASSERT_TRUE(pacedUntil([&] { return reports->timeMapReports().size() == reported + 1; }));
    const auto r = reports->timeMapReports()[reported++];
    EXPECT_EQ(r.devId, keys.devId);
    EXPECT_EQ(r.reportType, *c.reportType);
    EXPECT_EQ(r.mode, c.mode);
  }
  EXPECT_EQ(reports->timeMapReports()[0].times, (Value{{"1", 1700000000}}));
}

}  // namespace
}  // namespace vanyx::bledispatchtest

namespace vanyx::bledispatchtest {
namespace {

TEST_F(BleDispatcherTest, DualModeNetworkStatus) {
  auto link = connected();
  // Without a device record the frame is dropped.
  link.peer->sendReport(0x001E, {0x02});
  flush();
  EXPECT_EQ(link.device->fields().networkStatus, -1);
  cacheOwnRecord([](VanyxSmartDeviceModel& m) { m.setIsOnline(true); });
  struct Case {
    Bytes payload;
    int64_t stored;
    bool online;
    bool bleFirst;
  };
  const Case cases[] = {
      {{0x00}, 0, false, true}, {{0x02}, 2, true, false}, {{0x07}, 7, true, false}, {{0x01}, 1, false, true},
      {{0x02, 0x00}, 1, false, true},  // not exactly one byte: ignored
  };
  for (const auto& c : cases) {
    link.peer->sendReport(0x001E, c.payload);
    flush();
    const auto fields = link.device->fields();
    EXPECT_EQ(fields.networkStatus, c.stored) << c.payload.size();
    EXPECT_EQ(fields.isBLEChannelFirst, c.bleFirst) << c.stored;
    EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(keys.devId)->storedIsOnline(), c.online)
        << c.stored;
  }
}

}  // namespace
}  // namespace vanyx::bledispatchtest

namespace vanyx::bledispatchtest {
namespace {

TEST_F(BleDispatcherTest, RemoteControlGroupsAreReadTenBytesARecord) {
  std::mutex mutex;
  std::vector<Value> calls;
  sdk.cloud().on("m.rc.brm.active.report.batch", "1.0", [&](const testbed::CloudCall& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call.postData);
    return testbed::CloudReply::ok(Value::array());
  });
  auto link = connected();
  cacheOwnRecord({});
  // Nine bytes hold no record: nothing is asked.
  link.peer->sendReport(0x8030, Bytes(9, 0x01));
  flush();
  // 25 bytes: two records, the trailing five ignored.
  Bytes payload = {0x01, 0xDC, 0x23, 0x4D, 0x01, 0x02, 0x03, 0x07, 0xAB, 0xCD,
                   0x02, 0xDC, 0x23, 0x4D, 0x04, 0x05, 0x06, 0x08, 0x12, 0x34};
  payload.insert(payload.end(), 5, 0xEE);
  link.peer->sendReport(0x8030, payload);
  ASSERT_TRUE(pacedUntil([&] {
    std::lock_guard lock(mutex);
    return !calls.empty();
  }));
  flush();
  std::lock_guard lock(mutex);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value("devId", ""), keys.devId);
  const Value relation = Value::parse(calls[0].value("relation", "[]"));
  EXPECT_EQ(relation, Value::parse(R"([{"mac":"dc234d010203","s1":"abcd","group":7,"type":1},
                                       {"mac":"dc234d040506","s1":"1234","group":8,"type":2}])"));
}

TEST_F(BleDispatcherTest, RowsOfLaterSubsystemsAndBigData) {
  std::mutex mutex;
  std::vector<VanyxBLEFittingDpReport> fitting;
  std::vector<Bytes> modules;
  vanyxUpdateBLEConfigPackageNotifyRows([&](VanyxBLEConfigPackageNotifyRows& rows) {
    rows.fittingDpReport = [&](const VanyxBLEDevicePtr&, const VanyxBLEFittingDpReport& r) {
      std::lock_guard lock(mutex);
      fitting.push_back(r);
    };
    rows.saveExtendedModuleInfo = [&](const std::string&, const Bytes& b) {
      std::lock_guard lock(mutex);
      modules.push_back(b);
    };
  });
  NotificationRecorder bigData(kNotificationBLEBigDataReport);
  auto link = connected();
  // An accessory's report: sub-type 1, identity AA BB, ack 03 02 (flag 3), then the DPs.
  link.peer->sendNodeReport(0x8008, 0x01, {0xAA, 0xBB}, 0x03, 0x02, {0x01, 0x01, 0x00, 0x01, 0x01});
  link.peer->sendReport(0x0050, {0x09, 0x08});
  link.peer->sendReport(0x0009, {0x01, 0x02});
  ASSERT_TRUE(pacedUntil([&] {
    std::lock_guard lock(mutex);
    return fitting.size() == 1 && modules.size() == 1 && bigData.objects().size() == 1;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(fitting[0].subType, 1);
  EXPECT_EQ(fitting[0].identity, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(fitting[0].ackData, (Bytes{0x03, 0x02}));
  EXPECT_EQ(fitting[0].reportMode, 1u);
  EXPECT_EQ(fitting[0].dpData, (Bytes{0x01, 0x01, 0x00, 0x01, 0x01}));
  EXPECT_EQ(modules[0], (Bytes{0x09, 0x08}));
  EXPECT_EQ(bigData.objects()[0].value("type", 0), 9);
  EXPECT_TRUE(reports->recorded().empty()) << "an accessory's DPs are its row's";
}

TEST_F(BleDispatcherTest, SubPackagesOfTheManagerAreEachAcknowledged) {
  auto link = connected();
  auto outcome = std::make_shared<std::atomic<int>>(0);
  Bytes payload(50);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  VanyxSmartBLEManager::sharedInstance().sendPacketInfoWithDev(
      link.device, payload, 0x801A, 20, [outcome] { *outcome = 1; }, [outcome](const VanyxError&) { *outcome = 2; });
  ASSERT_TRUE(pacedUntil([&] { return outcome->load() != 0; }));
  EXPECT_EQ(outcome->load(), 1);
  EXPECT_GE(link.peer->commandsOfType(0x801A).size(), 3u);
  ASSERT_EQ(link.peer->receivedPayloads(0x801A).size(), 1u);
  EXPECT_EQ(link.peer->receivedPayloads(0x801A)[0], payload);
}

}  // namespace
}  // namespace vanyx::bledispatchtest

namespace vanyx::bledispatchtest {
namespace {

// The communication node's session: what the dispatcher relays through it.
class NodeSession : public VanyxBLEBaseNewConfig {
 public:
  using VanyxBLEBaseNewConfig::publishDpsWithDeviceInfo;
  std::optional<Value> dpsWithDeviceInfo(const VanyxBLEDevicePtr&, const Bytes& dpsData, bool fitting) override {
    std::lock_guard lock(mutex_);
    converted_.push_back(dpsData);
    fitting_ = fitting;
    return Value{{"1", true}};
  }
  void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr&, const std::string& childNodeId, uint32_t secType,
                                const Value& dps, VanyxSuccessHandler, VanyxFailureError) override {
    std::lock_guard lock(mutex_);
    published_.push_back(std::to_string(secType) + " " + childNodeId + " " + dps.dump());
  }
  std::vector<std::string> published() const {
    std::lock_guard lock(mutex_);
    return published_;
  }
  std::vector<Bytes> converted() const {
    std::lock_guard lock(mutex_);
    return converted_;
  }
  bool fitting() const {
    std::lock_guard lock(mutex_);
    return fitting_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> published_;
  std::vector<Bytes> converted_;
  bool fitting_ = false;
};

TEST_F(BleDispatcherTest, ReportsAreRelayedThroughTheLocalCommunicationNode) {
  auto link = connected();
  const Bytes klv{0x01, 0x01, 0x00, 0x01, 0x01};
  auto report = [&] {
    Bytes payload{0x01, 0x02, 0x01};
    payload.insert(payload.end(), klv.begin(), klv.end());
    link.peer->sendReport(0x8004, payload);
    flush();
  };
  auto node = std::make_shared<NodeSession>();
  auto nodeDevice = VanyxBLEDeviceInfo::initWithUUID("node-uuid-0001", "");
  nodeDevice->updateFields([](VanyxBLEDeviceFields& f) { f.devId = "node-dev-0001"; });
  nodeDevice->setConfigManager(node);
  auto nodeRecord = std::make_shared<VanyxSmartDeviceModel>();
  nodeRecord->setDevId("node-dev-0001");
  nodeRecord->setUuid("node-uuid-0001");
  nodeRecord->setDeviceType(1);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(nodeRecord);
  testbed::waitForCoreCacheWrites();
  auto plan = [](int64_t localDataModel, int64_t dataModel) {
    auto communication = std::make_shared<VanyxSmartCommunication>();
    communication->setLocalCommunicationNode("node-dev-0001");
    communication->setLocalDataModel(localDataModel);
    communication->setDataModel(dataModel);
    return communication;
  };
  // Each missing piece stops the relay: a node with no data model of its link, a link of another data model
  // (whatever the device's own), the node offline, no node session.
  cacheOwnRecord([&](VanyxSmartDeviceModel& m) { m.setCommunication(plan(0, 0)); });
  report();
  cacheOwnRecord([&](VanyxSmartDeviceModel& m) { m.setCommunication(plan(1, 2)); });
  report();
  cacheOwnRecord([&](VanyxSmartDeviceModel& m) { m.setCommunication(plan(2, 0)); });
  report();
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("node-dev-0001", true);
  report();
  EXPECT_TRUE(node->published().empty());
  VanyxBLEStatusService::sharedInstance().addDeviceInfo(nodeDevice);
  report();
  ASSERT_EQ(node->published().size(), 1u);
  // Named by the reporting device's uuid as text.
  EXPECT_EQ(node->published()[0], "2 " + keys.uuid + R"( {"1":true})");
  EXPECT_EQ(node->converted().at(0), klv);
  EXPECT_TRUE(node->fitting());
  EXPECT_EQ(reports->recorded().size(), 5u) << "the device's own report goes on regardless";
}

}  // namespace
}  // namespace vanyx::bledispatchtest

namespace vanyx::bledispatchtest {
namespace {

TEST_F(BleDispatcherTest, ReportHeadsAndFlagsGiveTheReportMode) {
  auto link = connected();
  const Bytes klv{0x01, 0x01, 0x00, 0x01, 0x01};
  struct Case {
    const char* what;
    uint16_t wire;
    Bytes head;
    uint64_t mode;
  };
  const Case cases[] = {
      {"8004 01 02 01: flag 1", 0x8004, {0x01, 0x02, 0x01}, 4},
      {"8004 flag 2", 0x8004, {0x01, 0x02, 0x02}, 2},
      {"8004 flag 3", 0x8004, {0x01, 0x02, 0x03}, 1},
      {"8004 flag 0", 0x8004, {0x01, 0x02, 0x00}, 6},
      {"8004 flag 9", 0x8004, {0x01, 0x02, 0x09}, 6},
      {"8006: a 7-byte head, the flag at byte 6", 0x8006, {0x00, 0x00, 0x00, 0x2A, 0x00, 0x01, 0x03}, 1},
  };
  size_t reported = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t acks = link.peer->commandsOfType(c.wire).size();
    Bytes payload = c.head;
    payload.insert(payload.end(), klv.begin(), klv.end());
    link.peer->sendReport(c.wire, payload);
    ASSERT_TRUE(pacedUntil([&] { return reports->recorded().size() == reported + 1; }));
    const auto report = reports->recorded()[reported++];
    EXPECT_EQ(report.dps, (Value{{"1", true}})) << "the DPs start after the head";
    EXPECT_EQ(report.mode, c.mode);
    // The device is acknowledged with its head as it sent it.
    Bytes ack = c.head;
    ack.push_back(0x00);
    EXPECT_EQ(answersOf(link, c.wire, acks + 1).back(), ack);
  }
  // The device's own DPs in a node report: the flag is the first ack byte.
  link.peer->sendNodeReport(0x8008, 0x00, {0xAA, 0xBB}, 0x03, 0x02, klv);
  ASSERT_TRUE(pacedUntil([&] { return reports->recorded().size() == reported + 1; }));
  EXPECT_EQ(reports->recorded().back().mode, 1u);
}

}  // namespace
}  // namespace vanyx::bledispatchtest
