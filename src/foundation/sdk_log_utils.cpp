/*
 * Turns analytics calls into notifications: each event method builds a dictionary with eventInfo,
 * adds its own fields and posts it under a name that fits the event. The only shared state is the
 * list of important types, guarded by its own mutex and consulted by vanyxsdk_eventWithType alone.
 */
#include "foundation/sdk_log_utils.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/random.h"

namespace vanyx {

namespace {

struct ImportantTypes {
  std::mutex mutex;
  std::vector<std::string> types;
};

// Allocated once and never freed, so an event sent while static objects are destroyed at exit
// still finds a valid mutex and list.
ImportantTypes& important() {
  static auto* list = new ImportantTypes();
  return *list;
}

// The match is exact, letter case included. The lock ends with this call, so it is not held while
// the event is posted.
bool isImportant(std::string_view type) {
  auto& list = important();
  std::lock_guard lock(list.mutex);
  return std::find(list.types.begin(), list.types.end(), type) != list.types.end();
}

// Only null drops the attributes: type "pair" with null gives {"event": "pair"}, while an empty
// dictionary is kept as "attributes": {}.
Value eventInfo(std::string_view type, const Value& attribute) {
  Value info = {{"event", std::string(type)}};
  if (!attribute.is_null()) info["attributes"] = attribute;
  return info;
}

}  // namespace

void VanyxSDKLogUtils::vanyxsdk_eventWithType(std::string_view type, const Value& attribute) {
  // The dictionary test comes first, so other attributes never take the list's lock; an important
  // type with an array or a text goes to the ordinary notification.
  auto name = attribute.is_object() && isImportant(type) ? kVanyxSmartAPMEventNotification2
                                                         : kVanyxSmartAPMEventNotification;
  VanyxSDKNotification::vanyxsdk_postNotificationName(name, nullptr, eventInfo(type, attribute));
}

void VanyxSDKLogUtils::vanyxsdk_eventWithTypeIdentify(std::string_view type, const Value& attribute,
                                                      std::string_view identify, int64_t maxCount,
                                                      VanyxSDKEventHandler handler) {
  Value info = eventInfo(type, attribute);
  info["eventId"] = std::string(identify);
  info["limit"] = maxCount;
  Notification n{std::string(kVanyxSmartAPMEventNotification), nullptr, std::move(info), {}};
  // The function travels beside the dictionary rather than in it. An empty one adds no entry, so
  // an observer has to expect "handler" to be absent.
  if (handler) n.userInfoObjects["handler"] = std::move(handler);
  VanyxSDKNotification::post(std::move(n));
}

// Carries neither a limit nor a handler, unlike vanyxsdk_eventWithTypeIdentify.
void VanyxSDKLogUtils::vanyxsdk_eventWithTypeIdentifier(std::string_view type, const Value& attribute,
                                                        std::string_view identifier) {
  Value info = eventInfo(type, attribute);
  info["eventId"] = std::string(identifier);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxSmartAPMEventNotification, nullptr, std::move(info));
}

void VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(std::string_view type, const Value& attribute, const Value& infos,
                                                   std::string_view trackType, std::string_view identifier) {
  std::string_view name;
  // Track types are compared exactly, so "Begin" ends in the last branch and nothing is posted.
  if (trackType == "begin") {
    name = kVanyxSmartAPMBeginEventNotification;
  } else if (trackType == "track") {
    name = kVanyxSmartAPMTrackEventNotification;
  } else if (trackType == "end") {
    name = kVanyxSmartAPMEndEventNotification;
  } else {
    VANYX_LOGW("VanyxSmartKit", "[apm] event {} with unknown track type {}", type, trackType);
    return;
  }
  Value info = eventInfo(type, attribute);
  // Unlike the attribute, infos is stored even when null, so the key is always there. The id goes
  // under "identifier" here, not "eventId".
  info["infos"] = infos;
  info["identifier"] = std::string(identifier);
  VanyxSDKNotification::vanyxsdk_postNotificationName(name, nullptr, std::move(info));
}

// The suffix tells apart ids made in the same second: 62 characters in 4 places give 14,776,336
// values, so a repeat is unlikely but possible.
std::string VanyxSDKLogUtils::vanyxsdk_eventIdentifiter() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix;
  for (int i = 0; i < 4; ++i) {
    suffix.push_back(kAlphabet[vanyxsdk_randomIntBetween(0, static_cast<int64_t>(kAlphabet.size()) - 1)]);
  }
  // Fractions are dropped: 1700000000.9 gives an id such as "eid-1700000000-aB3x".
  auto seconds = static_cast<unsigned long>(std::floor(Clock::wallSecondsSince1970()));
  return "eid-" + std::to_string(seconds) + "-" + suffix;
}

void VanyxSDKLogUtils::vanyxsdk_logByte(const uint8_t*, size_t, std::string_view) {}

// Replaces the whole list; an empty one sends every later event of vanyxsdk_eventWithType to the
// ordinary notification.
void VanyxSDKLogUtils::setImportantEventTypes(std::vector<std::string> types) {
  auto& list = important();
  std::lock_guard lock(list.mutex);
  list.types = std::move(types);
}

std::vector<std::string> VanyxSDKLogUtils::importantEventTypes() {
  auto& list = important();
  std::lock_guard lock(list.mutex);
  return list.types;
}

}  // namespace vanyx
