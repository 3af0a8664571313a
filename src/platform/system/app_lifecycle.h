// The application's life cycle as the SDK sees it: the host app reports its transitions here, and each is
// posted as the platform notification of that name on the default centre, on the main thread. Background
// tasks let a component ask for time in the background; the host reports when that time runs out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/executor.h"

namespace vanyx {

inline constexpr std::string_view UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr std::string_view UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr std::string_view UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr std::string_view UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr std::string_view UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

enum UIApplicationState : int {
  UIApplicationStateActive = 0,
  UIApplicationStateInactive = 1,
  UIApplicationStateBackground = 2,
};

using UIBackgroundTaskIdentifier = uint64_t;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

class AppLifecycle {
 public:
  static AppLifecycle& shared();

  // Active from the start: a Linux host is in the foreground until it says otherwise.
  UIApplicationState applicationState() const;

  // Transitions reported by the host. Each posts its notification on the main thread and returns after the
  // observers ran. A transition that does not change the state (entering the background twice) posts
  // nothing. During a "will" notification the state is still the old one; during a "did" one the new one.
  void willResignActive();    // Active -> Inactive
  void didEnterBackground();  // Active or Inactive -> Background (resigning first when still active)
  void willEnterForeground();  // Background -> Inactive
  void didBecomeActive();     // Inactive or Background -> Active (entering the foreground first if needed)
  void willTerminate();       // once
  // The usual pairs in one call.
  void enterBackground() { didEnterBackground(); }
  void becomeActive() { didBecomeActive(); }

  // Asks for time in the background. The expiration handler runs on the main thread when the host reports
  // that the time ran out; a task the handler does not end is ended right after it. Any thread.
  UIBackgroundTaskIdentifier beginBackgroundTask(std::string name, Task expirationHandler);
  void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
  // The host (or a test) reports that background time ran out: every running task expires.
  void expireBackgroundTasks();
  size_t backgroundTaskCount() const;

  // Back to the launch state without posting anything, for tests that share the process-wide object.
  void resetForTesting();

  struct Impl;

 private:
  AppLifecycle();
  std::unique_ptr<Impl> impl_;
};

}  // namespace vanyx
