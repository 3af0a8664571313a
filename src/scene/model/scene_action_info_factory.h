// VSmartSceneActionInfoFactory: picks the action info builder for one DP of a device function.
#pragma once

#include <memory>

#include "scene/model/scene_action_info_builder.h"

namespace vanyx {

class VSmartSceneActionInfoFactory {
 public:
  // The builder for the DP's choice, by these rules in order: none without both records; none for a
  // negative row on a feature of function type 0; an uneditable DP's builder; for a light function (type
  // 1) the white or coloured light builder (none for another light); then by the schema type: "enum";
  // "bool" (toggle for row 2); "value" (step, countdown, percent, plain value); none for any other type.
  static std::shared_ptr<VSmartSceneActionInfoProtocol> actionInfoWithFeature(
      const std::shared_ptr<VanyxSmartSceneCoreFeatureModel>& feature,
      const std::shared_ptr<VanyxSmartSceneCoreActionDpModel>& actionDp);
};

}  // namespace vanyx
