#include "ble/session/pairing/classic_dual_mode_settings.h"

#include <mutex>

#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {
struct ClassicDualModeSettingsStore {
  std::mutex mutex;
  VanyxBLEClassicDualModeSettings settings;
};

ClassicDualModeSettingsStore& classicDualModeSettingsStore() {
  static NeverDestroyed<ClassicDualModeSettingsStore> store;
  return *store;
}
}  // namespace

VanyxBLEClassicDualModeSettings vanyxsdk_classicDualModeSettings() {
  auto& store = classicDualModeSettingsStore();
  std::lock_guard lock(store.mutex);
  return store.settings;
}

void vanyxsdk_setClassicDualModeSettings(VanyxBLEClassicDualModeSettings settings) {
  auto& store = classicDualModeSettingsStore();
  std::lock_guard lock(store.mutex);
  store.settings = std::move(settings);
}

}  // namespace vanyx
