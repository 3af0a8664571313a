// VanyxSmartHomeKitActivator: HomeKit devices get their network settings by other means; this activator only
// supplies the pairing token (as a register string), watches the cloud for the device that registers with
// it, reads product information and binds found devices to a home, then rebuilds the home's data. Reports of
// the running token reach the delegate, the per-run blocks of the token form of the start and the
// analytics. Process-wide (sharedInstance); call on the main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "home/api/smart_home.h"

namespace vanyx {

class VanyxActivatorApiService;
class VanyxPollDeviceService;
class VanyxSmartDeviceModel;
class VanyxSmartHomeKitActivator;
class VanyxSmartRequest;

class VanyxSmartHomeKitActivatorDelegate {
 public:
  virtual ~VanyxSmartHomeKitActivatorDelegate() = default;
  virtual void homeKitActivatorDidReceiveHomeKitDevice(VanyxSmartHomeKitActivator& /*activator*/,
                                                       const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
                                                       const std::optional<VanyxError>& /*error*/) {}
};

class VanyxSmartHomeKitActivator {
 public:
  using DeviceSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>;

  static VanyxSmartHomeKitActivator& sharedInstance();
  VanyxSmartHomeKitActivator();
  ~VanyxSmartHomeKitActivator();

  void setDelegate(std::weak_ptr<VanyxSmartHomeKitActivatorDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<VanyxSmartHomeKitActivatorDelegate> delegate() const { return delegate_.lock(); }

  // A new token; the poll starts with it and success receives the register string.
  void startDiscoverHomeKitDeviceWithTimeout(double timeout, VanyxSuccessString success, VanyxFailureError failure);
  // The poll starts at once with the caller's register string; success and failure are kept for the run and
  // receive each of its devices and errors.
  void startDiscoverHomeKitDeviceWithTimeout(double timeout, const std::string& token, DeviceSuccess success,
                                             VanyxFailureError failure);
  void stopDiscover();
  // A new token as a register string (the step is set only when a success block is given).
  void getTokenSuccess(VanyxSuccessString success, VanyxFailureError failure);
  // The same through the home-bound token call for `homeId`.
  void getTokenWithHomeID(int64_t homeId, VanyxSuccessString success, VanyxFailureError failure);
  // "vanyx.m.product.info.get" 1.0 with "productId" and "uuid", each only when not empty.
  void getHomekitDeviceInfoWithProductId(const std::string& productId, VanyxSuccessID success,
                                         VanyxFailureError failure);
  void getHomekitDeviceInfoWithProductId(const std::string& productId, const std::string& uuid, VanyxSuccessID success,
                                         VanyxFailureError failure);
  void updateActivatorStep(const std::string& step);

  // Home category: binds the devices to the home, then rebuilds the home's data; success gets the home.
  static void bindHomeKitDeviceWithHomeId(int64_t homeId, const std::vector<std::string>& devIds,
                                          VanyxSmartHome::HomeModelSuccess success, VanyxFailureError failure);

  VanyxPollDeviceService& activatorService();
  VanyxActivatorApiService& activatorApiService();
  VanyxSmartRequest& pidService();
  double freeDate() const { return freeDate_; }

 private:
  void observeAndAnnounce();
  void stateUpdate(const Notification& notification);

  std::weak_ptr<VanyxSmartHomeKitActivatorDelegate> delegate_;
  std::shared_ptr<VanyxActivatorApiService> activatorApiService_;
  std::shared_ptr<VanyxPollDeviceService> activatorService_;
  std::shared_ptr<VanyxSmartRequest> pidService_;
  double freeDate_ = 0;
  DeviceSuccess pollDeviceStateUpdateSuccessBlk_;
  VanyxFailureError pollDeviceStateUpdateFalureBlk_;
  ObserverToken observer_;
};

}  // namespace vanyx
