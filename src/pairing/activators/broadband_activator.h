// VanyxSmartBroadbandActivator: the app's entry for finding a router that is not yet paired on the local
// network and setting up its broadband uplink over the LAN, before the router is paired. A thin front over
// VanyxRouterService, which does the LAN work and reports through this object's delegate. No cloud call.
//
// Main queue only; no lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxRouterService;
class VanyxSmartBroadbandActivator;

// Every member optional; called on the main queue.
class VanyxSmartBroadbandActivatorDelegate {
 public:
  virtual ~VanyxSmartBroadbandActivatorDelegate() = default;
  // A router not yet active was heard: its whole broadcast body.
  virtual void broadbandActivatorDidFindDeviceInfo(VanyxSmartBroadbandActivator& /*activator*/,
                                                   const Value& /*deviceInfo*/) {}
  // The router's connection types as it sent them (null with an error).
  virtual void broadbandActivatorSupportConnectTypes(VanyxSmartBroadbandActivator& /*activator*/,
                                                     const Value& /*types*/,
                                                     const std::optional<VanyxError>& /*error*/) {}
  // The outcome of a connection set-up.
  virtual void broadbandActivatorConfigConnectType(VanyxSmartBroadbandActivator& /*activator*/,
                                                   const std::optional<VanyxError>& /*error*/) {}
};

class VanyxSmartBroadbandActivator : public std::enable_shared_from_this<VanyxSmartBroadbandActivator> {
 public:
  // A phase whose limit is 0 or less runs this long.
  static constexpr double kDefaultTimeout = 100.0;

  VanyxSmartBroadbandActivator();
  ~VanyxSmartBroadbandActivator();

  std::shared_ptr<VanyxSmartBroadbandActivatorDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VanyxSmartBroadbandActivatorDelegate> delegate) { delegate_ = std::move(delegate); }
  // Made on first use.
  const std::shared_ptr<VanyxRouterService>& routerService();

  // Stops an earlier run, then listens for routers for `timeout` seconds.
  void startDiscoverRouterWithTimeout(double timeout);
  // Connects to a found router and asks for its connection types.
  void connectToDevice(const std::string& devId);
  // Sends the app's connection information (a dictionary the router understands) and waits for the outcome.
  void setupConnectWithDevId(const std::string& devId, const Value& connectInfo, double timeout);
  void stopConfigRouter();

 private:
  std::weak_ptr<VanyxSmartBroadbandActivatorDelegate> delegate_;
  std::shared_ptr<VanyxRouterService> routerService_;
};

}  // namespace vanyx
