// VanyxSmartRouterActivator: router discovery on its own (one object per use): router devices of the home are
// told (protocol 200) to look for new devices registering with a pairing token, and the cloud is watched for
// them under the notification "kNotificationRouterDeviceStateUpdate". Reports that carry the running
// poll's token reach the delegate. Call on the main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"

namespace vanyx {

class VanyxActivatorApiService;
class VanyxPollDeviceService;
class VanyxSmartDeviceModel;
class VanyxSmartRouterActivator;

inline constexpr std::string_view kNotificationRouterDeviceStateUpdate = "kNotificationRouterDeviceStateUpdate";

class VanyxSmartRouterActivatorDelegate {
 public:
  virtual ~VanyxSmartRouterActivatorDelegate() = default;
  virtual void routerActivatorDidReceiveAutoConfigDevice(VanyxSmartRouterActivator& /*activator*/,
                                                         const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
                                                         const std::optional<VanyxError>& /*error*/) {}
};

class VanyxSmartRouterActivator {
 public:
  VanyxSmartRouterActivator();
  // Leaves every notification; the poll stops with the object.
  ~VanyxSmartRouterActivator();
  VanyxSmartRouterActivator(const VanyxSmartRouterActivator&) = delete;
  VanyxSmartRouterActivator& operator=(const VanyxSmartRouterActivator&) = delete;

  void setDelegate(std::weak_ptr<VanyxSmartRouterActivatorDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<VanyxSmartRouterActivatorDelegate> delegate() const { return delegate_.lock(); }

  // Router discovery with a new token.
  void startDiscoverRouterWithDevIds(const std::vector<std::string>& devIds, int64_t type, double timeout,
                                     VanyxSuccessHandler success, VanyxFailureError failure);
  // Router discovery with the caller's register string (a new token when it is empty). A time-out of
  // exactly 0 sends the start and at once the stop.
  void startDiscoverRouterWithDevIds(const std::vector<std::string>& devIds, const std::string& token, int64_t type,
                                     double timeout, VanyxSuccessHandler success, VanyxFailureError failure);
  void stopDiscover();
  // Stops the poll, leaves the notification and tells the routers to stop (when a token was running).
  void stopRouterService();
  void getTokenSuccess(VanyxSuccessString success, VanyxFailureError failure);

  // Home category: the home's online router devices (devAttribute bit 3), and binding found devices.
  static std::vector<std::shared_ptr<VanyxSmartDeviceModel>> autoActiveRouterDeviceListWithHomeId(int64_t homeId);
  static void bindDeviceWithHomeId(int64_t homeId, const std::vector<std::string>& devIds, VanyxSuccessID success,
                                   VanyxFailureError failure);

  VanyxPollDeviceService& routerService();
  VanyxActivatorApiService& activatorApiService();
  const std::vector<std::string>& currentRouterIds() const { return currentRouterIds_; }
  double freeDate() const { return freeDate_; }

 private:
  void sendStart(const std::vector<std::string>& devIds, const std::string& registerString, int64_t type,
                 double timeout);
  void stateUpdate(const Notification& notification);

  std::weak_ptr<VanyxSmartRouterActivatorDelegate> delegate_;
  std::shared_ptr<VanyxPollDeviceService> routerService_;
  std::shared_ptr<VanyxActivatorApiService> activatorApiService_;
  std::vector<std::string> currentRouterIds_;
  double freeDate_ = 0;
  ObserverToken observer_;
  // Cloud answers for an object already gone find this flag cleared instead of a dangling object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vanyx
