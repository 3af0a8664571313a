// VanyxSmartSocketWriteModel: one LAN request, and the builders of the request frames of both families.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartSocketWriteModel {
 public:
  bool encrypt = false;    // whether DP commands of legacy versions are encrypted
  int32_t index = 0;       // sequence number written into the frame
  int32_t type = 0;        // command type
  std::string gwId;        // device id of the TCP peer (a device or its gateway)
  std::string lpv;         // protocol version text
  Value body;              // JSON body (null: none)
  std::string localKey;    // the device's local key text
  // A payload sent instead of the body. The key agreement's messages come prepared; any other request's
  // data is the plain payload (a firmware block), encrypted as a body's text would be for its version.
  std::optional<Bytes> data;
  Bytes localKeyData;      // key of the HMAC (3.4) or AES-GCM (3.5) frame
  VanyxSuccessDict successBlock;
  VanyxFailureError failureErrorBlock;
  std::function<void()> failureBlock;

  // A copy of gwId, encrypt, index, type, lpv, body and localKey: no data, keys or callbacks.
  VanyxSmartSocketWriteModel copy() const;
  // Those seven fields as a dictionary.
  Value attributes() const;

  // The frame of this request: legacy family below 3.5, 3.5 frame at 3.5, none above (or when building did
  // not finish within five seconds, or was refused). Built on the coder queue; the caller waits.
  std::optional<Bytes> buildRequestData() const;
  // The HMAC form at 3.4 and later with a local key (payload `data`, key `localKeyData`), else the checksum form.
  std::optional<Bytes> _legacy_buildRequestData() const;
  // The 3.5 frame keyed with `localKeyData`; the plaintext is `data`, else the body's JSON, else one zero byte.
  std::optional<Bytes> _3_5_buildRequestData() const;

  // The checksum form. None for a DP command (7 or 13) whose payload needs the local key when there is none:
  // sending it under an all-zero key would hand the command to anyone listening.
  static std::optional<Bytes> vanyxCore_lanRequestDataWithGwId(std::string_view gwId, int32_t type, int32_t index,
                                                               const Value& body, std::string_view localKey,
                                                               std::string_view lpv, bool encrypt);
  // The checksum form around a prepared payload.
  static Bytes checksumFrame(int32_t index, int32_t type, const Bytes& payload);
  // The HMAC form over a prepared payload.
  static Bytes vanyxCore_lanRequestDataWithType(int32_t type, int32_t index, const Bytes& payload, const Bytes& key);
  // 16-character signature of a 3.1 payload: characters 8 to 23 of the lower-case MD5 text of
  // "data=<base64>||lpv=<version>||<local key>".
  static std::string vanyxCore_lanSignFromBase64WithBase64(std::string_view base64, std::string_view pv,
                                                           std::string_view localKey);
  // A UDP request (sequence 0) as the pairing flows send it; below 3.5 the checksum form without local key.
  static std::optional<Bytes> buildRequestUDPDataWithType(int32_t type, const Value& body, std::string_view lpv);

  // A 3.5 frame of the given plaintext sealed with `key` under `nonce` (12 bytes); none when sealing fails.
  static std::optional<Bytes> frame35WithNonce(int32_t type, int32_t index, const Bytes& plain, const Bytes& key,
                                               const Bytes& nonce);
  // The 15-byte version header of DP commands and reports: 3 version characters, 4 zero bytes, s, o.
  static Bytes versionHeader(std::string_view version, uint32_t s, uint32_t o);
  // The compact JSON of a DP body without "s" and "o", which go to the header instead.
  static std::string dpJsonWithoutSequence(const Value& body, uint32_t* s, uint32_t* o);
};

// Compact JSON text of a value; invalid UTF-8 in strings is replaced rather than thrown on.
std::string lanJsonText(const Value& value);
// What a log line may show of a request body: secrets masked by name, and for type 66 (a router's broadband
// set-up, AP+ settings), whose entries are credentials under names of the device's choosing, every value
// but "reqType" masked.
Value lanLoggableRequestBody(int32_t type, const Value& body);
// The JSON value of the bytes, or a discarded value when they hold none.
Value lanParseJson(const uint8_t* data, size_t size);
inline Value lanParseJson(const Bytes& bytes) { return lanParseJson(bytes.data(), bytes.size()); }

}  // namespace vanyx
