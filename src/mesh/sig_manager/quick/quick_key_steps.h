// The key steps of a quick batch. Step 2 (QuickDestributeKeyState) broadcasts the mesh's real network key,
// IV index and application key under the quick default keys; step 3 (QuickConfirmReveiceKeyState) collects
// the devices' confirmations (and the outcome of a recovery to a former address), asking the silent ones
// again one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/sig_manager/quick/quick_step_state.h"

namespace vanyx {

class QuickDestributeKeyState : public QuickStepState {
 public:
  using QuickStepState::QuickStepState;
  std::string descriptionReadableName() const override { return "QuickDestributeKey"; }
  // The key message is not answered: a message is only logged.
  void handleQuickMessage(const Bytes& message) override;

 private:
  void begin() override;
  void stepToNext();
  MonoTime diffTime_{};  // when the step started
};

class QuickConfirmReveiceKeyState : public QuickStepState {
 public:
  static constexpr Duration kTimeout = std::chrono::seconds(5);
  static constexpr int kUnicastPasses = 3;
  using QuickStepState::QuickStepState;
  std::string descriptionReadableName() const override { return "QuickConfirmReveiceKey"; }
  void handleQuickMessage(const Bytes& message) override;

 private:
  void begin() override;
  void handleActionTimeout();
  void sendEachDevice();
  void jumpToNextStep();

  int repeatCount_ = kUnicastPasses;  // unicast passes left
  size_t index_ = 0;                  // position in the pass
  size_t successCount_ = 0;           // devices that confirmed
  std::vector<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>> deviceInfos_;  // the current pass
  bool ended_ = false;
};

}  // namespace vanyx
