/*
 * Turns one LAN request into the bytes sent to a device. buildRequestData picks the frame family
 * from the protocol version and builds on the coder queue. Below 3.5 the payload is wrapped with a
 * CRC or, from 3.4 with a local key, an HMAC; at 3.5 it is sealed with AES-GCM. The version also
 * decides how a JSON body is encrypted before wrapping. A refused or failed encryption comes back
 * as an empty optional, so callers must test the result before sending.
 */
#include "lan/socket_write_model.h"

#include <algorithm>
#include <array>

#include "foundation/base64.h"

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/redact.h"
#include "lan/lan_crypto.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel_config.h"
#include "lan/socket_thread_tool.h"
#include "foundation/json.h"

namespace vanyx {

using namespace lan;

std::string lanJsonText(const Value& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Value lanLoggableRequestBody(int32_t type, const Value& body) {
  if (type != kLanTypeHotspotPlus || !body.is_object()) return vanyxsdk_redacted(body);
  Value shown = Value::object();
  for (const auto& [key, value] : body.items()) shown[key] = key == "reqType" && value.is_string() ? value : Value("***");
  return shown;
}

Value lanParseJson(const uint8_t* data, size_t size) {
  if (size == 0) return Value(Value::value_t::discarded);
  return vanyxsdk_objectFromJSONData(std::span<const uint8_t>(data, size)).value_or(Value(Value::value_t::discarded));
}

VanyxSmartSocketWriteModel VanyxSmartSocketWriteModel::copy() const {
  // localKeyData is left empty, so a copy needs it set again before it can build a 3.4 HMAC or a
  // 3.5 frame.
  VanyxSmartSocketWriteModel m;
  m.gwId = gwId;
  m.encrypt = encrypt;
  m.index = index;
  m.type = type;
  m.lpv = lpv;
  m.body = body;
  m.localKey = localKey;
  return m;
}

Value VanyxSmartSocketWriteModel::attributes() const {
  return Value{{"gwId", gwId}, {"encrypt", encrypt}, {"index", index}, {"type", type},
               {"lpv", lpv},   {"body", body},       {"localKey", localKey}};
}

Bytes VanyxSmartSocketWriteModel::versionHeader(std::string_view version, uint32_t s, uint32_t o) {
  // The text "3.3" gives 33 2E 33 and four zero bytes. A shorter version text leaves zeros in its
  // place, so `s` stays at offset 7 and `o` at 11.
  Bytes out(7, 0);
  for (size_t i = 0; i < 3 && i < version.size(); ++i) out[i] = static_cast<uint8_t>(version[i]);
  appendU32(out, s);
  appendU32(out, o);
  return out;
}

namespace {

uint32_t numberField(const Value& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return 0;
  // An integer that does not fit keeps its low 32 bits: -1 becomes 4294967295 and 4294967297
  // becomes 1.
  if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
  if (it->is_number_integer()) return static_cast<uint32_t>(it->get<int64_t>());
  if (it->is_number_float()) return static_cast<uint32_t>(it->get<double>());
  return 0;
}

}  // namespace

std::string VanyxSmartSocketWriteModel::dpJsonWithoutSequence(const Value& body, uint32_t* s, uint32_t* o) {
  if (!body.is_object()) {
    if (s) *s = 0;
    if (o) *o = 0;
    return lanJsonText(body);
  }
  if (s) *s = numberField(body, "s");
  if (o) *o = numberField(body, "o");
  // The keys are removed from a copy, since `body` belongs to the caller.
  // {"dps":{"1":true},"s":5,"o":1} returns {"dps":{"1":true}} with s = 5 and o = 1.
  Value rest = body;
  rest.erase("s");
  rest.erase("o");
  return lanJsonText(rest);
}

std::string VanyxSmartSocketWriteModel::vanyxCore_lanSignFromBase64WithBase64(std::string_view base64,
                                                                              std::string_view pv,
                                                                              std::string_view localKey) {
  std::string text = "data=";
  text.append(base64).append("||lpv=").append(pv).append("||").append(localKey);
  return md5Hex(text).substr(8, 16);
}

std::optional<Bytes> VanyxSmartSocketWriteModel::vanyxCore_lanRequestDataWithGwId(
    std::string_view gwId, int32_t type, int32_t index, const Value& body, std::string_view localKey,
    std::string_view lpv, bool encrypt) {
  const double version = lpvValue(lpv);
  const bool dpCommand = type == kLanTypeDpCommand || type == kLanTypeSubDeviceDpCommand;
  const Bytes key = bytesOf(localKey);
  Bytes payload;
  if (body.is_object()) {
    // Without `encrypt` a DP command below 3.3 goes out as plain JSON and needs no key, but from
    // 3.3 a non-empty body is encrypted in a later branch whatever the flag says. An empty object
    // with the flag off stays plain.
    const bool needsLocalKey = dpCommand && (encrypt || (lpvAtLeast(version, 3.3) && !body.empty()));
    if (needsLocalKey && localKey.empty()) {
      VANYX_LOGE(kSocketLogModule, "no local key for DP command type {} to {}", type, gwId);
      return std::nullopt;
    }
    // The branches run from the newest version down, because 3.3 also satisfies the 3.1 test. Here
    // `s` and `o` travel unencrypted in the 15-byte header, ahead of the cipher text.
    if (dpCommand && encrypt && lpvAtLeast(version, 3.2)) {
      uint32_t s = 0, o = 0;
      std::string json = dpJsonWithoutSequence(body, &s, &o);
      auto cipher = aesEcbEncrypt(bytesOf(json), key);
      if (!cipher) return std::nullopt;
      payload = versionHeader(lpv, s, o);
      payload.insert(payload.end(), cipher->begin(), cipher->end());
    } else if (dpCommand && encrypt && lpvAtLeast(version, 3.1)) {
      auto cipher = aesEcbEncrypt(bytesOf(lanJsonText(body)), key);
      if (!cipher) return std::nullopt;
      // The 3.1 payload is text: the version, a 16-character signature, then the base64, which
      // starts at offset 19 after "3.1". The signature covers the base64 and not the JSON, so it
      // has to be made after encrypting.
      std::string b64 = vanyxsdk_base64Encode(*cipher);
      std::string text(lpv);
      text += vanyxCore_lanSignFromBase64WithBase64(b64, lpv, localKey);
      text += b64;
      payload = bytesOf(text);
    } else if (dpCommand && encrypt) {
      auto cipher = aesEcbEncrypt(bytesOf(lanJsonText(body)), key);
      if (!cipher) return std::nullopt;
      payload = bytesOf(vanyxsdk_hexString(*cipher));
    } else if (lpvAtLeast(version, 3.3) && !body.empty()) {
      // Pairing types without a local key use the Zigbee activation key; the zero key (an empty key filled
      // up) is what a device still being paired expects for the others.
      Bytes payloadKey = key;
      // The first two types take the activation key even when a local key is set; the other two
      // take it only without one.
      if (type == kLanTypeBindToken || type == kLanTypeZigbeeKeySelect240 ||
          ((type == kLanTypeZigbeeKeySelect33 || type == kLanTypeHotspotPlus) && localKey.empty())) {
        payloadKey = VanyxSmartSocketChannelConfig::sharedInstance().zigbeeActiveKey();
      }
      auto cipher = aesEcbEncrypt(bytesOf(lanJsonText(body)), payloadKey);
      if (!cipher) return std::nullopt;
      payload = std::move(*cipher);
    } else {
      payload = bytesOf(lanJsonText(body));
    }
  }
  return checksumFrame(index, type, payload);
}

Bytes VanyxSmartSocketWriteModel::checksumFrame(int32_t index, int32_t type, const Bytes& payload) {
  Bytes frame;
  frame.reserve(payload.size() + 24);
  appendU32(frame, kLegacyPrefix);
  appendU32(frame, static_cast<uint32_t>(index));
  appendU32(frame, static_cast<uint32_t>(type));
  // The length counts what follows it: payload, 4-byte CRC and 4-byte suffix. A 10-byte payload
  // writes 18 in a 34-byte frame. The CRC covers everything from the prefix to the payload's end,
  // so it is computed once these are in place.
  appendU32(frame, static_cast<uint32_t>(payload.size() + 8));
  frame.insert(frame.end(), payload.begin(), payload.end());
  appendU32(frame, crc32(frame.data(), frame.size()));
  appendU32(frame, kLegacySuffix);
  return frame;
}

Bytes VanyxSmartSocketWriteModel::vanyxCore_lanRequestDataWithType(int32_t type, int32_t index, const Bytes& payload,
                                                                   const Bytes& key) {
  Bytes frame;
  frame.reserve(payload.size() + 52);
  appendU32(frame, kLegacyPrefix);
  appendU32(frame, static_cast<uint32_t>(index));
  appendU32(frame, static_cast<uint32_t>(type));
  // Here 36 is the 32-byte HMAC plus the 4-byte suffix. The HMAC covers the header with this
  // length as well as the payload, so both must be final before it is taken.
  appendU32(frame, static_cast<uint32_t>(payload.size() + 36));
  frame.insert(frame.end(), payload.begin(), payload.end());
  Bytes mac = hmacSha256(frame, key);
  frame.insert(frame.end(), mac.begin(), mac.end());
  appendU32(frame, kLegacySuffix);
  return frame;
}

std::optional<Bytes> VanyxSmartSocketWriteModel::_legacy_buildRequestData() const {
  // The choice looks at localKey but the HMAC is keyed with localKeyData, so this form needs both
  // set.
  if (lpvAtLeast(lpvValue(lpv), 3.4) && !localKey.empty()) {
    return vanyxCore_lanRequestDataWithType(type, index, data.value_or(Bytes{}), localKeyData);
  }
  if (data) {
    // A raw payload in place of a body: from 3.3 encrypted under the local key, as a body's text would be.
    Bytes payload = *data;
    if (lpvAtLeast(lpvValue(lpv), 3.3) && !payload.empty()) {
      auto cipher = aesEcbEncrypt(payload, bytesOf(localKey));
      if (!cipher) return std::nullopt;
      payload = std::move(*cipher);
    }
    return checksumFrame(index, type, payload);
  }
  return vanyxCore_lanRequestDataWithGwId(gwId, type, index, body, localKey, lpv, encrypt);
}

std::optional<Bytes> VanyxSmartSocketWriteModel::frame35WithNonce(int32_t type, int32_t index, const Bytes& plain,
                                                                  const Bytes& key, const Bytes& nonce) {
  Bytes frame;
  frame.reserve(plain.size() + 50);
  appendU32(frame, kGcmPrefix);
  frame.push_back(0);
  frame.push_back(0);
  appendU32(frame, static_cast<uint32_t>(index));
  appendU32(frame, static_cast<uint32_t>(type));
  // The length counts the 12-byte nonce, the cipher text and the 16-byte tag but not the suffix:
  // 10 bytes of plaintext write 38 in a 60-byte frame.
  appendU32(frame, static_cast<uint32_t>(plain.size() + 28));
  std::array<uint8_t, 14> aad{};
  // Bytes 4 to 17 (two zero bytes, index, type and length) are authenticated but not encrypted,
  // and the prefix is left out. They must be complete before sealing.
  std::copy(frame.begin() + 4, frame.begin() + 18, aad.begin());
  frame.insert(frame.end(), nonce.begin(), nonce.end());
  auto sealed = aesGcmEncrypt(plain, key, nonce, aad);
  if (!sealed) {
    VANYX_LOGE(kSocketLogModule, "vanyxsdk_aes128GCMEncrypt error: {}", "EVP encrypt failed");
    return std::nullopt;
  }
  frame.insert(frame.end(), sealed->begin(), sealed->end());
  appendU32(frame, kGcmSuffix);
  return frame;
}

std::optional<Bytes> VanyxSmartSocketWriteModel::_3_5_buildRequestData() const {
  Bytes plain;
  if (data) {
    plain = *data;
  } else if (!body.is_null() && !body.is_discarded()) {
    plain = bytesOf(lanJsonText(body));
  } else {
    plain = Bytes{0};
  }
  // The peer only reads the nonce from the frame, so it comes straight from the CSPRNG.
  return frame35WithNonce(type, index, plain, localKeyData, vanyxsdk_randomBytes(12));
}

std::optional<Bytes> VanyxSmartSocketWriteModel::buildRequestData() const {
  const double version = lpvValue(lpv);
  if (lpvAbove35(version)) {
    VANYX_LOGE(kSocketLogModule, "unsupport lpv: {}", lpv);
    return std::nullopt;
  }
  // The builder works on its own copy, because after a time-out it may still be running when this
  // object is changed or gone.
  auto self = std::make_shared<VanyxSmartSocketWriteModel>(*this);
  const bool gcm = lpvIs35(version);
  return runOnCoderQueue<Bytes>([self, gcm]() -> std::optional<Bytes> {
    return gcm ? self->_3_5_buildRequestData() : self->_legacy_buildRequestData();
  });
}

std::optional<Bytes> VanyxSmartSocketWriteModel::buildRequestUDPDataWithType(int32_t type, const Value& body,
                                                                             std::string_view lpv) {
  // localKey stays empty, which steers 3.4 to the checksum form; localKeyData is then used only at
  // 3.5.
  VanyxSmartSocketWriteModel m;
  m.type = type;
  m.body = body;
  m.lpv = std::string(lpv);
  m.index = 0;
  m.localKeyData = VanyxSmartSocketChannelConfig::sharedInstance().sendKey();
  return m.buildRequestData();
}

}  // namespace vanyx
