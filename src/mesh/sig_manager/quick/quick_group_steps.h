// The last steps of a quick batch. QuickAddGroupAddressState gives each group-capable device that
// confirmed the keys a group address from the cloud; QuickDelayUpdateTimeState broadcasts the delay after
// which the devices switch to the real keys, and then ends the batch.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/sig_manager/quick/quick_step_state.h"

namespace vanyx {

class QuickAddGroupAddressState : public QuickStepState {
 public:
  static constexpr Duration kRetryTimeout = std::chrono::seconds(3);
  using QuickStepState::QuickStepState;
  std::string descriptionReadableName() const override { return "QuickAddGroupAddress"; }
  void handleQuickMessage(const Bytes& message) override;

 private:
  void begin() override;
  void addGroupAddress(const std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>& record);
  void sendGroupAddress(const std::string& nodeId, int64_t localId);
  void settleOne();
  void handleActionTimeout();
  void finish();

  int64_t repeatCount_ = 0;  // retries made
  size_t successCount_ = 0;  // devices settled
  std::vector<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>> deviceList_;  // devices taking a group
  bool ended_ = false;
};

class QuickDelayUpdateTimeState : public QuickStepState {
 public:
  using QuickStepState::QuickStepState;
  std::string descriptionReadableName() const override { return "QuickDelayUpdateTime"; }
  // The devices say nothing here; every message is ignored.
  void handleQuickMessage(const Bytes&) override {}

 private:
  void begin() override;
  void sendDelayUpdateTime();
  int count_ = 1;  // repeats left
};

}  // namespace vanyx
