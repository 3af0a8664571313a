#include "home/groups/multi_control_models.h"

#include "foundation/model_mapper.h"

namespace vanyx {

// A record whose property `field` travels under the cloud key "id".
#define VANYX_DEFINE_MC_SCHEMA_WITH_ID(Class, LIST, field)                                                  \
  const ModelSchema<Class>& Class::modelSchema() {                                                          \
    using Self = Class;                                                                                     \
    static const auto schema = ModelSchema<Self>() LIST(VANYX_REGISTER_PROPERTY).keys(field, {"id"});       \
    return schema;                                                                                          \
  }                                                                                                         \
  template class VanyxModel<Class>;

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartMultiControlDatapointModel, VANYX_MC_DATAPOINT_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartMultiControlDeviceModel, VANYX_MC_DEVICE_PROPERTIES)
VANYX_DEFINE_MC_SCHEMA_WITH_ID(VanyxSmartMultiControlDetailModel, VANYX_MC_DETAIL_PROPERTIES, "detailId")
VANYX_DEFINE_MC_SCHEMA_WITH_ID(VanyxSmartMultiControlModel, VANYX_MC_LINK_PROPERTIES, "multiControlId")
VANYX_DEFINE_MC_SCHEMA_WITH_ID(VanyxSmartMultiControlGroupDetailModel, VANYX_MC_GROUP_DETAIL_PROPERTIES, "detailId")
VANYX_DEFINE_MC_SCHEMA_WITH_ID(VanyxSmartMultiControlGroupModel, VANYX_MC_GROUP_PROPERTIES, "multiControlId")
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartMultiControlParentRuleDpModel, VANYX_MC_PARENT_RULE_DP_PROPERTIES)
VANYX_DEFINE_MC_SCHEMA_WITH_ID(VanyxSmartMultiControlParentRuleModel, VANYX_MC_PARENT_RULE_PROPERTIES, "ruleId")
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartMultiControlLinkModel, VANYX_MC_LINKS_PROPERTIES)
VANYX_DEFINE_MC_SCHEMA_WITH_ID(VanyxSmartMcGroupDetailModel, VANYX_MC_GROUP_DETAIL_BRIEF_PROPERTIES, "detailId")
VANYX_DEFINE_MC_SCHEMA_WITH_ID(VanyxSmartMcGroupModel, VANYX_MC_GROUP_BRIEF_PROPERTIES, "multiControlId")
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartMultiControlDpRelationModel, VANYX_MC_DP_RELATION_PROPERTIES)

#undef VANYX_DEFINE_MC_SCHEMA_WITH_ID

}  // namespace vanyx
