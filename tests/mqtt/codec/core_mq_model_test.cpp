#include "mqtt/codec/core_mq_model.h"

#include <gtest/gtest.h>

#include "foundation/byte_writer.h"
#include "foundation/crypto/crc.h"
#include "mqtt/codec/mq_test_support.h"

namespace vanyx {
namespace {

using mqtest::kInTopic;
using mqtest::kKey;
using mqtest::LogCapture;
using mqtest::vec;

const Value kBody = {{"devId", "vdev01"}, {"dps", {{"1", true}, {"2", 25}}}};

std::optional<Bytes> encode(double pv, const Value& body = kBody, int64_t s = 42, int64_t r = 0x12345678) {
  return VanyxCoreMQModel::encodePayload(pv, "vdev01", body, kKey, 5, 1700000000, s, r);
}

std::optional<VanyxCoreMQResponse> decode(const Bytes& data, double pv, std::string_view topic = kInTopic,
                                          const Value& key = kKey) {
  return VanyxCoreMQModel::decodePayloadData(data, topic, pv, key);
}

Bytes text(std::string_view t) { return Bytes(t.begin(), t.end()); }

// The encoder's output for fixed inputs equals what the standard primitives give (2.3 draws its IV, so its
// vector is checked by decoding); each vector decodes to the message it was made from.
TEST(CoreMQModelTest, MatchesIndependentlyComputedVectors) {
  EXPECT_EQ(encode(2.0), vec("v20"));
  EXPECT_EQ(encode(2.1), vec("v21"));
  EXPECT_EQ(encode(2.2), vec("v22"));

  struct Case { const char* name; double pv; double time; int64_t s; int64_t r; };
  for (const Case& c : {Case{"v20", 2.0, 1700000000.0, -1, 0}, Case{"v21", 2.1, 1700000000000.0, 42, 0},
                        Case{"v22", 2.2, 1700000000000.0, 42, 0x12345678},
                        Case{"v23", 2.3, 1700000000000.0, 42, 0x12345678}}) {
    SCOPED_TRACE(c.name);
    auto response = decode(vec(c.name), c.pv);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->protocol(), 5);
    EXPECT_EQ(response->data(), kBody);
    EXPECT_EQ(response->devId(), "vdev01");
    EXPECT_EQ(response->gwId(), "vdev01");
    EXPECT_EQ(response->time(), c.time);
    EXPECT_EQ(response->s(), c.s);
    EXPECT_EQ(response->r(), c.r);
  }
}

TEST(CoreMQModelTest, RoundTripsEveryVersionAndRefusesOthers) {
  for (double pv : {2.4, 3.3, 1.0, 0.0}) EXPECT_FALSE(encode(pv)) << pv;
  const Value body = {{"dps", {{"101", "on"}}}, {"gwId", "gw9"}};
  for (double pv : {2.0, 2.1, 2.2, 2.3}) {
    SCOPED_TRACE(pv);
    auto payload = VanyxCoreMQModel::encodePayload(pv, "vdev01", body, kKey, 5, 1700000001, 7, 99);
    ASSERT_TRUE(payload);
    auto response = decode(*payload, pv);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->protocol(), 5);
    EXPECT_EQ(response->data(), body);
    EXPECT_EQ(response->time(), pv == 2.0 ? 1700000001.0 : 1700000001000.0);
    EXPECT_EQ(response->s(), pv == 2.0 ? -1 : 7);
    EXPECT_EQ(response->r(), pv >= 2.2 ? 99 : 0);
  }
  // 2.3 draws a fresh IV for every message.
  EXPECT_NE(encode(2.3), encode(2.3));
  // 2.3 layout: header, flag 0, IV, ciphertext of the inner object and the 16-byte tag.
  auto v23 = encode(2.3);
  ASSERT_TRUE(v23);
  EXPECT_EQ(Bytes(v23->begin(), v23->begin() + 12), vanyxsdk_dataFromHexString("322e330000002a1234567800"));
}

Bytes flipped(Bytes b, size_t at) {
  b.at(at) ^= 0x01;
  return b;
}

// Every damaged payload yields nothing, and the ones with a checked signature say so in the log.
TEST(CoreMQModelTest, TamperedPayloadsAreRefused) {
  const Bytes v20 = vec("v20"), v21 = vec("v21"), v22 = vec("v22"), v23 = vec("v23");
  Bytes v23Flag = v23;
  v23Flag[11] = 0x01;
  std::string v21Upper(v21.begin(), v21.end());
  for (size_t i = 3; i < 19; ++i) v21Upper[i] = static_cast<char>(std::toupper(v21Upper[i]));
  std::string v20Data(v20.begin(), v20.end());
  v20Data.replace(v20Data.find("\"data\":\"") + 8, 1, "0");

  struct Case { const char* name; Bytes payload; double pv; const char* key; const char* log; };
  const Case cases[] = {
      {"2.0 wrong key", v20, 2.0, "fedcba9876543210", "mqtt 2.0 signature error"},
      {"2.0 changed data", text(v20Data), 2.0, kKey, "mqtt 2.0 signature error"},
      {"2.1 wrong key", v21, 2.1, "fedcba9876543210", "mqtt 2.1 signature error "},
      {"2.1 flipped base64", flipped(v21, 30), 2.1, kKey, "mqtt 2.1 signature error "},
      {"2.1 upper-cased signature", text(v21Upper), 2.1, kKey, "mqtt 2.1 signature error "},
      {"2.1 truncated", Bytes(v21.begin(), v21.begin() + 19), 2.1, kKey, nullptr},
      {"2.2 flipped s", flipped(v22, 7), 2.2, kKey, "mqtt 2.2 signature error"},
      {"2.2 flipped last byte", flipped(v22, v22.size() - 1), 2.2, kKey, "mqtt 2.2 signature error"},
      {"2.2 wrong CRC", flipped(v22, 4), 2.2, kKey, "mqtt 2.2 signature error"},
      {"2.2 wrong key", v22, 2.2, "fedcba9876543210", nullptr},
      {"2.2 truncated", Bytes(v22.begin(), v22.begin() + 14), 2.2, kKey, nullptr},
      {"2.3 wrong key", v23, 2.3, "fedcba9876543210", "vanyxsdk_aes128GCMDencrypt error: EVP_DecryptFinal tag failed"},
      {"2.3 flipped r", flipped(v23, 8), 2.3, kKey, "vanyxsdk_aes128GCMDencrypt error: EVP_DecryptFinal tag failed"},
      {"2.3 flipped tag", flipped(v23, v23.size() - 1), 2.3, kKey,
       "vanyxsdk_aes128GCMDencrypt error: EVP_DecryptFinal tag failed"},
      {"2.3 flag 1", v23Flag, 2.3, kKey, nullptr},
      {"2.3 header and IV only", Bytes(v23.begin(), v23.begin() + 24), 2.3, kKey, nullptr},
      {"2.3 shorter than a tag", Bytes(v23.begin(), v23.begin() + 39), 2.3, kKey, nullptr},
      {"too short for a version", text("2."), 2.2, kKey, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_FALSE(decode(c.payload, c.pv, kInTopic, c.key));
    auto lines = log.lines();
    if (c.log) {
      EXPECT_EQ(lines, std::vector<std::string>{c.log});
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
}

TEST(CoreMQModelTest, VersionTextsReadExactly) {
  EXPECT_EQ(VanyxCoreMQModel::versionFromPrefix("2.0"), 2.0);
  EXPECT_EQ(VanyxCoreMQModel::versionFromPrefix("2.1"), 2.1);
  EXPECT_EQ(VanyxCoreMQModel::versionFromPrefix("2.2"), 2.2);
  EXPECT_EQ(VanyxCoreMQModel::versionFromPrefix("2.3"), 2.3);
  EXPECT_EQ(VanyxCoreMQModel::versionFromPrefix(" 2."), 2.0);
  EXPECT_EQ(VanyxCoreMQModel::versionFromPrefix("abc"), 0.0);
  // A product formed in double precision would read "2.3" as 2.2: the version comes out exactly 2.3 and its
  // payload decodes on the 2.3 branch whatever version the caller assumed.
  auto response = decode(vec("v23"), 2.2);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->r(), 0x12345678);
  // Only the first three characters count: "2.34..." is 2.3.
  EXPECT_EQ(VanyxCoreMQModel::versionFromPrefix("2.34"), 2.3);
}

TEST(CoreMQModelTest, TopicsDecideTheBranch) {
  // A 2.0 object on an outbound or group topic carries only its protocol number.
  for (const char* topic : {"smart/mb/out/vdev01", "m/dg/group1"}) {
    LogCapture log;
    auto response = decode(vec("v20"), 2.0, topic);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->protocol(), 5);
    EXPECT_TRUE(response->data().is_null());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"mqtt 2.0 data no nsdictionary class"});
  }
  // Off the device topics a JSON object is read as it is, and a binary 2.2 payload is nothing.
  const Value plain = {{"protocol", 37}, {"pv", "2.0"}, {"type", "x"}, {"data", {{"devId", "d2"}}}};
  auto response = decode(text(plain.dump()), 2.2, "m/ug/home1");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->protocol(), 37);
  EXPECT_EQ(response->type(), "x");
  EXPECT_EQ(response->gwId(), "d2");
  EXPECT_FALSE(decode(vec("v22"), 2.2, "m/ug/home1"));
  // Version 0 on a device topic: "pv" "2.0" selects the 2.0 branch; a JSON object for a 2.1 to 2.3 device
  // is dropped.
  auto v20 = decode(vec("v20"), 0);
  ASSERT_TRUE(v20);
  EXPECT_EQ(v20->data(), kBody);
  for (double pv : {2.1, 2.2, 2.3}) EXPECT_FALSE(decode(vec("v20"), pv)) << pv;
  // A 2.2/2.3 message without "devId" takes the device id from its inbound topic.
  auto v23 = decode(vec("v23_no_devid"), 2.3);
  ASSERT_TRUE(v23);
  EXPECT_EQ(v23->devId(), "vdev01");
  EXPECT_EQ(v23->gwId(), "vdev01");
  EXPECT_FALSE(decode(vec("v23_no_devid"), 2.3, "smart/mb/out/vdev01")->devId().size());
  EXPECT_TRUE(VanyxCoreMQModel::isNonDeviceTopic("smart/mb/i/x"));
  EXPECT_FALSE(VanyxCoreMQModel::isNonDeviceTopic("m/dg/"));
}

TEST(CoreMQModelTest, Protocol16IsReadWithoutChecks) {
  const Value message = {{"protocol", 16}, {"type", "ota"}, {"data", {{"gwId", "gw7"}, {"devId", "sub1"}}}};
  for (const char* topic : {kInTopic, "m/ug/home1", "smart/mb/out/x"}) {
    for (double pv : {0.0, 2.0, 2.3}) {
      auto response = decode(text(message.dump()), pv, topic, "wrong");
      ASSERT_TRUE(response) << topic << " " << pv;
      EXPECT_EQ(response->protocol(), 16);
      EXPECT_EQ(response->type(), "ota");
      EXPECT_EQ(response->devId(), "gw7");
      EXPECT_EQ(response->gwId(), "gw7");
      EXPECT_EQ(response->s(), -1);
    }
  }
}

TEST(CoreMQModelTest, Version20SigningRules) {
  // "type" is signed when present; an upper-cased "sign" still passes; "gwId" of the data wins over "devId".
  auto typed = decode(vec("v20_type"), 2.0);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->type(), "cmd");
  Value object = Value::parse(std::string(vec("v20").begin(), vec("v20").end()));
  object["sign"] = [&] {
    std::string s = object["sign"].get<std::string>();
    for (char& c : s) c = static_cast<char>(std::toupper(c));
    return s;
  }();
  EXPECT_TRUE(decode(text(object.dump()), 2.0));
  object.erase("sign");
  EXPECT_FALSE(decode(text(object.dump()), 2.0));

  const Value both = {{"gwId", "gwX"}, {"devId", "devY"}};
  auto payload = VanyxCoreMQModel::encodePayload(2.0, "vdev01", both, kKey, 5, 1, 0, 0);
  auto response = decode(*payload, 2.0);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->devId(), "gwX");
  EXPECT_EQ(response->gwId(), "gwX");
  // A key that is a number is used in its text form, and the codec says so without showing the key.
  LogCapture log;
  auto numeric = VanyxCoreMQModel::encodePayload(2.2, "vdev01", kBody, 1234567890123456, 5, 1, 0, 0);
  ASSERT_TRUE(numeric);
  EXPECT_TRUE(decode(*numeric, 2.2, kInTopic, "1234567890123456"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"lk null: vdev01 5"});
}

Bytes dataFrame(uint16_t flag, uint16_t length, const Bytes& payload) {
  ByteWriter w;
  w.u32be(0).u16be(flag).u16be(length).bytes(payload);
  w.u32be(vanyxsdk_crc32(w.data()));
  return w.take();
}

TEST(CoreMQModelTest, DataChannelFrames) {
  auto clear = VanyxCoreMQModel::decodeDataChannelFrame(vec("frame_clear"), "m/m/i/vdev01", kKey);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->data(), Value::binary(text("clear payload")));
  EXPECT_EQ(clear->protocol(), 0);
  EXPECT_EQ(clear->s(), 0);
  auto secret = VanyxCoreMQModel::decodeDataChannelFrame(vec("frame_encrypted"), "m/m/i/vdev01", kKey);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->data(), Value::binary(text("secret payload")));
  // The flag is not read by the encrypted-frame reader: a clear frame does not decrypt there.
  EXPECT_FALSE(VanyxCoreMQModel::decodeEncryptedFrame(vec("frame_clear"), "t", kKey));
  EXPECT_TRUE(VanyxCoreMQModel::decodeEncryptedFrame(vec("frame_encrypted"), "t", kKey));

  // Length boundaries: the payload may reach the CRC but not into it; under 12 bytes is nothing.
  const Bytes four = text("abcd");
  EXPECT_TRUE(VanyxCoreMQModel::decodeDataChannelFrame(dataFrame(1, 4, four), "t", kKey));
  EXPECT_FALSE(VanyxCoreMQModel::decodeDataChannelFrame(dataFrame(1, 5, four), "t", kKey));
  EXPECT_FALSE(VanyxCoreMQModel::decodeDataChannelFrame(dataFrame(1, 0xFFFF, four), "t", kKey));
  auto empty = VanyxCoreMQModel::decodeDataChannelFrame(dataFrame(1, 0, {}), "t", kKey);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->data(), Value::binary(Bytes{}));
  Bytes eleven = dataFrame(1, 0, {});
  eleven.erase(eleven.begin());
  EXPECT_FALSE(VanyxCoreMQModel::decodeDataChannelFrame(eleven, "t", kKey));
  EXPECT_FALSE(VanyxCoreMQModel::decodeDataChannelFrame(flipped(vec("frame_clear"), 9), "t", kKey));
  EXPECT_FALSE(VanyxCoreMQModel::decodeDataChannelFrame(vec("frame_encrypted"), "t", "fedcba9876543210"));
}

}  // namespace
}  // namespace vanyx
