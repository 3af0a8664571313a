// The weather records of a home: the one-call summary for the home's place, one item of the detailed
// weather and environment list, and what the app asks for in the detail request. Plain value records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/model.h"

namespace vanyx {

// The summary; every field is text, read from the member of the same name.
#define VANYX_WEATHER_SKETCH_PROPERTIES(X)   \
  X(std::string, condition, setCondition, Any) \
  X(std::string, iconUrl, setIconUrl, Any)   \
  X(std::string, inIconUrl, setInIconUrl, Any) \
  X(std::string, city, setCity, Any)         \
  X(std::string, mark, setMark, Any)         \
  X(std::string, temp, setTemp, Any)

class VanyxSmartWeatherSketchModel : public VanyxModel<VanyxSmartWeatherSketchModel> {
 public:
  VANYX_WEATHER_SKETCH_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartWeatherSketchModel>& modelSchema();
};

// One item of the detail list; objId is read from "id".
#define VANYX_WEATHER_PROPERTIES(X)            \
  X(std::string, icon, setIcon, Any)           \
  X(std::string, name, setName, Any)           \
  X(std::string, unit, setUnit, Any)           \
  X(int64_t, objId, setObjId, Any)             \
  X(bool, show, setShow, Any)                  \
  X(std::string, value, setValue, Any)         \
  X(std::string, metaValue, setMetaValue, Any) \
  X(std::string, fieldName, setFieldName, Any) \
  X(std::string, roomName, setRoomName, Any)

class VanyxSmartWeatherModel : public VanyxModel<VanyxSmartWeatherModel> {
 public:
  VANYX_WEATHER_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartWeatherModel>& modelSchema();
};

// The detail request: how many items, and unit codes whose meaning is the cloud's (0: not set, not sent).
struct VanyxSmartWeatherOptionModel {
  int64_t limit = 0;
  uint64_t temperatureUnit = 0;
  uint64_t pressureUnit = 0;
  uint64_t windspeedUnit = 0;
};

using VanyxWeatherSketchPtr = std::shared_ptr<VanyxSmartWeatherSketchModel>;
using VanyxWeatherPtr = std::shared_ptr<VanyxSmartWeatherModel>;

}  // namespace vanyx
