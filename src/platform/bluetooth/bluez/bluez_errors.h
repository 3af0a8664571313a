// What BlueZ's error replies and disconnect reasons stand for in the platform's two error domains. bluetoothd
// names an error and says what it means in its text: an ATT error of the peer is a "Failed" whose text ends in
// the code, a length or offset fault an "InvalidArguments" with its own text, a missing pairing a
// "NotPermitted" that says so. Both are read here, once, for every request the radio makes.
#pragma once

#include <optional>
#include <string>

#include "foundation/error.h"

namespace vanyx::bluez {

// The error a D-Bus error reply stands for. `gatt` tells a GATT request (its refusals are ATT errors) from a
// link or adapter request; `isRead` picks the read or the write form of a refusal that does not say which.
VanyxError errorFromDBus(const std::string& name, const std::string& message, bool gatt, bool isRead);
// The error a Device1.Disconnected reason stands for (none: the local host ended the link).
std::optional<VanyxError> errorFromDisconnectReason(const std::string& reason);
// The error of everything the stack had on its way when org.bluez left the bus.
VanyxError serviceGoneError();
// The error of a request that was not answered within its time-out on the bus.
VanyxError requestTimedOutError();
// The peer's ATT error code in a Failed text: "Operation failed with ATT error: 0x80", or the bare "0x80";
// none for any other text.
std::optional<int> attCodeInText(const std::string& message);
// True when the text of a StartNotify or StopNotify refusal says the characteristic is already in the state
// asked for ("Already notifying"; "Not notifying", or "No notify session started" from newer bluetoothd).
bool notifyStateAlreadyReached(const std::string& name, const std::string& message, bool on);

}  // namespace vanyx::bluez
