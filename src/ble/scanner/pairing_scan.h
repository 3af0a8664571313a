// The pairing scan of the BLE manager's hook table: the listening scan of one process-wide scanner, handing
// every resolved session to the pairing flow with the given packet receiver. The sessions below the scanner
// reach it only through that table, which the BLE module fills at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vanyx {

class VanyxBLEScan;
class VanyxSmartBLEConfigPackageNotify;
class VanyxBLEDeviceInfoProtocol;

// The process-wide scanner of the pairing scan, made on first use.
std::shared_ptr<VanyxBLEScan> vanyxBLEPairingScanner();
// Starts its listening scan; each session it resolves goes to `handler`, a session whose session manager
// has no packet receiver first getting `configNotify`. `cache` and `scanType` are the manager's and are not
// read here.
void vanyxBLEPairingScanWithScanner(bool cache,
                                    std::function<void(const std::shared_ptr<VanyxBLEDeviceInfoProtocol>&)> handler,
                                    std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify, uint32_t scanType);
// The scanner when one was made, else none (stopping a scanner that never ran needs none).
std::shared_ptr<VanyxBLEScan> vanyxBLEPairingScannerIfMade();
// Forgets the scanner, so the next use makes one on the radio installed now (tests).
void vanyxBLEResetPairingScannerForTesting();
// Stops it, emptying its advertisement cache when asked.
void vanyxBLEStopPairingScanner(bool clearCache);
// Makes this scan and stop the manager hooks' defaults for the pairing scan (the BLE module does at start-up;
// the BLE tests, which run the layers without the module, do once per program).
void vanyxInstallBLEPairingScanHooks();

}  // namespace vanyx
