// The extension-module formats byte for byte: the module information record (each module type, entries
// stepped over, cut off or repeated, an entry past the end), the activation payload of each module type,
// the report's post data and its answer.
#include <gtest/gtest.h>

#include "ble/extras/ext_module/ext_module_formats.h"

namespace vanyx {
namespace {

TEST(BleExtModuleFormatsTest, TheModuleInformationRecord) {
  struct Case {
    const char* name;
    Bytes record;
    bool model;
    int64_t emt, n, state, bindState, autoReport;
    std::string nbJson, priority;
  };
  const Bytes nb = [] {
    const std::string json = R"({"pv":"1.0","i":"8612","h":"60"})";
    Bytes out{0x01, 0x01, 0x02, 0x01, 0x00, static_cast<uint8_t>(json.size())};
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), {0x02, 0x00, 0x01, 0x01});
    return out;
  }();
  const std::vector<Case> cases = {
      {"two bytes", {0x01, 0x02}, false, 0, 0, 0, 0, 0, "", ""},
      {"flag 0", {0x00, 0x02, 0x00}, false, 0, 0, 0, 0, 0, "", ""},
      {"no entries", {0x01, 0x03, 0x00}, true, 3, 0, 0, 0, 0, "", ""},
      {"the example", {0x01, 0x02, 0x02, 0x02, 0x00, 0x01, 0x01, 0x07, 0x00, 0x01, 0x01}, true, 2, 2, 1, 0, 1, "", ""},
      {"three announced, two held", {0x01, 0x02, 0x03, 0x02, 0x00, 0x01, 0x01, 0x05, 0x00, 0x01, 0x01, 0x07}, true, 2,
       3, 1, 1, 0, "", ""},
      {"NB-IoT information of a Wi-Fi module stepped over",
       {0x01, 0x02, 0x02, 0x01, 0x00, 0x02, '{', '}', 0x02, 0x00, 0x01, 0x01}, true, 2, 2, 1, 0, 0, "", ""},
      {"NB-IoT information", nb, true, 1, 2, 1, 0, 0, R"({"pv":"1.0","i":"8612","h":"60"})", ""},
      {"empty plug state, then the next", {0x01, 0x02, 0x02, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x04}, true, 2, 2, 0,
       4, 0, "", ""},
      {"reserved entries stepped over",
       {0x01, 0x02, 0x03, 0x04, 0x00, 0x02, 0xAA, 0xBB, 0x06, 0x00, 0x01, 0xCC, 0x07, 0x00, 0x01, 0x01}, true, 2, 3, 0,
       0, 1, "", ""},
      {"plug state twice", {0x01, 0x02, 0x02, 0x02, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01, 0x00}, true, 2, 2, 0, 0, 0, "",
       ""},
      {"priority", {0x01, 0x03, 0x01, 0x03, 0x00, 0x02, 0x01, 0x02}, true, 3, 1, 0, 0, 0, "", "1|2"},
      {"an entry past the end ends the walk", {0x01, 0x02, 0x02, 0x07, 0x00, 0x06, 0x01, 0x02, 0x00, 0x01, 0x01}, true,
       2, 2, 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = vanyxsdk_extenModuleModelWithData(c.record);
    ASSERT_EQ(model != nullptr, c.model);
    if (!model) continue;
    ASSERT_TRUE(model->module());
    EXPECT_EQ(model->includeEmtInfo(), c.record[0]);
    EXPECT_EQ(model->module()->emt(), c.emt);
    EXPECT_EQ(model->module()->n_tld(), c.n);
    EXPECT_EQ(model->module()->state(), c.state);
    EXPECT_EQ(model->module()->bindState(), c.bindState);
    EXPECT_EQ(model->module()->autoReport(), c.autoReport);
    EXPECT_EQ(model->module()->nbJsonStr(), c.nbJson);
    EXPECT_EQ(model->module()->communicatePriority(), c.priority);
  }
  auto nbModel = vanyxsdk_extenModuleModelWithData(nb);
  ASSERT_TRUE(nbModel->module()->content());
  EXPECT_EQ(nbModel->module()->content()->imei(), "8612");
  EXPECT_EQ(nbModel->module()->content()->hbt(), "60");
}

TEST(BleExtModuleFormatsTest, ActivationPayloadsByModuleType) {
  VanyxSmartExtenModuleReport report;
  report.setDevId("vdevext");
  report.setLocalKey("lk");
  report.setEnv("prod");
  report.setRegion("EU");
  auto nb = VanyxBleExtModuleFormats::activationParams(1, report);
  ASSERT_TRUE(nb);
  EXPECT_EQ(*nb, (Value{{"localKey", "lk"}, {"env", "prod"}, {"region", "EU"}, {"d", "vdevext"}, {"s", ""}}));
  auto wifi = VanyxBleExtModuleFormats::activationParams(2, report, "home", "pw");
  EXPECT_EQ(*wifi, (Value{{"devId", "vdevext"}, {"secKey", ""}, {"localKey", "lk"}, {"env", "prod"}, {"region", "EU"},
                          {"ssid", "home"}, {"pwd", "pw"}}));
  auto cat1 = VanyxBleExtModuleFormats::activationParams(3, report);
  EXPECT_EQ(*cat1, report.JSONParams());
  EXPECT_FALSE(VanyxBleExtModuleFormats::activationParams(4, report));
  auto payload = VanyxBleExtModuleFormats::activationPayload(3, *cat1);
  ASSERT_TRUE(payload);
  const std::string text = cat1->dump();
  ASSERT_EQ(payload->size(), 4 + text.size());
  EXPECT_EQ((*payload)[0], 0x03);
  EXPECT_EQ((*payload)[1], 0x01);
  EXPECT_EQ(((*payload)[2] << 8) | (*payload)[3], static_cast<int>(text.size()));
  EXPECT_EQ(Value::parse(std::string(payload->begin() + 4, payload->end())), *cat1);
  EXPECT_FALSE(VanyxBleExtModuleFormats::activationPayload(0, *cat1));
}

TEST(BleExtModuleFormatsTest, TheReportAndItsAnswer) {
  const Bytes record{0x01, 0x02, 0x02, 0x02, 0x00, 0x01, 0x01, 0x07, 0x00, 0x01, 0x01};
  const Value post = VanyxBleExtModuleFormats::reportPostData("vdevext", record, true, 2);
  EXPECT_EQ(post.value("devId", ""), "vdevext");
  EXPECT_EQ(post.value("type", 0), 2);
  ASSERT_TRUE(post["options"].is_string());
  EXPECT_EQ(Value::parse(post["options"].get<std::string>()),
            (Value{{"bleDeviceReportData", "02020200010107000101"}, {"triggerType", 1}}));
  EXPECT_EQ(Value::parse(VanyxBleExtModuleFormats::reportPostData("d", record, false, 1)["options"].get<std::string>())
                .value("triggerType", 0),
            2);
  auto report = VanyxBleExtModuleFormats::reportWithResult(
      Value{{"devId", "vdevext"}, {"secKey", "sk"}, {"localKey", "lk"}, {"env", "prod"}, {"region", "EU"}});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->secKey(), "sk");
  EXPECT_EQ(report->JSONParams().size(), 5u);
  EXPECT_FALSE(VanyxBleExtModuleFormats::reportWithResult(Value::array()));
  EXPECT_EQ(VanyxBleExtModuleFormats::reportWithResult(Value::object())->JSONParams(),
            (Value{{"devId", ""}, {"secKey", ""}, {"localKey", ""}, {"env", ""}, {"region", ""}}));
}

}  // namespace
}  // namespace vanyx
