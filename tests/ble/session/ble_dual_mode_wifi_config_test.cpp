// The Wi-Fi exchange of dual-mode devices as data: the credential payloads, the requests, every row of the
// configuration-state reading, the network list de-duplication and the wired-link test.
#include <gtest/gtest.h>

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/pairing/secret_dual_mode_wifi_config.h"

namespace vanyx {
namespace {

TEST(BleDualModeWifiConfigTest, CredentialPayloadsOfBothKinds) {
  const Bytes plain = vanyxDualModeWifiInfoPayload("home \"net\"", "", "tok1", std::nullopt);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain.back(), 0x00);
  EXPECT_EQ(Value::parse(std::string(plain.begin(), plain.end() - 1)),
            (Value{{"ssid", "home \"net\""}, {"pwd", ""}, {"token", "tok1"}}));

  const Value psk{{"psk", "abc"}, {"id", 7}};
  const Bytes secure = vanyxDualModeWifiInfoPayload("home", "pw", "tok1", psk);
  ASSERT_GT(secure.size(), 2u);
  EXPECT_EQ(Bytes(secure.begin(), secure.begin() + 2), (Bytes{0x00, 0x01}));
  EXPECT_NE(secure.back(), 0x00);
  EXPECT_EQ(Value::parse(std::string(secure.begin() + 2, secure.end())),
            (Value{{"ssid", "home"}, {"pwd", "pw"}, {"token", "tok1"}, {"reg", psk}}));
}

TEST(BleDualModeWifiConfigTest, Requests) {
  EXPECT_EQ(vanyxDualModeStateQueryRequest(), (Bytes{0x00, 0x04}));
  const std::string scan = R"({"cnt":10})";
  Bytes expected{0x00, 0x03};
  expected.insert(expected.end(), scan.begin(), scan.end());
  EXPECT_EQ(vanyxDualModeWifiListScanRequest(), expected);
}

TEST(BleDualModeWifiConfigTest, EveryConfigurationStateRow) {
  struct Row {
    int64_t stage, status, type;
    bool scan;
    int64_t code;  // 0: no error
  };
  const std::vector<Row> rows = {
      {0, 0, 0, false, 0},       {0, 1, 0, false, 207203},  {0, 2, 0, false, 207206},  {0, -1, 0, false, 207206},
      {1, 0, 0, false, 207204},  {1, 1, 0, false, 207205},  {1, 9, 0, false, 207206},  {2, 0, 0, false, 0},
      {2, 1, 0, false, 207209},  {2, 2, 0, false, 207210},  {2, 3, 0, false, 207211},  {2, 4, 0, false, 207212},
      {2, 5, 0, false, 207213},  {2, 6, 0, false, 207206},  {3, 1, 0, false, 207214},  {3, 6, 0, false, 207215},
      {3, 7, 0, false, 207214},  {3, 8, 0, false, 207216},  {3, 0, 0, false, 207206},  {3, 2, 0, false, 207206},
      {4, 1, 0, false, 0},       {-1, 1, 0, false, 0},      {9, 8, 1, false, 0},
      // Stages 0 to 2 with type 1 allow a scan whatever their status says.
      {0, 0, 1, true, 0},        {1, 1, 1, true, 0},        {2, 4, 1, true, 0},        {3, 1, 1, false, 207214},
  };
  for (const auto& r : rows) {
    const auto reading =
        vanyxDualModeReadConfigState(Value{{"stage", r.stage}, {"status", r.status}, {"type", r.type}});
    const std::string where = std::to_string(r.stage) + "/" + std::to_string(r.status) + "/" + std::to_string(r.type);
    EXPECT_EQ(reading.stage, r.stage) << where;
    EXPECT_EQ(reading.allowsScan, r.scan) << where;
    EXPECT_EQ(reading.error ? reading.error->code : 0, r.code) << where;
    if (reading.error) {
      EXPECT_EQ(reading.error->domain, "com.ble.www") << where;
      EXPECT_EQ(reading.error->message, r.stage == 3 && r.status == 7 ? "VANYX_CFG_GET_URL_FAILED" : "") << where;
    }
  }
  // Missing members read as 0: stage 0, status 0 is accepted without an error.
  const auto empty = vanyxDualModeReadConfigState(Value::object());
  EXPECT_FALSE(empty.allowsScan);
  EXPECT_FALSE(empty.error);
  EXPECT_EQ(vanyxDualModeReadConfigState(Value{{"stage", 1}}).error->code, 207204);
}

TEST(BleDualModeWifiConfigTest, NetworkListKeepsTheFirstOfEachName) {
  const Value list = Value::parse(
      R"([{"ssid":"b","rssi":-70},{"ssid":"a"},{"rssi":-10},{"ssid":5},{"ssid":"b","rssi":-20},"x",{"ssid":"c"},{"ssid":"a","x":1}])");
  EXPECT_EQ(vanyxDualModeUniqueWifiList(list), Value::parse(R"([{"ssid":"b","rssi":-70},{"ssid":"a"},{"ssid":"c"}])"));
  EXPECT_EQ(vanyxDualModeUniqueWifiList(Value()), Value::array());
  EXPECT_EQ(vanyxDualModeUniqueWifiList(Value::array()), Value::array());
}

TEST(BleDualModeWifiConfigTest, WiredLink) {
  EXPECT_TRUE(vanyxDualModeIsWired(VanyxBLETypeSecurityDualMode9, 0, false));
  EXPECT_TRUE(vanyxDualModeIsWired(VanyxBLETypeSecurityDualMode6, 0x0204, true));
  EXPECT_FALSE(vanyxDualModeIsWired(VanyxBLETypeSecurityDualMode6, 0x0204, false));
  EXPECT_FALSE(vanyxDualModeIsWired(VanyxBLETypeSecurityDualMode6, 0x0104, true));
}

}  // namespace
}  // namespace vanyx
