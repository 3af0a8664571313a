/*
 * Moves a step's work onto the main queue and keeps its timers there. The posted blocks hold the
 * step weakly and lock it when they run, so a step that is gone by then is skipped. The time-out
 * and the later call have separate keys, so cancelling the time-out leaves the later call pending.
 */
#include "mesh/sig_manager/quick/quick_step_state.h"

#include "foundation/dispatch.h"

namespace vanyx {

namespace {
constexpr const char* kQuickStepTimeoutKey = "timeout";
constexpr const char* kQuickStepLaterKey = "later";
}  // namespace

QuickStepState::QuickStepState(std::weak_ptr<ProvisionedMeshNodeProtocol> target, std::weak_ptr<QuickStepHost> host,
                               std::shared_ptr<MeshStateManager> state)
    : VanyxSIGMeshProxyState(std::move(target), std::move(state), Bytes{}), host_(std::move(host)), timers_(mainQueue()) {}

QuickStepState::~QuickStepState() = default;

void QuickStepState::execute() {
  std::weak_ptr<VanyxSIGMeshProxyState> weak = weak_from_this();
  mainQueue()->async([weak] {
    if (auto self = std::static_pointer_cast<QuickStepState>(weak.lock())) self->begin();
  });
}

void QuickStepState::cancelTimeoutHandler() { timers_.cancel(kQuickStepTimeoutKey); }

void QuickStepState::setTimer(Duration delay, std::function<void(QuickStepState&)> onTimeout) {
  // The old time-out goes first, so re-arming leaves only the new one to fire.
  timers_.cancel(kQuickStepTimeoutKey);
  std::weak_ptr<VanyxSIGMeshProxyState> weak = weak_from_this();
  timers_.perform(kQuickStepTimeoutKey, delay, [weak, onTimeout = std::move(onTimeout)] {
    if (auto self = std::static_pointer_cast<QuickStepState>(weak.lock())) onTimeout(*self);
  });
}

void QuickStepState::after(Duration delay, std::function<void(QuickStepState&)> task) {
  std::weak_ptr<VanyxSIGMeshProxyState> weak = weak_from_this();
  // Unlike setTimer, nothing already waiting under this key is cancelled here.
  timers_.perform(kQuickStepLaterKey, delay, [weak, task = std::move(task)] {
    if (auto self = std::static_pointer_cast<QuickStepState>(weak.lock())) task(*self);
  });
}

}  // namespace vanyx
