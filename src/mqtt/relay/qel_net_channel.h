// VanyxSmartQelNetChannel: the relay engine of this phone. It keeps the relay registration, announces the
// devices this phone reaches directly, forwards reports, carries commands to the phone that reaches a
// device and answers the other phones. Only the cloud path exists; the local operations do no work.
//
// Threads: all state lives on the main queue; calls from other threads hop there. Completions of
// publishMessageWithDeviceId run on the main queue, exactly once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/never_destroyed.h"
#include "mqtt/relay/assembly_message_helper.h"
#include "mqtt/relay/node_manager.h"
#include "mqtt/relay/qel_net_channel_delegate.h"
#include "mqtt/relay/qel_net_config.h"

namespace vanyx {

class VanyxCloudNetService;
class VanyxGCDTimer;
class VanyxSmartMQTTChannel;

class VanyxSmartQelNetChannel {
 public:
  // How often pending requests are resent or given up and silent phones are timed out.
  static constexpr double kCheckInterval = 3.0;

  static VanyxSmartQelNetChannel& sharedInstance();

  // Stores the registration. A change of id, key or client id closes the cloud side of the old one first.
  void setupWithConfig(const VanyxSmartQelNetConfig& config);
  std::optional<VanyxSmartQelNetConfig> config() const;
  void registerLocal() {}
  // Opens the cloud side (subscribes the inbound topic) and announces this phone's direct devices.
  void registerCloud();
  bool hasQelLocalOnlineWithDevId(const std::string&) const { return false; }
  // True when another phone is recorded as reaching the device.
  bool hasQelCloudOnlineWithDevId(const std::string& devId) const;
  // Full announcement ("clear_and_add", to all) and addition ("add", to all).
  void synchronousOnlineStatus();
  void synchronousDeviceOnlineStatus();
  // Sends the command to every phone recorded as reaching the device. Completes once: success on the
  // first response; else the failure of the last request to fail (1512 "timeout" when a phone stays silent,
  // the publish error, 1501 for a refused command); 1501 at once when not registered, `isCloud` is false
  // or no phone reaches the device.
  void publishMessageWithDeviceId(const std::string& devId, const Value& data, bool isCloud,
                                  VanyxSuccessHandler success, VanyxFailureError failure);
  // Sends a report to all. Not tracked beyond the publish.
  void reportMessageWithDeviceId(const std::string& devId, const Value& data, VanyxSuccessHandler success,
                                 VanyxFailureError failure);
  void closeLocalService() {}
  // Says "clear" to all, closes the cloud side, forgets every route and fails the pending requests.
  void closeCloudService();
  int64_t getCurrentVersion() const { return 0; }

  void addDelegate(const std::shared_ptr<VanyxSmartQelNetChannelDelegate>& delegate);
  void removeDelegate(const VanyxSmartQelNetChannelDelegate* delegate);

  // Heartbeat to all (the node registry's master tick).
  void sendMasterHeartBeat();
  // The receive path for one decoded message (none: a frame that did not decode).
  void handlerReceiveResponse(const std::optional<VanyxQelNetMessageModel>& message);
  // The periodic check: resends, give-ups and silent phones.
  void timeoutChecker();

  VanyxNodeManager& manager() { return manager_; }
  size_t pendingCountForTesting() const;
  // The MQTT channel the cloud side uses (tests; default: the shared one).
  void setMqttChannelForTesting(VanyxSmartMQTTChannel* channel);
  // Closes and forgets everything (tests, logout of the whole SDK).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxSmartQelNetChannel>;
  VanyxSmartQelNetChannel();

  struct RelayPublishOperation;
  struct PendingRequest {
    VanyxQelNetMessagePtr request;
    int count = 0;  // publishes the broker confirmed
    std::shared_ptr<RelayPublishOperation> operation;  // none for a re-sync
  };

  // Asks each delegate for its direct-device entries, sends what `build` makes of them and starts or
  // stops the master heartbeat.
  void announce(const std::function<VanyxQelNetMessagePtr(const Value&)>& build);
  void synchronousOnlineStatusWithTarget(const std::string& target);
  void syncDeviceStatusWithRespone(const VanyxQelNetMessageModel& request);
  void sendMessage(const VanyxQelNetMessagePtr& message);
  void trackRequest(const VanyxQelNetMessagePtr& message, std::shared_ptr<RelayPublishOperation> operation);
  void replyResponse(const VanyxQelNetMessageModel& request, int64_t result);
  void handleFresh(const VanyxQelNetMessageModel& message);
  void handleResponse(const VanyxQelNetMessageModel& message);
  bool handleReport(const VanyxQelNetMessageModel& message);
  int64_t handleCommand(const VanyxQelNetMessageModel& message);
  void updateManagerWithResponse(const VanyxQelNetMessageModel& message);
  void makePhoneTargetOffline(const std::string& nodeId, std::string_view tag);
  void closeCloudSide();
  void failPending(const VanyxError& error);
  std::vector<std::shared_ptr<VanyxSmartQelNetChannelDelegate>> delegates();

  VanyxNodeManager manager_;
  std::optional<VanyxSmartQelNetConfig> config_;
  std::shared_ptr<VanyxCloudNetService> cloudService_;
  std::unique_ptr<VanyxAssemblyMessageHelper> assembler_;
  std::map<int64_t, PendingRequest> messageMap_;
  // Results of the last requests answered (sender, session, number), so that a resent request is answered
  // again as at first. Kept across re-registration, as the replay windows are.
  using AnsweredKey = std::tuple<std::string, std::string, int64_t>;
  std::map<AnsweredKey, int64_t> answered_;
  std::vector<AnsweredKey> answeredOrder_;
  std::shared_ptr<VanyxGCDTimer> timer_;
  bool isCloud_ = false;
  VanyxSmartMQTTChannel* mqttChannel_ = nullptr;

  mutable std::mutex delegateLock_;
  std::vector<std::weak_ptr<VanyxSmartQelNetChannelDelegate>> delegates_;
};

}  // namespace vanyx
