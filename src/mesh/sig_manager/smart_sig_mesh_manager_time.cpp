// The manager's time share: the answers to the nodes' time and daylight-saving requests, built from the
// SDK's clock, the system time zone and the location the app gave, and the decoding of fitting messages.
#include <time.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

constexpr int64_t kSigTimeStepSeconds = 2592000;  // 30 days
constexpr int kSigTimeMaxStepsBack = 13;
constexpr int64_t kSigTimeTransitionHorizon = 400LL * 86400;

// "%04x" of a value truncated to an integer; a negative one keeps the last four of its eight digits.
std::string sigTimeHex16(double value) {
  const auto v = static_cast<int32_t>(std::trunc(value));
  return fmt::format("{:04x}", static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF));
}

struct SigTimeLocal {
  long utcOffset = 0;  // seconds east of UTC, daylight saving included
  bool dst = false;
};

SigTimeLocal sigTimeLocalAt(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  localtime_r(&t, &local);
  return SigTimeLocal{local.tm_gmtoff, local.tm_isdst > 0};
}

long sigTimeStandardOffset() {
  tzset();
  return -timezone;
}

// The daylight-saving offset in force at a moment: 0 in standard time.
int64_t sigTimeDstOffsetAt(int64_t unixSeconds) {
  const auto local = sigTimeLocalAt(unixSeconds);
  if (!local.dst) return 0;
  const int64_t offset = local.utcOffset - sigTimeStandardOffset();
  return offset > 0 ? offset : 3600;
}

// The first second after `from` at which the zone's offset or daylight flag changes, within a horizon.
std::optional<int64_t> sigTimeNextTransition(int64_t from) {
  const auto start = sigTimeLocalAt(from);
  auto differs = [&](int64_t t) {
    const auto l = sigTimeLocalAt(t);
    return l.utcOffset != start.utcOffset || l.dst != start.dst;
  };
  int64_t low = from;
  for (int64_t high = from + 86400; high <= from + kSigTimeTransitionHorizon; high += 86400) {
    if (!differs(high)) {
      low = high;
      continue;
    }
    while (high - low > 1) {
      const int64_t mid = low + (high - low) / 2;
      (differs(mid) ? high : low) = mid;
    }
    return high;
  }
  return std::nullopt;
}

}  // namespace

std::string VanyxSmartSIGMeshManager::getTimeZone() {
  tzset();  // the zone may have changed since the last answer
  const auto now = static_cast<int64_t>(Clock::wallSecondsSince1970());
  return sigTimeHex16(static_cast<double>(sigTimeLocalAt(now).utcOffset) / 3600.0 * 100.0);
}

std::string VanyxSmartSIGMeshManager::synchronizeTimeZoneWithData(const Bytes& data) {
  if (data.size() < 3) return {};
  const uint8_t asked = data[2];
  const double latitude = VanyxSmartSDK::sharedInstance().latitude();
  const double longitude = VanyxSmartSDK::sharedInstance().longitude();
  uint8_t flags = asked;
  if (latitude == 0 && longitude == 0) flags &= static_cast<uint8_t>(~0x01);
  std::string reply = fmt::format("0b{:02x}", flags);
  reply += (asked & 0x04) ? fmt::format("{:08x}", static_cast<uint32_t>(Clock::wallSecondsSince1970()))
                          : std::string("00000000");
  reply += (asked & 0x02) ? getTimeZone() : std::string("0000");
  // The location is the user's: it goes to the node but never into the log.
  reply += (asked & 0x01) ? sigTimeHex16(longitude * 100) + sigTimeHex16(latitude * 100) : std::string("00000000");
  return reply;
}

VanyxSmartSIGMeshManager::DaylightSavingPeriod VanyxSmartSIGMeshManager::daylightSavingTimeHelper() {
  DaylightSavingPeriod period;
  tzset();
  const auto now = static_cast<int64_t>(Clock::wallSecondsSince1970());
  const int64_t offsetNow = sigTimeDstOffsetAt(now);
  const auto next = sigTimeNextTransition(now);
  if (offsetNow == 0) {
    period.startTime = next;
    if (next) {
      period.stopTime = sigTimeNextTransition(*next);
      period.offset = sigTimeDstOffsetAt(*next);
    }
    return period;
  }
  // In daylight saving now: its start is the first change after the last standard-time date found going
  // back in 30-day steps. A zone in daylight saving for all of them is answered as one without it.
  int64_t back = now;
  for (int step = 1; step <= kSigTimeMaxStepsBack; ++step) {
    const int64_t date = now - step * kSigTimeStepSeconds;
    if (sigTimeDstOffsetAt(date) == 0) {
      back = date;
      break;
    }
  }
  if (back == now) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "no standard time found in a year back: answered without daylight saving");
    return DaylightSavingPeriod{};
  }
  period.startTime = sigTimeNextTransition(back);
  period.stopTime = next;
  period.offset = offsetNow;
  return period;
}

std::string VanyxSmartSIGMeshManager::synchronizedaylightSavingTimeWithData(const Bytes& data) {
  if (data.size() < 3 || !(data[2] & 0x01)) return {};
  const auto period = daylightSavingTimeHelper();
  return fmt::format("030A{:02x}{:08x}{:08x}{:02x}", data[2], static_cast<uint32_t>(period.startTime.value_or(0)),
                     static_cast<uint32_t>(period.stopTime.value_or(0)),
                     static_cast<uint32_t>(std::min<int64_t>(period.offset, 7200) / 60));
}

VanyxSIGMeshFittingMsgModel VanyxSmartSIGMeshManager::fittingMessageFromData(const Bytes& data) {
  VanyxSIGMeshFittingMsgModel model;
  if (data.size() >= 3) model.msgType = data[2];
  if (data.size() >= 9) model.mac = vanyxsdk_hexString(Bytes(data.begin() + 3, data.begin() + 9));
  if (data.size() >= 10) model.groupId = data[9];
  if (data.size() >= 12) model.authDeviceS1 = vanyxsdk_hexString(Bytes(data.begin() + 10, data.begin() + 12));
  return model;
}

void VanyxSmartSIGMeshManager::hanleFittingMessage(const Bytes& data, const std::string& nodeId) {
  auto model = fittingMessageFromData(data);
  getDeviceModelFromNodeId(nodeId, [&model](const VanyxDeviceModelPtr& device) { model.devId = device->devId(); });
  if (auto d = delegate()) d->sigMeshManagerReceivedFittingMessage(*this, model);
  Notification notification;
  notification.name = std::string(kVanyxSIGMeshFittingMsg);
  notification.object = Value{{"msgType", model.msgType}, {"devId", model.devId}, {"mac", model.mac},
                              {"groupId", model.groupId}, {"authDeviceS1", model.authDeviceS1},
                              {"result", model.result}};
  notification.userInfoObjects["model"] = model;
  NotificationCenter::defaultCenter().post(notification);
}

}  // namespace vanyx
