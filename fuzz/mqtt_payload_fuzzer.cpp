// Feeds arbitrary bytes to the MQTT payload decoders. The first byte picks the mode:
// - even: the rest is a received payload, as data on a device, group and other topic for every device
//   version, as text and as bytes to the version decoder, and as data-channel frames;
// - odd: the rest is the plaintext inside a payload. It is encrypted and signed with the fixed device key
//   in the form of version 2.0, 2.1, 2.2 or 2.3 (chosen by the first byte), so that the parsers behind the
//   decryption and the signature check (inner JSON, DP dictionaries, sequence numbers) are reached.
// Any crash or sanitizer report is a finding.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/base64.h"
#include "foundation/byte_writer.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/crc.h"
#include "foundation/crypto/gcm.h"
#include "foundation/hex.h"
#include "mqtt/codec/core_mq_model.h"

using namespace vanyx;

namespace {

const std::string kKeyText = "0123456789abcdef";
const Bytes kKey(kKeyText.begin(), kKeyText.end());
constexpr const char* kTopic = "smart/mb/in/dev1";

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The payload of version `pv` around `inner`, built with the same primitives the device side uses.
std::optional<Bytes> sealPayload(double pv, const Bytes& inner) {
  if (pv == 2.3) {
    ByteWriter out;
    out.string("2.3").u32be(7).u32be(9).u8(0);
    const Bytes aad = out.data();
    const Bytes iv(12, 0x42);
    auto sealed = vanyxsdk_aes128GCMEncryptWithKeyData(inner, kKey, iv, aad);
    if (!sealed) return std::nullopt;
    out.bytes(iv).bytes(*sealed);
    return out.take();
  }
  auto cipher = vanyxsdk_aes128EncryptWithKeyData(inner, kKey);
  if (!cipher) return std::nullopt;
  if (pv == 2.2) {
    ByteWriter tail;
    tail.u32be(7).u32be(9).bytes(*cipher);
    ByteWriter out;
    out.string("2.2").u32be(vanyxsdk_crc32(tail.data())).bytes(tail.data());
    return out.take();
  }
  if (pv == 2.1) {
    const std::string base64 = vanyxsdk_base64Encode(*cipher);
    const std::string sign = VanyxCoreMQModel::signPayload(Value{{"pv", "2.1"}, {"data", base64}}, kKeyText, 2.1);
    return text("2.1" + sign + base64);
  }
  std::string hex = vanyxsdk_hexString(*cipher);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  Value object = {{"protocol", 5}, {"gwId", "dev1"}, {"data", hex}, {"t", 1700000000}, {"pv", "2.0"}};
  object["sign"] = VanyxCoreMQModel::signPayload(object, kKeyText, 2.0);
  return text(object.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const Bytes input(data + 1, data + size);
  const Value key = kKeyText;
  if (mode & 1) {
    constexpr double kVersions[] = {2.0, 2.1, 2.2, 2.3};
    const double pv = kVersions[(mode >> 1) % 4];
    if (auto payload = sealPayload(pv, input)) {
      VanyxCoreMQModel::decodePayloadData(*payload, kTopic, pv, key);
      VanyxCoreMQModel::decodePayloadData(*payload, "m/dg/g1", pv, key);
    }
    return 0;
  }
  for (const char* topic : {kTopic, "m/dg/g1", "m/ug/h1"}) {
    for (double pv : {0.0, 2.0, 2.1, 2.2, 2.3}) {
      VanyxCoreMQModel::decodePayloadData(input, topic, pv, key);
    }
    VanyxCoreMQModel::decodePayloadObject(std::string(input.begin(), input.end()), topic, 0, key);
    VanyxCoreMQModel::decodePayloadObject(input, topic, 0, key);
  }
  VanyxCoreMQModel::decodeDataChannelFrame(input, "m/m/i/dev1", key);
  VanyxCoreMQModel::decodeEncryptedFrame(input, "m/m/i/dev1", key);
  return 0;
}
