// The firmware tests' shared pieces: the started SDK against the test cloud's firmware world, a record of
// one call's outcome, and the analytics events the SDK posted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value.h"
#include "services/services_test_support.h"
#include "testbed/cloud/world_firmware.h"
#include "testbed/support/main_queue.h"

namespace vanyx::otatest {

// The one outcome of a call: the blocks it ran and what the last one got (the success value as a Value).
class Outcome {
 public:
  struct State {
    std::mutex mutex;
    int calls = 0;
    std::optional<Value> value;
    std::optional<VanyxError> error;
    std::promise<void> first;
  };

  void succeed(Value v) const { end(std::move(v), std::nullopt); }
  VanyxSuccessID success() const {
    return [*this](const Value& v) { succeed(v); };
  }
  VanyxFailureError failure() const {
    return [*this](const VanyxError& e) { end(std::nullopt, e); };
  }
  // Waits (bounded) for the first block, then drains the main queue so that a second one would be seen.
  bool wait() const {
    const bool ready = state_->first.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    testbed::drainMainQueue();
    return ready;
  }
  int calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  std::optional<Value> value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  std::optional<VanyxError> error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
  }

 private:
  void end(std::optional<Value> v, std::optional<VanyxError> e) const {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(v);
    state_->error = std::move(e);
    if (++state_->calls == 1) state_->first.set_value();
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The analytics events posted while it lives: {"event", "attributes", "eventId"} each.
class ApmEvents {
 public:
  ApmEvents() {
    // Events an earlier test posted are still on their way to the main queue: they are not this one's.
    testbed::drainMainQueue();
    token_ = NotificationCenter::defaultCenter().addObserver(std::string(kVanyxSmartAPMEventNotification),
                                                             [this](const Notification& n) {
                                                               std::lock_guard lock(mutex_);
                                                               events_.push_back(n.userInfo);
                                                             });
  }
  // Every event so far (the main queue drained first: events are posted there).
  std::vector<Value> all() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Value> ofType(std::string_view type) {
    std::vector<Value> out;
    for (auto& e : all()) {
      if (e.value("event", "") == type) out.push_back(e);
    }
    return out;
  }
  void clear() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Value> events_;
  ObserverToken token_;
};

// A started SDK with the firmware world installed on its cloud.
class OtaCloudTest : public servicestest::ServicesTest {
 protected:
  testbed::WorldFirmware world{cloud()};
};

}  // namespace vanyx::otatest
