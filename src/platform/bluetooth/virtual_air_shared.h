// What the virtual air's link, GATT and server parts share: ATT sizes, the common errors and the hop to a
// peripheral's delegate. Internal to platform/bluetooth.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/ble_peripheral.h"
#include "platform/bluetooth/virtual_handles.h"

namespace vanyx::virtual_air {

// The ATT header in front of every attribute value, and the longest value an attribute may hold.
inline constexpr size_t kAttHeader = 3;
inline constexpr size_t kLongestAttributeValue = 512;

inline VanyxError notConnected() { return makeBleError(kBleErrorNotConnected, "The peripheral is not connected."); }

inline bool powered(BleManagerState state) { return state == BleManagerState::poweredOn; }

// Runs `event` with the peripheral's delegate when it still has one.
inline void toDelegate(const std::shared_ptr<VirtualPeripheral>& peripheral,
                       const std::function<void(BlePeripheralDelegate&)>& event) {
  if (auto delegate = peripheral->delegate()) event(*delegate);
}

}  // namespace vanyx::virtual_air
