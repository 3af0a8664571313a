// VanyxSmartTalvexActivator: pairing new devices with the help of devices that are already paired and online
// (Talvex). The app tells assisting devices to scan; each reports the devices it finds (MQTT protocol 63),
// which reach the app with their product's name and icon. The app then chooses devices to add: each
// assisting device that saw them receives the pairing token and the cloud's security configurations of their
// levels, and the new devices that register with the cloud are found by the token-based poll.
//
// Reports reach the app only when they belong to the running poll (its token); messages to assisting
// devices are sent without waiting for answers, and the poll's limit ends a run.
//
// Main queue only (device messages, cloud answers and the poll's notification arrive there); no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/smart_device.h"
#include "foundation/blocks.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/safe_containers.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxActivatorApiService;
class VanyxPollDeviceService;
class VanyxSmartDeviceModel;
class VanyxSmartTalvexActivator;
class VanyxTalvexPairDeviceModel;

inline constexpr std::string_view kNotificationTalvexDeviceStateUpdate = "kNotificationTalvexDeviceStateUpdate";
// Analytics types of an adding run: without and with security levels.
inline constexpr std::string_view kVanyxTalvexActivatorType = "wifi_config_flarne";
inline constexpr std::string_view kVanyxTalvexActivatorTypeSecure = "wifi_config_flarne_2";

// Every member optional; called on the main queue.
class VanyxSmartTalvexActivatorDelegate {
 public:
  virtual ~VanyxSmartTalvexActivatorDelegate() = default;
  // An assisting device found a device waiting to be paired (name, icon, uuid, MAC and product id).
  virtual void talvexActivatorServerDeviceDidFoundDevice(VanyxSmartTalvexActivator& /*activator*/,
                                                         const std::shared_ptr<VanyxSmartDeviceModel>& /*serverDevice*/,
                                                         const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
                                                         const std::optional<VanyxError>& /*error*/) {}
  // A device of the run was paired (model), or the run failed or timed out (error).
  virtual void talvexActivatorDidReceiveDevice(VanyxSmartTalvexActivator& /*activator*/,
                                               const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
                                               const std::optional<VanyxError>& /*error*/) {}
};

class VanyxSmartTalvexActivator : public VanyxSmartDeviceDelegate,
                                  public std::enable_shared_from_this<VanyxSmartTalvexActivator> {
 public:
  using Callback = std::function<void()>;

  VanyxSmartTalvexActivator();
  ~VanyxSmartTalvexActivator() override;

  std::shared_ptr<VanyxSmartTalvexActivatorDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VanyxSmartTalvexActivatorDelegate> delegate) { delegate_ = std::move(delegate); }

  // Every operation taking device ids fails at once with 1501 when the list is empty and a failure block is
  // given; ids without a cached device are skipped.

  // Tells each assisting device to scan (time-outs in seconds, sent as they are); `success` runs after every
  // found-device report.
  void startDiscoverWithDevIDs(const std::vector<std::string>& devIDs, double serverTimeout, double clientTimeout,
                               Callback success, VanyxFailureError failure);
  // Tells each assisting device to stop scanning and stops observing the poll's reports; success at once.
  void stopDiscoverWithDevIDs(const std::vector<std::string>& devIDs, Callback success, VanyxFailureError failure);
  // Hands each assisting device the uuids it reported among `uuids`, the token and the security
  // configurations of their levels, then polls the cloud for `timeout` seconds; `success` runs after every
  // paired-device report. Fails with 1501 when a configuration cannot be fetched (nothing sent, no poll) or
  // when no assisting device is cached.
  void startActivatorWithDevIDs(const std::vector<std::string>& devIDs, const std::vector<std::string>& uuids,
                                const std::string& token, double timeout, Callback success, VanyxFailureError failure);
  // Cancels the adding of `uuids`; once every uuid of the run is cancelled the poll stops. Fails with 1501
  // when no assisting device reported any of them.
  void cancelActivatorWithDevIDs(const std::vector<std::string>& devIDs, const std::vector<std::string>& uuids,
                                 Callback success, VanyxFailureError failure);

  // The home's devices that can assist: device attribute bit 5, online, and not "wifiEnable" false in the
  // record's "meta"; in the home's order.
  static std::vector<std::shared_ptr<VanyxSmartDeviceModel>> talvexDeviceListWithHomeID(int64_t homeId);

  // VanyxSmartDeviceDelegate: the assisting devices' reports.
  void didReceiveCustomMessage(VanyxSmartDevice& device, const VanyxSmartMQTTMessageModel& message) override;

  // Fields, for the app and tests.
  VanyxPollDeviceService& talvexService();
  VanyxActivatorApiService& activatorApiService();
  const std::vector<std::string>& devIDs() const { return devIDs_; }
  const std::set<std::string>& registerUUIDs() const { return mRegisterUUIDs_; }
  const std::set<std::string>& cancelRegisterUUIDs() const { return mCancelRegisterUUIDs_; }
  std::shared_ptr<VanyxTalvexPairDeviceModel> relationOf(const std::string& devId) const;

 private:
  struct PreparedMessage;
  void stateUpdate(const Notification& notification);
  void reportFoundDevice(const std::string& serverDevId, const Value& productAnswer, const std::string& uuid,
                         const std::string& mac, const std::string& productId);
  void fetchPSKInfosWithSLs(const std::vector<Value>& levels, std::function<void(const Value& infos)> result,
                            std::function<void()> failure);
  void sendAddMessages(const std::vector<PreparedMessage>& prepared, const Value& infos);
  bool checkDevIDs(const std::vector<std::string>& devIDs, const VanyxFailureError& failure) const;

  std::weak_ptr<VanyxSmartTalvexActivatorDelegate> delegate_;
  std::shared_ptr<VanyxPollDeviceService> talvexService_;
  std::shared_ptr<VanyxActivatorApiService> activatorApiService_;
  std::vector<std::string> devIDs_;
  std::vector<std::shared_ptr<VanyxSmartDevice>> mDevices_;
  std::set<std::string> mRegisterUUIDs_;
  std::set<std::string> mCancelRegisterUUIDs_;
  Callback discoverCallback_;
  Callback receiveCallback_;
  VanyxSDKSafeMutableDictionary<std::shared_ptr<VanyxTalvexPairDeviceModel>, std::string> talvexRelationData_;
  MonoTime freeDate_{};
  ObserverToken stateObserver_;
};

}  // namespace vanyx
