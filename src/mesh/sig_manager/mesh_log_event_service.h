// Analytics of the mesh's timed operations. VanyxMeshLogEventService is one record (the pairing of one
// device, or a group operation of the SIG mesh manager) with its begin time and outcome;
// VanyxSmartMeshEventManager keeps the open pairing records, one per device MAC, and sends each as its
// outcome events when it is closed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/value.h"

namespace vanyx {

class DispatchQueue;

inline constexpr std::string_view kVanyxMeshEventTypeSIGMesh = "ble_config_sigmesh";
inline constexpr std::string_view kVanyxMeshEventTypeSIGMeshQuick = "ble_config_sigmesh_quick";
inline constexpr std::string_view kVanyxMeshEventTypeBlueMesh = "ble_config_bluemesh";

// A record's fields are filled by the thread that fetched it; every field is guarded.
class VanyxMeshLogEventService {
 public:
#define VANYX_MESH_EVENT_FIELD(Type, name, setter) \
  Type name() const {                             \
    std::lock_guard lock(mutex_);                 \
    return name##_;                               \
  }                                               \
  void setter(Type v) {                           \
    std::lock_guard lock(mutex_);                 \
    name##_ = std::move(v);                       \
  }
  VANYX_MESH_EVENT_FIELD(std::string, pid, setPid)
  VANYX_MESH_EVENT_FIELD(std::string, mac, setMac)
  VANYX_MESH_EVENT_FIELD(std::string, firmwareVersion, setFirmwareVersion)
  VANYX_MESH_EVENT_FIELD(uint64_t, capability, setCapability)
  VANYX_MESH_EVENT_FIELD(std::optional<WallTime>, freeDate, setFreeDate)
  VANYX_MESH_EVENT_FIELD(std::string, eventType, setEventType)
  VANYX_MESH_EVENT_FIELD(std::string, step, setStep)
  VANYX_MESH_EVENT_FIELD(std::string, errorMsg, setErrorMsg)
  VANYX_MESH_EVENT_FIELD(int64_t, errorCode, setErrorCode)
  VANYX_MESH_EVENT_FIELD(bool, isSuccess, setIsSuccess)
  VANYX_MESH_EVENT_FIELD(std::string, pairID, setPairID)
  VANYX_MESH_EVENT_FIELD(std::string, groupType, setGroupType)
  VANYX_MESH_EVENT_FIELD(std::string, eventVersion, setEventVersion)
#undef VANYX_MESH_EVENT_FIELD

  // Sends the group operation's outcome event ("groupType" "gateWay" and "eventVersion" "1" when not set),
  // then resets the record.
  void logGroupEvent();
  // Clears the begin time, the step, the error text, the group type and the event version.
  void resetEventParam();
  static void abnormalEvent(const Value& attributes);

 private:
  mutable std::mutex mutex_;
  std::string pid_, mac_, firmwareVersion_;
  uint64_t capability_ = 0;
  std::optional<WallTime> freeDate_;
  std::string eventType_, step_, errorMsg_;
  int64_t errorCode_ = 0;
  bool isSuccess_ = false;
  std::string pairID_, groupType_, eventVersion_;
};

class VanyxSmartMeshEventManager {
 public:
  static VanyxSmartMeshEventManager& sharedInstance();
  VanyxSmartMeshEventManager();

  // Sends the start event and opens the MAC's record (replacing an earlier one). An empty MAC is ignored.
  void startPairEventWithDiscoveryDeviceMac(const std::string& mac, const std::string& type, const std::string& token);
  // The MAC's open record, or none.
  std::shared_ptr<VanyxMeshLogEventService> fetchEventFromMac(const std::string& mac);
  // Sends the record's outcome event and the summary event, then closes it. Nothing without an open record.
  void logEventForMac(const std::string& mac);
  static void abnormalEvent(const Value& attributes) { VanyxMeshLogEventService::abnormalEvent(attributes); }
  void resetForTesting();

 private:
  std::shared_ptr<DispatchQueue> serialQueue_;
  std::map<std::string, std::shared_ptr<VanyxMeshLogEventService>> eventList_;  // on serialQueue_ only
};

}  // namespace vanyx
