// The firmware update share of VanyxSmartSIGMeshManager: brings the phone into a direct connection with the
// target node (a Config Node Identity Set through the current proxy, or connecting the low-power node),
// picks the secure transfer when the connected node offers FD50 and the plain one otherwise, relays
// progress, then waits for the node to restart, reconnects, reads its firmware version and compares it.
//
// Every wait is a timer on the SDK clock on the main queue (2 s before the plain transfer, 15 s for the
// restart, 1 s before the version read, the 2 s reconnect poll with its 120 s budget, the 1 s low-power
// poll, the failure follow-up's 10 s); preparation runs on the main queue. The caller's success and failure
// blocks share one once-slot: exactly one of them runs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/firmware_upgrade_model.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"

namespace vanyx {

class ProvisionedMeshNode;
class VanyxMeshOTAService;
class VanyxMeshSecurityOTAService;
class VanyxSIGMeshGCDTimer;
class VanyxSmartSIGMeshManager;

class VanyxSIGMeshManagerOTA : public std::enable_shared_from_this<VanyxSIGMeshManagerOTA> {
 public:
  static constexpr double kPlainStartDelaySeconds = 2;  // 1 s before the read-version command, 1 s after start
  static constexpr double kRestartSeconds = 15;
  static constexpr double kReconnectPollSeconds = 2;
  static constexpr double kReconnectBudgetSeconds = 120;
  static constexpr double kVersionReadDelaySeconds = 1;
  static constexpr double kFollowUpSeconds = 10;
  static constexpr double kLowPowerPollSeconds = 1;
  static constexpr double kLowPowerSendEverySeconds = 0.05;

  explicit VanyxSIGMeshManagerOTA(std::weak_ptr<VanyxSmartSIGMeshManager> manager);
  ~VanyxSIGMeshManagerOTA();

  void prepareForOTAWithTargetNodeId(const std::string& nodeId);
  // `success` and `failure` run on the main queue, exactly one of them.
  void startSendOTAPack(const Bytes& data, const VanyxFirmwareUpgradeModelPtr& firmware, std::function<void()> success,
                        std::function<void()> failure);
  void startSendOTAPack(const Bytes& data, const std::string& targetVersion, std::function<void()> success,
                        std::function<void()> failure);
  void compareTargetVersion(const std::string& targetVersion, std::function<void()> success,
                            std::function<void()> failure);
  void handleOTAFailure(std::function<void()> failure);
  // Records the reconnect analytics record (the seconds are not part of it).
  void otaReconnectEventNodeId(const std::string& nodeId, double seconds, const std::string& result,
                               const std::string& errorMsg);
  // The manager's proxy node disconnected: the running secure transfer learns of it.
  void peripheralDisconnected();
  // The manager heard the target's Node Identity Set status.
  void setReceiveNodeIdentifySetMsg(bool v);
  bool receiveNodeIdentifySetMsg() const;
  bool isLowPowerOTA() const;
  bool isLowPowerProxyNodeOTA() const;
  static int64_t getCurrentTime();
  // Saves the node's mesh category and extension (from the revision's extra bytes) as device metas.
  static void saveMeshCategoryMetas(const std::string& devId, const Bytes& extra);

  std::shared_ptr<VanyxMeshOTAService> otaService();
  std::shared_ptr<VanyxMeshSecurityOTAService> securityOTAService() const;

  void sendFilter();
  void sendReadFirmwareVersion();
  void sendStartOTAWithSign(const std::string& sign);
  void sendOTAEndWithIndex(uint32_t index);

 private:
  std::shared_ptr<ProvisionedMeshNode> nodeConnection() const;
  bool isBack(bool lowPower) const;
  void sendIdentitySet(const std::shared_ptr<ProvisionedMeshNode>& through, const Bytes& devKey, const std::string& nodeId);
  void pollLowPower(const Bytes& devKey, const std::string& nodeId, MonoTime started, MonoTime lastSend);
  void runSecure(const Bytes& data, const std::string& targetVersion, std::shared_ptr<ProvisionedMeshNode> node,
                 std::function<void()> success, std::function<void()> failure);
  void runPlain(const Bytes& data, const VanyxFirmwareUpgradeModelPtr& firmware, const std::string& targetVersion,
                std::shared_ptr<ProvisionedMeshNode> node, std::function<void()> success, std::function<void()> failure);
  void afterTransfer(const std::string& targetVersion, const std::string& lowPowerNodeId,
                     std::function<void()> success, std::function<void()> failure);
  void compareVersion(const std::string& targetVersion, bool isLowPower, std::function<void()> replayHandler,
                      std::function<void()> success, std::function<void()> failure);
  void followUpTick(const std::string& nodeId, bool lowPower, double waited, std::function<void()> failure);

  const std::weak_ptr<VanyxSmartSIGMeshManager> manager_;
  mutable std::mutex mutex_;
  bool isLowPowerOTA_ = false;
  bool receiveNodeIdentifySetMsg_ = false;
  std::shared_ptr<VanyxMeshOTAService> otaService_;
  std::shared_ptr<VanyxMeshSecurityOTAService> securityOTAService_;
  std::shared_ptr<VanyxSIGMeshGCDTimer> otaReconnectTimer_;
  TimerHandle pending_;      // the current wait of the update (pauses, the restart, the version read)
  TimerHandle readTimeout_;  // the version read's 120 s bound
  TimerHandle lowPowerPoll_;
  TimerHandle followUp_;
};

}  // namespace vanyx
