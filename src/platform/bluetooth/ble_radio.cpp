/*
 * Keeps one process-wide slot, under a mutex, that settles which radio managers are made on: an
 * installed radio wins, else a default radio built on first use and kept from then on.
 */
#include "platform/bluetooth/ble_radio.h"

#include <mutex>

#include "foundation/never_destroyed.h"
#include "platform/bluetooth/bluez/bluez_radio.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx {
namespace {

struct InstalledRadio {
  std::mutex mutex;
  std::shared_ptr<BleRadio> installed;
  std::shared_ptr<BleRadio> processAir;
  bool virtualByDefault = false;
};

InstalledRadio& radioSlot() {
  static NeverDestroyed<InstalledRadio> slot;
  return *slot;
}

}  // namespace

std::shared_ptr<BleRadio> installedBleRadio() {
  auto& slot = radioSlot();
  std::lock_guard lock(slot.mutex);
  if (slot.installed) return slot.installed;
  // Made once under the lock, so concurrent first callers share one radio; virtualByDefault is
  // read only here, and setting it later changes nothing.
  if (!slot.processAir) {
    if (slot.virtualByDefault) {
      slot.processAir = VirtualAir::create();
    } else {
      slot.processAir = BluezRadio::create();
    }
  }
  return slot.processAir;
}

void installBleRadio(std::shared_ptr<BleRadio> radio) {
  auto& slot = radioSlot();
  std::lock_guard lock(slot.mutex);
  slot.installed = std::move(radio);
}

}  // namespace vanyx

namespace vanyx {

void useVirtualBleRadioByDefault() {
  auto& slot = radioSlot();
  std::lock_guard lock(slot.mutex);
  slot.virtualByDefault = true;
}

}  // namespace vanyx
