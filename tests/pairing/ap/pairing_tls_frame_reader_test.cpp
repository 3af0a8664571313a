// The pairing TLS frame reader against device frames built by the testbed's own codec.
#include "pairing/ap/pairing_tls_frame_reader.h"

#include <gtest/gtest.h>

#include "lan/socket_channel_config.h"
#include "testbed/lan/lan_device_codec.h"

namespace vanyx {
namespace {

namespace tlan = testbed::lan;

const Bytes kReaderTestSendKey = tlan::toBytes("0123456789abcdef");

// A device frame: return code then the JSON body, sealed with the channel's send key.
Bytes readerTestDeviceFrame(uint32_t type, const std::string& json, uint32_t code = 0) {
  Bytes plain{static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 8),
              static_cast<uint8_t>(code)};
  const Bytes body = tlan::toBytes(json);
  plain.insert(plain.end(), body.begin(), body.end());
  return tlan::gcmFrame(1, type, plain, kReaderTestSendKey);
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

class PairingTLSFrameReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& config = VanyxSmartSocketChannelConfig::sharedInstance();
    savedKey_ = config.sendKey();
    config.setSendKey(kReaderTestSendKey);
  }
  void TearDown() override { VanyxSmartSocketChannelConfig::sharedInstance().setSendKey(savedKey_); }

 private:
  Bytes savedKey_;
};

TEST_F(PairingTLSFrameReaderTest, EachFrameIsDeliveredOnceWhateverTheChunking) {
  const Bytes a = readerTestDeviceFrame(22, R"({"a":1})");
  const Bytes b = readerTestDeviceFrame(24, R"({"b":2})");
  // Bytes whose hexadecimal text holds the start marker at an odd offset ("a0 00 06 69 9b").
  const Bytes halfByteMarker{0xA0, 0x00, 0x06, 0x69, 0x9B};
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
    std::vector<int32_t> types;  // of the models handed out, over all chunks
  };
  const std::vector<Case> cases = {
      {"split over three reads", {slice(a, 0, 5), slice(a, 5, 30), slice(a, 30, a.size())}, {22}},
      {"two in one read", {joined({a, b})}, {22, 24}},
      {"marker at an odd hex offset", {joined({halfByteMarker, a})}, {22}},
      {"a whole frame, then one ending a later chunk", {a, slice(b, 0, 9), slice(b, 9, b.size())}, {22, 24}},
      {"the end of one and the start of the next", {joined({a, slice(b, 0, 7)}), slice(b, 7, b.size())}, {22, 24}},
  };
  for (const Case& c : cases) {
    VanyxPairingTLSFrameReader reader;
    std::vector<int32_t> types;
    for (const Bytes& chunk : c.chunks) {
      for (const auto& model : reader.append(chunk)) types.push_back(model.type);
    }
    EXPECT_EQ(types, c.types) << c.what;
    EXPECT_EQ(reader.bufferedBytes(), 0u) << c.what;
  }
}

TEST_F(PairingTLSFrameReaderTest, BodiesAndCodesComeThroughAndResetForgetsAPartialFrame) {
  VanyxPairingTLSFrameReader reader;
  const auto models = reader.append(joined({readerTestDeviceFrame(30, R"({"reqType":"x"})"),
                                            readerTestDeviceFrame(20, R"({})", 1)}));
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].body["reqType"], "x");
  EXPECT_EQ(models[0].code, 0);
  EXPECT_EQ(models[1].code, 1);

  const Bytes frame = readerTestDeviceFrame(23, R"({})");
  EXPECT_TRUE(reader.append(slice(frame, 0, 20)).empty());
  reader.reset();
  EXPECT_TRUE(reader.append(slice(frame, 20, frame.size())).empty());
  EXPECT_EQ(reader.append(frame).size(), 1u);
  EXPECT_TRUE(reader.append(Bytes{}).empty());
}

}  // namespace
}  // namespace vanyx
