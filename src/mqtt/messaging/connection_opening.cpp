/*
 * Holds callbacks while a connection is being opened and runs each one once, from end() or from
 * its timer. Membership in waiters_ decides which: whoever removes the waiter under the lock runs
 * it. Callbacks run with the mutex released, because it is not recursive and a callback may call
 * back into this object.
 */
#include "mqtt/messaging/connection_opening.h"

#include <algorithm>

#include "foundation/dispatch.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxMqttConnectionOpening& VanyxMqttConnectionOpening::sharedInstance() {
  static NeverDestroyed<VanyxMqttConnectionOpening> instance;
  return *instance;
}

void VanyxMqttConnectionOpening::begin() {
  std::lock_guard lock(mutex_);
  opening_ = true;
}

void VanyxMqttConnectionOpening::end() {
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(mutex_);
    opening_ = false;
    // The swap leaves the list empty, so a waiter added by a callback belongs to the next opening
    // and is not run here.
    waiting.swap(waiters_);
  }
  for (const auto& waiter : waiting) {
    waiter->bound.cancel();
    if (waiter->then) waiter->then(false);
  }
}

void VanyxMqttConnectionOpening::afterOpening(Duration bound, std::function<void(bool boundPassed)> then) {
  auto waiter = std::make_shared<Waiter>();
  waiter->then = std::move(then);
  {
    std::lock_guard lock(mutex_);
    if (opening_) {
      waiters_.push_back(waiter);
      // The waiter owns the timer handle, so the timer's closure holds it weakly to avoid keeping
      // the waiter alive.
      std::weak_ptr<Waiter> weak = waiter;
      // Armed under the lock, so that end() cancels a timer that is already set.
      waiter->bound = mainQueue()->after(bound, [this, weak] {
        if (auto held = weak.lock()) runWaiter(held);
      });
      return;
    }
  }
  if (waiter->then) waiter->then(false);
}

void VanyxMqttConnectionOpening::runWaiter(const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it == waiters_.end()) return;  // end() took it first
    waiters_.erase(it);
  }
  if (waiter->then) waiter->then(true);
}

void VanyxMqttConnectionOpening::resetForTesting() {
  std::vector<std::shared_ptr<Waiter>> dropped;
  {
    std::lock_guard lock(mutex_);
    opening_ = false;
    dropped.swap(waiters_);
  }
  for (const auto& waiter : dropped) waiter->bound.cancel();
}

}  // namespace vanyx
