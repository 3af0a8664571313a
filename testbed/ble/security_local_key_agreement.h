// The device half of the local activation's key agreement: a fresh P-256 key pair of the device and the
// shared secret with the phone's public key (OpenSSL), written for the simulated Security device.
#pragma once

#include <optional>

#include "foundation/bytes.h"

namespace vanyx::testbed {

struct SecurityLocalKeyAgreement {
  Bytes devicePublicKey;  // 65-byte uncompressed point
  Bytes sharedSecret;     // the X coordinate of the shared point (32 bytes)
};

// None when the phone's key is no P-256 point.
std::optional<SecurityLocalKeyAgreement> securityLocalKeyAgreement(const Bytes& phonePublicKey);

}  // namespace vanyx::testbed
