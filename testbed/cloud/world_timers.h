// WorldTimers: the test cloud's timers. Installs both timer API families on a TestCloud ("vanyx.m.timer."
// with the device time-zone update, and "vanyx.m.clock.") and answers them from one store of timers per
// target (device, group or business id) and task: ids are issued on add, timers and tasks switch on and off,
// "status" 2 deletes, and the lists answer in each family's shape (the unified family's "dps" as JSON text).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldTimers {
 public:
  // The handlers share the store with this object and stay valid after it is gone.
  explicit WorldTimers(TestCloud& cloud);

  // The stored timers of a task, in the order they were added: [{"id", "time", "dps", "loops", "status",
  // "timezoneId", "aliasName", "isAppPush"}]; empty when the task is unknown.
  Value timers(const std::string& target, const std::string& task) const;
  // A task's switch (0 off, 1 on); none when the task is unknown.
  std::optional<int64_t> taskStatus(const std::string& target, const std::string& task) const;
  // The time-zone id last set for a device; none when never set.
  std::optional<std::string> timezoneOf(const std::string& devId) const;

  // Makes every later call of the API (SDK or wire name) fail with `code` until restored.
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  void restoreApi(const std::string& apiName);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
