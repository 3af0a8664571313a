// Start-up of the Wi-Fi pairing layer: the mode table of the pairing manager.
#pragma once

namespace vanyx {

// Installs the driver of every mode this build pairs in (EZ, QR, multi, wired gateway, ELink). Idempotent.
void vanyxsdk_registerPairingModule();

}  // namespace vanyx
