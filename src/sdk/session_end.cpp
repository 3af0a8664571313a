#include "sdk/session_end.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/dispatch.h"

namespace vanyx {
namespace {

// Actions registered with a token, run in the order they were added; an action removed while the list runs
// does not start any more. Kept by token, so that adding, removing and a run cost the same per action
// however many actions a session holds (every pairing run and device object of a large home adds its own).
class ActionTable {
 public:
  VanyxSessionEndToken add(std::function<void()> action) {
    auto entry = std::make_shared<Entry>();
    entry->action = std::move(action);
    std::lock_guard lock(mutex_);
    const VanyxSessionEndToken token = nextToken_++;
    // Tokens only grow: the map's order is the order of addition.
    actions_.emplace_hint(actions_.end(), token, std::move(entry));
    return token;
  }
  void remove(VanyxSessionEndToken token) {
    std::shared_ptr<Entry> removed;
    {
      std::lock_guard lock(mutex_);
      auto it = actions_.find(token);
      if (it == actions_.end()) return;
      removed = std::move(it->second);
      actions_.erase(it);
    }
    removed->removed.store(true, std::memory_order_release);
    // The action itself goes with the last holder: a run that took it may still be calling it.
  }
  void runAll() {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot.reserve(actions_.size());
      for (const auto& [token, entry] : actions_) snapshot.push_back(entry);
    }
    for (const auto& entry : snapshot) {
      if (!entry->removed.load(std::memory_order_acquire) && entry->action) entry->action();
    }
  }

 private:
  struct Entry {
    std::function<void()> action;
    std::atomic<bool> removed{false};
  };

  std::mutex mutex_;
  VanyxSessionEndToken nextToken_ = 1;
  std::map<VanyxSessionEndToken, std::shared_ptr<Entry>> actions_;
};

// Never destroyed: a queue still running at exit may remove its action or release a hold.
ActionTable& sessionEndActions() {
  static auto* actions = new ActionTable;
  return *actions;
}

ActionTable& sessionClosingActions() {
  static auto* actions = new ActionTable;
  return *actions;
}

std::atomic<uint64_t> gSessionNumber{1};

// One sign-out waiting for the holds: `then` runs once, when the last hold goes or at the bound.
struct ClosingWaiter {
  std::once_flag once;
  std::function<void()> then;
  std::mutex mutex;
  TimerHandle bound;
  void fire() {
    std::call_once(once, [this] {
      {
        std::lock_guard lock(mutex);
        bound.cancel();
      }
      if (then) std::exchange(then, nullptr)();
    });
  }
};

struct SignOutHolds {
  std::mutex mutex;
  size_t count = 0;
  std::vector<std::shared_ptr<ClosingWaiter>> waiters;
};

SignOutHolds& signOutHolds() {
  static auto* holds = new SignOutHolds;
  return *holds;
}

}  // namespace

VanyxError vanyxsdk_signedOutError() {
  return VanyxError{std::string(kVanyxErrorDomain), VanyxErrorCodeSignedOut, std::string(kVanyxSignedOutMessage), nullptr};
}

uint64_t vanyxsdk_sessionNumber() { return gSessionNumber.load(std::memory_order_acquire); }

bool vanyxsdk_sessionEnded(uint64_t notedNumber) { return vanyxsdk_sessionNumber() != notedNumber; }

VanyxSessionEndToken vanyxsdk_addSessionEndAction(std::function<void()> action) {
  return sessionEndActions().add(std::move(action));
}

void vanyxsdk_removeSessionEndAction(VanyxSessionEndToken token) { sessionEndActions().remove(token); }

void vanyxsdk_endSession() {
  gSessionNumber.fetch_add(1, std::memory_order_acq_rel);
  sessionEndActions().runAll();
}

VanyxSignOutHold::VanyxSignOutHold() {
  auto& holds = signOutHolds();
  std::lock_guard lock(holds.mutex);
  ++holds.count;
}

VanyxSignOutHold::~VanyxSignOutHold() { release(); }

void VanyxSignOutHold::release() {
  if (released_.exchange(true)) return;
  auto& holds = signOutHolds();
  std::vector<std::shared_ptr<ClosingWaiter>> ready;
  {
    std::lock_guard lock(holds.mutex);
    if (--holds.count == 0) ready = std::exchange(holds.waiters, {});
  }
  // On the main queue, never inside the road that released it (which may hold its own lock).
  for (const auto& waiter : ready) mainQueue()->async([waiter] { waiter->fire(); });
}

std::shared_ptr<VanyxSignOutHold> vanyxsdk_holdSignOut() { return std::make_shared<VanyxSignOutHold>(); }

VanyxSessionEndToken vanyxsdk_addSessionClosingAction(std::function<void()> action) {
  return sessionClosingActions().add(std::move(action));
}

void vanyxsdk_removeSessionClosingAction(VanyxSessionEndToken token) { sessionClosingActions().remove(token); }

void vanyxsdk_closeOnMain(std::function<void()> work) {
  auto hold = vanyxsdk_holdSignOut();
  auto run = [hold, work = std::move(work)] {
    if (work) work();
    hold->release();
  };
  if (mainQueue()->isCurrent()) {
    run();
  } else {
    mainQueue()->async(std::move(run));
  }
}

void vanyxsdk_closeSession(std::function<void()> then) {
  sessionClosingActions().runAll();
  auto waiter = std::make_shared<ClosingWaiter>();
  waiter->then = std::move(then);
  auto& holds = signOutHolds();
  {
    std::lock_guard lock(holds.mutex);
    if (holds.count != 0) {
      holds.waiters.push_back(waiter);
      std::lock_guard waiterLock(waiter->mutex);
      waiter->bound = mainQueue()->after(kVanyxSessionClosingWait, [waiter] { waiter->fire(); });
      return;
    }
  }
  waiter->fire();
}

}  // namespace vanyx
