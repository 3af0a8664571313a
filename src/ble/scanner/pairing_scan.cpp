#include "ble/scanner/pairing_scan.h"

#include <mutex>

#include "ble/scanner/ble_scan.h"
#include "ble/core/config_protocol.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {
struct PairingScannerSlot {
  std::mutex mutex;
  std::shared_ptr<VanyxBLEScan> scanner;
};
PairingScannerSlot& pairingScannerSlot() {
  static NeverDestroyed<PairingScannerSlot> slot;
  return *slot;
}
}  // namespace

std::shared_ptr<VanyxBLEScan> vanyxBLEPairingScanner() {
  auto& slot = pairingScannerSlot();
  std::lock_guard lock(slot.mutex);
  if (!slot.scanner) slot.scanner = VanyxBLEScan::create();
  return slot.scanner;
}

std::shared_ptr<VanyxBLEScan> vanyxBLEPairingScannerIfMade() {
  auto& slot = pairingScannerSlot();
  std::lock_guard lock(slot.mutex);
  return slot.scanner;
}

void vanyxBLEResetPairingScannerForTesting() {
  auto& slot = pairingScannerSlot();
  std::lock_guard lock(slot.mutex);
  slot.scanner.reset();
}

void vanyxBLEPairingScanWithScanner(bool /*cache*/,
                                    std::function<void(const std::shared_ptr<VanyxBLEDeviceInfoProtocol>&)> handler,
                                    std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify,
                                    uint32_t /*scanType*/) {
  vanyxBLEPairingScanner()->startScan(
      true, [handler = std::move(handler), configNotify](const VanyxBLEDevicePtr& device, bool) {
        if (!device) return;
        if (auto config = device->configManager(); config && !config->packageNotify()) {
          config->setPackageNotify(configNotify);
        }
        if (handler) handler(device);
      });
}

void vanyxBLEStopPairingScanner(bool clearCache) {
  auto scanner = vanyxBLEPairingScanner();
  scanner->stopScan();
  if (clearCache) scanner->removeAllAdvManuDataDict();
}

void vanyxInstallBLEPairingScanHooks() {
  VanyxSmartBLEManagerHooks defaults;
  defaults.startEnhancedQRListenWithCache = vanyxBLEPairingScanWithScanner;
  defaults.stopListenCore = vanyxBLEStopPairingScanner;
  vanyxInstallSmartBLEManagerHookDefaults(std::move(defaults));
}

}  // namespace vanyx
