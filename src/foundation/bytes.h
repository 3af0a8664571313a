// Raw bytes as the SDK passes them around (frames, keys, payloads).
#pragma once

#include <cstdint>
#include <vector>

namespace vanyx {

using Bytes = std::vector<uint8_t>;

}  // namespace vanyx
