// Encoding, signatures, data-channel frames and the helpers the decoder shares (core_mq_model_decode.cpp).
#include "mqtt/codec/core_mq_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "foundation/base64.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/crc.h"
#include "foundation/crypto/gcm.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/value_convert.h"
#include "mqtt/codec/core_mq_model_internal.h"

namespace vanyx {
namespace mqcodec {

std::optional<std::string> localKeyText(const Value& key) {
  if (key.is_null()) return std::string();
  if (key.is_string()) return key.get<std::string>();
  return std::nullopt;
}

Bytes mqTextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Value timeValue(double time) {
  // A whole time is written without a fraction ("1700000000", not "1700000000.0"), as the signature
  // text writes it too.
  if (std::isfinite(time) && time == std::floor(time) && std::fabs(time) < 9.0e18) {
    return static_cast<int64_t>(time);
  }
  return time;
}

namespace {
// Whether the bytes can be JSON text of an object or array: after an optional UTF-8 byte order mark and
// white space, such text starts with '{' or '['. Binary payloads (versions 2.2 and 2.3 begin with their
// version text) are told apart here without a parse attempt.
bool mayBeJSONContainer(std::span<const uint8_t> bytes) {
  size_t at = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) at = 3;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r')) ++at;
  return at < bytes.size() && (bytes[at] == '{' || bytes[at] == '[');
}
}  // namespace

std::optional<Value> parseJSONContainer(std::span<const uint8_t> bytes) {
  if (!mayBeJSONContainer(bytes)) return std::nullopt;
  return vanyxsdk_objectFromJSONString(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0, nullptr);
}

std::optional<Value> decryptJSONObject(const Bytes& cipher, const Bytes& key) {
  auto plain = vanyxsdk_aes128DecryptWithKeyData(cipher, key);
  if (!plain) return std::nullopt;
  auto object = parseJSONContainer(*plain);
  if (!object || !object->is_object()) return std::nullopt;
  return object;
}

}  // namespace mqcodec

using namespace mqcodec;

namespace {

constexpr std::string_view kDeviceInTopic = "smart/mb/in/";
constexpr std::string_view kDeviceOutTopic = "smart/mb/out/";
constexpr std::string_view kGroupTopic = "m/dg/";

// The inner object of versions 2.1 to 2.3; "s" only in 2.1.
std::optional<Bytes> innerJSON(const Value& body, int64_t protocol, double time, std::optional<int64_t> s) {
  // The text of the object {"protocol", "t", "data" and, when given, "s"} with its keys in the order a JSON
  // object writes them ("data", "protocol", "s", "t"), written around the body instead of copying the
  // body's tree into a new object.
  std::string text;
  try {
    text = body.dump();
  } catch (const Value::exception&) {
    return std::nullopt;  // text that is not UTF-8 has no JSON form
  }
  Bytes out;
  out.reserve(text.size() + 64);
  auto append = [&out](std::string_view part) { out.insert(out.end(), part.begin(), part.end()); };
  append(R"({"data":)");
  append(text);
  append(R"(,"protocol":)");
  append(std::to_string(protocol));
  // The receiver reads s as a signed 32-bit number; writing the low 32 bits the same way keeps a round trip
  // exact.
  if (s) {
    append(R"(,"s":)");
    append(std::to_string(static_cast<int32_t>(static_cast<uint32_t>(*s))));
  }
  append(R"(,"t":)");
  append(timeValue(time).dump());
  append("}");
  return out;
}

std::optional<Bytes> frameCommon(const Bytes& frame, std::string_view topic, const Value& localKey, bool readFlag) {
  auto key = localKeyText(localKey);
  if (!key) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "lk null: {}", topic);
    key = vanyxsdk_toString(localKey);
  }
  if (frame.size() < 12) return std::nullopt;
  const size_t body = frame.size() - 4;
  ByteReader crcReader(std::span<const uint8_t>(frame).subspan(body));
  if (crcReader.u32be() != vanyxsdk_crc32(std::span<const uint8_t>(frame.data(), body))) return std::nullopt;
  ByteReader reader(frame);
  reader.skip(4);
  const uint16_t flag = reader.u16be().value_or(0);
  const size_t length = reader.u16be().value_or(0);
  // The payload must end before the CRC: a length reaching into it would hand CRC bytes out as data.
  if (8 + length > body) return std::nullopt;
  Bytes payload(frame.begin() + 8, frame.begin() + 8 + static_cast<std::ptrdiff_t>(length));
  if (!readFlag || flag == 0) {
    auto plain = vanyxsdk_aes128DecryptWithKeyData(payload, mqTextBytes(*key));
    if (!plain) return std::nullopt;
    payload = std::move(*plain);
  }
  return payload;
}

std::optional<VanyxCoreMQResponse> frameResponse(std::optional<Bytes> payload) {
  if (!payload) return std::nullopt;
  VanyxCoreMQResponse response;
  response.setData(Value::binary(std::move(*payload)));
  return response;
}

}  // namespace

std::optional<Bytes> VanyxCoreMQModel::encodePayload(double pv, std::string_view devId, const Value& body,
                                                     const Value& localKey, int64_t protocol, double time,
                                                     int64_t s, int64_t r) {
  auto keyText = localKeyText(localKey);
  if (!keyText) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "lk null: {} {}", devId, protocol);
    keyText = vanyxsdk_toString(localKey);
  }
  // The body must be a JSON object: the channel hands only objects, and anything else has no inner form.
  if (!body.is_object()) return std::nullopt;
  const Bytes key = mqTextBytes(*keyText);

  if (pv == 2.0) {
    auto bodyText = vanyxsdk_JSONString(body);
    if (!bodyText) return std::nullopt;
    auto cipher = vanyxsdk_aes128EncryptWithKeyData(mqTextBytes(*bodyText), key);
    if (!cipher) return std::nullopt;
    std::string hex = vanyxsdk_hexString(*cipher);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    if (hex.empty()) return std::nullopt;
    Value object = {{"protocol", protocol}, {"gwId", devId}, {"data", hex}, {"t", timeValue(time)}, {"pv", "2.0"}};
    object["sign"] = signPayload(object, *keyText, 2.0);
    auto text = vanyxsdk_JSONString(object);
    if (!text) return std::nullopt;
    return mqTextBytes(*text);
  }
  if (pv == 2.1) {
    auto inner = innerJSON(body, protocol, time, s);
    if (!inner) return std::nullopt;
    auto cipher = vanyxsdk_aes128EncryptWithKeyData(*inner, key);
    if (!cipher) return std::nullopt;
    const std::string base64 = vanyxsdk_base64Encode(*cipher);
    if (base64.empty()) return std::nullopt;
    const std::string sign = signPayload(Value{{"pv", "2.1"}, {"data", base64}}, *keyText, 2.1);
    return mqTextBytes("2.1" + sign + base64);
  }
  if (pv == 2.2) {
    auto inner = innerJSON(body, protocol, time, std::nullopt);
    if (!inner) return std::nullopt;
    auto cipher = vanyxsdk_aes128EncryptWithKeyData(*inner, key);
    if (!cipher) return std::nullopt;
    ByteWriter tail(8 + cipher->size());
    tail.u32be(static_cast<uint32_t>(s)).u32be(static_cast<uint32_t>(r)).bytes(*cipher);
    ByteWriter out(15 + cipher->size());
    out.string("2.2").u32be(vanyxsdk_crc32(tail.data())).bytes(tail.data());
    return out.take();
  }
  if (pv == 2.3) {
    auto inner = innerJSON(body, protocol, time, std::nullopt);
    if (!inner) return std::nullopt;
    ByteWriter out(24 + inner->size() + 16);
    out.string("2.3").u32be(static_cast<uint32_t>(s)).u32be(static_cast<uint32_t>(r)).u8(0);
    const Bytes aad = out.data();
    // The IV is read from the frame by the receiver, so it comes straight from the CSPRNG.
    const Bytes iv = vanyxsdk_randomBytes(12);
    VanyxError error;
    auto sealed = vanyxsdk_aes128GCMEncryptWithKeyData(*inner, key, iv, aad, &error);
    if (!sealed) {
      VANYX_LOGE(kVanyxMQTTChannelLogModule, "vanyxsdk_aes128GCMEncrypt error: {}", error.message);
      return std::nullopt;
    }
    out.bytes(iv).bytes(*sealed);
    return out.take();
  }
  return std::nullopt;
}

std::string VanyxCoreMQModel::signPayload(const Value& payload, const Value& localKey, double pv) {
  // Already in ascending case-insensitive order.
  static constexpr std::string_view kKeys20[] = {"data", "gwId", "protocol", "pv", "t", "type"};
  static constexpr std::string_view kKeysOther[] = {"data", "pv"};
  std::span<const std::string_view> keys = pv == 2.0 ? std::span<const std::string_view>(kKeys20)
                                                     : std::span<const std::string_view>(kKeysOther);
  std::string text;
  bool first = true;
  if (payload.is_object()) {
    for (std::string_view key : keys) {
      auto it = payload.find(key);
      if (it == payload.end()) continue;
      if (!first) text += "||";
      first = false;
      text.append(key).append("=").append(vanyxsdk_toString(*it));
    }
  }
  text += "||";
  text += localKeyText(localKey).value_or(vanyxsdk_toString(localKey));
  const std::string md5 = vanyxsdk_md5String(text);
  return pv == 2.0 ? md5 : md5.substr(8, 16);
}

bool VanyxCoreMQModel::isNonDeviceTopic(std::string_view topic) {
  return !(topic.starts_with(kDeviceInTopic) || topic.starts_with(kDeviceOutTopic) || topic.starts_with(kGroupTopic));
}

double VanyxCoreMQModel::versionFromPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t digitsFrom = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  size_t digits = i - digitsFrom;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const size_t fractionFrom = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    digits += i - fractionFrom;
  }
  if (digits == 0) return 0;
  if (text[start] == '+') ++start;  // from_chars takes no plus sign
  float value = 0;
  std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::fixed);
  // Single precision on purpose: "2.3" gives 2.3f, 2.3f * 10 rounds to exactly 23.0f, so the version is
  // exactly 2.3; the same product in double precision would be 22.99... and give 2.2.
  const float tenfold = std::floor(value * 10.0f);
  return static_cast<double>(tenfold) / 10.0;
}

std::optional<VanyxCoreMQResponse> VanyxCoreMQModel::decodeDataChannelFrame(const Bytes& frame, std::string_view topic,
                                                                             const Value& localKey) {
  return frameResponse(frameCommon(frame, topic, localKey, true));
}

std::optional<VanyxCoreMQResponse> VanyxCoreMQModel::decodeEncryptedFrame(const Bytes& frame, std::string_view topic,
                                                                           const Value& localKey) {
  return frameResponse(frameCommon(frame, topic, localKey, false));
}

}  // namespace vanyx
