// VanyxSmartDiscovery: sends the Wi-Fi credentials by EZ smart link through the poll service and watches the
// cloud for devices registering with the run's token; each report of the running token reaches the
// delegate. Call on the main queue only, where the cloud answers and the poll notification arrive.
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
class VanyxSmartDiscovery;

inline constexpr std::string_view kNotificationDiscoveryDeviceStateUpdate = "kNotificationDiscoveryDeviceStateUpdate";

class VanyxSmartDiscoveryDelegate {
 public:
  virtual ~VanyxSmartDiscoveryDelegate() = default;
  virtual void discoveryDidDiscoveryDevice(VanyxSmartDiscovery& /*discovery*/,
                                           const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
                                           const std::optional<VanyxError>& /*error*/) {}
};

class VanyxSmartDiscovery {
 public:
  // A time-out of 0 or less runs this long.
  static constexpr double kDefaultTimeout = 100.0;

  VanyxSmartDiscovery();
  ~VanyxSmartDiscovery();
  VanyxSmartDiscovery(const VanyxSmartDiscovery&) = delete;
  VanyxSmartDiscovery& operator=(const VanyxSmartDiscovery&) = delete;

  void setDelegate(std::weak_ptr<VanyxSmartDiscoveryDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<VanyxSmartDiscoveryDelegate> delegate() const { return delegate_.lock(); }

  void startDiscoveryWithSsid(const std::string& ssid, const std::string& password, double timeout,
                              VanyxSuccessHandler success, VanyxFailureError failure);
  // With the caller's register string, or a new token when it is empty.
  void startDiscoveryWithSsid(const std::string& ssid, const std::string& password, const std::string& token,
                              double timeout, VanyxSuccessHandler success, VanyxFailureError failure);
  // Stops the EZ broadcast and the polling and leaves the notification.
  void stopDiscovery();
  void getTokenSuccess(VanyxSuccessString success, VanyxFailureError failure);

  // Home category: binds found devices to the home.
  static void bindDeviceWithHomeId(int64_t homeId, const std::vector<std::string>& devIds, VanyxSuccessID success,
                                   VanyxFailureError failure);

  VanyxPollDeviceService& discoveryDeviceService();
  VanyxActivatorApiService& activatorApiService();

 private:
  void stateUpdate(const Notification& notification);

  std::weak_ptr<VanyxSmartDiscoveryDelegate> delegate_;
  std::shared_ptr<VanyxActivatorApiService> activatorApiService_;
  std::shared_ptr<VanyxPollDeviceService> discoveryDeviceService_;
  ObserverToken observer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vanyx
