// What the home-bound activators (automatic, router, discovery, HomeKit) share: the online devices of a home
// that can act as pairing agents, binding found devices to a home, and their analytics steps and ids.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/error.h"

namespace vanyx {

class VanyxPollDeviceService;
class VanyxSmartDeviceModel;
struct Notification;

// Analytics of the roads that watch the cloud for devices registering with a token.
inline constexpr std::string_view kVanyxActivatorStepGetToken = "get_token";
inline constexpr std::string_view kVanyxActivatorStepGetTokenFailure = "get_token_failure";
inline constexpr std::string_view kVanyxActivatorTypeAuto = "wifi_config_auto";
inline constexpr std::string_view kVanyxActivatorTypeHomeKit = "wifi_config_homekit";
inline constexpr std::string_view kVanyxActivatorEventRouteStart = "vanyx_xg87f7idib4rbff3zle0eysjoupujwa7";

// devAttribute bits of agent devices.
inline constexpr uint64_t kVanyxDevAttributeAutoActivation = 0;
inline constexpr uint64_t kVanyxDevAttributeRouterDiscovery = 3;

// The devices of the home, in list order, that are online and have `bit` set in devAttribute.
std::vector<std::shared_ptr<VanyxSmartDeviceModel>> vanyxsdk_activatorHomeDevicesWithAttribute(int64_t homeId,
                                                                                             uint64_t bit);
// Binds the devices to the home through a new home-bound activator service; the cloud's result or error.
void vanyxsdk_activatorBindDevicesToHome(int64_t homeId, const std::vector<std::string>& devIds,
                                         VanyxSuccessID success, VanyxFailureError failure);
// One report of the poll service's notification.
struct VanyxPollReport {
  std::string token;
  std::shared_ptr<VanyxSmartDeviceModel> deviceModel;
  std::optional<VanyxError> error;
};
VanyxPollReport vanyxsdk_pollReportFromNotification(const Notification& notification);
// Whether the report belongs to the poll's running token: reports of another run reach no delegate, no
// stored block and no analytics.
bool vanyxsdk_pollReportIsCurrent(const VanyxPollReport& report, const VanyxPollDeviceService& poll);
// The run's analytics for one report: the failure event for an error while nothing succeeded yet, else the
// success event unless a device already succeeded.
void vanyxsdk_activatorRecordReportOnce(const VanyxPollReport& report, const VanyxPollDeviceService& poll,
                                        double freeDate);

// "%.2f" of the seconds since `since` (wall seconds since 1970).
std::string vanyxsdk_activatorElapsedText(double since);

}  // namespace vanyx
