// Records the notifications of the given names posted while it lives, in order, with their user info.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/notification_center.h"

namespace vanyx::testbed {

class NotificationLog {
 public:
  explicit NotificationLog(const std::vector<std::string_view>& names) {
    for (auto name : names) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        std::lock_guard lock(mutex_);
        posted_.push_back(n);
      }));
    }
  }
  std::vector<Notification> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& p : posted_) n += p.name == name;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> posted_;
  std::vector<ObserverToken> tokens_;
};

}  // namespace vanyx::testbed
