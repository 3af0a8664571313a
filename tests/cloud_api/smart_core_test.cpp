#include "cloud_api/smart_core.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_api/core_credential_holder.h"
#include "cloud_api/core_credential_image.h"
#include "foundation/atomic_file.h"
#include "foundation/byte_reader.h"
#include "foundation/random.h"

namespace vanyx {
namespace {

constexpr char kSecret[] = "app-secret-0123456789";

VanyxCoreCredentialRecord sampleRecord() {
  VanyxCoreCredentialRecord record;
  record.appKey = "appkey123";
  record.bundleId = "com.example.home";
  record.imageSecret = vanyxsdk_randomBytes(32);
  record.zigbeeActiveKey = "zigbeeKey0123456";
  record.broadcastKey = "broadcastKey0123";
  record.sendKey = "sendKey012345678";
  return record;
}

TEST(CredentialImageTest, WritesAValidBmpThatReadsBack) {
  VanyxCoreCredentialRecord record = sampleRecord();
  Bytes image = VanyxCoreCredentialImage::write(record, kSecret);
  ByteReader header(image);
  EXPECT_EQ(header.string(2), "BM");
  EXPECT_EQ(header.u32le(), image.size());
  header.skip(4 + 4 + 4);
  EXPECT_EQ(header.i32le(), 64);
  header.skip(4 + 2);
  EXPECT_EQ(header.u16le(), 24);

  VanyxCoreCredentialRecord read;
  auto error = VanyxCoreCredentialImage::open(image, record.appKey, kSecret, record.bundleId, read);
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(read, record);
  EXPECT_NE(VanyxCoreCredentialImage::write(record, kSecret), image);  // fresh salt and filler
}

TEST(CredentialImageTest, RefusesImagesThatAreDamagedForeignOrForAnotherApp) {
  VanyxCoreCredentialRecord record = sampleRecord();
  const Bytes good = VanyxCoreCredentialImage::write(record, kSecret);
  const size_t recordStart = 54 + 4;  // pixel data, then the record length
  struct Case {
    const char* name;
    Bytes image;
    std::string appKey = "appkey123";
    std::string secret = kSecret;
    std::string bundleId = "com.example.home";
    int64_t code;
  };
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"other secret", good, "appkey123", "another-secret", "com.example.home", VanyxSmartCoreErrorImageSealBroken},
      {"other app key", good, "appkey999", kSecret, "com.example.home", VanyxSmartCoreErrorImageWrongAppKey},
      {"other bundle", good, "appkey123", kSecret, "com.example.other", VanyxSmartCoreErrorImageWrongBundleId},
      {"flipped ciphertext byte", with([&](Bytes& b) { b[recordStart + 40] ^= 1; }), "appkey123", kSecret,
       "com.example.home", VanyxSmartCoreErrorImageDamaged},
      {"flipped salt byte", with([&](Bytes& b) { b[recordStart + 10] ^= 1; }), "appkey123", kSecret,
       "com.example.home", VanyxSmartCoreErrorImageDamaged},
      {"unknown version", with([&](Bytes& b) { b[recordStart + 4] = 9; }), "appkey123", kSecret,
       "com.example.home", VanyxSmartCoreErrorImageUnsupported},
      {"truncated", Bytes(good.begin(), good.begin() + 300), "appkey123", kSecret, "com.example.home",
       VanyxSmartCoreErrorImageUnreadable},
      {"empty", Bytes{}, "appkey123", kSecret, "com.example.home", VanyxSmartCoreErrorImageUnreadable},
      {"not 24-bit", with([](Bytes& b) { b[28] = 32; }), "appkey123", kSecret, "com.example.home",
       VanyxSmartCoreErrorImageUnreadable},
      {"huge height", with([](Bytes& b) { b[22] = 0xFF, b[23] = 0xFF, b[24] = 0xFF, b[25] = 0x7F; }), "appkey123",
       kSecret, "com.example.home", VanyxSmartCoreErrorImageUnreadable},
      {"record length past the end", with([&](Bytes& b) { b[54] = 0xFF, b[55] = 0xFF; }), "appkey123", kSecret,
       "com.example.home", VanyxSmartCoreErrorImageUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxCoreCredentialRecord out;
    auto error = VanyxCoreCredentialImage::open(c.image, c.appKey, c.secret, c.bundleId, out);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kVanyxSmartCoreErrorDomain);
    EXPECT_EQ(error->code, c.code);
    EXPECT_TRUE(out.appKey.empty());
  }
}

TEST(SmartCoreTest, StartLoadsTheImageIntoTheHolderAndAFailureKeepsItAsItWas) {
  auto dir = std::filesystem::temp_directory_path() / ("vanyx-core-" + std::to_string(vanyxsdk_randomUInt64()));
  VanyxCoreCredentialRecord record = sampleRecord();
  ASSERT_TRUE(vanyxsdk_writeFileAtomically(dir / "v_s.bmp", VanyxCoreCredentialImage::write(record, kSecret)));
  auto& holder = VanyxCoreCredentialHolder::sharedInstance();
  holder.clear();
  EXPECT_FALSE(VanyxSmartCore::sign({{"a", "x"}}));

  ASSERT_FALSE(VanyxSmartCore::startWithAppKey("appkey123", kSecret, "com.example.home", dir / "v_s.bmp"));
  EXPECT_EQ(holder.appKey(), "appkey123");
  EXPECT_EQ(holder.broadcastKey(), "broadcastKey0123");
  EXPECT_EQ(holder.sendKey(), "sendKey012345678");
  EXPECT_EQ(holder.zigbeeActiveKey(), "zigbeeKey0123456");
  EXPECT_EQ(VanyxSmartCore::sign({{"a", "x"}}),
            VanyxSmartCore::signWithKey({{"a", "x"}}, VanyxSmartCore::signingKey(kSecret, record.imageSecret)));

  auto refused = VanyxSmartCore::startWithAppKey("appkey123", "wrong", "com.example.home", dir / "v_s.bmp");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, VanyxSmartCoreErrorImageSealBroken);
  EXPECT_EQ(holder.appSecret(), kSecret);
  auto missing = VanyxSmartCore::startWithAppKey("appkey123", kSecret, "com.example.home", dir / "none.bmp");
  EXPECT_EQ(missing->code, VanyxSmartCoreErrorImageUnreadable);
  holder.clear();
  std::filesystem::remove_all(dir);
}

TEST(SmartCoreTest, CanonicalStringIsSortedEscapedAndLeavesOutTheSignature) {
  VanyxRequestParameters params = {{"v", "1.0"},
                                   {"a", "halvine.m.x"},
                                   {"postData", R"({"k":"a b&c=d"})"},
                                   {"sign", "ignored"},
                                   {"lang", "zh-Hans~"}};
  EXPECT_EQ(VanyxSmartCore::canonicalString(params),
            "a=halvine.m.x&lang=zh-Hans~&postData=%7B%22k%22%3A%22a%20b%26c%3Dd%22%7D&v=1.0");
  // A value holding separators cannot pass for two parameters.
  EXPECT_NE(VanyxSmartCore::canonicalString({{"a", "1&b=2"}}), VanyxSmartCore::canonicalString({{"a", "1"}, {"b", "2"}}));

  Bytes key = VanyxSmartCore::signingKey(kSecret, Bytes(32, 7));
  std::string base = VanyxSmartCore::signWithKey(params, key);
  EXPECT_EQ(base.size(), 64u);
  params["sign"] = "other";
  EXPECT_EQ(VanyxSmartCore::signWithKey(params, key), base);
  params["v"] = "1.1";
  EXPECT_NE(VanyxSmartCore::signWithKey(params, key), base);
  EXPECT_NE(VanyxSmartCore::signingKey("other", Bytes(32, 7)), key);
  EXPECT_NE(VanyxSmartCore::signingKey(kSecret, Bytes(32, 8)), key);
}

TEST(SmartCoreTest, MqttCredentialsAreDeterministicAndKeepFieldsApart) {
  auto user = VanyxSmartCore::mqttUserNameWithAccessId("access", kSecret, "ecode1", "partner", "token1");
  auto pass = VanyxSmartCore::mqttPasswordWithAccessId("access", kSecret, "ecode1", "partner", "token1");
  EXPECT_EQ(user, VanyxSmartCore::mqttUserNameWithAccessId("access", kSecret, "ecode1", "partner", "token1"));
  EXPECT_EQ(pass, VanyxSmartCore::mqttPasswordWithAccessId("access", kSecret, "ecode1", "partner", "token1"));
  EXPECT_EQ(user.rfind("access_", 0), 0u);
  EXPECT_EQ(user.size(), std::string("access_").size() + 16);
  EXPECT_EQ(pass.size(), 16u);
  EXPECT_EQ(pass.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A new session token changes the password, not the user name.
  EXPECT_EQ(user, VanyxSmartCore::mqttUserNameWithAccessId("access", kSecret, "ecode1", "partner", "token2"));
  EXPECT_NE(pass, VanyxSmartCore::mqttPasswordWithAccessId("access", kSecret, "ecode1", "partner", "token2"));
  EXPECT_NE(pass, VanyxSmartCore::mqttPasswordWithAccessId("access", "other", "ecode1", "partner", "token1"));
  // Moving a character from one field to the next gives other credentials.
  EXPECT_NE(VanyxSmartCore::mqttPasswordWithAccessId("access", kSecret, "ecode1p", "artner", "token1"), pass);
  EXPECT_NE(VanyxSmartCore::mqttUserNameWithAccessId("access", kSecret, "ecode1", "partne", "token1"),
            VanyxSmartCore::mqttUserNameWithAccessId("access", kSecret, "recode1", "partne", "token1"));
}

}  // namespace
}  // namespace vanyx
