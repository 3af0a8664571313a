/*
 * Turns a relay message into an encrypted frame and back. Outbound, the model becomes a JSON
 * object, then text, then a sealed block with its IV in front; inbound, the same steps run in
 * reverse. Both directions report failure as an empty optional, so a caller gets either a complete
 * result or nothing. No state is kept between calls: the key comes in as an argument each time.
 */
#include "mqtt/relay/qel_net_coder.h"

#include "foundation/byte_reader.h"
#include "foundation/crypto/gcm.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

Bytes qelNetKeyBytes(std::string_view qelKey) { return Bytes(qelKey.begin(), qelKey.end()); }

// A missing key and an explicit JSON null both give none, so later code has a single "absent" case
// to handle.
std::optional<std::string> qelNetOptionalText(const Value& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  return vanyxsdk_toString(*it);
}

std::optional<Value> qelNetOptionalValue(const Value& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  return *it;
}

}  // namespace

// Unset optionals are left out of the object, while protocol, seq and v are written even when
// zero. A data or ext that holds a JSON null is written as null and reads back as unset.
Value VanyxQelNetCoder::bodyFromMessage(const VanyxQelNetMessageModel& message) {
  Value body = Value::object();
  body["protocol"] = message.protocol;
  if (message.type) body["type"] = *message.type;
  if (message.from) body["from"] = *message.from;
  if (message.target) body["target"] = *message.target;
  body["seq"] = message.seq;
  if (message.session) body["session"] = *message.session;
  body["v"] = message.v;
  if (message.data) body["data"] = *message.data;
  if (message.ext) body["ext"] = *message.ext;
  return body;
}

// A body that is not an object yields a default model, which a caller can't tell from a real one;
// the frame decoder therefore checks is_object itself before calling this.
VanyxQelNetMessageModel VanyxQelNetCoder::messageFromBody(const Value& body) {
  VanyxQelNetMessageModel message;
  if (!body.is_object()) return message;
  message.protocol = vanyxsdk_toInt(body.value("protocol", Value()));
  message.seq = vanyxsdk_toInt(body.value("seq", Value()));
  message.v = vanyxsdk_toInt(body.value("v", Value()));
  message.type = qelNetOptionalText(body, "type");
  message.from = qelNetOptionalText(body, "from");
  message.target = qelNetOptionalText(body, "target");
  message.session = qelNetOptionalText(body, "session");
  message.data = qelNetOptionalValue(body, "data");
  message.ext = qelNetOptionalValue(body, "ext");
  return message;
}

std::optional<Bytes> VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(const VanyxQelNetMessageModel& message,
                                                                       std::string_view qelKey) {
  if (qelKey.size() < kVanyxQelNetMinKeyLength) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[qel] relay key too short, frame not built");
    return std::nullopt;
  }
  auto json = vanyxsdk_JSONString(bodyFromMessage(message));
  if (!json) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[qel] relay message body is not valid JSON text");
    return std::nullopt;
  }
  // Random bytes rather than UUID text: the key is shared by the whole home, so nonces must not collide.
  Bytes iv = vanyxsdk_randomBytes(kVanyxQelNetIVLength);
  VanyxError error;
  auto sealed = vanyxsdk_aes128GCMEncryptWithKeyData(Bytes(json->begin(), json->end()), qelNetKeyBytes(qelKey), iv,
                                                     Bytes{}, &error);
  if (!sealed) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "vanyxsdk_aes128GCMEncrypt error: {}", error.message);
    return std::nullopt;
  }
  // The IV is moved only after encryption has read it. It must lead the frame, since the receiver
  // takes its first 12 bytes as the IV: a 100-byte JSON body gives 12 + 100 + 16 = 128 bytes.
  Bytes frame = std::move(iv);
  frame.insert(frame.end(), sealed->begin(), sealed->end());
  return frame;
}

std::optional<VanyxQelNetMessageModel> VanyxQelNetCoder::zv_qelNetReponseDataWithData(const Bytes& frame,
                                                                                      std::string_view qelKey) {
  // The length test keeps room for IV and tag; a frame of exactly 28 bytes passes it with zero
  // bytes of ciphertext.
  if (qelKey.size() < kVanyxQelNetMinKeyLength || frame.size() < kVanyxQelNetFrameOverhead) return std::nullopt;
  ByteReader reader(frame);
  auto iv = reader.bytes(kVanyxQelNetIVLength);
  auto sealed = reader.rest();
  if (!iv || !sealed) return std::nullopt;
  VanyxError error;
  auto plain = vanyxsdk_aes128GCMDencryptWithKeyData(Bytes(sealed->begin(), sealed->end()), qelNetKeyBytes(qelKey),
                                                     *iv, Bytes{}, &error);
  if (!plain) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "vanyxsdk_aes128GCMDencrypt error: {}", error.message);
    return std::nullopt;
  }
  auto body = vanyxsdk_objectFromJSONString(std::string_view(reinterpret_cast<const char*>(plain->data()),
                                                             plain->size()));
  // Decryption succeeding doesn't prove the shape of the content, so arrays and bare values are
  // dropped here.
  if (!body || !body->is_object()) return std::nullopt;
  return messageFromBody(*body);
}

}  // namespace vanyx
