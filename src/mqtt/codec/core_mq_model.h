// VanyxCoreMQModel: the payload codec of device messages on the cloud MQTT broker (payload versions 2.0, 2.1,
// 2.2 and 2.3) and the reader of data-channel frames. Pure functions of their arguments, apart from the
// random IV of version 2.3 and the log lines of failures; callable from any thread.
//
// Every failure answers none and logs (module "VanyxSmartMQTTChannelKit", level ERROR) where noted; the
// caller decides what a missing result means. Local keys are never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "mqtt/codec/core_mq_response.h"

namespace vanyx {

inline constexpr std::string_view kVanyxMQTTChannelLogModule = "VanyxSmartMQTTChannelKit";

// A received payload as the version decoder takes it: parsed JSON, text, or raw bytes.
using VanyxMQPayload = std::variant<Value, std::string, Bytes>;

class VanyxCoreMQModel {
 public:
  // The payload of one outgoing message in version `pv` (exactly 2.0, 2.1, 2.2 or 2.3; none for any other).
  // `localKey` is the device's key; a key that is not text (a number) is used in its text form, null is
  // the empty key. `body` must be a JSON object. `s` and `r` are written as their low 32 bits.
  static std::optional<Bytes> encodePayload(double pv, std::string_view devId, const Value& body,
                                            const Value& localKey, int64_t protocol, double time, int64_t s,
                                            int64_t r);

  // Decodes bytes received on `topic` for a device of protocol version `pv` (0 when unknown) with its key.
  static std::optional<VanyxCoreMQResponse> decodePayloadData(const Bytes& data, std::string_view topic, double pv,
                                                              const Value& localKey);
  // Decodes a payload that is already a JSON object, a text or bytes.
  static std::optional<VanyxCoreMQResponse> decodePayloadObject(const VanyxMQPayload& payload,
                                                                std::string_view topic, double pv,
                                                                const Value& localKey);

  // Reads a data-channel frame: [4 bytes][flag u16][length L u16][L bytes payload][...][CRC-32 of all before].
  // A response whose only field is data, the payload bytes (decrypted with AES-128-ECB when the flag is 0)
  // as a binary value. None for a frame under 12 bytes, a wrong CRC, a payload reaching into the CRC, or a
  // payload that does not decrypt. `topic` is used only in the log line.
  static std::optional<VanyxCoreMQResponse> decodeDataChannelFrame(const Bytes& frame, std::string_view topic,
                                                                   const Value& localKey);
  // As above, but the payload is always decrypted and the flag is not read.
  static std::optional<VanyxCoreMQResponse> decodeEncryptedFrame(const Bytes& frame, std::string_view topic,
                                                                 const Value& localKey);

  // The signature of a payload dictionary: for version exactly 2.0 the MD5 (32 lower-case hex digits) over
  // the pairs data, gwId, protocol, pv, t, type that it holds, else the middle 16 digits of the MD5 over
  // data and pv; pairs are "key=value" joined by "||", followed by "||" and the local key.
  static std::string signPayload(const Value& payload, const Value& localKey, double pv);

  // True unless the topic begins with "smart/mb/in/", "smart/mb/out/" or "m/dg/".
  static bool isNonDeviceTopic(std::string_view topic);

  // The version written in the first three characters of a payload ("2.3" gives exactly 2.3): read as a
  // single-precision decimal, times ten in single precision, rounded down, divided by ten. 0 when the
  // text holds no leading number.
  static double versionFromPrefix(std::string_view firstThree);
};

}  // namespace vanyx
