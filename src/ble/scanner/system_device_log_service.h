// VanyxSystemDeviceLogService: the analytics of devices that the phone's system already holds connected and
// the scanner picks up: each is followed from the moment it is seen until its session reports it connected
// (or 20 s pass, or the pick-up fails) and then posted as one connection event.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEGCDTimer;

// The analytics event of a system-held connection, and its "type" attribute.
inline constexpr std::string_view kVanyxSystemDeviceConnectEventId = "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac";
inline constexpr std::string_view kVanyxSystemDeviceConnectEventType = "hid_connect";
// "resultErrorCode" of a device that did not report connected in time, and the error the scanner gives a
// device whose advertisement says it is not bound.
inline constexpr int64_t kVanyxSystemDeviceNotConnectedCode = 702;
inline constexpr int64_t kVanyxSystemDeviceResetCode = 703;
inline constexpr double kVanyxSystemDeviceConnectTimeout = 20;
// The settings-store list of identifiers whose event is pending, so that events an earlier run left pending
// (the app ended within the 20 s) can be found and closed.
inline constexpr std::string_view kVanyxSystemDevicePendingListKey = "VanyxSystemDeviceLogPendingIdentifiers";
// The command that asks a connected device whether its link came from cross-transport key derivation, and how
// long its answer is awaited.
inline constexpr uint64_t kVanyxBLECommandCTKDQuery = 0x60;
inline constexpr double kVanyxBLECTKDQueryTimeout = 2;
// Capability bits, as positions in the capability word's binary text (0 = its first digit).
inline constexpr size_t kVanyxBLECapabilityTextBitCTKD = 17;
inline constexpr size_t kVanyxBLECapabilityTextBitHID = 20;

class VanyxSystemDeviceLogService : public std::enable_shared_from_this<VanyxSystemDeviceLogService> {
 public:
  // A service that follows "kNotificationBLEDeviceConnecting" (on the main queue) for as long as it lives.
  static std::shared_ptr<VanyxSystemDeviceLogService> create();
  ~VanyxSystemDeviceLogService();
  VanyxSystemDeviceLogService(const VanyxSystemDeviceLogService&) = delete;
  VanyxSystemDeviceLogService& operator=(const VanyxSystemDeviceLogService&) = delete;

  // Opens the pending event of a platform peripheral identifier, seen at `startTime` (milliseconds since
  // 1970): its start is kept in the settings store, and it is posted as failed with 702 when the device does
  // not report connected within 20 s. An identifier already pending (or empty) changes nothing.
  void startConnectEvent(const std::string& identifier, double startTime);
  // Posts the identifier's event as failed at once with the error's code, closing a pending one.
  void connectErrorEvent(const std::string& identifier, double startTime, const VanyxError& error);
  // Posts once, as failed with 702, every event that an earlier run left pending in the settings store, and
  // removes them. The first service of the process does this when it is made.
  void uploadEventsLeftPending();
  // The identifiers whose event is pending, oldest first.
  std::vector<std::string> pendingIdentifiers() const;

 private:
  VanyxSystemDeviceLogService() = default;
  void deviceStateChange(const Value& object);
  void connectTimedOut(const std::string& identifier);
  // Removes the identifier from the pending list and stops its timer; false when it was not pending.
  bool takePending(const std::string& identifier);
  void uploadEvent(Value attributes, bool success, const std::string& identifier);

  mutable std::mutex mutex_;
  std::vector<std::string> deviceArr_;
  std::map<std::string, std::shared_ptr<VanyxBLEGCDTimer>> timerDict_;
  ObserverToken connectingObserver_;
};

}  // namespace vanyx
