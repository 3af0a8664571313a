// A scan helper shared by the BLE fixtures: the central's wrapper of one simulated device, found by a scan.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ble/platform/agent.h"
#include "ble/platform/ble_peripheral.h"

namespace vanyx::blescantest {

// Scans with `agent`, lets `runScan` move the clock and end the scan, and answers the wrapper of the device
// whose identifier is `identifier` (none when the scan did not see it).
inline std::shared_ptr<VanyxBLEPeripheral> discoveredThroughScan(const std::shared_ptr<VanyxBLEAgent>& agent,
                                                                 const std::string& identifier,
                                                                 const std::function<void()>& runScan) {
  struct Found {
    std::mutex mutex;
    std::shared_ptr<VanyxBLEPeripheral> peripheral;
  };
  auto found = std::make_shared<Found>();
  agent->discoverWithScanFilter(nullptr, [found, identifier](const std::shared_ptr<VanyxBLEPeripheral>& p,
                                                             const auto&) {
    std::lock_guard lock(found->mutex);
    if (p->UUIDString() == identifier) found->peripheral = p;
  });
  runScan();
  std::lock_guard lock(found->mutex);
  return found->peripheral;
}

}  // namespace vanyx::blescantest
