// Records the analytics events the SDK posts as "VanyxSmartAPMEventNotification": type, attributes, and for
// the limited form its identifying text, limit and handler.
#pragma once

#include <any>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "testbed/support/main_queue.h"

namespace vanyx {

struct ApmEvent {
  std::string type;
  Value attributes;
  Value eventId;  // null for the plain form
  Value limit;    // null for the plain form
  VanyxSDKEventHandler handler;
};

class ApmEventLog {
 public:
  ApmEventLog() {
    token_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartAPMEventNotification), [this](const Notification& n) {
          ApmEvent event{n.userInfo.value("event", std::string()), n.userInfo.value("attributes", Value()),
                         n.userInfo.value("eventId", Value()), n.userInfo.value("limit", Value()), nullptr};
          if (auto it = n.userInfoObjects.find("handler"); it != n.userInfoObjects.end()) {
            if (auto* h = std::any_cast<VanyxSDKEventHandler>(&it->second)) event.handler = *h;
          }
          std::lock_guard lock(mutex_);
          events_.push_back(std::move(event));
        });
  }
  // The events of `type` posted so far (the main queue drained first), and forgets every event.
  std::vector<ApmEvent> take(const std::string& type) {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    std::vector<ApmEvent> matching;
    for (auto& e : events_) {
      if (e.type == type) matching.push_back(e);
    }
    events_.clear();
    return matching;
  }

 private:
  std::mutex mutex_;
  std::vector<ApmEvent> events_;
  ObserverToken token_;
};

}  // namespace vanyx
