// VanyxQelNetCoder: the encrypted frame that carries one relay message as one MQTT payload:
// 12-byte IV | AES-128-GCM ciphertext of the compact JSON body | 16-byte tag. No other framing.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "foundation/bytes.h"
#include "mqtt/relay/qel_net_message_model.h"

namespace vanyx {

inline constexpr size_t kVanyxQelNetIVLength = 12;
inline constexpr size_t kVanyxQelNetFrameOverhead = 28;  // IV and tag
// Relay keys shorter than this are refused: their first 16 bytes form the AES-128 key.
inline constexpr size_t kVanyxQelNetMinKeyLength = 16;

class VanyxQelNetCoder {
 public:
  // The frame of `message` under `qelKey` (its UTF-8 bytes), with a fresh random IV; none when the key is
  // shorter than 16 bytes or encryption fails.
  static std::optional<Bytes> zv_qelNetPublishDataWithMessage(const VanyxQelNetMessageModel& message,
                                                              std::string_view qelKey);
  // The message of a frame; none for a short key, a frame shorter than 28 bytes, a tag that does not verify
  // (wrong key, altered bytes), or a body that is not a JSON object.
  static std::optional<VanyxQelNetMessageModel> zv_qelNetReponseDataWithData(const Bytes& frame,
                                                                             std::string_view qelKey);

  // The JSON body of a message and back (no encryption); exposed for the tests and the fuzzer.
  static Value bodyFromMessage(const VanyxQelNetMessageModel& message);
  static VanyxQelNetMessageModel messageFromBody(const Value& body);
};

}  // namespace vanyx
