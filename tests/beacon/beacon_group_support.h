// What the group operations' blocks got, for the group suites.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "beacon/public/smart_beacon_manager.h"
#include "device_model/cache/device_utils.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"

namespace vanyx {

// The blocks one call got: how many ran, the last error, the last data, whether each ran on main.
struct GroupCalls {
  std::mutex mutex;
  int successes = 0;
  int failures = 0;
  bool allOnMain = true;
  std::optional<VanyxError> error;
  Value data;
  std::string groupId;
  void note(bool ok) {
    if (ok) ++successes; else ++failures;
    allOnMain = allOnMain && mainQueue()->isCurrent();
  }
  VanyxSuccessID withData() {
    return [this](const Value& d) {
      std::lock_guard lock(mutex);
      data = d;
      note(true);
    };
  }
  VanyxSuccessHandler plain() {
    return [this] {
      std::lock_guard lock(mutex);
      note(true);
    };
  }
  VanyxSmartBeaconManager::GroupIdSuccess withId() {
    return [this](const std::string& id) {
      std::lock_guard lock(mutex);
      groupId = id;
      ++successes;
    };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) {
      std::lock_guard lock(mutex);
      error = e;
      note(false);
    };
  }
  int total() {
    std::lock_guard lock(mutex);
    return successes + failures;
  }
};

// The group DPs the local cache recorded ("kNotificationGroupDpsUpdate"), by group id, in order.
struct GroupDpsRecorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, Value>> updates;
  ObserverToken token = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationGroupDpsUpdate), [this](const Notification& n) {
        std::lock_guard lock(mutex);
        updates.emplace_back(n.object.value("groupId", std::string()), n.object.value("dps", Value()));
      });
  std::vector<Value> of(const std::string& groupId) {
    std::lock_guard lock(mutex);
    std::vector<Value> out;
    for (const auto& [id, dps] : updates)
      if (id == groupId) out.push_back(dps);
    return out;
  }
};

}  // namespace vanyx
