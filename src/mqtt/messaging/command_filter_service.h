// VanyxCommandFilterService: remembers, per device, the sequence numbers of the DP reports recently
// accepted, so that a report reaching the phone twice (over the cloud and over the LAN) is applied once.
// A device's numbers are forgotten 10 to 15 s after its last new number (a heartbeat every 5 s).
// Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vanyx {

class VanyxGCDTimer;

class VanyxCommandFilterService {
 public:
  static constexpr double kHeartbeatInterval = 5.0;  // seconds
  static constexpr double kQuietLimit = 10.0;        // seconds without a new number before forgetting

  static VanyxCommandFilterService& sharedInstance();
  // Starts the heartbeat on the main queue.
  VanyxCommandFilterService();
  ~VanyxCommandFilterService();
  VanyxCommandFilterService(const VanyxCommandFilterService&) = delete;
  VanyxCommandFilterService& operator=(const VanyxCommandFilterService&) = delete;

  // True when the report is a repeat and must not be applied; records a new number as a side effect.
  // An empty device id, and the number 0 for a device already known, are never repeats and record nothing
  // (a device's first report is recorded whatever its number). A repeat does not refresh the device's time.
  bool isDuplicate(int64_t sequence, const std::string& devId);
  // Forgets the devices whose last new number is more than 10 s old (the heartbeat).
  void checkHeartbeat();
  // Number of devices remembered (tests).
  size_t deviceCount() const;
  // Forgets everything and restarts the heartbeat on the current clock (tests).
  void resetForTesting();

 private:
  void startTimer();

  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::set<int64_t>> queueList_;  // device id -> numbers seen since last forgotten
  std::map<std::string, double> timeList_;              // device id -> seconds since 1970 of its last new number
  std::shared_ptr<VanyxGCDTimer> timer_;
};

}  // namespace vanyx
