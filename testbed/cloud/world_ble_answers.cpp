/*
 * Answers the cloud's time, time zone and weather calls from settable values, recording each call
 * before its answer is chosen. Every handler works on one shared store under its mutex, and a test
 * can also hold the time zone answer back until it releases it.
 */
#include "testbed/cloud/world_ble_answers.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace vanyx::testbed {

struct WorldBleAnswers::Store {
  mutable std::mutex mutex;
  std::condition_variable released;
  // A fixed value: it does not advance, so the same time is answered until setCloudTime changes
  // it.
  double time = 1767225600;  // 2026-01-01 00:00:00 UTC
  bool failTime = false;
  std::optional<Value> timezone = Value{{"time", 1767225600},
                                        {"config", {{"dstIntervals", Value::array()}, {"stdTimeZone", "+01:00"}}}};
  bool holdTimezone = false;
  std::optional<Value> weather = Value{{"temp", 21}};
  std::map<std::string, std::vector<Value>> calls;
};

WorldBleAnswers::WorldBleAnswers(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  std::weak_ptr<Store> weak = store_;
  // Unlike a setter, this takes no lock: the caller must already hold the store's mutex.
  auto record = [](Store& s, const std::string& api, const CloudCall& call) {
    s.calls[api].push_back(call.postData.is_object() ? call.postData : Value::object());
  };
  cloud.on(kWorldTimeApi, "1.0", [weak, record](const CloudCall& call) {
    auto s = weak.lock();
    if (!s) return CloudReply::fail("SERVICE_BUSY");
    std::lock_guard lock(s->mutex);
    record(*s, kWorldTimeApi, call);
    if (s->failTime) return CloudReply::fail("SERVICE_BUSY", "no time");
    return CloudReply::ok(Value{{"time", s->time}});
  });
  cloud.on(kWorldTimezoneApi, "1.0", [weak, record](const CloudCall& call) {
    auto s = weak.lock();
    if (!s) return CloudReply::fail("SERVICE_BUSY");
    std::unique_lock lock(s->mutex);
    record(*s, kWorldTimezoneApi, call);
    // Waiting gives up the mutex, so other calls and setters go on, and the call recorded above is
    // already visible to callsOf. The result is read only after release, so one set during the
    // hold is used. Release the hold before destroying the world object, as only holdTimezone
    // wakes the waiter.
    s->released.wait(lock, [&] { return !s->holdTimezone; });
    if (!s->timezone) return CloudReply::fail("SERVICE_BUSY", "no time zone");
    return CloudReply::ok(*s->timezone);
  });
  // Both weather APIs share one stored result but record their calls under their own names.
  for (auto [api, version] : {std::pair{kWorldWeatherApi, "3.0"}, std::pair{kWorldWeathersApi, "1.0"}}) {
    const std::string name = api;
    cloud.on(name, version, [weak, record, name](const CloudCall& call) {
      auto s = weak.lock();
      if (!s) return CloudReply::fail("SERVICE_BUSY");
      std::lock_guard lock(s->mutex);
      record(*s, name, call);
      if (!s->weather) return CloudReply::fail("SERVICE_BUSY", "no weather");
      return CloudReply::ok(*s->weather);
    });
  }
}

void WorldBleAnswers::setCloudTime(double seconds) {
  std::lock_guard lock(store_->mutex);
  store_->time = seconds;
}

void WorldBleAnswers::setTimezoneResult(std::optional<Value> result) {
  std::lock_guard lock(store_->mutex);
  store_->timezone = std::move(result);
}

void WorldBleAnswers::holdTimezone(bool hold) {
  {
    std::lock_guard lock(store_->mutex);
    store_->holdTimezone = hold;
  }
  // Wakes all held calls, after the mutex is freed so that they can take it; each rechecks the
  // flag and waits again if it is still set.
  store_->released.notify_all();
}

void WorldBleAnswers::setWeather(std::optional<Value> weather) {
  std::lock_guard lock(store_->mutex);
  store_->weather = std::move(weather);
}

void WorldBleAnswers::failTime(bool fail) {
  std::lock_guard lock(store_->mutex);
  store_->failTime = fail;
}

std::vector<Value> WorldBleAnswers::callsOf(const std::string& apiName) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->calls.find(apiName);
  return it == store_->calls.end() ? std::vector<Value>{} : it->second;
}

}  // namespace vanyx::testbed
