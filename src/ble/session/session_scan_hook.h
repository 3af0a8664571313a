// The scan restart that remove and reset ask of the BLE manager (which sits above the sessions): the manager
// installs it when it starts. Until then a restart does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vanyx {

class VanyxSmartBLEConfigPackageNotify;

// startListenCore of the BLE manager: whether to use the cache, the receiver given to sessions found without
// one, and the scan type.
using VanyxBLEStartListenCoreHook =
    std::function<void(bool cache, std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify, uint32_t scanType)>;

void vanyxInstallBLEStartListenCoreHook(VanyxBLEStartListenCoreHook hook);
void vanyxBLEStartListenCore(bool cache, std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify,
                             uint32_t scanType);

}  // namespace vanyx
