// The small request and result records of the scene subsystem: what a recommendation list asks for, which
// recommendation a dislike is about, a detail query, the condition catalogue's parameters, an error record
// and what the scene object hands to its add operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartSceneModel;

class VSceneRecomListParams {
 public:
  int64_t source = 0;  // 0 "TAB", 1 "HOME_TOP", 2 "DEVICE_BIND"; any other value has no text
  int64_t size = 10;   // how many recommendations to ask for
  std::optional<std::string> devId;
  bool shouldShowDidAddedRecommend = false;

  // The text of `source`, or none.
  std::optional<std::string> stringForSource() const;
};

class VSceneRecomHandleParams {
 public:
  int64_t recomBizType = 0;  // 0 is not valid
  std::optional<std::string> recommendId;
  std::optional<std::string> gid;  // the home id as text

  // 2 "energy", 3 "warning", any other value "linkage".
  std::string recommendSource() const;
};

class VSceneDetailParams {
 public:
  std::string sceneId;
  int64_t gid = 0;
  bool supportHome = false;
  uint64_t ruleGenre = 0;
};

class VSceneConditionCategoryListRequestParams {
 public:
  bool showFahrenheit = true;
  int64_t condAbility = 14;
  std::string windSpeedUnit;

  // {"showFahrenheit", "condAbility", "windSpeedUnit"}.
  Value toJSONObject() const;
};

class VSceneConditionCategoryItemRequestModel {
 public:
  int64_t homeId = 0;      // sent as "gid"
  std::string appVersion;  // sent as "appVersion"
};

class VSceneCoreError {
 public:
  int64_t code = 0;
  std::string message;
};

class VSceneRequestInfo {
 public:
  std::shared_ptr<VanyxSmartSceneModel> sceneModel;
  // When set, the rule expression sent to the cloud carries "needCleanGidSid": true.
  bool needCleanGidSid = false;
};

}  // namespace vanyx
