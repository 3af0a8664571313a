// Waiting for the virtual air in tests whose managers deliver on the SDK's main queue.
#pragma once

#include "platform/bluetooth/virtual_air.h"

namespace vanyx::testbed {

// Returns once the air and the main queue are idle: everything the air queued (device handlers, events to
// the main queue) has run, and what that queued in turn. Must not be called on the main queue.
void settleAir(VirtualAir& air);

}  // namespace vanyx::testbed
