// The text forms every lookup of the wrapper layer uses: a UUID as lower-case hex of its own bytes ("fd50",
// "0000180a-0000-1000-8000-00805f9b34fb") and a readable list of characteristic properties.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {

// Two lower-case hex digits per byte of the UUID's own form, a dash after bytes 3, 5, 7 and 9: a 16-bit
// UUID reads "fd50", a 32-bit one ends in a dash after its eight digits.
std::string vp_CoreBLE_UUID2String(const BleUuid& uuid);

// The text in lower case: targets given in any case compare with the text form.
std::string lowerCasedUuidText(std::string_view text);

// "Broadcast ", "Read ", "Write ", "Notify ", "Indicate ", "ExtendedProperties " for the bits set, in that
// order; empty for none.
std::string vp_CoreBLE_Characteristic2String(uint64_t properties);

}  // namespace vanyx
