// VanyxSubDeviceActivatorService: pairs sub-devices through a gateway that is already paired and online.
// It tells the gateway over MQTT to accept new sub-devices for a window (an open search on protocol 200, or
// one device by MAC and install code, one by MAC, or a list of install codes on protocol 64), hands every
// sub-device the gateway reports once to the result handler (step 3), and tells the gateway to stop when the
// window ends (step 4, 1512), when the gateway refuses (a limit message: step 0, 201 or 1501) or when the
// front stops it. A run whose gateway is not in the device cache, or an install-code run of kind 0, fails
// at once with 1501 at step 0. The front makes one service per run.
//
// All state lives on the main queue (notifications, cloud and publish answers and delayed calls arrive
// there); no lock. Reports after the stop are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/smart_device.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"
#include "pairing/pairing_delegates.h"

namespace vanyx {

class VanyxActivatorApiService;
class VanyxActivatorPointHelper;
class VanyxPairingManager;

inline constexpr std::string_view kVanyxSubDeviceActivatorType = "wifi_config_subdevice";
inline constexpr std::string_view kVanyxSigMeshSubDeviceActivatorType = "wifi_config_sigmesh_subdevice";
inline constexpr std::string_view kVanyxSubDevicesOverLimit = "sub devices over the limit";

// Kinds of sub-device run.
enum VanyxSubDeviceKind : int64_t {
  VanyxSubDeviceKindOpenSearch = 0,
  VanyxSubDeviceKindInstallCode = 1,
  VanyxSubDeviceKindMac = 2,
  VanyxSubDeviceKindInstallCodeList = 3,
};

// MQTT protocol numbers of the gateway exchange.
inline constexpr int64_t kVanyxProtocolSubDeviceSearch = 200;
inline constexpr int64_t kVanyxProtocolSubDeviceInstallCode = 64;
inline constexpr int64_t kVanyxProtocolSubDeviceLimit = 201;

class VanyxSubDeviceActivatorService : public VanyxSmartDeviceDelegate,
                                       public VanyxSmartPairingHandlerDelegate,
                                       public std::enable_shared_from_this<VanyxSubDeviceActivatorService> {
 public:
  using ResultHandler = std::function<void(const Value& result, const std::optional<VanyxError>& error, int64_t step)>;

  VanyxSubDeviceActivatorService();
  ~VanyxSubDeviceActivatorService() override;

  // Set by the front before the start.
  void setPointHelper(std::shared_ptr<VanyxActivatorPointHelper> helper) { pointHelper_ = std::move(helper); }
  void setPairMgr(std::shared_ptr<VanyxPairingManager> manager) { pairMgr_ = std::move(manager); }

  // The open search (kind 0) for `timeout` seconds; options: "autoSearch" (no start, cancel or fail points).
  void activeSubDeviceWithGwId(const std::string& gwId, double timeout, const Value& extensions,
                               ResultHandler handler);
  // One sub-device by MAC and install code (kind 1) or by MAC (kind 2).
  void activeSubDeviceWithGwId(const std::string& gwId, const std::string& installCode, const std::string& mac,
                               int64_t subDeviceType, double timeout, ResultHandler handler);
  // A list of install codes (kind 3).
  void activeSubDevicesWithGwId(const std::string& gwId, const Value& installCodes, int64_t subDeviceType,
                                double timeout, ResultHandler handler);
  // Stops the run of the current gateway, and of `gwId`.
  void stopSubDeviceActive();
  void stopActiveSubDeviceWithGwId(const std::string& gwId);

  // VanyxSmartPairingHandlerDelegate: sets the manager's type, then hands the result to the handler.
  bool respondsTo(VanyxPairingHandlerOp op) const override { return op == VanyxPairingHandlerOp::pairingWithResult; }
  void pairingWithResult(const Value& result, const std::optional<VanyxError>& error, uint64_t step) override;
  // VanyxSmartDeviceDelegate: the gateway's limit messages (protocol 201).
  void didReceiveCustomMessage(VanyxSmartDevice& device, const VanyxSmartMQTTMessageModel& message) override;

  // Reports of joined sub-devices ("kNotificationZigbeeAddDevice") and failed binds
  // ("kNotificationSubDeviceBind"); the notification's object.
  void zigbeeSubDeviceActive(const Value& object);
  // Strictly past the window (a window of 0 or less is past at once): stops the run, reports step 4.
  bool isTimeout() override;

  bool isPairing() const { return isPairing_; }
  bool autoSearch() const { return autoSearch_; }
  const std::string& gwId() const { return gwId_; }
  const std::string& type() const { return type_; }
  const std::string& step() const { return step_; }
  int64_t errorCode() const { return errorCode_; }
  int64_t subDeviceType() const { return subDeviceType_; }
  const std::set<std::string>& subDevs() const { return subDevs_; }

 private:
  VanyxActivatorApiService& apiService();
  void beginRun(const std::string& gwId, double timeout, ResultHandler handler);
  void activeSubDeviceRequest(uint64_t generation);
  void activeInstallCodeRequest(uint64_t generation);
  void opened(bool observeBindFailures);
  void searchSubDevice(uint64_t generation);
  void failAtOnce(const std::string& why);
  void report(const Value& result, const std::optional<VanyxError>& error, int64_t step);
  Value startMessage() const;
  Value stopMessage() const;
  double elapsed() const;
  bool isCurrent(uint64_t generation) const { return generation == generation_ && !stopped_; }

  bool isPairing_ = false;
  bool autoSearch_ = false;
  bool stopped_ = true;
  uint64_t generation_ = 0;
  std::string gwId_;
  std::shared_ptr<VanyxActivatorPointHelper> pointHelper_;
  std::shared_ptr<VanyxPairingManager> pairMgr_;
  std::set<std::string> subDevs_;
  std::shared_ptr<VanyxActivatorApiService> apiService_;
  std::shared_ptr<VanyxSmartDevice> device_;
  WallTime freeDate_{};
  std::optional<MonoTime> startTime_;
  double timeout_ = 0;
  std::string mac_;
  std::string installCode_;
  int64_t subDeviceType_ = VanyxSubDeviceKindOpenSearch;
  Value installCodes_;
  std::string step_;
  std::string type_;
  std::string identifier_;
  int64_t errorCode_ = 0;
  ResultHandler activateResHandler_;
  ObserverToken addDeviceObserver_;
  ObserverToken bindObserver_;
  DelayedCalls delayed_;
};

}  // namespace vanyx
