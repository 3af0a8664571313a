// Process-wide named notifications: observers register by name and get a token; posting calls every
// observer of the name. VanyxSDKNotification posts asynchronously on the main queue.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/executor.h"
#include "foundation/value.h"

namespace vanyx {

struct Notification {
  std::string name;
  Value object;    // null when the poster gave none
  Value userInfo;  // a dictionary or null
  // User-info entries that are not plain values (blocks handed to the observer), by key. Empty for most.
  std::map<std::string, std::any> userInfoObjects;
};

using NotificationObserver = std::function<void(const Notification&)>;

// Keeps one observer registered. Destroying or reset()ing the token removes it: no call starts afterwards,
// also not for a post already queued, and a call running on another thread is waited for, so an observer
// may capture `this` of the token's owner. Move-only; a default token observes nothing.
class ObserverToken {
 public:
  ObserverToken() = default;
  ~ObserverToken();
  ObserverToken(ObserverToken&& other) noexcept;
  ObserverToken& operator=(ObserverToken&& other) noexcept;
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;

  void reset();
  explicit operator bool() const { return static_cast<bool>(entry_); }

  struct Entry;

 private:
  friend class NotificationCenter;
  explicit ObserverToken(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

class NotificationCenter {
 public:
  // The default centre of the process.
  static NotificationCenter& defaultCenter();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Calls `observer` for every notification named `name` (every notification when `name` is empty), on the
  // posting thread, in the order observers were added.
  [[nodiscard]] ObserverToken addObserver(std::string name, NotificationObserver observer);
  // The same, but each call is queued on `queue` instead of running on the posting thread.
  [[nodiscard]] ObserverToken addObserver(std::string name, std::shared_ptr<Executor> queue,
                                          NotificationObserver observer);

  // Delivers synchronously on the caller's thread and returns when every observer ran (or was queued).
  void post(const Notification& notification);
  void post(std::string_view name, Value object = nullptr, Value userInfo = nullptr);

  // Number of observers of `name` (for tests).
  size_t observerCount(std::string_view name) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Posts on the default centre asynchronously on the main queue: the caller returns before any observer runs
// and observers run on the main thread, also when the caller is on the main thread itself.
class VanyxSDKNotification {
 public:
  static void vanyxsdk_postNotificationName(std::string_view name);
  static void vanyxsdk_postNotificationName(std::string_view name, Value object);
  static void vanyxsdk_postNotificationName(std::string_view name, Value object, Value userInfo);
  // The general form, for notifications that carry blocks in userInfoObjects.
  static void post(Notification notification);
};

}  // namespace vanyx
