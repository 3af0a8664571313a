// The first two steps of a quick batch. Step 0 (QuickLocalAddressState) asks every device for its current
// address; step 1 (QuickDestributeAddressState) gives the devices their new unicast addresses one at a
// time and, for devices that were in the mesh before and can be recovered, asks them back to their former
// address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/sig_manager/quick/quick_step_state.h"

namespace vanyx {

class QuickLocalAddressState : public QuickStepState {
 public:
  static constexpr Duration kTimeout = std::chrono::seconds(2);
  using QuickStepState::QuickStepState;
  std::string descriptionReadableName() const override { return "QuickLocalAddress"; }
  void handleQuickMessage(const Bytes& message) override;
  int64_t localAddressSuccessCount() const { return localAddressSuccessCount_; }

 private:
  void begin() override;
  void nextStep();
  int64_t localAddressSuccessCount_ = 0;  // answers taken
  bool ended_ = false;
};

class QuickDestributeAddressState : public QuickStepState {
 public:
  static constexpr Duration kTimeout = std::chrono::seconds(5);
  // Sends to one device before the pass moves on.
  static constexpr int kSendsPerDevice = 6;
  using QuickStepState::QuickStepState;
  std::string descriptionReadableName() const override { return "QuickDestributeAddress"; }
  void handleQuickMessage(const Bytes& message) override;

 private:
  void begin() override;
  void sendSingleMsg();
  void handleActionTimeout();
  void passOver();
  void nextStep();
  void handleRecoverDevice(const std::string& category, VanyxSmartSIGMeshDiscoverDeviceInfo& record);

  std::vector<std::string> macs_;  // the pass order; at its end, the MACs still without an address
  size_t index_ = 0;               // pass position
  std::vector<int> stateArr_;      // resends made, one per position of macs_
  bool ended_ = false;
};

}  // namespace vanyx
