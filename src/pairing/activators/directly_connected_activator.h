// VanyxSmartDirectlyConnectedActivator: activates a device that the phone reaches directly (on the device's
// own hotspot or the same local network) without handing it a router's Wi-Fi credentials. Two halves that
// the app calls in turn:
//   1. cloud activation: the cloud registers the device by uuid for a home; the activator completes the
//      record with its product and hands the app a device model whose meta carries the keys the device
//      must receive (the model is not cached here);
//   2. local exchange: the activator runs its own pairing manager in the hotspot mode, marked AP-direct;
//      the driver asks it for the device's record and schema and hands it the device's own report, read
//      and written in the device cache under the device id given to the start.
// Beside these it can listen to LAN broadcasts and tell the app whether a directly reachable device is there
// and whether it is active.
//
// The app's calls and the LAN callbacks run on the main queue; the driver's questions may arrive on the
// driver's session thread and are answered there, while every delegate call and every change of the
// manager hops to the main queue. The exchange has no timer: its limit is tested when the driver asks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/blocks.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "lan/socket_channel_delegate.h"
#include "pairing/pairing_delegates.h"

namespace vanyx {

class VanyxPairingManager;
class VanyxSmartDeviceModel;
class VanyxSmartDirectlyConnectedActivator;

// The parameters of a cloud activation. A non-empty `pin` becomes the device model's local key.
struct VanyxSmartDirectlyConnectedRequestModel {
  std::string uuid;
  std::string hotspotName;
  int64_t homeId = 0;
  std::string groupType;
  std::string pin;
};

// Every member optional; called on the main queue.
class VanyxSmartDirectlyConnectedActivatorDelegate {
 public:
  virtual ~VanyxSmartDirectlyConnectedActivatorDelegate() = default;
  // The end of a local exchange: the cached device model (success) or an error.
  virtual void directlyConnectedActivatorDidReceiveAutoConfigDevice(
      VanyxSmartDirectlyConnectedActivator& /*activator*/, const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
      const std::optional<VanyxError>& /*error*/) {}
  // A directly reachable device was heard; `active` when it reports itself active.
  virtual void activatorDidDiscoveryDeviceWithActive(VanyxSmartDirectlyConnectedActivator& /*activator*/,
                                                     bool /*active*/) {}
};

class VanyxSmartDirectlyConnectedActivator : public VanyxSmartPairingHandlerDelegate,
                                             public VanyxSmartLogTrackHandleDelegate,
                                             public VanyxSmartSocketChannelDelegate,
                                             public std::enable_shared_from_this<VanyxSmartDirectlyConnectedActivator> {
 public:
  using DeviceModelSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>& model)>;

  // A local exchange whose limit is 0 or less runs this long.
  static constexpr double kDefaultTimeout = 100.0;

  VanyxSmartDirectlyConnectedActivator();
  ~VanyxSmartDirectlyConnectedActivator() override;

  std::shared_ptr<VanyxSmartDirectlyConnectedActivatorDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VanyxSmartDirectlyConnectedActivatorDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // The activator's own manager, made on first use.
  const std::shared_ptr<VanyxPairingManager>& pairMgr();

  // --- Cloud activation --------------------------------------------------------------------------------
  // The same as below with only uuid, home id and group type.
  void deviceCloudActivateWithUUID(const std::string& uuid, int64_t groupId, const std::string& groupType,
                                   DeviceModelSuccess success, VanyxFailureError failure);
  // Registers the device with the cloud, completes its record with its product and answers the model (not
  // cached). Cloud and product failures reach `failure` unchanged.
  void deviceCloudActivateWithModel(const VanyxSmartDirectlyConnectedRequestModel& model, DeviceModelSuccess success,
                                    VanyxFailureError failure);

  // --- Local exchange ----------------------------------------------------------------------------------
  // Ends an earlier exchange and starts the hotspot driver in AP-direct mode for `devId` (whose model must
  // be cached); a limit of 0 or less gives 100 s.
  void activeDirectlyConnectedDeviceWithDevieId(const std::string& devId, double timeout);
  // Stops the manager's driver. The user's sign-out ends a running exchange as well, reporting
  // VanyxErrorCodeSignedOut (once, before sign-out answers).
  void stopConfigure();

  // --- Presence on the LAN -----------------------------------------------------------------------------
  void startSearchDevice();
  void stopSearchDevice();

  // The exchange's limit has passed. The first time in an exchange (while nothing succeeded) it also stops
  // the manager and reports 1512.
  bool isTimeout() override;

  // VanyxSmartPairingHandlerDelegate: the hotspot driver's questions.
  bool respondsTo(VanyxPairingHandlerOp op) const override;
  Value requestDeviceModel() override;
  void updateDeviceModelWithBody(const Value& body, const Bytes& data, const std::string& lpv, int32_t type) override;
  Value requestDeviceSchema() override;
  void activatorDeviceSuccessed() override;
  void activatorDeviceFailureWithError(const VanyxError& error) override;

  // VanyxSmartLogTrackHandleDelegate: this activator records no pairing analytics.
  void logTrackStartWithAttribute(const Value& /*attribute*/, const Value& /*domesticExtensions*/) override {}
  void logTrackStartWithAttribute(const Value& /*attribute*/) override {}
  void logTrackFullLinkWithAttribute(const Value& /*attribute*/, const Value& /*infos*/,
                                     const std::string& /*trackType*/) override {}
  void logTrackDeviceWithAttribute(const Value& /*attribute*/) override {}

  // VanyxSmartSocketChannelDelegate
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;

  std::string devId() const;
  double timeout() const;

 private:
  // The exchange's state, read by the driver's questions on their thread.
  struct Exchange {
    std::string devId;
    MonoTime startDate{};
    double timeout = 0;
    uint64_t generation = 0;  // counts starts, so that a late report of an old exchange is dropped
    bool finished = false;    // a result (success, failure or time-out) was reported
    bool live = false;        // started and not stopped since
  };
  Exchange exchange() const;
  // Reports the end of exchange `generation` once, on the main queue, after stopping the manager.
  void finish(uint64_t generation, const std::shared_ptr<VanyxSmartDeviceModel>& model,
              const std::optional<VanyxError>& error);
  void reportOnMain(const std::shared_ptr<VanyxSmartDeviceModel>& model, const std::optional<VanyxError>& error);
  // The user signed out: a live exchange that reported nothing ends with VanyxErrorCodeSignedOut.
  void endAtSignOut();
  static void completeCloudActivation(const VanyxSmartDirectlyConnectedRequestModel& request, const Value& record,
                                      const Value& products, const DeviceModelSuccess& success);

  std::weak_ptr<VanyxSmartDirectlyConnectedActivatorDelegate> delegate_;
  std::shared_ptr<VanyxPairingManager> pairMgr_;
  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrackConfiguration_;
  mutable std::mutex mutex_;  // guards exchange_
  Exchange exchange_;
  uint64_t sessionEndToken_ = 0;  // main queue
};

}  // namespace vanyx
