#include "pairing/ap/ap_pairing_settings.h"

#include <mutex>

#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {
struct APPairingSettingsStore {
  std::mutex mutex;
  VanyxAPPairingSettings settings;
};

APPairingSettingsStore& apPairingSettingsStore() {
  static NeverDestroyed<APPairingSettingsStore> store;
  return *store;
}
}  // namespace

VanyxAPPairingSettings vanyxsdk_apPairingSettings() {
  auto& store = apPairingSettingsStore();
  std::lock_guard lock(store.mutex);
  return store.settings;
}

void vanyxsdk_setApPairingSettings(VanyxAPPairingSettings settings) {
  auto& store = apPairingSettingsStore();
  std::lock_guard lock(store.mutex);
  store.settings = std::move(settings);
}

}  // namespace vanyx
