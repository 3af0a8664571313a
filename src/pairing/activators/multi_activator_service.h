// VanyxMultiActivatorService: one EZ pairing in which any number of devices may join. It drives the front's
// pairing manager in the multi-device mode, answers the driver's cloud questions (the token's device list,
// each new device's record) and its analytics hooks, and hands every result to one result block: steps 1
// and 2 from the driver, step 3 once a device's record is in the home, step 3 with an error for a failed
// device, and one step-4 time-out (1512) when no device succeeded. The time-out is tested whenever new
// work would start; there is no timer of its own.
//
// Every run has a generation: the stop cancels pending retries, and answers of an earlier run or after the
// stop are dropped. Call on the main queue only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"
#include "pairing/pairing_delegates.h"

namespace vanyx {

class VanyxActivatorApiService;
class VanyxActivatorPointHelper;
class VanyxPairingManager;

inline constexpr std::string_view kVanyxMultiActivatorType = "wifi_config_ez_multi";

class VanyxMultiActivatorService : public VanyxSmartPairingHandlerDelegate,
                                   public VanyxSmartLogTrackHandleDelegate,
                                   public std::enable_shared_from_this<VanyxMultiActivatorService> {
 public:
  using ResultBlock = std::function<void(const Value& result, const std::optional<VanyxError>& error, uint64_t step)>;
  // The app's answer for the home that new devices join; none when the front's delegate gives none.
  using HomeIdSource = std::function<std::optional<int64_t>()>;

  static constexpr double kDefaultTimeout = 100.0;

  VanyxMultiActivatorService();
  ~VanyxMultiActivatorService() override;

  // Whether the app is a domestic-region app (its start events then carry the router's name). False until
  // the host-app checks are installed. Process-wide.
  static void setDomesticAppCheck(std::function<bool()> check);

  // Ends any earlier run, then starts the manager in the multi-device mode with {ssid, password, token}.
  // A time-out of 0 or less gives 100 s.
  void startMultiActivatorWithSSID(const std::string& ssid, const std::string& password,
                                   const std::string& registerString, double timeout);
  // Ends the run: the driver stops, pending retries are cancelled, later answers are dropped.
  void stopMultiActivator();
  // The app stopped the run: each device the cloud registered under the run's token (and so filed in the
  // token's home) that was not reported paired is removed from the cloud again, with a factory reset, as a
  // stopped beacon pairing takes its device back; a device the home held before the run is left alone. Call
  // it before the stop, with the session still on: at the app's stop, or at sign-out's closing (which waits
  // for the removals; the session end itself sends nothing for the signed-out user).
  void takeBackUnfinishedDevices();

  // Set by the front before the start.
  void setPointHelper(std::shared_ptr<VanyxActivatorPointHelper> helper) { pointHelper_ = std::move(helper); }
  void setPairMgr(std::shared_ptr<VanyxPairingManager> manager) { pairMgr_ = std::move(manager); }
  void setEzResult(ResultBlock block) { ezResult_ = std::move(block); }
  void setHomeIdSource(HomeIdSource source) { homeIdSource_ = std::move(source); }
  // The analytics link id of the run; set before the start.
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  const std::string& identifier() const { return identifier_; }

  // The home new devices join: the front's answer each time it gives one, else the last one (0 first).
  int64_t homeId();
  const std::string& step() const { return step_; }
  const std::vector<std::string>& loggedDevIds() const { return loggedDevIds_; }
  double timeout() const { return timeout_; }
  // Strictly past the time-out. When no device succeeded, the first such test reports step 4 and stops.
  // (Drivers never ask this service: it does not serve VanyxPairingHandlerOp::isTimeout.)
  bool isTimeout() override;

  // VanyxSmartPairingHandlerDelegate.
  bool respondsTo(VanyxPairingHandlerOp op) const override;
  void pollingDeviceWithToken(const std::string& token, std::function<void()> retry,
                              VanyxPairSuccessDeviceBlock success, VanyxPairErrorDeviceBlock failure) override;
  void pairingWithResult(const Value& result, const std::optional<VanyxError>& error, uint64_t step) override;
  void deviceDataUpdate(const std::string& devId) override;
  void meshSubDeviceDataUpdateWithMeshId(const std::string& meshId, const std::string& devId,
                                         const std::optional<VanyxError>& error) override;
  void pairingError(const VanyxError& /*error*/, const VanyxSmartPairErrorDevice& /*errorDevice*/) override {}

  // VanyxSmartLogTrackHandleDelegate.
  void logTrackStartWithAttribute(const Value& attribute, const Value& domesticExtensions) override;
  void logTrackStartWithAttribute(const Value& attribute) override;
  void logTrackFullLinkWithAttribute(const Value& attribute, const Value& infos, const std::string& trackType) override;
  void logTrackDeviceWithAttribute(const Value& attribute) override;

 private:
  VanyxActivatorApiService& apiService();
  std::string managerType() const;
  void searchDevice();
  void deviceDataUpdate(const std::string& devId, uint64_t generation);
  void pointWithSuccessDevId(const std::string& devId);
  void postFullLink(const Value& attributes);
  // Notes a device the run found (step 1) and forgets it once reported activated (step 3).
  void noteRunDevice(const Value& result, const std::optional<VanyxError>& error, uint64_t step);
  bool isCurrent(uint64_t generation) const { return generation == generation_ && running_; }

  std::shared_ptr<VanyxActivatorPointHelper> pointHelper_;
  std::shared_ptr<VanyxPairingManager> pairMgr_;
  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrackConfiguration_;
  ResultBlock ezResult_;
  HomeIdSource homeIdSource_;
  std::string identifier_;
  std::shared_ptr<VanyxActivatorApiService> apiService_;
  int64_t homeId_ = 0;
  WallTime freeDate_{};
  MonoTime startTime_{};
  double timeout_ = 0;
  std::string step_;
  std::vector<std::string> loggedDevIds_;
  // Devices of this run the cloud registered and filed in the home, not yet reported paired.
  std::set<std::string> unfinished_;
  bool running_ = false;
  uint64_t generation_ = 0;
  ObserverToken gatewayAdded_;
  DelayedCalls delayed_;
};

}  // namespace vanyx
