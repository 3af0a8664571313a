// Analytics events: each event is posted, asynchronously on the main queue, as a notification that the host
// app's analytics observes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxSmartAPMEventNotification = "VanyxSmartAPMEventNotification";
// The same event when its type is on the important list.
inline constexpr std::string_view kVanyxSmartAPMEventNotification2 = "VanyxSmartAPMEventNotification_2";
inline constexpr std::string_view kVanyxSmartAPMBeginEventNotification = "VanyxSmartAPMBeginEventNotification";
inline constexpr std::string_view kVanyxSmartAPMTrackEventNotification = "VanyxSmartAPMTrackEventNotification";
inline constexpr std::string_view kVanyxSmartAPMEndEventNotification = "VanyxSmartAPMEndEventNotification";

// Turns the events the receiving analytics gathered into the payload it reports. It travels in the
// notification's userInfoObjects under "handler".
using VanyxSDKEventHandler = std::function<Value(const Value& collected)>;

class VanyxSDKLogUtils {
 public:
  // {"event": type, "attributes": attribute} on "VanyxSmartAPMEventNotification", or on
  // "VanyxSmartAPMEventNotification_2" when the type is important and the attribute is a dictionary.
  // A null attribute leaves "attributes" out.
  static void vanyxsdk_eventWithType(std::string_view type, const Value& attribute);
  // {"event", "attributes", "eventId": identify, "limit": maxCount} plus the handler, always on
  // "VanyxSmartAPMEventNotification".
  static void vanyxsdk_eventWithTypeIdentify(std::string_view type, const Value& attribute, std::string_view identify,
                                             int64_t maxCount, VanyxSDKEventHandler handler);
  // {"event", "attributes", "eventId": identifier} on "VanyxSmartAPMEventNotification".
  static void vanyxsdk_eventWithTypeIdentifier(std::string_view type, const Value& attribute,
                                               std::string_view identifier);
  // {"event", "attributes", "infos", "identifier"} on the begin, track or end notification named by
  // `trackType` ("begin", "track", "end"). Another track type posts nothing (and is logged).
  static void vanyxsdk_eventWithTypeInfos(std::string_view type, const Value& attribute, const Value& infos,
                                          std::string_view trackType, std::string_view identifier);
  // A fresh event id "eid-<seconds since 1970>-<4 random letters or digits>".
  static std::string vanyxsdk_eventIdentifiter();
  // Kept for callers that trace bytes: it has no effect.
  static void vanyxsdk_logByte(const uint8_t* bytes, size_t length, std::string_view label);

  // The important event types (empty unless the host sets them).
  static void setImportantEventTypes(std::vector<std::string> types);
  static std::vector<std::string> importantEventTypes();
};

}  // namespace vanyx
