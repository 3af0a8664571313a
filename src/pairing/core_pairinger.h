// VanyxCorePairinger: what every pairing driver shares: the state of one run, the register string taken
// apart, start and stop, the cloud search for the new device through the pairing front (steps 1 and 2, or 3
// for a failed device, each device reported once a run), the front's device check and the LAN requests (the
// owned combiner). Drivers derive from it and extend start, stop and searchDevice.
//
// Main queue only. Drivers are made with std::make_shared: the blocks handed to the front hold them weakly.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"
#include "pairing/device_combiner.h"
#include "pairing/pairing_protocol.h"

namespace vanyx {

class VanyxCorePairinger : public VanyxPairingProtocol, public std::enable_shared_from_this<VanyxCorePairinger> {
 public:
  VanyxCorePairinger();
  ~VanyxCorePairinger() override;

  // Takes the register string apart (14 characters: the token is characters 2 to 9, otherwise both are
  // empty), keeps the configuration and the analytics settings, and runs.
  void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) override;
  // Stops: forgets the reported devices, its observers and every pending delayed call.
  void stopPairing() override;

  // Drivers that search the cloud override it; the base one is a programming error (logged, nothing runs).
  void searchDevice() override;
  // One cloud look-up of the devices of `token`: retry 2 s later through searchDevice, report a found
  // device at steps 1 and then 2 (1 s later) and stop, or report a failed one at step 3.
  void deviceActive(const std::string& token) override;
  // Asks the front to check the device (running only).
  void deviceStatusCheck(const std::string& devId) override;
  void continueConfigSecurityLevelDevice() override;
  bool respondsTo(VanyxPairingDriverOp op) const override;

  bool isRunning() const override { return isRunning_; }
  std::string registerString() const override { return registerString_; }
  std::string token() const override { return token_; }
  std::string step() const override { return step_; }
  Value dataExt() const override { return dataExt_; }
  void setDelegate(std::weak_ptr<VanyxSmartPairingHandlerDelegate> delegate) override { delegate_ = std::move(delegate); }
  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack() const override { return logTrack_; }
  void setMiniPairId(std::string miniPairId) override { miniPairId_ = std::move(miniPairId); }

  const VanyxSmartPairConfiguration& config() const { return config_; }
  bool hasActivate() const { return hasActivate_; }
  const std::string& miniPairId() const { return miniPairId_; }
  const std::set<std::string>& devSet() const { return devSet_; }
  VanyxDeviceCombiner& combiner() { return combiner_; }

 protected:
  // The front when it serves `op`, else null.
  std::shared_ptr<VanyxSmartPairingHandlerDelegate> delegateFor(VanyxPairingHandlerOp op) const;
  // The analytics receiver of the run, or null.
  std::shared_ptr<VanyxSmartLogTrackHandleDelegate> logTrackDelegate() const;
  // {"type": the run's analytics type} plus `extra`.
  Value logTrackAttributes(const Value& extra = Value::object()) const;
  // The cloud search's blocks: retry (searchDevice 2 s later) and a failed device (step 3, once a run).
  std::function<void()> retryBlock();
  VanyxPairErrorDeviceBlock failedDeviceBlock();
  // Runs searchDevice 2 s from now unless the run stops first.
  void searchAfterDelay();
  // A found device at step 1 now and at step 2 one second later. The second report outlives the driver's
  // own stop once it found its device (the front carries the run on), but not the driver: a front that
  // ends the run drops the driver, and with it the report still owed.
  void reportFoundDevice(const std::shared_ptr<VanyxSmartPairingHandlerDelegate>& reporter, const Value& device);
  template <typename Self>
  std::weak_ptr<Self> weakSelf() {
    return std::static_pointer_cast<Self>(shared_from_this());
  }

  bool isRunning_ = false;
  bool hasActivate_ = false;
  std::string registerString_;
  std::string token_;
  std::string step_;
  Value dataExt_ = Value::object();
  std::string miniPairId_;
  std::weak_ptr<VanyxSmartPairingHandlerDelegate> delegate_;
  VanyxSmartPairConfiguration config_;
  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack_;
  std::set<std::string> devSet_;
  std::vector<ObserverToken> observers_;
  VanyxDeviceCombiner combiner_;
  DelayedCalls delayed_;
  DelayedCalls owedReports_;  // the step-2 reports of found devices (not cancelled by stopPairing)
};

}  // namespace vanyx
