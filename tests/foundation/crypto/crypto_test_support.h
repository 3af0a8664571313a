// What the crypto tests share: test vectors are written as hexadecimal text.
#pragma once

#include <string_view>

#include "foundation/bytes.h"
#include "foundation/hex.h"

namespace vanyx {

inline Bytes H(std::string_view hex) { return vanyxsdk_dataFromHexString(hex); }

}  // namespace vanyx
