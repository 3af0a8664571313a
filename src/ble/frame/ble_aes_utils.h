// AES-128 in CBC mode with zero padding, as the Security-generation frames carry it.
#pragma once

#include <optional>

#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEAESUtils {
 public:
  // Pads `plain` with 1 to 16 zero bytes up to the next multiple of 16 strictly above its length (a whole
  // block when it already is one) and encrypts it in CBC mode. Key and IV: their first 16 bytes, a shorter
  // one filled up with zero bytes. None when the cipher fails.
  static std::optional<Bytes> vanyxsdk_aes128ByCBCModeEncryptWithData(const Bytes& plain, const Bytes& key,
                                                                      const Bytes& iv);
  // Decrypts whole blocks without removing any padding; none for a length that is not a multiple of 16.
  static std::optional<Bytes> vanyxsdk_aes128ByCBCModeDecryptWithData(const Bytes& cipher, const Bytes& key,
                                                                      const Bytes& iv);
};

}  // namespace vanyx
