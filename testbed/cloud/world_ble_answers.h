// WorldBleAnswers: the test cloud's time and weather calls that BLE devices' requests lead to, each answered
// from what the test set and recorded.
// - "vanyx.p.time.get" 1.0: {"time": seconds} (a test-set value; 0 or a failure on demand).
// - "vanyx.m.device.timezone.get" 1.0: {"time", "config": {"dstIntervals", "stdTimeZone"}} or without
//   "config", or a failure; it can hold its answer until released (a slow look-up).
// - "vanyx.m.public.weather.get" 3.0 and "vanyx.m.public.weathers.get" 1.0: a weather dictionary, or a failure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

inline constexpr const char* kWorldTimeApi = "vanyx.p.time.get";
inline constexpr const char* kWorldTimezoneApi = "vanyx.m.device.timezone.get";
inline constexpr const char* kWorldWeatherApi = "vanyx.m.public.weather.get";
inline constexpr const char* kWorldWeathersApi = "vanyx.m.public.weathers.get";

class WorldBleAnswers {
 public:
  explicit WorldBleAnswers(TestCloud& cloud);

  void setCloudTime(double seconds);
  // The time-zone result (the whole "result"); none: the call fails with "SERVICE_BUSY".
  void setTimezoneResult(std::optional<Value> result);
  // While held, time-zone calls wait (on the cloud's thread) until released.
  void holdTimezone(bool hold);
  void setWeather(std::optional<Value> weather);
  void failTime(bool fail);
  // The calls of an API so far (post data), in order.
  std::vector<Value> callsOf(const std::string& apiName) const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
