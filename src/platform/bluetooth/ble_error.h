// Errors of the Bluetooth platform layer, in the platform's two domains: the stack's own failures and the
// ATT protocol errors a peer answered with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error.h"

namespace vanyx {

// Failures of the Bluetooth stack itself (links, parameters, advertising).
inline constexpr std::string_view kBleErrorDomain = "CBErrorDomain";
enum BleErrorCode : int64_t {
  kBleErrorUnknown = 0,
  kBleErrorInvalidParameters = 1,
  kBleErrorInvalidHandle = 2,
  kBleErrorNotConnected = 3,
  kBleErrorOutOfSpace = 4,
  kBleErrorOperationCancelled = 5,
  kBleErrorConnectionTimeout = 6,
  kBleErrorPeripheralDisconnected = 7,
  kBleErrorUuidNotAllowed = 8,
  kBleErrorAlreadyAdvertising = 9,
  kBleErrorConnectionFailed = 10,
  kBleErrorConnectionLimitReached = 11,
  kBleErrorUnknownDevice = 12,
  kBleErrorOperationNotSupported = 13,
};

// An ATT error response of the peer; the code is the ATT error code Bluetooth Core defines.
inline constexpr std::string_view kBleAttErrorDomain = "CBATTErrorDomain";
enum BleAttErrorCode : int64_t {
  kBleAttSuccess = 0x00,
  kBleAttInvalidHandle = 0x01,
  kBleAttReadNotPermitted = 0x02,
  kBleAttWriteNotPermitted = 0x03,
  kBleAttInvalidPdu = 0x04,
  kBleAttInsufficientAuthentication = 0x05,
  kBleAttRequestNotSupported = 0x06,
  kBleAttInvalidOffset = 0x07,
  kBleAttInsufficientAuthorization = 0x08,
  kBleAttPrepareQueueFull = 0x09,
  kBleAttAttributeNotFound = 0x0A,
  kBleAttAttributeNotLong = 0x0B,
  kBleAttInsufficientEncryptionKeySize = 0x0C,
  kBleAttInvalidAttributeValueLength = 0x0D,
  kBleAttUnlikelyError = 0x0E,
  kBleAttInsufficientEncryption = 0x0F,
  kBleAttUnsupportedGroupType = 0x10,
  kBleAttInsufficientResources = 0x11,
};

inline VanyxError makeBleError(BleErrorCode code, std::string message) {
  return VanyxError(std::string(kBleErrorDomain), code, std::move(message));
}
inline VanyxError makeBleAttError(int64_t attCode, std::string message = "The request failed on the peer.") {
  return VanyxError(std::string(kBleAttErrorDomain), attCode, std::move(message));
}

}  // namespace vanyx
