// VanyxInterconnectionNetService: the device side of the relay network. It starts and stops the relay with
// login, app state and network changes, decides which devices take part, announces the devices this phone
// reaches directly, turns their DP updates into relay reports, applies what other phones relay, and offers
// publishing a command through the relay. It reaches the relay channel only through the channel's
// module-router entry ("VanyxSmartQelNetRegEntry"), and calls an operation of it only when the entry exists
// and answers that operation; otherwise it logs and carries on.
//
// Threads: notification handlers and channel callbacks run on the main queue; the queries may be called
// from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"
#include "mqtt/relay/qel_net_channel_delegate.h"
#include "mqtt/relay/qel_net_reg_entry_protocol.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// Filled by the device layer at start-up: carries out a relayed DP command on this phone's own channels.
// Answers false when there is no device object for the id.
struct VanyxQelNetDeviceHooks {
  std::function<bool(const std::string& devId, const Value& dps)> publishRelayedDps;
};
VanyxQelNetDeviceHooks& vanyxsdk_qelNetDeviceHooks();

class VanyxInterconnectionNetService : public VanyxSmartQelNetChannelDelegate,
                                       public std::enable_shared_from_this<VanyxInterconnectionNetService> {
 public:
  // The relay ability key of a device's configMetas.
  static constexpr std::string_view kQelDeviceCode = "zvabin4u5v";
  static constexpr uint64_t kQelNetCapabilityBit = 10;
  static constexpr double kBackgroundCloseDelay = 10.0;

  static VanyxInterconnectionNetService& sharedInstance();
  static std::shared_ptr<VanyxInterconnectionNetService> shared();
  // Observes login and logout (the load hook of the module).
  static void installObservers();

  static std::string getQelDeviceCode() { return std::string(kQelDeviceCode); }
  static bool hasSupportQelNetAbility(const VanyxSmartDeviceModel* model);
  static bool isSupportQelNetDevice(const VanyxSmartDeviceModel* model);
  // Capability bit 10 and isSupportQelNetDevice.
  static bool isRelayCapable(const VanyxSmartDeviceModel* model);
  // Online over one of this phone's BLE links (or gwType "v" without a BLE record).
  static bool isReachedDirectly(const VanyxSmartDeviceModel& model);

  // Registers the relay; false (and the relay off) when the id is no safe topic id, the key is shorter
  // than 16 bytes or there is no relay entry answering the registration (logged "Not impl ...").
  bool registerQelNetServiceWithMeshId(const std::string& meshId, const std::string& meshKey,
                                       const std::string& clientId);
  void unRegisterQelNetService();
  bool enabled() const;
  bool hasQelCloudOnlineWithDevId(const std::string& devId) const;
  bool hasQelLocalOnlineWithDevId(const std::string&) const { return false; }
  void synchronousOnlineStatus();
  void synchronousDeviceOnlineStatus();
  // Sends a DP command through the relay. Completes exactly once (1501 at once with the relay off).
  void publishMessageWithDevId(const std::string& devId, const Value& dps, bool isCloud,
                               VanyxSuccessHandler success, VanyxFailureError failure);
  // The entry's version; 0 (logged "Not impl ...") when the entry does not offer it.
  int64_t getCurrentVersion() const;
  std::set<std::string> directList() const;
  // The relay channel's entry: asked of the module router on first use and kept; asked again on each use
  // while the router has none.
  std::shared_ptr<VanyxSmartQelNetRegEntryProtocol> entry() const;

  // Notification handlers.
  void loginAction();
  void logoutAction();
  void enterBackground();
  void didBecomeActive();
  void reachabilityChanged();
  void deviceDpsUpdate(const Value& object);
  void deviceOnlineUpdate(const Value& object);

  // VanyxSmartQelNetChannelDelegate
  bool isQelNetDevice(const std::string& devId) override;
  void syncDevicStatusWithData(const Value& entry) override;
  std::optional<Value> requireDirectlyConnectedDevice() override;
  void updateOnlineWithDevice(const std::set<std::string>& devIds) override;
  bool entryDidReceivePublishData(VanyxSmartQelNetChannel& channel, const Value& item) override;
  void entryDidReceiveReportData(VanyxSmartQelNetChannel& channel, const Value& item) override;

  // "dps" as a JSON object or as JSON text; anything else gives {}.
  static Value dpsFormaterWithString(const Value& dps);

  // Unregisters, forgets the values and the kept entry, and stops observing (tests).
  void resetForTesting();

 private:
  using EntryOperation = VanyxSmartQelNetRegEntryProtocol::Operation;
  // The entry when it exists and answers the operation, else none.
  std::shared_ptr<VanyxSmartQelNetRegEntryProtocol> entryAnswering(EntryOperation operation) const;
  bool registerAgain();
  void backgroundCloseService();

  mutable std::mutex lock_;
  bool enabled_ = false;
  std::set<std::string> directList_;
  std::optional<std::string> meshId_, meshKey_, clientId_;
  std::vector<ObserverToken> sessionObservers_;  // installed at login
  std::vector<ObserverToken> loginObservers_;
  DelayedCalls delayed_;  // the background close
  mutable std::mutex entryLock_;
  mutable std::shared_ptr<VanyxSmartQelNetRegEntryProtocol> entry_;
};

}  // namespace vanyx
