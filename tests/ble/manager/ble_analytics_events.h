// The analytics events the SDK posts for the app (both APM notifications), gathered per event id as the app's
// analytics receives them: the whole notification dictionary, after the main queue ran what was queued.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "testbed/support/main_queue.h"

namespace vanyx::bleanalyticstest {

class AnalyticsEvents {
 public:
  explicit AnalyticsEvents(std::string_view eventId) : eventId_(eventId) {
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
          std::string(name), [state = state_, id = eventId_](const Notification& n) {
            if (!n.userInfo.is_object() || n.userInfo.value("event", Value()) != id) return;
            std::lock_guard lock(state->mutex);
            state->posted.push_back(n);
          }));
    }
  }
  // The notifications posted so far, emptied.
  std::vector<Notification> takenNotifications() {
    testbed::drainMainQueue();
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->posted, {});
  }
  // The attributes of the events posted so far, emptied.
  std::vector<Value> taken() {
    std::vector<Value> out;
    for (const auto& n : takenNotifications()) out.push_back(n.userInfo.value("attributes", Value()));
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Notification> posted;
  };
  std::string eventId_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<ObserverToken> tokens_;
};

}  // namespace vanyx::bleanalyticstest
