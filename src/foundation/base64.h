// Standard Base64 with padding, as cloud payloads and device frames carry encrypted bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

std::string vanyxsdk_base64Encode(const Bytes& bytes);
// None for anything that is not Base64 (wrong length, a character outside the alphabet, misplaced padding).
std::optional<Bytes> vanyxsdk_base64Decode(std::string_view text);

}  // namespace vanyx
