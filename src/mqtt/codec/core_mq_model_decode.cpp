// The decoders of VanyxCoreMQModel: the payloadEntry decoder for received bytes and the version decoder.
#include <algorithm>
#include <cctype>

#include "foundation/base64.h"
#include "foundation/byte_reader.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/compare.h"
#include "foundation/crypto/crc.h"
#include "foundation/crypto/gcm.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"
#include "foundation/utf8_healing.h"
#include "mqtt/codec/core_mq_model.h"
#include "mqtt/codec/core_mq_model_internal.h"

namespace vanyx {

using namespace mqcodec;

namespace {

constexpr std::string_view kInboundDeviceTopic = "smart/mb/in/";

const Value& payloadEntry(const Value& object, std::string_view key) {
  static const Value kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

bool payloadHas(const Value& object, std::string_view key) { return object.is_object() && object.contains(key); }

bool isValidUTF8(const Bytes& bytes) { return vanyxCore_dataByHealingUTF8Stream(bytes) == bytes; }

// The first three characters of a text (by code point); none when it payloadHas fewer.
std::optional<std::string_view> firstThreeCharacters(std::string_view text) {
  size_t i = 0;
  for (int n = 0; n < 3; ++n) {
    if (i >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[i]);
    i += lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  }
  return text.substr(0, std::min(i, text.size()));
}

// Device id rule: the data's "devId", else the last component of a "smart/mb/in/" topic.
void applyDeviceIdRule(VanyxCoreMQResponse& response, std::string_view topic) {
  const Value& devId = payloadEntry(response.data(), "devId");
  if (!devId.is_null() && payloadHas(response.data(), "devId")) {
    response.setDevId(vanyxsdk_toString(devId));
    response.setGwId(response.devId());
  }
  if (response.devId().empty() && topic.starts_with(kInboundDeviceTopic)) {
    const std::string last(topic.substr(topic.rfind('/') + 1));
    response.setDevId(last);
    response.setGwId(last);
  }
}

// Identifier rule: the data's "gwId", else its "devId", sets both identifiers.
void applyIdentifierRule(VanyxCoreMQResponse& response) {
  const Value& data = response.data();
  const Value* id = nullptr;
  if (payloadHas(data, "gwId")) id = &payloadEntry(data, "gwId");
  else if (payloadHas(data, "devId")) id = &payloadEntry(data, "devId");
  if (!id || id->is_null()) return;
  response.setDevId(vanyxsdk_toString(*id));
  response.setGwId(response.devId());
}

std::optional<VanyxCoreMQResponse> commonCompletion(const VanyxMQPayload& payload, VanyxCoreMQResponse response) {
  if (const Value* object = std::get_if<Value>(&payload); object && payloadHas(*object, "protocol")) {
    response.setProtocol(static_cast<int32_t>(vanyxsdk_toInt(payloadEntry(*object, "protocol"))));
  }
  applyIdentifierRule(response);
  return response;
}

// Fills a response from the decrypted inner object of versions 2.1 to 2.3.
void fillFromInner(VanyxCoreMQResponse& response, const Value& inner, std::string_view topic) {
  response.setData(payloadEntry(inner, "data"));
  response.setProtocol(static_cast<int32_t>(vanyxsdk_toInt(payloadEntry(inner, "protocol"))));
  response.setTime(vanyxsdk_toDouble(payloadEntry(inner, "t")) * 1000);
  applyDeviceIdRule(response, topic);
  if (payloadHas(inner, "type")) response.setType(vanyxsdk_toString(payloadEntry(inner, "type")));
}

std::optional<VanyxCoreMQResponse> decodeV23(const Bytes& payload, std::string_view topic, const Bytes& key,
                                             VanyxCoreMQResponse response) {
  if (payload.size() < 25) return std::nullopt;
  ByteReader reader(payload);
  reader.skip(3);
  const uint32_t s = *reader.u32be();
  const uint32_t r = *reader.u32be();
  if (*reader.u8() != 0) return std::nullopt;
  const Bytes aad(payload.begin(), payload.begin() + 12);
  const Bytes iv(payload.begin() + 12, payload.begin() + 24);
  const Bytes sealed(payload.begin() + 24, payload.end());
  VanyxError error;
  error.message.clear();
  auto plain = vanyxsdk_aes128GCMDencryptWithKeyData(sealed, key, iv, aad, &error);
  if (!plain) {
    if (!error.message.empty()) {
      VANYX_LOGE(kVanyxMQTTChannelLogModule, "vanyxsdk_aes128GCMDencrypt error: {}", error.message);
    }
    return std::nullopt;
  }
  auto inner = parseJSONContainer(*plain);
  if (!inner || !inner->is_object()) return std::nullopt;
  fillFromInner(response, *inner, topic);
  response.setS(s);
  response.setR(r);
  return response;
}

std::optional<VanyxCoreMQResponse> decodeV22(const Bytes& payload, std::string_view topic, const Bytes& key,
                                             VanyxCoreMQResponse response) {
  if (payload.size() < 15) return std::nullopt;
  ByteReader reader(payload);
  reader.skip(3);
  const uint32_t expected = *reader.u32be();
  const int32_t s = *reader.i32be();
  const int32_t r = *reader.i32be();
  if (vanyxsdk_crc32(std::span<const uint8_t>(payload).subspan(7)) != expected) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "mqtt 2.2 signature error");
    return std::nullopt;
  }
  auto inner = decryptJSONObject(Bytes(payload.begin() + 15, payload.end()), key);
  if (!inner) return std::nullopt;
  fillFromInner(response, *inner, topic);
  response.setS(s);
  response.setR(r);
  return response;
}

std::optional<VanyxCoreMQResponse> decodeV21(const std::string& text, std::string_view topic, double pv,
                                             const std::string& keyText, VanyxCoreMQResponse response) {
  if (text.size() < 20) return std::nullopt;
  const std::string label = text.substr(0, 3);
  const std::string received = text.substr(3, 16);
  const std::string base64 = text.substr(19);
  const std::string sign = VanyxCoreMQModel::signPayload(Value{{"pv", label}, {"data", base64}}, keyText, pv);
  if (!vanyxsdk_constantTimeEquals(mqTextBytes(sign), mqTextBytes(received))) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "mqtt 2.1 signature error ");
    return std::nullopt;
  }
  auto cipher = vanyxsdk_base64Decode(base64);
  if (!cipher) return std::nullopt;
  auto inner = decryptJSONObject(*cipher, mqTextBytes(keyText));
  if (!inner) return std::nullopt;
  fillFromInner(response, *inner, topic);
  if (payloadHas(*inner, "s")) response.setS(static_cast<int32_t>(vanyxsdk_toInt(payloadEntry(*inner, "s"))));
  return response;
}

std::optional<VanyxCoreMQResponse> decodeV20(const VanyxMQPayload& payload, std::string_view topic,
                                             const std::string& keyText, VanyxCoreMQResponse response) {
  const Value* object = std::get_if<Value>(&payload);
  if (!topic.starts_with(kInboundDeviceTopic) || !object || !object->is_object()) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "mqtt 2.0 data no nsdictionary class");
    return commonCompletion(payload, std::move(response));
  }
  const std::string sign = vanyxsdk_asciiUpper(VanyxCoreMQModel::signPayload(*object, keyText, 2.0));
  const std::string received = payloadHas(*object, "sign") ? vanyxsdk_asciiUpper(vanyxsdk_toString(payloadEntry(*object, "sign"))) : "";
  if (!payloadHas(*object, "sign") || !vanyxsdk_constantTimeEquals(mqTextBytes(sign), mqTextBytes(received))) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "mqtt 2.0 signature error");
    return std::nullopt;
  }
  const Value& data = payloadEntry(*object, "data");
  if (!data.is_string()) return std::nullopt;
  std::string hex = data.get<std::string>();
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
  auto inner = decryptJSONObject(vanyxsdk_dataFromHexString(hex), mqTextBytes(keyText));
  if (!inner) return std::nullopt;
  response.setData(std::move(*inner));
  if (payloadHas(*object, "type")) response.setType(vanyxsdk_toString(payloadEntry(*object, "type")));
  if (payloadHas(*object, "t")) response.setTime(vanyxsdk_toDouble(payloadEntry(*object, "t")));
  applyDeviceIdRule(response, topic);
  return commonCompletion(payload, std::move(response));
}

std::optional<VanyxCoreMQResponse> decodeVersion(const VanyxMQPayload& payload, std::string_view topic, double pv,
                                                 const std::string& keyText) {
  VanyxCoreMQResponse response;
  response.setS(-1);
  const Value* object = std::get_if<Value>(&payload);
  // Protocol 16 is read as it comes, on any topic and without any check.
  if (object && object->is_object() && payloadHas(*object, "protocol") &&
      vanyxsdk_toInt(payloadEntry(*object, "protocol")) == 16) {
    response.setProtocol(16);
    response.setType(vanyxsdk_toString(payloadEntry(*object, "type")));
    response.setData(payloadEntry(*object, "data"));
    applyIdentifierRule(response);
    return response;
  }
  const bool nonDevice = VanyxCoreMQModel::isNonDeviceTopic(topic);
  if (const auto* bytes = std::get_if<Bytes>(&payload)) {
    if (bytes->size() < 3) return std::nullopt;
    const Bytes prefix(bytes->begin(), bytes->begin() + 3);
    pv = isValidUTF8(prefix)
             ? VanyxCoreMQModel::versionFromPrefix(std::string_view(reinterpret_cast<const char*>(prefix.data()), 3))
             : 0;
  } else if (const auto* text = std::get_if<std::string>(&payload)) {
    auto prefix = firstThreeCharacters(*text);
    if (!prefix) return std::nullopt;
    pv = VanyxCoreMQModel::versionFromPrefix(*prefix);
  }
  const Bytes key = mqTextBytes(keyText);
  if (!nonDevice) {
    if (pv == 2.3) {
      const auto* bytes = std::get_if<Bytes>(&payload);
      return bytes ? decodeV23(*bytes, topic, key, std::move(response)) : std::nullopt;
    }
    if (pv == 2.2) {
      const auto* bytes = std::get_if<Bytes>(&payload);
      return bytes ? decodeV22(*bytes, topic, key, std::move(response)) : std::nullopt;
    }
    if (pv == 2.1) {
      const auto* text = std::get_if<std::string>(&payload);
      return text ? decodeV21(*text, topic, pv, keyText, std::move(response)) : std::nullopt;
    }
    if (pv == 2.0) return decodeV20(payload, topic, keyText, std::move(response));
  }
  // Plain path: a JSON object read as it is.
  if (!object || !object->is_object()) return std::nullopt;
  response.setType(vanyxsdk_toString(payloadEntry(*object, "type")));
  response.setData(payloadEntry(*object, "data"));
  return commonCompletion(payload, std::move(response));
}

std::string resolveKey(const Value& localKey, std::string_view topic) {
  if (auto text = localKeyText(localKey)) return *text;
  VANYX_LOGE(kVanyxMQTTChannelLogModule, "lk null: {}", topic);
  return vanyxsdk_toString(localKey);
}

}  // namespace

std::optional<VanyxCoreMQResponse> VanyxCoreMQModel::decodePayloadObject(const VanyxMQPayload& payload,
                                                                          std::string_view topic, double pv,
                                                                          const Value& localKey) {
  return decodeVersion(payload, topic, pv, resolveKey(localKey, topic));
}

std::optional<VanyxCoreMQResponse> VanyxCoreMQModel::decodePayloadData(const Bytes& data, std::string_view topic,
                                                                        double pv, const Value& localKey) {
  const std::string keyText = resolveKey(localKey, topic);
  auto parsed = parseJSONContainer(data);
  if (pv < 2.2 || isNonDeviceTopic(topic)) {
    VanyxMQPayload candidate;
    if (parsed) {
      candidate = std::move(*parsed);
    } else if (isValidUTF8(data)) {
      candidate = std::string(data.begin(), data.end());
    } else {
      return decodeVersion(data, topic, pv, keyText);
    }
    if (const Value* object = std::get_if<Value>(&candidate); pv <= 0 && object && object->is_object()) {
      // Single precision as the version texts are read: "2.0" gives exactly 2.0, "2.1" to "2.3" do not
      // equal 2.1 to 2.3 and are read on the plain path.
      pv = static_cast<double>(vanyxsdk_toFloat(payloadEntry(*object, "pv")));
    }
    return decodeVersion(candidate, topic, pv, keyText);
  }
  if (parsed) return decodeVersion(std::move(*parsed), topic, pv, keyText);
  return decodeVersion(data, topic, pv, keyText);
}

}  // namespace vanyx
