#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "lan/lan_crypto.h"
#include "lan/lan_frame_cutter.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel_config.h"
#include "lan/socket_read_model.h"
#include "lan/socket_write_model.h"
#include "foundation/utf8_healing.h"
#include "lan_vectors.h"

namespace vanyx {
namespace {

using lantest::vec;
using lantest::vecJson;
using lantest::vecText;
using ReadModel = VanyxSmartSocketReadModel;
using WriteModel = VanyxSmartSocketWriteModel;

class LanFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VanyxSmartSocketChannelConfig::sharedInstance().setKeys(vec("key_zigbee"), vec("key_broadcast"), vec("key_send"));
  }
  const std::string localKey = vecText("key_local");
  const Bytes& realKey = vec("key_real");
};

TEST_F(LanFrameTest, ChecksumRequestsMatchIndependentVectors) {
  struct Case {
    const char* vector;
    int32_t index, type;
    Value body;
    std::string key, lpv;
    bool encrypt;
  };
  const Case cases[] = {
      {"req_crc_query_33", 1, 10, vecJson("json_query"), localKey, "3.3", true},
      {"req_crc_dp_33", 2, 7, vecJson("json_dp"), localKey, "3.3", true},
      {"req_crc_dp_31", 3, 7, vecJson("json_dp"), localKey, "3.1", true},
      {"req_crc_dp_30", 4, 7, vecJson("json_dp"), localKey, "3.0", true},
      {"req_crc_nobody_33", 5, 9, Value(), localKey, "3.3", false},
      {"req_crc_plain_32", 6, 10, vecJson("json_query"), localKey, "3.2", false},
      {"req_crc_bind_33", 7, 12, Value{{"token", "abc"}}, "", "3.3", false},
  };
  for (const auto& c : cases) {
    auto frame = WriteModel::vanyxCore_lanRequestDataWithGwId("dev1", c.type, c.index, c.body, c.key, c.lpv, c.encrypt);
    ASSERT_TRUE(frame) << c.vector;
    EXPECT_EQ(vanyxsdk_hexString(*frame), vanyxsdk_hexString(vec(c.vector))) << c.vector;
    // The model's own builder (through the coder queue) gives the same bytes.
    WriteModel m;
    m.gwId = "dev1";
    m.index = c.index;
    m.type = c.type;
    m.body = c.body;
    m.localKey = c.key;
    m.lpv = c.lpv;
    m.encrypt = c.encrypt;
    EXPECT_EQ(m.buildRequestData(), frame) << c.vector;
  }
  EXPECT_EQ(vec("req_crc_nobody_33").size(), 24u);  // length field 8, no payload
}

TEST_F(LanFrameTest, HmacAndGcmRequestsMatchIndependentVectors) {
  auto payload = *lan::aesEcbEncrypt(vec("json_query"), realKey);
  WriteModel m;
  m.index = 8;
  m.type = 10;
  m.lpv = "3.4";
  m.localKey = localKey;
  m.data = payload;
  m.localKeyData = realKey;
  EXPECT_EQ(m.buildRequestData(), vec("req_hmac_query_34"));

  EXPECT_EQ(WriteModel::frame35WithNonce(10, 9, vec("json_query"), realKey, lan::bytesOf("0123456789AB")),
            vec("req_gcm_query_35"));
  EXPECT_EQ(WriteModel::frame35WithNonce(9, 10, Bytes{0}, realKey, lan::bytesOf("0123456789AB")),
            vec("req_gcm_nobody_35"));

  // A 3.5 request without body or data carries one zero byte (length field 29) under a fresh random nonce.
  WriteModel empty;
  empty.index = 10;
  empty.type = 9;
  empty.lpv = "3.50";
  empty.localKeyData = realKey;
  auto a = empty.buildRequestData();
  auto b = empty.buildRequestData();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 29u + 22u);
  EXPECT_EQ(lan::readU32(a->data(), 14), 29u);
  EXPECT_NE(Bytes(a->begin() + 18, a->begin() + 30), Bytes(b->begin() + 18, b->begin() + 30));
}

TEST_F(LanFrameTest, DpCommandWithoutLocalKeyIsRefusedInsteadOfZeroKeyed) {
  struct Case {
    int32_t type;
    const char* lpv;
    bool encrypt;
    bool built;
  };
  const Case cases[] = {
      {7, "3.3", true, false},  {7, "3.1", true, false}, {13, "3.3", false, false},
      {7, "3.1", false, true},  // an unencrypted legacy device takes plain JSON
      {2, "3.3", true, true},   // pairing types keep the zero key a device being paired expects
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteModel::vanyxCore_lanRequestDataWithGwId("dev1", c.type, 1, vecJson("json_dp"), "", c.lpv, c.encrypt)
                  .has_value(),
              c.built)
        << c.type << " " << c.lpv;
  }
}

TEST_F(LanFrameTest, UnsupportedVersionBuildsAndParsesNothing) {
  WriteModel m;
  m.lpv = "3.6";
  m.type = 10;
  m.body = Value::object();
  EXPECT_FALSE(m.buildRequestData());
  EXPECT_TRUE(ReadModel::responseWithData(vec("rsp_gcm_query_35"), "dev1", "3.6", localKey, realKey).empty());
  EXPECT_DOUBLE_EQ(lan::lpvValue("3.50"), 3.5);
  EXPECT_DOUBLE_EQ(lan::lpvValue("abc"), 0);
  EXPECT_DOUBLE_EQ(lan::lpvValue(""), 0);
}

TEST_F(LanFrameTest, ResponsesDecodeByVersionAndType) {
  const Value response = vecJson("json_response");
  Value report = vecJson("json_report");

  auto q33 = ReadModel::responseWithData(vec("rsp_crc_query_33"), "dev1", "3.3", localKey, {});
  ASSERT_EQ(q33.size(), 1u);
  EXPECT_EQ(q33[0].index, 1);
  EXPECT_EQ(q33[0].type, 10);
  EXPECT_EQ(q33[0].code, 0);
  EXPECT_EQ(q33[0].body, response);

  auto r33 = ReadModel::responseWithData(vec("rsp_crc_report_33"), "dev1", "3.3", localKey, {});
  ASSERT_EQ(r33.size(), 1u);
  Value withSeq = report;
  withSeq["s"] = 9;
  withSeq["o"] = 3;
  EXPECT_EQ(r33[0].body, withSeq);

  auto r31 = ReadModel::responseWithData(vec("rsp_crc_report_31"), "dev1", "3.1", localKey, {});
  ASSERT_EQ(r31.size(), 1u);
  EXPECT_EQ(r31[0].body, report);

  auto e33 = ReadModel::responseWithData(vec("rsp_crc_error_33"), "dev1", "3.3", localKey, {});
  ASSERT_EQ(e33.size(), 1u);
  EXPECT_EQ(e33[0].code, 1);
  EXPECT_EQ(e33[0].error, "device busy");
  auto e30 = ReadModel::responseWithData(vec("rsp_crc_error_30"), "dev1", "3.0", localKey, {});
  ASSERT_EQ(e30.size(), 1u);
  EXPECT_EQ(e30[0].code, 2);
  EXPECT_EQ(e30[0].error, "bad cmd");

  // HMAC form: checked and cut; the payload stays encrypted for the channel.
  auto h34 = ReadModel::responseWithData(vec("rsp_hmac_query_34"), "dev1", "3.4", localKey, realKey);
  ASSERT_EQ(h34.size(), 1u);
  EXPECT_EQ(h34[0].index, 8);
  EXPECT_EQ(h34[0].code, 0);
  EXPECT_EQ(lanParseJson(*lan::aesEcbDecrypt(h34[0].data, realKey)), response);

  auto g35 = ReadModel::responseWithData(vec("rsp_gcm_query_35"), "dev1", "3.5", localKey, realKey);
  ASSERT_EQ(g35.size(), 1u);
  EXPECT_EQ(g35[0].index, 9);
  EXPECT_EQ(g35[0].body, response);
  auto ge35 = ReadModel::responseWithData(vec("rsp_gcm_error_35"), "dev1", "3.5", localKey, realKey);
  ASSERT_EQ(ge35.size(), 1u);
  EXPECT_EQ(ge35[0].code, 1);
  EXPECT_EQ(ge35[0].error, "oops");
}

TEST_F(LanFrameTest, DatagramsDecodeWithTheSharedKeys) {
  const Value discovery = vecJson("json_discovery");
  for (const char* name : {"udp_crc_discovery_19", "udp_crc_discovery_0", "udp_gcm_discovery_35"}) {
    auto models = ReadModel::udpResponseWithData(vec(name));
    ASSERT_EQ(models.size(), 1u) << name;
    EXPECT_EQ(models[0].body, discovery) << name;
  }
  // A datagram CRC is not checked: a broken one still decodes.
  Bytes badCrc = vec("udp_crc_discovery_19");
  badCrc[badCrc.size() - 5] ^= 1;
  EXPECT_EQ(ReadModel::udpResponseWithData(badCrc).size(), 1u);
  // Our own announcement heard back (type 37) and datagrams of no family give nothing.
  Bytes announce = *WriteModel::frame35WithNonce(37, 0, Bytes{0, 0, 0, 0, '{', '}'}, vec("key_broadcast"),
                                                 lan::bytesOf("0123456789AB"));
  EXPECT_TRUE(ReadModel::udpResponseWithData(announce).empty());
  EXPECT_TRUE(ReadModel::udpResponseWithData(Bytes{1, 2, 3, 4, 5}).empty());
  EXPECT_TRUE(ReadModel::udpResponseWithData(Bytes{0, 0}).empty());
}

TEST_F(LanFrameTest, BadFramesAreRefusedWithAReason) {
  auto mutate = [](const char* name, size_t offsetFromEnd, uint8_t x) {
    Bytes b = vec(name);
    b[b.size() - offsetFromEnd] ^= x;
    return b;
  };
  auto truncate = [](const char* name, size_t n) {
    Bytes b = vec(name);
    b.resize(n);
    return b;
  };
  struct Case {
    const char* what;
    Bytes frame;
    std::string lpv;
    const char* reason;  // expected refusal (none) ...
    int code;            // ... or, when reason is empty, the code of the rejected model
  };
  Bytes hugeLength = vec("rsp_gcm_query_35");
  hugeLength[17] = 0xFF;
  Bytes shortHmacLength = vec("rsp_hmac_query_34");
  shortHmacLength[15] = 39;
  const Case cases[] = {
      {"crc mismatch 3.3", mutate("rsp_crc_query_33", 5, 1), "3.3", "crc32 error", 0},
      {"checksum frame too short", truncate("rsp_crc_query_33", 19), "3.3", "frame under 20 bytes", 0},
      {"checksum suffix", mutate("rsp_crc_query_33", 1, 1), "3.3", "header or footer not 0x55aa", 0},
      {"hmac mismatch", mutate("rsp_hmac_query_34", 10, 1), "3.4", "", -1},
      {"hmac footer", mutate("rsp_hmac_query_34", 1, 1), "3.4", "", -1},
      {"hmac short length", shortHmacLength, "3.4", "", -1},
      {"hmac frame 35 bytes", truncate("rsp_hmac_query_34", 35), "3.4", "", -1},
      {"gcm tag", mutate("rsp_gcm_query_35", 6, 1), "3.5",
       "vanyxsdk_aes128GCMDencrypt error: EVP_DecryptFinal tag failed", 0},
      {"gcm suffix", mutate("rsp_gcm_query_35", 1, 1), "3.5", "tail not match 0x9966", 0},
      {"gcm truncated", truncate("rsp_gcm_query_35", 40), "3.5", "wrong length.(", 0},
      {"gcm huge length", hugeLength, "3.5", "wrong length.(", 0},
      {"gcm too short", truncate("rsp_gcm_query_35", 21), "3.5", "frame under 22 bytes", 0},
  };
  for (const auto& c : cases) {
    std::string why;
    std::optional<ReadModel> m;
    if (c.lpv == "3.5") {
      m = ReadModel::_3_5_responseWithFrame(c.frame, "dev1", localKey, realKey, &why);
    } else {
      m = ReadModel::_legacy_responseWithFrame(c.frame, "dev1", c.lpv, localKey, realKey, true, &why);
    }
    if (std::string(c.reason).empty()) {
      // The HMAC frame that is too short to hold a MAC is simply refused; the others come back marked.
      if (m) {
        EXPECT_EQ(m->code, c.code) << c.what;
        EXPECT_FALSE(m->error.empty()) << c.what;
      } else {
        EXPECT_EQ(why, "data length is error, max < 36") << c.what;
      }
    } else {
      EXPECT_FALSE(m) << c.what;
      EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.what << ": " << why;
    }
  }
  // A wrong CRC is tolerated by 3.1 over TCP, as by every datagram.
  EXPECT_TRUE(ReadModel::_legacy_responseWithFrame(mutate("rsp_crc_query_33", 5, 1), "dev1", "3.1", localKey, {}, true));
  // A report under 16 payload bytes gives no model at all; a wrongly signed 3.1 report gives one without body.
  Bytes tinyReport = {0, 0, 0x55, 0xAA, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 27, 0, 0, 0, 0};
  tinyReport.resize(20 + 15, '3');
  lan::appendU32(tinyReport, lan::crc32(tinyReport.data(), tinyReport.size()));
  lan::appendU32(tinyReport, lan::kLegacySuffix);
  std::string why;
  EXPECT_FALSE(ReadModel::_legacy_responseWithFrame(tinyReport, "dev1", "3.3", localKey, {}, true, &why));
  EXPECT_EQ(why, "report payload under 16 bytes");
  auto badSign = ReadModel::responseWithData(vec("rsp_crc_report_31"), "dev1", "3.1", "another-local-key", {});
  ASSERT_EQ(badSign.size(), 1u);
  EXPECT_EQ(badSign[0].type, 8);
  EXPECT_TRUE(badSign[0].body.is_null());
  // The wrong local key for an encrypted 3.3 payload: a model without body, nothing thrown.
  auto wrongKey = ReadModel::responseWithData(vec("rsp_crc_query_33"), "dev1", "3.3", "wrong-local-key!", {});
  ASSERT_EQ(wrongKey.size(), 1u);
  EXPECT_TRUE(wrongKey[0].body.is_null());
}

TEST_F(LanFrameTest, CutterHandlesSplitJoinedAndCorruptStreams) {
  const Bytes a = vec("rsp_crc_query_33");
  const Bytes b = vec("rsp_crc_report_33");
  // Two frames in one read, with garbage before, between and a partial frame after.
  Bytes chunk = {0x13, 0x00, 0x00, 0x55};
  chunk.insert(chunk.end(), a.begin(), a.end());
  chunk.insert(chunk.end(), {0xAA, 0x00, 0x00, 0x55, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF});  // prefix with a bogus length
  chunk.insert(chunk.end(), b.begin(), b.end());
  chunk.insert(chunk.end(), a.begin(), a.begin() + 10);
  EXPECT_EQ(lan::cutFrames(lan::LanFrameFamily::Legacy, chunk), (std::vector<Bytes>{a, b}));

  // One frame split into single bytes, then the rest of the partial frame.
  lan::LanFrameCutter cutter(lan::LanFrameFamily::Legacy);
  std::vector<Bytes> got;
  for (uint8_t byte : chunk) {
    cutter.append(&byte, 1);
    while (auto f = cutter.next()) got.push_back(*f);
  }
  cutter.append(Bytes(a.begin() + 10, a.end()));
  while (auto f = cutter.next()) got.push_back(*f);
  EXPECT_EQ(got, (std::vector<Bytes>{a, b, a}));

  // A payload that happens to hold the suffix bytes is not cut there.
  Bytes tricky = *WriteModel::vanyxCore_lanRequestDataWithGwId("dev1", 10, 1, Value{{"x", "\u0000\u0000\xC2\xAA" "U"}},
                                                                "", "3.2", false);
  Bytes raw = WriteModel::vanyxCore_lanRequestDataWithType(10, 1, Bytes{0, 0, 0xAA, 0x55, 1}, realKey);
  EXPECT_EQ(lan::cutFrames(lan::LanFrameFamily::Legacy, raw), std::vector<Bytes>{raw});
  EXPECT_EQ(lan::cutFrames(lan::LanFrameFamily::Legacy, tricky), std::vector<Bytes>{tricky});

  // 3.5 frames, split across two reads.
  const Bytes g = vec("rsp_gcm_query_35");
  lan::LanFrameCutter gcm(lan::LanFrameFamily::Gcm);
  gcm.append(Bytes(g.begin(), g.begin() + 17));
  EXPECT_FALSE(gcm.next());
  gcm.append(Bytes(g.begin() + 17, g.end()));
  EXPECT_EQ(gcm.next(), g);
}

TEST_F(LanFrameTest, CutterDeliversEveryFrameOfALongChunkWithFalsePrefixesBetweenInOrder) {
  // 2,000 frames, each followed by a prefix with an impossible length and a prefix whose frame never ends
  // with the suffix: every false start is skipped and no frame is lost or reordered.
  std::vector<Bytes> frames;
  Bytes chunk;
  for (int32_t i = 0; i < 2000; ++i) {
    frames.push_back(WriteModel::checksumFrame(i, 10, Bytes(static_cast<size_t>(i % 50), static_cast<uint8_t>(i))));
    chunk.insert(chunk.end(), frames.back().begin(), frames.back().end());
    chunk.insert(chunk.end(), {0x00, 0x00, 0x55, 0xAA, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x55, 0xAA});
    chunk.insert(chunk.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8});
  }
  EXPECT_EQ(lan::cutFrames(lan::LanFrameFamily::Legacy, chunk), frames);

  // The same bytes in reads of uneven sizes, each read cut before the next arrives.
  lan::LanFrameCutter cutter(lan::LanFrameFamily::Legacy);
  std::vector<Bytes> got;
  for (size_t at = 0, step = 1; at < chunk.size(); at += step, step = step % 997 + 13) {
    cutter.append(chunk.data() + at, std::min(step, chunk.size() - at));
    while (auto frame = cutter.next()) got.push_back(std::move(*frame));
  }
  EXPECT_EQ(got, frames);
  EXPECT_LE(cutter.bufferedBytes(), 3u);
}

TEST(LanUtf8Test, RepairTableMatchesVectors) {
  for (const auto& [in, out] : lantest::utf8Cases()) {
    EXPECT_EQ(vanyxsdk_hexString(vanyxCore_dataByHealingUTF8Stream(in)), vanyxsdk_hexString(out))
        << vanyxsdk_hexString(in);
  }
  EXPECT_TRUE(vanyxCore_dataByHealingUTF8Stream(Bytes{}).empty());
  EXPECT_EQ(vanyxCore_UTF8String(lan::bytesOf("h\xC3\xA9llo")), "h\xC3\xA9llo");
}

TEST(LanSignatureTest, MatchesVector) {
  EXPECT_EQ(WriteModel::vanyxCore_lanSignFromBase64WithBase64(vecText("sign31_input_b64"), "3.1", vecText("key_local")),
            vecText("sign31_expected"));
}

TEST(LanCommandTypeTest, TableAndFireAndForget) {
  EXPECT_EQ(lan::lanCommandTypeInfo(37)->transport, "UDP to port 7000");
  EXPECT_FALSE(lan::lanCommandTypeInfo(6));
  for (int32_t t : {2, 3, 5, 7, 13, 17}) EXPECT_TRUE(lan::isFireAndForgetType(t)) << t;
  for (int32_t t : {9, 10, 16, 64}) EXPECT_FALSE(lan::isFireAndForgetType(t)) << t;
}

TEST(LanWriteModelTest, CopyCarriesNoPayloadKeysOrCallbacks) {
  WriteModel m;
  m.gwId = "dev1";
  m.type = 10;
  m.index = 3;
  m.body = Value{{"a", 1}};
  m.data = Bytes{1};
  m.localKeyData = Bytes{2};
  m.successBlock = [](const Value&) {};
  WriteModel c = m.copy();
  EXPECT_EQ(c.attributes(), m.attributes());
  EXPECT_FALSE(c.data);
  EXPECT_TRUE(c.localKeyData.empty());
  EXPECT_FALSE(c.successBlock);
}

}  // namespace
}  // namespace vanyx
