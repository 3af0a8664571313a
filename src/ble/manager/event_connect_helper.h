// VanyxBleEventConnectHelper: records, per device, when it was found and how far its connection and pairing
// got, for the connection analytics.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/error.h"

namespace vanyx {

// Stages of a connection.
inline constexpr int64_t kVanyxBLEConnectStageLinkUp = 299;
inline constexpr int64_t kVanyxBLEConnectStagePairStarted = 300;
inline constexpr int64_t kVanyxBLEConnectStagePairDone = 399;

struct VanyxBleConnectEvent {
  std::string peripheralUUID;
  double foundTime = 0;  // seconds since 1970
  double linkConnectedTime = 0;
  int64_t stage = 0;
  std::string devId;
  std::optional<VanyxError> failure;
  int64_t failureStage = 0;
};

class VanyxBleEventConnectHelper {
 public:
  static VanyxBleEventConnectHelper& sharedInstance();

  // Starts (or restarts) the record of a device uuid seen on a platform peripheral.
  void updateFoundWithUUID(const std::string& uuid, const std::string& peripheralUUID);
  // Stage 299 also stamps the end of the link connect. A uuid without a record is ignored.
  void updateStage(int64_t stage, const std::string& devId, const std::string& uuid);
  void updateFailure(const VanyxError& error, int64_t stage, const std::string& devId, const std::string& uuid);
  // The record of a uuid, or none.
  std::optional<VanyxBleConnectEvent> eventOf(const std::string& uuid) const;
  void resetForTesting();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, VanyxBleConnectEvent> events_;
};

}  // namespace vanyx
