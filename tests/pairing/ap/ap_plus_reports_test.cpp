// The AP+ tables: a device's stage and status as the driver reads them, its LAN reports and log records as
// the service reads them (codes, texts, region patterns), and the repair of a Wi-Fi list whose network
// name holds a bare backslash.
#include "pairing/ap/ap_plus_reports.h"

#include <gtest/gtest.h>

#include "pairing/ap/ap_pairing_settings.h"

namespace vanyx {
namespace {

TEST(APPlusReportsTest, StageAndStatusGiveTheDriversErrors) {
  struct Case {
    int64_t stage, status;
    int64_t code;  // 0: no error
    std::string message;
  };
  const Case cases[] = {
      {0, 0, 0, ""},      {0, 1, 207203, ""}, {0, 4, 207206, ""},   {1, 0, 0, ""},      {1, 1, 207205, ""},
      {1, 2, 207206, ""}, {2, 0, 0, ""},      {2, 1, 207209, ""},   {2, 3, 207211, ""}, {2, 5, 207213, ""},
      {2, 6, 207206, ""}, {3, 0, 0, ""},      {3, 1, 207214, ""},   {3, 6, 207215, ""},
      {3, 7, 207214, "VANYX_CFG_GET_URL_FAILED"},                   {3, 8, 207216, ""}, {3, 2, 207206, ""},
      {3, 9, 0, ""},  // the device's own "activation succeeded"
      {4, 1, 0, ""},      {-1, 3, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stage) + "/" + std::to_string(c.status));
    const auto error = vanyxsdk_apPlusStateError(c.stage, c.status);
    if (c.code == 0) {
      EXPECT_FALSE(error);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "NSNetServicesErrorDomain");
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, c.message);
  }
  const auto state = vanyxsdk_apPlusPairingState(Value{{"stage", "2"}, {"type", 1}});
  EXPECT_EQ(state.stage, 2);
  EXPECT_EQ(state.status, 0);
  EXPECT_EQ(state.type, 1);
  EXPECT_EQ(vanyxsdk_apPlusPairingState(Value("no dictionary")).stage, 0);
}

Value lanState(const Value& data) { return Value{{"reqType", "netcfg_stat_rpt"}, {"data", data}}; }
Value lanLog(const Value& records) { return Value{{"reqType", "dev_log_rpt"}, {"data", {{"log_data", records}}}}; }

TEST(APPlusReportsTest, LanReportsGiveTheServicesErrorsWithTheirTexts) {
  const auto patterns = VanyxAPPairingSettings().cloudRegionPatterns;
  struct Case {
    const char* name;
    Value body;
    bool queryLog;
    int64_t code;  // 0: no error
    std::string text;
  };
  const Case cases[] = {
      {"state success asks for the log", lanState({{"stage", 2}, {"status", 0}}), true, 0, ""},
      {"activation success asks for the log", lanState({{"stage", 3}, {"status", 9}}), true, 0, ""},
      {"wrong password", lanState({{"stage", 2}, {"status", 3}}), false, 207211,
       "Pair phase connect internetPair config error password"},
      {"no stage, status 1", lanState({{"status", 1}}), false, 207203, "Pair config error pack"},
      {"no stage, other status", lanState({{"status", 4}}), false, 207206, "Pair config can't connect ap"},
      {"proxy activation", lanState({{"stage", 1}, {"status", 1}}), false, 207205,
       "Pair phase proxy activePair config error pack"},
      {"get url failed", lanState({{"stage", 3}, {"status", 7}}), false, 207214, "VANYX_CFG_GET_URL_FAILED"},
      {"unknown status", lanState({{"stage", 3}, {"status", 12}}), false, 207206, "Pair phase active"},
      {"stage 0 is no failure", lanState({{"stage", 0}, {"status", 3}}), false, 0, ""},
      {"stage 5 is no failure", lanState({{"stage", 5}, {"status", 3}}), false, 0, ""},
      {"router: wrong password", lanLog(Value::array({Value{{"dt", 2}, {"re", 3}}})), false, 207211, "Wrong password"},
      {"the last record counts", lanLog(Value::array({Value{{"dt", 2}, {"re", 3}}, Value{{"dt", 2}, {"re", 1}}})), false,
       207210, "Can't find hotspot"},
      {"router: activation success", lanLog(Value::array({Value{{"dt", 2}, {"re", 9}}})), false, 0, ""},
      {"router: unknown result", lanLog(Value::array({Value{{"dt", 2}, {"re", 2}}})), false, 0, ""},
      {"cloud of region 2", lanLog(Value::array({Value{{"dt", 8}, {"tp", 3}, {"u", 2}}})), false, 207218,
       patterns[1] + "TLS Connect Failed"},
      {"cloud of region 5", lanLog(Value::array({Value{{"dt", 7}, {"tp", 5}, {"u", 5}}})), false, 207219,
       patterns[4] + "TCP Receive Failed "},
      {"cloud without region or kind", lanLog(Value::array({Value{{"dt", 9}, {"u", 8}}})), false, 207218,
       "Unknow Error"},
      {"activation tp 2", lanLog(Value::array({Value{{"dt", 3}, {"tp", 2}, {"re", 41}}})), false, 207215, "41"},
      {"activation tp 3", lanLog(Value::array({Value{{"dt", 3}, {"tp", 3}, {"re", "x"}}})), false, 207216, "x"},
      {"activation other tp", lanLog(Value::array({Value{{"dt", 3}, {"tp", 9}}})), false, 207215, "Unknow Error"},
      {"other record kind", lanLog(Value::array({Value{{"dt", 4}}})), false, 207206, "Unknow Error"},
      {"empty log", lanLog(Value::array()), false, 207206, "Unknow Error"},
      {"other report", Value{{"reqType", "dev_reset"}, {"data", Value::object()}}, false, 0, ""},
      {"data no dictionary", Value{{"reqType", "netcfg_stat_rpt"}, {"data", 3}}, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = vanyxsdk_apPlusLanReport(c.body, patterns);
    EXPECT_EQ(report.queryLog, c.queryLog);
    if (c.code == 0) {
      EXPECT_FALSE(report.error);
      continue;
    }
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->domain, "NSCocoaErrorDomain");
    EXPECT_EQ(report.error->code, c.code);
    EXPECT_EQ(report.error->message, c.text);
  }
}

TEST(APPlusReportsTest, RegionPatternsAreSettings) {
  std::array<std::string, 5> patterns = {"*.one.test", "*.two.test", "*.three.test", "*.four.test", "*.five.test"};
  const auto report = vanyxsdk_apPlusLanReport(lanLog(Value::array({Value{{"dt", 8}, {"tp", 1}, {"u", 3}}})), patterns);
  ASSERT_TRUE(report.error);
  EXPECT_EQ(report.error->message, "*.three.testDNS Parse Failed");
}

TEST(APPlusReportsTest, AWiFiListWithABareBackslashIsRepaired) {
  auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  const auto repaired = vanyxsdk_apPlusRepairedWiFiListBody(
      bytes(R"({"reqType":"wifi_list_rpt","data":{"wifi_list":[{"ssid":"Cafe\Bar","rssi":-48}]}})"));
  ASSERT_TRUE(repaired);
  EXPECT_EQ((*repaired)["data"]["wifi_list"][0]["ssid"], "Cafe\\Bar");
  // Only a Wi-Fi list is repaired, and only text that then parses.
  EXPECT_FALSE(vanyxsdk_apPlusRepairedWiFiListBody(bytes(R"({"reqType":"netcfg_stat_rpt","data":{"a":"\q"}})")));
  EXPECT_FALSE(vanyxsdk_apPlusRepairedWiFiListBody(bytes(R"({"reqType":"wifi_list_rpt","data":)")));
  EXPECT_FALSE(vanyxsdk_apPlusRepairedWiFiListBody(bytes(R"({"reqType":"wifi_list_rpt"})")));
  EXPECT_FALSE(vanyxsdk_apPlusRepairedWiFiListBody(Bytes{}));
}

}  // namespace
}  // namespace vanyx
