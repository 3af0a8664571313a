// Quick-beacon (version 2) pairing requests: one request per device, driven by one shared manager through
// cloud pre-activation, local activation by advertising the key command, cloud activation with the device's
// answer, and the fetch of the new record. The manager records running requests by MAC so that a device is
// never paired twice at once and requests can be cancelled by MAC; a request whose local step failed keeps
// its pre-activation result, so a retry resumes at the local step without asking the cloud again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxBAdverstingQuickFrame;
class VanyxBNodeSnConfig;
class VanyxBPeripheralManager;
class VanyxSignOutHold;
class VanyxSmartDeviceModel;

inline constexpr std::string_view kVanyxBPreactiveApi = "vanyx.m.device.blu.preactive";
inline constexpr std::string_view kVanyxBBluActiveApi = "vanyx.m.device.blu.active";
// A second request for a MAC being paired.
inline constexpr int64_t kVanyxBRequestBusyCode = 4;

struct VanyxBActivatorPreactiveModel {
  std::string devId;
  std::string beaconKey;
  std::string beaconNodeId;
  std::string localKey;  // hex of the cloud's key text (its UTF-8 bytes)
  // The pre-activation answer mapped; the local key turned into hex.
  static VanyxBActivatorPreactiveModel fromAnswer(const Value& answer);
};

class VanyxBActivatorRequest : public std::enable_shared_from_this<VanyxBActivatorRequest> {
 public:
  using Success = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>& device)>;
  using Failure = std::function<void(const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxError& error)>;

  std::atomic<bool> bCancelSetNet{false};
  // Ended by sign-out's closing: a device the cloud registers for it (or has registered) is taken back.
  std::atomic<bool> bTakeBack{false};
  int64_t homeId = 0;
  std::shared_ptr<VanyxBLEAdvModel> advModel;
  std::shared_ptr<VanyxBAdverstingQuickFrame> quickFrame;
  std::shared_ptr<VanyxBPeripheralManager> peripheralManager;
  std::shared_ptr<VanyxBNodeSnConfig> snConfig;

  void setBlocks(Success success, Failure failure);
  void startSetNet();
  void startSetNetWithRetryNumber(int64_t retryNumber);
  void cancelSetNet() { bCancelSetNet.store(true); }
  // Drops both blocks and the MAC's record entry when it is this request's.
  void clearCompletionBlock();

  // The attempt asks the cloud to activate the device: from here until it ends, the cloud may hold it.
  void noteCloudActivation();

  std::optional<VanyxBActivatorPreactiveModel> preactiveModel() const;
  void setPreactiveModel(std::optional<VanyxBActivatorPreactiveModel> model);
  std::string mac() const;

 private:
  friend class VanyxBActivatorRequestManager;
  // Takes the blocks (each request answers once).
  std::pair<Success, Failure> takeBlocks();
  mutable std::mutex mutex_;
  Success successBlock_;
  Failure failureBlock_;
  std::optional<VanyxBActivatorPreactiveModel> preactiveModel_;
  // Set from the cloud activation's start until the attempt ends: the cloud may hold the device.
  bool pastCloudActivation_ = false;
  std::shared_ptr<VanyxSignOutHold> signOutHold_;  // the closing's wait for this request's take-back
};

class VanyxBActivatorRequestManager {
 public:
  static VanyxBActivatorRequestManager& sharedInstance();
  VanyxBActivatorRequestManager() = default;  // the shared one is sharedInstance()

  void startSetNetWithRequest(const std::shared_ptr<VanyxBActivatorRequest>& request);
  void retryStartSetNetWithRequest(const std::shared_ptr<VanyxBActivatorRequest>& request, int64_t retryNumber);
  // False (and the request failed with 4 on the main queue) when the MAC is being paired.
  bool addRequset(const std::shared_ptr<VanyxBActivatorRequest>& request);
  // Removes the MAC's entry only when it is this request.
  void removeRequestFromRecord(const std::shared_ptr<VanyxBActivatorRequest>& request);
  void cancelSetNetWithMacId(const std::string& mac);
  void cancelAllSetNetDevice();
  // The user's session ended: every running request fails at once with the cancel error (on the main queue,
  // ahead of sign-out's answer), also one already in its cloud step, which a plain cancel lets finish; its
  // later steps ask the cloud nothing more and report nothing.
  void endAllAtSessionEnd();
  // Sign-out's closing: the same end, while the session still works; a request in its cloud activation or
  // its record fetch takes back the device the cloud registered, and sign-out waits for that (the answer
  // and the removal). A request before its cloud activation asks the cloud nothing more.
  void endAllAtSignOut();
  size_t recordedCount() const;
  void resetForTesting();

 private:
  void run(const std::shared_ptr<VanyxBActivatorRequest>& request, std::optional<int64_t> retryNumber);
  void endAll(bool takeBack);
  mutable std::mutex recordLock_;
  std::map<std::string, std::weak_ptr<VanyxBActivatorRequest>> requestsRecord_;
};

}  // namespace vanyx
