// VanyxBDPDataCache: the beacon side of the offline DP store. Beacon reports the cloud did not take are
// added to the store the BLE reports use (the same files, one queue, one replay), so that no entry is sent
// twice by two replays of one file; this object never replays on its own.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxBDPDataCache {
 public:
  static VanyxBDPDataCache& sharedInstance();

  // Adds an entry of the type (0 "ble/detail", 1 "ble/detail3") to the shared store.
  void restoreDataWithDevId(const std::string& devId, const Value& dps, const std::optional<std::string>& dpsTime,
                            int type = 0);
  // Starts the shared store's listening for MQTT connections (again, when it listens already: the counters
  // start afresh and a connected channel replays now).
  void startListenMQTTState();
  // Ends the listening when this cache was the one that started it (tests).
  void stopListenMQTTStateForTesting();

 private:
  std::atomic<bool> startedListening_{false};
};

}  // namespace vanyx
