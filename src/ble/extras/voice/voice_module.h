// The voice channel's place in the BLE module's start-up: the manager's voice operations by device id and
// the packet dispatcher's token row.
#pragma once

#include <memory>

namespace vanyx {

class VanyxSmartBLEManagerAlexaVoice;

// Installs the voice operations behind the manager's entries and the token report's row (again after a
// reset).
void vanyxsdk_registerBleVoice();
// Forgets the pending token requests of the manager's operations and of the core audio manager (when made).
void vanyxsdk_resetBleVoice();
// The installed operations by device id.
std::shared_ptr<VanyxSmartBLEManagerAlexaVoice> vanyxBLEManagerAlexaVoice();

}  // namespace vanyx
