// VanyxSmartSocketReadModel: one received LAN frame, and the parsers of both frame families.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartSocketReadModel {
 public:
  int32_t index = 0;   // the frame's sequence number
  int32_t type = 0;    // command type
  int32_t code = 0;    // the device's return code; -1 marks a frame that failed the HMAC-form checks
  Value body;          // decoded JSON dictionary (null: none)
  std::string error;   // the device's error text or the reason of a rejection
  Bytes data;          // payload as received or decrypted, as each parser says
  std::string fromHost;  // a datagram's sender address (empty for TCP frames)

  // A copy of index, type, code, body and error.
  VanyxSmartSocketReadModel copy() const;
  // Those five fields as a dictionary.
  Value attribute() const;

  // Every frame of a received TCP chunk, parsed on the coder queue (the caller waits at most five seconds).
  static std::vector<VanyxSmartSocketReadModel> tcpResponseWithData(const Bytes& chunk, std::string_view gwId,
                                                                    std::string_view lpv, std::string_view localKey,
                                                                    const Bytes& localKeyData);
  // Every whole frame of one chunk, in order; bytes outside whole frames are dropped.
  static std::vector<VanyxSmartSocketReadModel> responseWithData(const Bytes& chunk, std::string_view gwId,
                                                                 std::string_view lpv, std::string_view localKey,
                                                                 const Bytes& localKeyData);
  // One cut TCP frame of the version's family.
  static std::optional<VanyxSmartSocketReadModel> tcpResponseWithFrame(const Bytes& frame, std::string_view gwId,
                                                                       std::string_view lpv,
                                                                       std::string_view localKey,
                                                                       const Bytes& localKeyData);
  // A datagram: at most one model, parsed on the coder queue.
  static std::vector<VanyxSmartSocketReadModel> udpResponseWithData(const Bytes& datagram);
  static std::optional<VanyxSmartSocketReadModel> responseWithFrame(const Bytes& datagram);

  // Parsers. `why`, when given, receives the reason of a refusal (the text that is also logged).
  static std::optional<VanyxSmartSocketReadModel> _3_5_responseWithFrame(const Bytes& frame, std::string_view gwId,
                                                                         std::string_view localKey,
                                                                         const Bytes& localKeyData,
                                                                         std::string* why = nullptr);
  static std::optional<VanyxSmartSocketReadModel> _legacy_responseWithFrame(const Bytes& frame, std::string_view gwId,
                                                                            std::string_view lpv,
                                                                            std::string_view localKey,
                                                                            const Bytes& localKeyData, bool isTcp,
                                                                            std::string* why = nullptr);
  // HMAC form: checks and cuts; `data` keeps the encrypted payload.
  static std::optional<VanyxSmartSocketReadModel> vanyxCore_lanParseResponseWithData(const Bytes& frame,
                                                                                     const Bytes& key,
                                                                                     std::string* why = nullptr);
  // Checksum form: checks, cuts and decodes the payload by version, transport and type.
  static std::optional<VanyxSmartSocketReadModel> vanyxCore_lanParseResponseWithDataIsTcp(
      const Bytes& frame, bool isTcp, std::string_view gwId, std::string_view lpv, std::string_view localKey,
      std::string* why = nullptr);
  static std::string vanyxCore_lanSignFromBase64WithBase64(std::string_view base64, std::string_view pv,
                                                           std::string_view localKey);
};

}  // namespace vanyx
