// VanyxBLEWeather: a device's weather request (the codes it wants and whose location), the cloud's weather
// calls, and the weather answer payloads. Class operations only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEWeatherLocationApi = "vanyx.m.public.weather.get";
inline constexpr std::string_view kVanyxBLEWeathersApi = "vanyx.m.public.weathers.get";
// The failure of a request whose form is refused (a new-form request whose status byte is not 0).
inline constexpr int64_t kVanyxBLEWeatherRequestRefused = 1501;

struct VanyxBLEWeatherRequest {
  bool useLocation = false;  // the phone's location (new form, location source not 1)
  std::vector<std::string> codes;
};

// Success: the weather dictionary and whether the phone's location was used.
using VanyxBLEWeatherSuccess = std::function<void(const Value& weather, bool isAppLocation)>;

class VanyxBLEWeather {
 public:
  // Reads a request: the old form is a run of [length][code] entries; the new form puts a status byte (must
  // be 0) and a location source in front. Entries that are empty, run past the end or are not UTF-8 are
  // skipped. None for a refused new-form request.
  static std::optional<VanyxBLEWeatherRequest> parseWeatherRequest(bool isNewForm, const Bytes& data);
  // The same, handing the location flag and the codes as JSON array text to `handle`; nothing for a refused
  // request.
  static void getWeatherCodesUseLocation(bool isNewForm, const Bytes& data,
                                         const std::function<void(bool, const std::string&)>& handle);
  // The weather call of the request's codes: with the phone's latitude and longitude
  // ("vanyx.m.public.weather.get" 3.0) or without ("vanyx.m.public.weathers.get" 1.0). A refused request
  // fails with 1501 without a call. Blocks on the main queue.
  static void requestCloudWeatherDataUsingBusinessData(const Bytes& data, const VanyxBLEDevicePtr& device,
                                                       VanyxBLEWeatherSuccess success, VanyxFailureError failure);
  static void requestCloudWeatherDataUsingBusinessData(const Bytes& data, const VanyxBLEDevicePtr& device,
                                                       bool isNewApi, VanyxBLEWeatherSuccess success,
                                                       VanyxFailureError failure);
  // The answers: 00 (new form: then 02 for the phone's location, else 01) and one entry per weather code:
  // [key length][key][type][length][value], a number as 00 04 and its integer part (32-bit two's complement),
  // a string as 01 and its UTF-8 bytes. Entries the layout cannot carry (a key or string over 255 bytes, a
  // value neither number nor string) are left out and logged by key.
  static Bytes assembleWeatherDataInDict(const Value& weather);
  static Bytes assembleNewWeatherDataInDict(const Value& weather, bool isAppLocation);
};

}  // namespace vanyx
