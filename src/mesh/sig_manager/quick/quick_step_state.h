// The common part of the quick-provisioning steps: a proxy state of the quick node whose work runs on the
// main queue (its execute hops there from the node's paced executor, so the batch records are only ever
// touched on the main queue), with one time-out and delayed calls that end with the step.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "mesh/sig/sig_mesh_proxy_state.h"
#include "mesh/sig_manager/quick/quick_step_host.h"

namespace vanyx {

class QuickStepState : public VanyxSIGMeshProxyState {
 public:
  QuickStepState(std::weak_ptr<ProvisionedMeshNodeProtocol> target, std::weak_ptr<QuickStepHost> host,
                 std::shared_ptr<MeshStateManager> state);
  ~QuickStepState() override;

  // Runs begin() on the main queue.
  void execute() override;
  // One device message (source address, opcode, parameters), on the main queue.
  virtual void handleQuickMessage(const Bytes& message) = 0;
  // Cancels the pending time-out.
  void cancelTimeoutHandler() override;

 protected:
  virtual void begin() = 0;
  std::shared_ptr<QuickStepHost> host() const { return host_.lock(); }
  // (Re)arms the one time-out of the step: `onTimeout` runs after `delay` on the main queue.
  void setTimer(Duration delay, std::function<void(QuickStepState&)> onTimeout);
  // Runs `task` after `delay` on the main queue while the step lives.
  void after(Duration delay, std::function<void(QuickStepState&)> task);

 private:
  std::weak_ptr<QuickStepHost> host_;
  DelayedCalls timers_;
};

// Casts a QuickStepState& back to the step class in its callbacks.
template <typename Step>
std::function<void(QuickStepState&)> quickStepCall(void (Step::*method)()) {
  return [method](QuickStepState& step) { (static_cast<Step&>(step).*method)(); };
}

}  // namespace vanyx
