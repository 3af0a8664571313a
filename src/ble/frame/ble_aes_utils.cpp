#include "ble/frame/ble_aes_utils.h"

#include <algorithm>

#include "foundation/crypto/aes.h"

namespace vanyx {
namespace {

constexpr size_t kBleAesBlockSize = 16;

// The first 16 bytes, filled up with zero bytes.
Bytes bleAesSixteenBytes(const Bytes& bytes) {
  Bytes out(kBleAesBlockSize, 0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), kBleAesBlockSize), out.begin());
  return out;
}

}  // namespace

std::optional<Bytes> VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeEncryptWithData(const Bytes& plain,
                                                                               const Bytes& key, const Bytes& iv) {
  Bytes padded = plain;
  padded.resize((plain.size() / kBleAesBlockSize + 1) * kBleAesBlockSize, 0);
  return vanyxsdk_aesCipher(VanyxAESMode::CBC, true, bleAesSixteenBytes(key), bleAesSixteenBytes(iv), padded, false);
}

std::optional<Bytes> VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeDecryptWithData(const Bytes& cipher,
                                                                               const Bytes& key, const Bytes& iv) {
  if (cipher.size() % kBleAesBlockSize != 0) return std::nullopt;
  return vanyxsdk_aesCipher(VanyxAESMode::CBC, false, bleAesSixteenBytes(key), bleAesSixteenBytes(iv), cipher,
                            false);
}

}  // namespace vanyx
