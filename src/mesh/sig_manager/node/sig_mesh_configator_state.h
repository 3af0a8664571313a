// Device-key configuration through the proxy node: VanyxSIGMeshConfigatorState sends one configuration
// message with a reply timer and a bounded number of resends (or, for the marker opcode, sets up the
// proxy's filter); VanyxSIGMeshModelSubscriptionManager changes one group subscription on a list of models
// of one element, model after model; VanyxSIGMeshConfigModel is the app's choice of what happens once a
// proxy node is connected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "mesh/sig/sig_mesh_proxy_state.h"

namespace vanyx {

class ProvisionedMeshNode;

inline constexpr std::string_view kVanyxMeshNodeErrorDomain = "com.vanyx.meshnode";

class VanyxSIGMeshConfigatorState : public VanyxSIGMeshProxyState {
 public:
  VanyxSIGMeshConfigatorState(std::weak_ptr<ProvisionedMeshNodeProtocol> target, std::shared_ptr<MeshStateManager> state,
                              Bytes destinationAddress, Bytes deviceKey = {});
  ~VanyxSIGMeshConfigatorState() override;
  static std::shared_ptr<VanyxSIGMeshConfigatorState> initWithTargetProxyNode(
      std::weak_ptr<ProvisionedMeshNodeProtocol> target, Bytes deviceKey, Bytes destinationAddress,
      std::shared_ptr<MeshStateManager> state, std::shared_ptr<VanyxSIGMeshCommondModel> message);

  std::string descriptionReadableName() const override { return "Configator"; }
  bool checkMessageHandleable() const override;
  void execute() override;
  void handleActionTimeout();
  void cancelTimeoutHandler() override;
  void didParsedMessage(const std::shared_ptr<StatusMessageProtocol>& message) override;

  int32_t executeTimes() const;
  const Bytes& deviceKey() const { return deviceKey_; }
  int32_t retryTimes() const { return retryTimes_; }
  void setRetryTimes(int32_t v) { retryTimes_ = v; }
  int32_t timeout() const { return timeout_; }
  void setTimeout(int32_t seconds) { timeout_ = seconds; }

 private:
  Bytes deviceKey_;
  int32_t retryTimes_ = 0;
  int32_t timeout_ = 0;
  mutable std::mutex countMutex_;
  int32_t executeTimes_ = 0;
  DelayedCalls timers_;  // on the main queue
};

class VanyxSIGMeshModelSubscriptionManager : public std::enable_shared_from_this<VanyxSIGMeshModelSubscriptionManager> {
 public:
  using Completion = std::function<void(const std::optional<VanyxError>&)>;
  static constexpr int64_t kRetryCount = 3;
  static constexpr double kAddTimeoutSeconds = 3.0;

  void startConfigWithMeshNode(const std::shared_ptr<ProvisionedMeshNode>& node, std::vector<Bytes> appModels,
                               Bytes elementAddress, Bytes devKey, Bytes subscriptionAddress, int32_t subscriptionType,
                               Completion completion);
  void startConfigWithMeshNode(const std::shared_ptr<ProvisionedMeshNode>& node, std::vector<Bytes> appModels,
                               Bytes elementAddress, Bytes devKey, Bytes subscriptionAddress, bool isAddSubscription,
                               Completion completion);
  void receivedSubscriptionStatusWithDestinationAddress(const Bytes& destinationAddress,
                                                        const Bytes& subscriptionAddress, const Bytes& modelIdentifier,
                                                        const std::optional<VanyxError>& error);

  std::vector<Bytes> appModels() const;
  int64_t retryCount() const;

 private:
  void start();
  void finish() { finishWithError(std::nullopt); }
  void finishWithError(const std::optional<VanyxError>& error);
  void subscriptionModelIdentifier(const Bytes& model);
  void timeoutHandle(const Bytes& model);

  mutable std::mutex mutex_;
  std::weak_ptr<ProvisionedMeshNode> target_;
  Bytes destinationAddress_;
  Bytes subscriptionAddress_;
  Bytes devKey_;
  std::vector<Bytes> appModels_;
  int32_t subScriptionType_ = 0x801B;
  Completion completion_;
  int64_t retryCount_ = kRetryCount;
  uint64_t list_ = 0;       // the list in progress; a completion is called once per list
  bool completed_ = false;
  DelayedCalls timers_;     // on the main queue
};

class VanyxSIGMeshConfigModel {
 public:
  // 0: mark every node that is not a low-power node online; 1: query the nodes; other values: neither.
  uint64_t onlineProfile = 0;
};

}  // namespace vanyx
