#include "pairing/activators/activator_home_devices.h"

#include <fmt/format.h>

#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/poll_device_service.h"
#include "home/api/smart_home.h"
#include "pairing/activators/home_activator_api_service.h"

namespace vanyx {

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> vanyxsdk_activatorHomeDevicesWithAttribute(int64_t homeId,
                                                                                             uint64_t bit) {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> out;
  for (const auto& device : VanyxSmartHome::homeWithHomeId(homeId)->deviceList()) {
    if (device && device->devAttributeIsSupport(bit) && device->isOnline()) out.push_back(device);
  }
  return out;
}

void vanyxsdk_activatorBindDevicesToHome(int64_t homeId, const std::vector<std::string>& devIds,
                                         VanyxSuccessID success, VanyxFailureError failure) {
  // A dropped request object lets its calls run to their end.
  VanyxHomeActivatorApiService().zeroConfigbindDeviceToHomeWithDevIds(devIds, homeId, std::move(success),
                                                                      std::move(failure));
}

VanyxPollReport vanyxsdk_pollReportFromNotification(const Notification& notification) {
  VanyxPollReport report;
  if (const Value& info = notification.userInfo; info.is_object()) {
    if (auto it = info.find("token"); it != info.end() && it->is_string()) report.token = it->get<std::string>();
  }
  const auto& objects = notification.userInfoObjects;
  if (auto it = objects.find("deviceModel"); it != objects.end()) {
    if (auto* model = std::any_cast<std::shared_ptr<VanyxSmartDeviceModel>>(&it->second)) report.deviceModel = *model;
  }
  if (auto it = objects.find("error"); it != objects.end()) {
    if (auto* error = std::any_cast<VanyxError>(&it->second)) report.error = *error;
  }
  return report;
}

bool vanyxsdk_pollReportIsCurrent(const VanyxPollReport& report, const VanyxPollDeviceService& poll) {
  return report.token == poll.token();
}

void vanyxsdk_activatorRecordReportOnce(const VanyxPollReport& report, const VanyxPollDeviceService& poll,
                                        double freeDate) {
  if (report.error && !poll.hasSuceess()) {
    VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithType(poll.type(), Value(poll.step()), poll.token());
    return;
  }
  if (report.error || poll.hasSuceess()) return;
  VanyxActivatorLogTrack::vanyxsdk_activatorEventSuccessWithType(poll.type(), poll.token(),
                                                                 vanyxsdk_activatorElapsedText(freeDate));
}

std::string vanyxsdk_activatorElapsedText(double since) {
  return fmt::format("{:.2f}", Clock::wallSecondsSince1970() - since);
}

}  // namespace vanyx
