// What the host sets for the pairing of Classic dual-mode devices: the 16-byte pairing key those devices share
// (the SDK carries none; without it their pairing fails at once) and how long each of the two exchanges waits
// for the device's answer.
#pragma once

#include <optional>

#include "foundation/bytes.h"

namespace vanyx {

struct VanyxBLEClassicDualModeSettings {
  // Exactly 16 bytes; any other length counts as no key.
  std::optional<Bytes> pairingKey;
  double exchangeTimeoutSeconds = 10;
};

VanyxBLEClassicDualModeSettings vanyxsdk_classicDualModeSettings();
void vanyxsdk_setClassicDualModeSettings(VanyxBLEClassicDualModeSettings settings);

}  // namespace vanyx
