// VanyxBeaconEvent: the analytics events of beacon pairing. One attempt of one device is tied together by a
// token made at its start and kept per device uuid (the quick beacon uses its MAC) until its success,
// failure or cancel event; a batch adds summary events as its quick-beacon passes end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

class DispatchQueue;

inline constexpr std::string_view kVanyxBeaconEventQueueLabel = "com.vanyx.beacon.event";
inline constexpr std::string_view kVanyxBeaconEventStart = "bc78b0af622a504d8d1d7dc12bf84f0c";
inline constexpr std::string_view kVanyxBeaconEventEnd = "a5edb7fb59a6b10ff6959150ddf73388";
inline constexpr std::string_view kVanyxBeaconEventEnd2 = "vanyx_3vhm8lh8fsgmk08lbcjeg86nms5vt8kp";
inline constexpr std::string_view kVanyxBeaconEventSuccess = "3c99d3ab3debaf41d896296b490d2a85";
inline constexpr std::string_view kVanyxBeaconEventFailure = "f22f53893cedc95aa34844b792f341ba";
inline constexpr std::string_view kVanyxBeaconEventCancel = "vanyx_1sjnsf1yol72dxmwj2xsveozqswhpxcs";
inline constexpr std::string_view kVanyxBeaconEventBatch = "vanyx_gtu9f1lxsm6gxakl9pju2z4z7k61qost";

class VanyxBeaconEvent {
 public:
  static VanyxBeaconEvent& sharedInstance();

  // Stores and removals are queued; a read waits for what was queued before it. A missing or empty uuid is
  // ignored (and reads the empty token). Reads must not be made from the event queue itself.
  void setToken(const std::string& token, const std::optional<std::string>& uuid);
  std::string getTokenforUUID(const std::optional<std::string>& uuid);
  void removeTokenForUUID(const std::optional<std::string>& uuid);
  // Drops every token (between tests).
  void resetForTesting();


  VanyxBeaconEvent();  // the shared one is sharedInstance()

 private:
  std::shared_ptr<DispatchQueue> serialQueue_;
  std::map<std::string, std::string> beaconTokenInfo_;  // event queue only
};

// The text itself when it is a non-empty string; the empty text for anything else.
std::string VanyxBeaconSafeString(const Value& value);
std::string VanyxBeaconSafeString(const std::optional<std::string>& value);

// Version 1 pairing.
void VanyxBeaconActivateStart(const std::optional<std::string>& uuid);
void VanyxBeaconActivateSuccess(const std::optional<std::string>& uuid, const std::optional<std::string>& productId);
void VanyxBeaconActivateFailed(const std::optional<std::string>& uuid, const std::optional<std::string>& productId,
                               int64_t step);
void VanyxBeaconActivateCancel(const std::optional<std::string>& uuid, const std::optional<std::string>& productId);
// Quick-beacon pairing.
void VanyxBeacon2ActivateStart(const std::optional<std::string>& uuid);
void VanyxBeacon2ActivateSuccess(const std::optional<std::string>& uuid, const std::optional<std::string>& productId);
void VanyxBeacon2ActivateFailed(const std::optional<std::string>& uuid, const std::optional<std::string>& productId,
                                int64_t step);
void VanyxBeacon2ActivateCancel(const std::optional<std::string>& uuid, const std::optional<std::string>& productId);
// A batch's summary; the time is cut toward zero to whole milliseconds.
void VanyxBeacon2BtachActive(int64_t deviceNum, int64_t successNum, double timeConsumptionMs);

}  // namespace vanyx
