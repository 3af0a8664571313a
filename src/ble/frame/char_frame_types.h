// The table the Classic and Plus generations share between config char types (what their sessions speak)
// and frame types (what travels); every value outside the table maps to 0.
#pragma once

#include <cstdint>

namespace vanyx {

uint32_t vanyxBLECharFrameTypeOfConfigType(uint32_t configCharType);
uint32_t vanyxBLECharConfigTypeOfFrameType(uint32_t frameType);

}  // namespace vanyx
