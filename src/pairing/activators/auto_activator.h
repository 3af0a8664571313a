// VanyxSmartAutoActivator: pairs new Wi-Fi devices through devices of the home that are already online, with
// no Wi-Fi credentials sent by the phone. Automatic activation tells agent devices (protocol 51) to take in
// devices registering with a new pairing token; router discovery tells router devices (protocol 200) to
// look for new devices. Both watch the cloud for devices that register with the token through the poll
// service and hand each one that carries the running poll's token to the delegate.
//
// Process-wide (sharedInstance). Call on the main queue only, where the cloud answers and the poll
// notification arrive too.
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
class VanyxSmartAutoActivator;
class VanyxSmartDeviceModel;

// Command protocols of agent devices.
inline constexpr int64_t kVanyxAutoActivationProtocol = 51;
inline constexpr int64_t kVanyxRouterDiscoveryProtocol = 200;
// What agent devices are told, and the poll runs, when the caller gives a time-out of 0 or less.
inline constexpr double kVanyxAutoActivationDefaultTimeout = 120.0;

class VanyxSmartAutoActivatorDelegate {
 public:
  virtual ~VanyxSmartAutoActivatorDelegate() = default;
  // A device that registered with the running token, or the poll's error (no device).
  virtual void autoActivatorDidReceiveAutoConfigDevice(VanyxSmartAutoActivator& /*activator*/,
                                                       const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
                                                       const std::optional<VanyxError>& /*error*/) {}
};

class VanyxSmartAutoActivator {
 public:
  static VanyxSmartAutoActivator& sharedInstance();
  VanyxSmartAutoActivator();
  ~VanyxSmartAutoActivator();

  void setDelegate(std::weak_ptr<VanyxSmartAutoActivatorDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<VanyxSmartAutoActivatorDelegate> delegate() const { return delegate_.lock(); }

  // Automatic activation with a new token; an empty id list starts nothing and calls no block.
  void startDiscoverWithDevIds(const std::vector<std::string>& devIds, double timeout, VanyxSuccessHandler success,
                               VanyxFailureError failure);
  // The same with the caller's register string; nothing happens when it or the id list is empty.
  void startDiscoverWithDevIds(const std::vector<std::string>& devIds, const std::string& token, double timeout,
                               VanyxSuccessHandler success, VanyxFailureError failure);
  // Router discovery with a new token; an empty id list starts nothing. A time-out of exactly 0 sends the
  // start and at once the stop.
  void startDiscoverRouterWithDevIds(const std::vector<std::string>& devIds, int64_t type, double timeout,
                                     VanyxSuccessHandler success, VanyxFailureError failure);
  // Stop the poll and tell the agent (router) devices to stop. The id lists stay until the next start.
  void stopAutoDiscover();
  void stopRouterService();
  void stopDiscover();
  // A new pairing token as a register string (region code, token, secret).
  void getTokenSuccess(VanyxSuccessString success, VanyxFailureError failure);

  // Home category: the home's online devices able to act as agents (devAttribute bit 0) or routers (bit 3),
  // and binding found devices to the home.
  static std::vector<std::shared_ptr<VanyxSmartDeviceModel>> autoActiveSupportedDeviceListWithHomeId(int64_t homeId);
  static std::vector<std::shared_ptr<VanyxSmartDeviceModel>> autoActiveRouterDeviceListWithHomeId(int64_t homeId);
  static void bindDeviceWithHomeId(int64_t homeId, const std::vector<std::string>& devIds, VanyxSuccessID success,
                                   VanyxFailureError failure);

  VanyxPollDeviceService& pollService();
  VanyxActivatorApiService& activatorApiService();
  const std::vector<std::string>& currentDeviceList() const { return currentDeviceList_; }
  const std::vector<std::string>& currentRouterIds() const { return currentRouterIds_; }
  double freeDate() const { return freeDate_; }

 private:
  void autoDiscoverDevIds(const std::vector<std::string>& devIds, const std::string& registerString, double timeout,
                          VanyxSuccessHandler success, VanyxFailureError failure);
  void sendAutoDiscover(const std::vector<std::string>& devIds, const std::string& registerString, double timeout);
  void observePoll();
  void stateUpdate(const Notification& notification);

  std::weak_ptr<VanyxSmartAutoActivatorDelegate> delegate_;
  std::shared_ptr<VanyxPollDeviceService> pollService_;
  std::shared_ptr<VanyxActivatorApiService> activatorApiService_;
  std::vector<std::string> currentDeviceList_;
  std::vector<std::string> currentRouterIds_;
  double freeDate_ = 0;  // wall seconds since 1970 at the start of the current run
  ObserverToken pollObserver_;
};

// Sends `message` with `protocol` to every id's device object, without result blocks: a device missing
// from the cache is skipped.
void vanyxsdk_sendAgentMessage(const std::vector<std::string>& devIds, const Value& message, int64_t protocol);
// The router-discovery payloads.
Value vanyxsdk_routerDiscoveryStartMessage(int64_t type, const std::string& registerString, double timeout);
Value vanyxsdk_routerDiscoveryStopMessage(const std::string& token);

}  // namespace vanyx
