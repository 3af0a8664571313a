#include "ble/frame/char_frame_types.h"

#include <array>
#include <utility>

namespace vanyx {

namespace {
// (config char type, frame type).
constexpr std::array<std::pair<uint32_t, uint32_t>, 15> kCharFrameTypePairs{{
    {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 6}, {12, 12}, {13, 13},
    {14, 209}, {15, 210}, {16, 11}, {17, 14}, {18, 15}, {91, 4}, {100, 10},
}};
}  // namespace

uint32_t vanyxBLECharFrameTypeOfConfigType(uint32_t configCharType) {
  for (const auto& [config, frame] : kCharFrameTypePairs) {
    if (config == configCharType) return frame;
  }
  return 0;
}

uint32_t vanyxBLECharConfigTypeOfFrameType(uint32_t frameType) {
  for (const auto& [config, frame] : kCharFrameTypePairs) {
    if (frame == frameType) return config;
  }
  return 0;
}

}  // namespace vanyx
