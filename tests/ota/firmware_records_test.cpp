// The firmware records as the cloud's answers build them, and the update errors.
#include <gtest/gtest.h>

#include "device/firmware_status_model.h"
#include "device/firmware_upgrade_model.h"
#include "device/member_check_firmware_info.h"
#include "foundation/error.h"
#include "ota/firmware_answers.h"

namespace vanyx {
namespace {

TEST(FirmwareRecordsTest, EveryFieldIsDecodedAndNoFilePathIsTakenFromTheCloud) {
  const Value json = {{"desc", "fixes"}, {"typeDesc", "main module"}, {"upgradeStatus", 1}, {"version", "2.0"},
                      {"currentVersion", "1.0"}, {"timeout", 120}, {"upgradeType", 1}, {"type", 9}, {"devType", 3},
                      {"url", "https://files.example/fw.bin"}, {"md5", "00112233445566778899aabbccddeeff"},
                      {"fileSize", "1024"}, {"sign", "sig"}, {"lastUpgradeTime", 1700000000},
                      {"firmwareDeployTime", 1690000000}, {"controlType", true}, {"waitingDesc", "waiting"},
                      {"upgradingDesc", "upgrading"}, {"canUpgrade", 0}, {"remind", "charge first"},
                      {"hmac", "mac"}, {"diffOta", true}, {"filePath", "/etc/passwd"},
                      {"downloadingDesc", "downloading"}, {"upgradeMode", 1}, {"autoSwitch", true}};
  auto f = VanyxSmartFirmwareUpgradeModel::modelWithJSON(json);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->desc(), "fixes");
  EXPECT_EQ(f->typeDesc(), "main module");
  EXPECT_EQ(f->upgradeStatus(), 1u);
  EXPECT_EQ(f->version(), "2.0");
  EXPECT_EQ(f->currentVersion(), "1.0");
  EXPECT_EQ(f->timeout(), 120);
  EXPECT_EQ(f->upgradeType(), 1);
  EXPECT_EQ(f->type(), 9);
  EXPECT_EQ(f->devType(), 3);
  EXPECT_EQ(f->url(), "https://files.example/fw.bin");
  EXPECT_EQ(f->md5(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(f->fileSize(), "1024");
  EXPECT_EQ(f->sign(), "sig");
  EXPECT_EQ(f->lastUpgradeTime(), 1700000000);
  EXPECT_EQ(f->firmwareDeployTime(), 1690000000);
  EXPECT_TRUE(f->controlType());
  EXPECT_EQ(f->waitingDesc(), "waiting");
  EXPECT_EQ(f->upgradingDesc(), "upgrading");
  EXPECT_EQ(f->canUpgrade(), Value(0));
  EXPECT_EQ(f->remind(), "charge first");
  EXPECT_EQ(f->hmac(), "mac");
  EXPECT_TRUE(f->diffOta());
  EXPECT_EQ(f->downloadingDesc(), "downloading");
  EXPECT_EQ(f->upgradeMode(), 1u);
  EXPECT_TRUE(f->autoSwitch());
  // A path on this phone is never the cloud's to name.
  EXPECT_EQ(f->filePath(), "");

  // canUpgrade absent (no restriction) is not canUpgrade 0 (forbidden now).
  auto open = VanyxSmartFirmwareUpgradeModel::modelWithJSON(Value{{"version", "2.0"}});
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->canUpgrade().is_null());
  EXPECT_FALSE(f->canUpgrade().is_null());
  EXPECT_EQ(open->upgradeStatus(), 0u);
  EXPECT_EQ(open->remind(), "");
}

TEST(FirmwareRecordsTest, AnswerReadersMapEachShape) {
  struct PairCase {
    const char* what;
    Value answer;
    bool device, gateway;
  };
  for (const auto& c : std::vector<PairCase>{
           {"both", {{"dev", {{"version", "1"}}}, {"gw", {{"version", "2"}}}}, true, true},
           {"device only", {{"dev", {{"version", "1"}}}}, true, false},
           {"gateway not a dictionary", {{"dev", {{"version", "1"}}}, {"gw", "x"}}, true, false},
           {"not a dictionary", Value::array(), false, false},
       }) {
    SCOPED_TRACE(c.what);
    auto pair = vanyxFirmwarePairFromAnswer(c.answer);
    EXPECT_EQ(static_cast<bool>(pair.device), c.device);
    EXPECT_EQ(static_cast<bool>(pair.gateway), c.gateway);
  }

  struct RssiCase {
    const char* what;
    Value answer;
    bool supported;
    int64_t value;
  };
  for (const auto& c : std::vector<RssiCase>{
           {"supported", {{"supported", true}, {"value", -70}}, true, -70},
           {"without supported", {{"value", -65}}, false, -65},
           {"value as text", {{"supported", 1}, {"value", "-60"}}, true, -60},
           {"not a dictionary", true, false, 0},
       }) {
    SCOPED_TRACE(c.what);
    auto limit = vanyxRSSILimitFromAnswer(c.answer);
    EXPECT_EQ(limit.supported, c.supported);
    EXPECT_EQ(limit.value, c.value);
  }

  EXPECT_EQ(vanyxUpgradeProgressFromAnswer(Value{{"progress", 45}}), 45);
  EXPECT_EQ(vanyxUpgradeProgressFromAnswer(Value{{"progress", "46"}}), 46);
  EXPECT_EQ(vanyxUpgradeProgressFromAnswer(Value::array()), 0);

  // Lists skip what is not a record; a non-list is no record at all.
  EXPECT_EQ(vanyxFirmwareUpgradeModelsFromJSON(Value::array({Value{{"type", 1}}, 5, "x"})).size(), 1u);
  EXPECT_TRUE(vanyxFirmwareUpgradeModelsFromJSON(Value{{"type", 1}}).empty());
  auto pid = vanyxPidFirmwaresFromAnswer(Value::array({Value{{"version", "3"}, {"upgradeMode", 0}}}));
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_EQ(pid[0]->upgradeMode(), 1u);
}

TEST(FirmwareRecordsTest, MemberCheckInfoMapsChannelAndVerSw) {
  auto list = vanyxMemberCheckFirmwareInfosFromJSON(Value::array(
      {Value{{"channel", 9}, {"upgradeStatus", 1}, {"verSw", "1.0.3"}, {"upgradeText", "new"}, {"type", 4}, {"version", "x"}},
       "not a record"}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->type(), 9);
  EXPECT_EQ(list[0]->upgradeStatus(), 1u);
  EXPECT_EQ(list[0]->version(), "1.0.3");
  EXPECT_EQ(list[0]->upgradeText(), "new");
  EXPECT_TRUE(vanyxMemberCheckFirmwareInfosFromJSON(Value::object()).empty());
}

TEST(FirmwareRecordsTest, UpdateErrorsCarryTheTableMessagesAndTheirForms) {
  const std::vector<std::pair<int64_t, std::string>> table = {
      {5000, "all versions are lateset"},
      {5001, "check no firmware"},
      {5002, "only one device can upgrade same time"},
      {5003, "download fail"},
      {5004, "fetch if device need check signal limit fail"},
      {5005, "device's signal not conform to limit"},
      {5006, "link to device failed"},
      {5007, "switch ble sub device time out"},
      {5008, ""},
      {5009, "download success but check file md5 fail"},
      {5010, "send upgrade package fail"},
      {5011, ""},
      {5012, "device is offline"},
      {5013, "device pre verify fail"},
      {5014, "bluetooth not open"},
      {5016, ""},
      {5017, ""},
      {5018, ""},
      {5099, "ota system error"},
      {4999, ""},
  };
  for (const auto& [code, message] : table) {
    SCOPED_TRACE(code);
    EXPECT_EQ(vanyxsdk_otaErrorMsgWithCode(code), message);
    // The default form sets the description even when the table message is empty.
    const VanyxError e = vanyxsdk_OTADefaultErrorWithCode(code);
    EXPECT_EQ(e.domain, "com.ota.www");
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, message);
    ASSERT_TRUE(e.userInfo.is_object());
    EXPECT_EQ(e.userInfo[std::string(kVanyxErrorDescriptionKey)], message);
  }

  const VanyxError plain = vanyxsdk_OTAErrorWithCode(5003, "");
  EXPECT_EQ(plain.domain, "com.ota.www");
  EXPECT_EQ(plain.code, 5003);
  EXPECT_TRUE(plain.userInfo.is_null());  // no description, no user information

  const VanyxError described = vanyxsdk_OTAErrorWithCode(5013, "charge first");
  EXPECT_EQ(described.userInfo, (Value{{std::string(kVanyxErrorDescriptionKey), "charge first"}}));

  const VanyxError reasoned = vanyxsdk_OTAErrorWithCode(5010, "send fail", "write refused");
  EXPECT_EQ(reasoned.message, "send fail");
  EXPECT_EQ(reasoned.failureReason(), "write refused");
  EXPECT_EQ(reasoned.userInfo[std::string(kVanyxErrorDescriptionKey)], "send fail");
  const VanyxError reasonOnly = vanyxsdk_OTAErrorWithCode(5010, "", "write refused");
  EXPECT_EQ(reasonOnly.userInfo, (Value{{std::string(kVanyxErrorFailureReasonKey), "write refused"}}));
}

}  // namespace
}  // namespace vanyx
