// VanyxSmartScenePOIService: the cloud's city look-ups for weather conditions: the city at a position, the
// cities of a country and a city by its id. One call per operation, no state of its own.
#pragma once

#include <string>
#include <string_view>

#include "cloud_api/smart_request.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxApiCityInfoPosition = "vanyx.p.weather.city.info.position";
inline constexpr std::string_view kVanyxApiCityInfoList = "vanyx.p.weather.city.info.list";
inline constexpr std::string_view kVanyxApiCityInfoId = "vanyx.p.weather.city.info.id";

class VanyxSmartScenePOIService : public VanyxSmartRequest {
 public:
  // The city at a position. Latitude and longitude are numbers or numeric texts, sent as "lat" and "lon"
  // with four decimals after a pass through single precision (30.27415 is sent as "30.2742"); zero, also a
  // negative zero or a value that is not a number, is sent as "0.0000". Success receives the cloud's result
  // unchanged; failure the request layer's error.
  void getCityInfo(const Value& latitude, const Value& longitude, VanyxSuccessID success, VanyxFailureError failure);
  // The cities of a country ("countryCode" as given).
  void getCityList(const std::string& countryCode, VanyxSuccessID success, VanyxFailureError failure);
  // One city ("cityId" as given).
  void getCityInfoByCityId(const std::string& cityId, VanyxSuccessID success, VanyxFailureError failure);

  // The text a coordinate is sent as.
  static std::string coordinateText(const Value& coordinate);
};

}  // namespace vanyx
