// What group publishing asks of the LAN device service, which the device layer reaches only through tables
// installed at start-up: whether a gateway holds an open LAN session (its entry in the session table) and a
// TCP request to it. An entry left empty answers "no session" and fails a request with the general 1501.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

struct VanyxGroupLanChannel {
  std::function<bool(const std::string& gwId)> hasGatewaySession;
  std::function<void(const std::string& gwId, uint32_t type, const Value& body, VanyxSuccessDict success,
                     VanyxFailureError failure)>
      tcpRequest;
};

// The process-wide table; read without a lock, so install entries before the first group operation.
VanyxGroupLanChannel& vanyxGroupLanChannel();

// Binds the table to the shared LAN device service and fills the device message service's group hooks
// (group record and candidate list). Called by the device module at registration and reset.
void vanyxsdk_bindGroupChannels();

}  // namespace vanyx
