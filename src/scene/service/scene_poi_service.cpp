/*
 * Sends each city look-up as one cloud request and hands the caller's blocks straight to the
 * request layer. Only the position look-up prepares its input, turning both coordinates into fixed
 * four-decimal text first.
 */
#include "scene/service/scene_poi_service.h"

#include <cstdio>

#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr std::string_view kVersion = "1.0";

}  // namespace

std::string VanyxSmartScenePOIService::coordinateText(const Value& coordinate) {
  float value = vanyxsdk_toFloat(coordinate);
  // Only an exact zero loses its sign: -0.00001 still prints as "-0.0000".
  if (value == 0.0f) value = 0.0f;
  // Ample for a float: the largest has 39 digits before the point, which with a sign, the point,
  // four decimals and the terminator makes 46 characters.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(value));
  return buffer;
}

void VanyxSmartScenePOIService::getCityInfo(const Value& latitude, const Value& longitude, VanyxSuccessID success,
                                            VanyxFailureError failure) {
  // Both coordinates travel as JSON strings, not numbers, which keeps trailing zeros such as
  // "30.5000".
  Value postData{{"lat", coordinateText(latitude)}, {"lon", coordinateText(longitude)}};
  requestWithApiName(kVanyxApiCityInfoPosition, postData, kVersion, std::move(success), std::move(failure));
}

void VanyxSmartScenePOIService::getCityList(const std::string& countryCode, VanyxSuccessID success,
                                            VanyxFailureError failure) {
  // The country code is not checked here, so even an empty one is sent.
  requestWithApiName(kVanyxApiCityInfoList, Value{{"countryCode", countryCode}}, kVersion, std::move(success),
                     std::move(failure));
}

void VanyxSmartScenePOIService::getCityInfoByCityId(const std::string& cityId, VanyxSuccessID success,
                                                    VanyxFailureError failure) {
  requestWithApiName(kVanyxApiCityInfoId, Value{{"cityId", cityId}}, kVersion, std::move(success), std::move(failure));
}

}  // namespace vanyx
