// The records of multi-control links: the devices and DPs that may take part, one link as the app sends it
// (VanyxSmartMultiControlModel, whose JSON is the save API's "groupExpr") and as the cloud returns it, the
// parent rules of a DP and the DP relations of a device. Plain records; an "id" key maps to the field named
// in each list. Empty texts are left out of the JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"

namespace vanyx {

#define VANYX_MC_DATAPOINT_PROPERTIES(X) \
  X(std::string, dpId, setDpId, Any)      \
  X(std::string, name, setName, Any)      \
  X(std::string, code, setCode, Any)      \
  X(std::string, schemaId, setSchemaId, Any)

class VanyxSmartMultiControlDatapointModel : public VanyxModel<VanyxSmartMultiControlDatapointModel> {
 public:
  VANYX_MC_DATAPOINT_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlDatapointModel>& modelSchema();
};
using VanyxMcDatapoints = std::vector<std::shared_ptr<VanyxSmartMultiControlDatapointModel>>;

#define VANYX_MC_DEVICE_PROPERTIES(X)                  \
  X(std::string, devId, setDevId, Any)                  \
  X(std::string, productId, setProductId, Any)          \
  X(std::string, name, setName, Any)                    \
  X(std::string, iconUrl, setIconUrl, Any)              \
  X(std::string, roomName, setRoomName, Any)            \
  X(bool, inRule, setInRule, Any)                       \
  X(VanyxMcDatapoints, datapoints, setDatapoints, Any)  \
  X(std::vector<std::string>, multiControlIds, setMultiControlIds, Any)

class VanyxSmartMultiControlDeviceModel : public VanyxModel<VanyxSmartMultiControlDeviceModel> {
 public:
  VANYX_MC_DEVICE_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlDeviceModel>& modelSchema();
};

// One member of a link as sent; detailId is "id".
#define VANYX_MC_DETAIL_PROPERTIES(X)       \
  X(std::string, detailId, setDetailId, Any) \
  X(std::string, devId, setDevId, Any)       \
  X(std::string, dpId, setDpId, Any)         \
  X(bool, enable, setEnable, Any)

class VanyxSmartMultiControlDetailModel : public VanyxModel<VanyxSmartMultiControlDetailModel> {
 public:
  VANYX_MC_DETAIL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlDetailModel>& modelSchema();
};
using VanyxMcDetails = std::vector<std::shared_ptr<VanyxSmartMultiControlDetailModel>>;

// A link as sent and as a save returns it; multiControlId is "id"; groupType starts at 1.
#define VANYX_MC_LINK_PROPERTIES(X)                       \
  X(int64_t, groupType, setGroupType, Any)                 \
  X(std::string, ownerId, setOwnerId, Any)                 \
  X(std::string, uid, setUid, Any)                         \
  X(std::string, multiControlId, setMultiControlId, Any)   \
  X(std::string, groupName, setGroupName, Any)             \
  X(VanyxMcDetails, groupDetail, setGroupDetail, Any)

class VanyxSmartMultiControlModel : public VanyxModel<VanyxSmartMultiControlModel> {
 public:
  VanyxSmartMultiControlModel() { setGroupType(1); }
  VANYX_MC_LINK_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlModel>& modelSchema();
};

// One member of a link as read; detailId is "id".
#define VANYX_MC_GROUP_DETAIL_PROPERTIES(X)              \
  X(std::string, detailId, setDetailId, Any)              \
  X(std::string, multiControlId, setMultiControlId, Any)  \
  X(std::string, devId, setDevId, Any)                    \
  X(std::string, devName, setDevName, Any)                \
  X(std::string, dpId, setDpId, Any)                      \
  X(std::string, dpName, setDpName, Any)                  \
  X(bool, enabled, setEnabled, Any)                       \
  X(VanyxMcDatapoints, datapoints, setDatapoints, Any)

class VanyxSmartMultiControlGroupDetailModel : public VanyxModel<VanyxSmartMultiControlGroupDetailModel> {
 public:
  VANYX_MC_GROUP_DETAIL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlGroupDetailModel>& modelSchema();
};
using VanyxMcGroupDetails = std::vector<std::shared_ptr<VanyxSmartMultiControlGroupDetailModel>>;

// A link as read; multiControlId is "id".
#define VANYX_MC_GROUP_PROPERTIES(X)                     \
  X(std::string, multiControlId, setMultiControlId, Any)  \
  X(std::string, groupName, setGroupName, Any)            \
  X(VanyxMcGroupDetails, groupDetail, setGroupDetail, Any) \
  X(bool, enabled, setEnabled, Any)                       \
  X(int64_t, groupType, setGroupType, Any)                \
  X(std::string, multiRuleId, setMultiRuleId, Any)        \
  X(std::string, ownerId, setOwnerId, Any)                \
  X(std::string, uid, setUid, Any)

class VanyxSmartMultiControlGroupModel : public VanyxModel<VanyxSmartMultiControlGroupModel> {
 public:
  VANYX_MC_GROUP_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlGroupModel>& modelSchema();
};

#define VANYX_MC_PARENT_RULE_DP_PROPERTIES(X) \
  X(std::string, dpId, setDpId, Any)           \
  X(std::string, dpName, setDpName, Any)

class VanyxSmartMultiControlParentRuleDpModel : public VanyxModel<VanyxSmartMultiControlParentRuleDpModel> {
 public:
  VANYX_MC_PARENT_RULE_DP_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlParentRuleDpModel>& modelSchema();
};

// ruleId is "id".
#define VANYX_MC_PARENT_RULE_PROPERTIES(X) \
  X(std::string, ruleId, setRuleId, Any)    \
  X(std::string, name, setName, Any)        \
  X(std::vector<std::shared_ptr<VanyxSmartMultiControlParentRuleDpModel>>, dpList, setDpList, Any)

class VanyxSmartMultiControlParentRuleModel : public VanyxModel<VanyxSmartMultiControlParentRuleModel> {
 public:
  VANYX_MC_PARENT_RULE_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlParentRuleModel>& modelSchema();
};
using VanyxMcParentRules = std::vector<std::shared_ptr<VanyxSmartMultiControlParentRuleModel>>;

#define VANYX_MC_LINKS_PROPERTIES(X)                                                  \
  X(std::shared_ptr<VanyxSmartMultiControlGroupModel>, multiGroup, setMultiGroup, Any) \
  X(VanyxMcParentRules, parentRules, setParentRules, Any)

class VanyxSmartMultiControlLinkModel : public VanyxModel<VanyxSmartMultiControlLinkModel> {
 public:
  VANYX_MC_LINKS_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlLinkModel>& modelSchema();
};

// detailId is "id".
#define VANYX_MC_GROUP_DETAIL_BRIEF_PROPERTIES(X) \
  X(std::string, detailId, setDetailId, Any)       \
  X(std::string, dpId, setDpId, Any)               \
  X(std::string, dpName, setDpName, Any)           \
  X(std::string, devId, setDevId, Any)             \
  X(std::string, devName, setDevName, Any)         \
  X(bool, enabled, setEnabled, Any)                \
  X(std::string, multiControlId, setMultiControlId, Any)

class VanyxSmartMcGroupDetailModel : public VanyxModel<VanyxSmartMcGroupDetailModel> {
 public:
  VANYX_MC_GROUP_DETAIL_BRIEF_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMcGroupDetailModel>& modelSchema();
};

// multiControlId is "id".
#define VANYX_MC_GROUP_BRIEF_PROPERTIES(X)                                                 \
  X(std::string, multiControlId, setMultiControlId, Any)                                    \
  X(std::string, groupName, setGroupName, Any)                                              \
  X(std::vector<std::shared_ptr<VanyxSmartMcGroupDetailModel>>, groupDetail, setGroupDetail, Any) \
  X(bool, enabled, setEnabled, Any)                                                         \
  X(int64_t, groupType, setGroupType, Any)                                                  \
  X(std::string, multiRuleId, setMultiRuleId, Any)                                          \
  X(std::string, ownerId, setOwnerId, Any)                                                  \
  X(std::string, uid, setUid, Any)

class VanyxSmartMcGroupModel : public VanyxModel<VanyxSmartMcGroupModel> {
 public:
  VANYX_MC_GROUP_BRIEF_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMcGroupModel>& modelSchema();
};

#define VANYX_MC_DP_RELATION_PROPERTIES(X)                                        \
  X(VanyxMcDatapoints, datapoints, setDatapoints, Any)                             \
  X(std::vector<std::shared_ptr<VanyxSmartMcGroupModel>>, mcGroups, setMcGroups, Any) \
  X(VanyxMcParentRules, parentRules, setParentRules, Any)

class VanyxSmartMultiControlDpRelationModel : public VanyxModel<VanyxSmartMultiControlDpRelationModel> {
 public:
  VANYX_MC_DP_RELATION_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMultiControlDpRelationModel>& modelSchema();
};

}  // namespace vanyx
