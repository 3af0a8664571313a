#include "foundation/localization.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "tests/foundation/support/scratch_dir.h"

namespace vanyx {
namespace {

using foundation_test::ScratchDir;

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VanyxSDKPaths::setDataDirectory(data_.path());
    VanyxSDKPaths::setHostResourceDirectory(host_.path());
    VanyxSDKPaths::setResourceDirectory(sdk_.path());
    vanyxsdk_setPreferredLanguage("en");
    writeTable(sdk_.path() / "strings", "en", "Localizable", {{"timeout", "sdk en"}, {"only_sdk", "sdk only"}});
    writeTable(sdk_.path() / "strings", "de", "Localizable", {{"timeout", "sdk de"}});
    writeTable(host_.path(), "en", "Localizable", {{"timeout", "host en"}, {"echo", "echo"}});
    writeTable(host_.path(), "de", "Localizable", {{"timeout", "host de"}, {"only_de", "host de only"}});
    writeTable(host_.path(), "en", "Other", {{"timeout", "host other"}});
  }
  void TearDown() override {
    VanyxSDKPaths::setHostResourceDirectory({});
    VanyxSDKPaths::setResourceDirectory({});
  }
  static void writeTable(const std::filesystem::path& root, const std::string& lang, const std::string& table,
                         const Value& entries) {
    auto dir = root / (lang + ".lproj");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (table + ".json")) << entries.dump();
  }
  ScratchDir data_, host_, sdk_;
};

TEST_F(LocalizationTest, LooksUpInOrder) {
  struct Case {
    const char* selected;
    const char* key;
    const char* value;
    const char* table;
    const char* expected;
  };
  const Case cases[] = {
      {"", "timeout", "", "", "host en"},               // host table of the preferred language
      {"de", "timeout", "", "", "host de"},             // the selected language first
      {"de", "echo", "", "", "echo"},                   // a text equal to the key falls through to the SDK ...
      {"de", "only_sdk", "", "", "sdk only"},           // ... whose English table answers last
      {"", "only_de", "", "", "only_de"},               // not selected: the key itself
      {"de", "only_de", "", "", "host de only"},
      {"", "timeout", "", "Other", "host other"},       // a named table
      {"", "missing", "fallback", "", "fallback"},      // the default value when not empty
      {"", "missing", "", "", "missing"},               // else the key
      {"../de", "timeout", "", "", "host en"},          // a language that is no folder name is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selected << " " << c.key);
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(*c.selected ? Value(c.selected) : Value(), kDefaultLangSelect);
    EXPECT_EQ(vanyxsdk_localizedStringForKey(c.key, c.value, c.table), c.expected);
  }
}

TEST_F(LocalizationTest, EmptyTextWhenNoTableHasTheKey) {
  VanyxSDKUserDefault::vanyxsdk_removeUserDefault(kDefaultLangSelect);
  EXPECT_EQ(vanyxsdk_localizedStringOrEmptyForKey("timeout"), "host en");
  EXPECT_EQ(vanyxsdk_localizedStringOrEmptyForKey("only_sdk"), "sdk only");
  EXPECT_EQ(vanyxsdk_localizedStringOrEmptyForKey("timeout", "Other"), "host other");
  EXPECT_EQ(vanyxsdk_localizedStringOrEmptyForKey("missing"), "");
  EXPECT_EQ(vanyxsdk_localizedStringOrEmptyForKey("echo"), "");  // a text equal to its key is no text
}

TEST_F(LocalizationTest, SdkTablesAnswerWhenTheHostHasNone) {
  VanyxSDKPaths::setHostResourceDirectory({});
  VanyxSDKUserDefault::vanyxsdk_setUserDefault("de", kDefaultLangSelect);
  EXPECT_EQ(vanyxsdk_localizedStringForKey("timeout"), "sdk de");
  VanyxSDKUserDefault::vanyxsdk_removeUserDefault(kDefaultLangSelect);
  EXPECT_EQ(vanyxsdk_localizedStringForKey("timeout"), "sdk en");
}

TEST(ShippedStringsTest, EnglishTextsForTheKeysInUse) {
  VanyxSDKPaths::setResourceDirectory({});  // the SDK's own resources
  for (const char* key : {"system_error", "network_error", "timeout", "dp_data_illegal", "invalid_param",
                          "communication_types_illegal", "product_id_length_error", "group_no_device",
                          "device_not_support"}) {
    std::string text = vanyxsdk_localizedStringForKey(key);
    EXPECT_FALSE(text.empty()) << key;
    EXPECT_NE(text, key);
  }
}

}  // namespace
}  // namespace vanyx
