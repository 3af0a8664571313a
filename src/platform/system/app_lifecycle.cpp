/*
 * Keeps the application state and the list of background tasks, and turns the host's reports into
 * notifications. Each transition runs synchronously on the main thread, checks the current state
 * first and does nothing if it does not apply; the larger ones call the smaller ones to pass
 * through the inactive state. State and the terminated flag are atomics that can be read from
 * other threads, while the tasks sit behind a mutex that is not held while expiration handlers
 * run.
 */
#include "platform/system/app_lifecycle.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/notification_center.h"

namespace vanyx {

struct AppLifecycle::Impl {
  std::atomic<int> state{UIApplicationStateActive};
  std::atomic<bool> terminated{false};

  struct BackgroundTask {
    std::string name;
    Task expirationHandler;
  };
  mutable std::mutex mutex;  // guards the tasks
  std::map<UIBackgroundTaskIdentifier, BackgroundTask> tasks;
  // Starts at 1, so UIBackgroundTaskInvalid (0) is not handed out. resetForTesting leaves it
  // alone, so an identifier from before a reset cannot end a task begun after it.
  UIBackgroundTaskIdentifier nextId = 1;

  // Runs on the main thread: the "will" notification is posted before the state changes, the "did" one
  // after.
  void transition(std::string_view name, UIApplicationState to, bool postBefore) {
    if (postBefore) NotificationCenter::defaultCenter().post(name);
    state.store(to);
    if (!postBefore) NotificationCenter::defaultCenter().post(name);
  }
};

AppLifecycle& AppLifecycle::shared() {
  static auto* lifecycle = new AppLifecycle();
  return *lifecycle;
}

AppLifecycle::AppLifecycle() : impl_(std::make_unique<Impl>()) {}

UIApplicationState AppLifecycle::applicationState() const {
  return static_cast<UIApplicationState>(impl_->state.load());
}

void AppLifecycle::willResignActive() {
  vanyxsdk_dispatch_sync_on_main_thread([this] {
    if (impl_->state.load() != UIApplicationStateActive) return;
    impl_->transition(UIApplicationWillResignActiveNotification, UIApplicationStateInactive, true);
  });
}

void AppLifecycle::didEnterBackground() {
  vanyxsdk_dispatch_sync_on_main_thread([this] {
    if (impl_->state.load() == UIApplicationStateBackground) return;
    // From Active this gives 0, 1, 2 with two notifications; from Inactive the call returns at
    // once and only the background one is posted. It is already on the main thread here, so the
    // dispatch helper has to run nested calls in place.
    willResignActive();
    impl_->transition(UIApplicationDidEnterBackgroundNotification, UIApplicationStateBackground, false);
  });
}

void AppLifecycle::willEnterForeground() {
  vanyxsdk_dispatch_sync_on_main_thread([this] {
    if (impl_->state.load() != UIApplicationStateBackground) return;
    impl_->transition(UIApplicationWillEnterForegroundNotification, UIApplicationStateInactive, true);
  });
}

void AppLifecycle::didBecomeActive() {
  vanyxsdk_dispatch_sync_on_main_thread([this] {
    if (impl_->state.load() == UIApplicationStateActive) return;
    // Does nothing when Inactive; from Background it posts the foreground notification and passes
    // through Inactive first.
    willEnterForeground();
    impl_->transition(UIApplicationDidBecomeActiveNotification, UIApplicationStateActive, false);
  });
}

void AppLifecycle::willTerminate() {
  vanyxsdk_dispatch_sync_on_main_thread([this] {
    // The exchange lets only the first call post, even if a handler reports termination again.
    if (impl_->terminated.exchange(true)) return;
    NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification);
  });
}

UIBackgroundTaskIdentifier AppLifecycle::beginBackgroundTask(std::string name, Task expirationHandler) {
  std::lock_guard lock(impl_->mutex);
  auto id = impl_->nextId++;
  impl_->tasks[id] = Impl::BackgroundTask{std::move(name), std::move(expirationHandler)};
  return id;
}

void AppLifecycle::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
  Impl::BackgroundTask ended;  // its handler is released outside the lock
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->tasks.find(identifier);
  // An unknown or already ended identifier is ignored, so ending a task twice does no harm.
  if (it == impl_->tasks.end()) return;
  ended = std::move(it->second);
  impl_->tasks.erase(it);
}

void AppLifecycle::expireBackgroundTasks() {
  vanyxsdk_dispatch_sync_on_main_thread([this] {
    // Handlers may begin or end tasks, so the loop walks a copy of the identifiers. With tasks 1,
    // 2 and 3, if handler 1 ends 2, then 2 is skipped and 3 still runs; a task begun by a handler
    // is not expired in this round.
    std::vector<UIBackgroundTaskIdentifier> ids;
    {
      std::lock_guard lock(impl_->mutex);
      for (auto& [id, task] : impl_->tasks) ids.push_back(id);
    }
    for (auto id : ids) {
      Task handler;
      {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->tasks.find(id);
        if (it == impl_->tasks.end()) continue;  // ended by an earlier handler
        // Copied, so the running handler survives when it ends its own task and the map entry
        // goes.
        handler = it->second.expirationHandler;
      }
      if (handler) handler();
      endBackgroundTask(id);
    }
  });
}

size_t AppLifecycle::backgroundTaskCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tasks.size();
}

void AppLifecycle::resetForTesting() {
  std::map<UIBackgroundTaskIdentifier, Impl::BackgroundTask> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    // Swapped out so that the handlers are destroyed after the lock is released.
    dropped.swap(impl_->tasks);
  }
  impl_->state.store(UIApplicationStateActive);
  impl_->terminated.store(false);
}

}  // namespace vanyx
