// The keys derived from a network key (k2: NID, encryption and privacy keys) and an application key's AID
// (k4), kept for the few keys a process uses: every PDU needs them, and deriving them costs five AES-CMAC
// runs. The cache holds no key that its mesh state does not hold already.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/bytes.h"

namespace vanyx {

struct MeshNetworkKeys {
  uint8_t nid = 0;
  Bytes encryptionKey;
  Bytes privacyKey;
};

class MeshKeyCache {
 public:
  // None for a key that is not 16 bytes.
  static std::optional<MeshNetworkKeys> networkKeys(const Bytes& netKey);
  static std::optional<uint8_t> aid(const Bytes& appKey);
};

}  // namespace vanyx
