#include "ble/report/ble_weather.h"

#include <cmath>
#include <memory>

#include "ble/frame/ble_device_error.h"
#include "cloud_api/smart_request.h"
#include "fmt/format.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

constexpr size_t kWeatherFieldLimit = 255;
constexpr uint8_t kWeatherNumberType = 0x00;
constexpr uint8_t kWeatherStringType = 0x01;
constexpr uint8_t kWeatherDeviceLocation = 0x01;
constexpr uint8_t kWeatherPhoneLocation = 0x02;

void weatherAppendEntries(Bytes& out, const Value& weather) {
  if (!weather.is_object()) return;
  for (auto it = weather.begin(); it != weather.end(); ++it) {
    const std::string& key = it.key();
    const Value& value = it.value();
    if (key.size() > kWeatherFieldLimit) {
      VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEWeather ==> weather key of {} bytes left out", key.size());
      continue;
    }
    Bytes entry{static_cast<uint8_t>(key.size())};
    entry.insert(entry.end(), key.begin(), key.end());
    if (value.is_number()) {
      const double number = value.get<double>();
      // The integer part in 32 bits; values outside that range keep their low 32 bits.
      const auto whole = std::isfinite(number) ? static_cast<int64_t>(std::trunc(number)) : 0;
      const auto bits = static_cast<uint32_t>(whole);
      entry.insert(entry.end(), {kWeatherNumberType, 0x04, static_cast<uint8_t>(bits >> 24),
                                 static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                                 static_cast<uint8_t>(bits)});
    } else if (value.is_string() && value.get_ref<const std::string&>().size() <= kWeatherFieldLimit) {
      const std::string& text = value.get_ref<const std::string&>();
      entry.push_back(kWeatherStringType);
      entry.push_back(static_cast<uint8_t>(text.size()));
      entry.insert(entry.end(), text.begin(), text.end());
    } else {
      VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEWeather ==> weather value of {} cannot be sent, left out", key);
      continue;
    }
    vanyxsdk_appendBytes(out, entry);
  }
}

}  // namespace

std::optional<VanyxBLEWeatherRequest> VanyxBLEWeather::parseWeatherRequest(bool isNewForm, const Bytes& data) {
  VanyxBLEWeatherRequest request;
  size_t at = 0;
  if (isNewForm) {
    // A missing status or location byte reads as 0.
    const uint8_t status = data.empty() ? 0 : data[0];
    if (status != 0) return std::nullopt;
    const uint8_t source = data.size() > 1 ? data[1] : 0;
    request.useLocation = source != kWeatherDeviceLocation;
    at = 2;
  }
  while (at < data.size()) {
    const size_t length = data[at];
    const size_t start = at + 1;
    at = start + length;
    if (length == 0 || start + length > data.size()) continue;
    std::string code(data.begin() + static_cast<std::ptrdiff_t>(start),
                     data.begin() + static_cast<std::ptrdiff_t>(start + length));
    if (vanyxsdk_isUtf8Text(code)) request.codes.push_back(std::move(code));
  }
  return request;
}

void VanyxBLEWeather::getWeatherCodesUseLocation(bool isNewForm, const Bytes& data,
                                                 const std::function<void(bool, const std::string&)>& handle) {
  auto request = parseWeatherRequest(isNewForm, data);
  if (!request || !handle) return;
  handle(request->useLocation, Value(request->codes).dump());
}

void VanyxBLEWeather::requestCloudWeatherDataUsingBusinessData(const Bytes& data, const VanyxBLEDevicePtr& device,
                                                               VanyxBLEWeatherSuccess success,
                                                               VanyxFailureError failure) {
  requestCloudWeatherDataUsingBusinessData(data, device, false, std::move(success), std::move(failure));
}

void VanyxBLEWeather::requestCloudWeatherDataUsingBusinessData(const Bytes& data, const VanyxBLEDevicePtr& device,
                                                               bool isNewApi, VanyxBLEWeatherSuccess success,
                                                               VanyxFailureError failure) {
  auto request = parseWeatherRequest(isNewApi, data);
  if (!request) {
    if (failure) {
      vanyxsdk_dispatch_async_on_main_thread([failure] {
        failure(BLEError::errorWithErrorCode(kVanyxBLEWeatherRequestRefused, "weather request refused"));
      });
    }
    return;
  }
  const bool useLocation = request->useLocation;
  Value post{{"devId", device ? device->fields().devId : std::string()},
             {"codes", Value(request->codes).dump()}};
  std::string_view api = kVanyxBLEWeathersApi;
  std::string_view version = "1.0";
  if (useLocation) {
    post["lat"] = fmt::format("{}", VanyxSmartSDK::sharedInstance().latitude());
    post["lon"] = fmt::format("{}", VanyxSmartSDK::sharedInstance().longitude());
    api = kVanyxBLEWeatherLocationApi;
    version = "3.0";
  }
  auto cloud = std::make_shared<VanyxSmartRequest>();
  cloud->requestWithApiName(
      api, post, version,
      [cloud, useLocation, success = std::move(success)](const Value& result) {
        if (success) success(result, useLocation);
      },
      [cloud, failure = std::move(failure)](const VanyxError& error) {
        if (failure) failure(error);
      });
}

Bytes VanyxBLEWeather::assembleWeatherDataInDict(const Value& weather) {
  Bytes out{0x00};
  weatherAppendEntries(out, weather);
  return out;
}

Bytes VanyxBLEWeather::assembleNewWeatherDataInDict(const Value& weather, bool isAppLocation) {
  Bytes out{0x00, isAppLocation ? kWeatherPhoneLocation : kWeatherDeviceLocation};
  weatherAppendEntries(out, weather);
  return out;
}

}  // namespace vanyx
