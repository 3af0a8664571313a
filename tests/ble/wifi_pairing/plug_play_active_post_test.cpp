// The post data of the plug-and-play activation, as the cloud reads it: the record's fields under their cloud
// names, "modules" and "options" as JSON text, absent entries left out.
#include <gtest/gtest.h>

#include "ble/wifi_pairing/plug_play_active_post.h"

namespace vanyx {
namespace {

// A filled record for both tests. Fields that could be mixed up hold different values, such as
// softVer "1.2.3" against modules_softVer "2.0.1" and OTA channel 9 against 3, so a swap in the
// builder shows.
VanyxBLEPlugPlayDevInfo plugPlayPostRecord() {
  VanyxBLEPlugPlayDevInfo info;
  info.uuid = "pp-uuid-0001";
  info.devId = "ppdev0001";
  info.productkey = "keyabcd1";
  info.productkeyStr = "fwkey123";
  info.softVer = "1.2.3";
  info.protocolVer = "4.8";
  info.baselineVer = "1.0";
  info.cadVer = "1.0.2";
  info.cdVer = "1.0.3";
  info.devAttribute = 0x0105;
  info.modules_otaChannel = 9;
  info.modules_softVer = "2.0.1";
  info.modules_online = true;
  info.options_isFK = true;
  info.options_otaChannel = 3;
  info.communicatePriority = "1|3";
  info.packetMaxSize = 120;
  return info;
}

TEST(PlugPlayActivePostTest, TheRecordGoesUnderItsCloudNamesWithModulesAndOptionsAsJsonText) {
  // The session supplies what the record lacks: authKey goes out as "encryptedAuthKey", and
  // "btScyChannel" appears here but not for the default session of the next test.
  VanyxBLEDeviceFields session;
  session.authKey = "a148faa8d76b100a";
  session.businessType = kVanyxBLEBusinessTypeMultiUser;
  session.isSupportV2Secret = true;
  const Value post = vanyxPlugPlayActivePostParam(session, plugPlayPostRecord(), "ABCD1234");

  EXPECT_EQ(post.value("uuid", ""), "pp-uuid-0001");
  EXPECT_EQ(post.value("devId", ""), "ppdev0001");
  EXPECT_EQ(post.value("token", ""), "ABCD1234");
  EXPECT_EQ(post.value("encryptedAuthKey", ""), "a148faa8d76b100a");
  EXPECT_EQ(post.value("productKey", ""), "keyabcd1");
  EXPECT_EQ(post.value("firmwareKey", ""), "fwkey123");
  EXPECT_EQ(post.value("softVer", ""), "1.2.3");
  EXPECT_EQ(post.value("protocolVer", ""), "4.8");
  EXPECT_EQ(post.value("baselineVer", ""), "1.0");
  EXPECT_EQ(post.value("cadVer", ""), "1.0.2");
  EXPECT_EQ(post.value("cdVer", ""), "1.0.3");
  EXPECT_EQ(post.value("devAttribute", 0), 0x0105);
  EXPECT_EQ(post["btScyChannel"], (Value{{"enable", 1}, {"version", "1.0"}}));

  // Both nested entries are pretty-printed text, read back as the cloud reads them.
  ASSERT_TRUE(post["modules"].is_string());
  // Stops the test here if the entry is a nested object, since get<std::string>() below would
  // throw on it.
  ASSERT_TRUE(post["options"].is_string());
  // Compact JSON text would hold no line break, so finding one proves the indented form.
  EXPECT_NE(post["modules"].get<std::string>().find('\n'), std::string::npos);
  // Parsed before comparing, so key order and indentation don't matter. The single module still
  // travels inside an array.
  EXPECT_EQ(Value::parse(post["modules"].get<std::string>()),
            (Value::array({Value{{"otaChannel", 9}, {"softVer", "2.0.1"}, {"online", true}}})));
  EXPECT_EQ(Value::parse(post["options"].get<std::string>()),
            (Value{{"isFK", true}, {"otaChannel", 3}, {"communicatePriority", "1|3"}, {"share", 1}}));
}

TEST(PlugPlayActivePostTest, AbsentValuesAreLeftOut) {
  struct Case {
    const char* name;
    bool withRecord;
    std::optional<std::string> priority;
    Value expectedOptions;
  };
  // An empty priority and an absent one must give the same options, without "communicatePriority".
  // With no record at all, the flag and the channel are still sent, as false and 0, rather than
  // dropped.
  const Case cases[] = {
      {"a reply too short for a record", false, std::nullopt, Value{{"isFK", false}, {"otaChannel", 0}, {"share", 0}}},
      {"an empty priority list", true, std::string(), Value{{"isFK", true}, {"otaChannel", 3}, {"share", 0}}},
      {"no priority list", true, std::nullopt, Value{{"isFK", true}, {"otaChannel", 3}, {"share", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<VanyxBLEPlugPlayDevInfo> info;
    if (c.withRecord) {
      info = plugPlayPostRecord();
      info->communicatePriority = c.priority;
    }
    const Value post = vanyxPlugPlayActivePostParam(VanyxBLEDeviceFields{}, info, "ABCD1234");
    EXPECT_FALSE(post.contains("encryptedAuthKey"));
    EXPECT_FALSE(post.contains("btScyChannel"));
    EXPECT_EQ(Value::parse(post["options"].get<std::string>()), c.expectedOptions);
    if (!c.withRecord) {
      for (const char* key : {"uuid", "devId", "productKey", "firmwareKey", "softVer", "protocolVer", "baselineVer",
                              "cadVer", "cdVer"}) {
        EXPECT_FALSE(post.contains(key)) << key;
      }
      // The -1 default makes a missing key fail: without a record the attribute must still be
      // sent, as 0.
      EXPECT_EQ(post.value("devAttribute", -1), 0);
      // Only the module's text field, "softVer", disappears; its number and its flag stay with
      // zero values.
      EXPECT_EQ(Value::parse(post["modules"].get<std::string>()),
                (Value::array({Value{{"otaChannel", 0}, {"online", false}}})));
    }
  }
  // An empty device pointer and no record must still yield a post, and an empty token is left out
  // rather than sent as "".
  EXPECT_FALSE(vanyxPlugPlayActivePostParam(VanyxBLEDevicePtr{}, std::nullopt, "").contains("token"));
}

}  // namespace
}  // namespace vanyx
