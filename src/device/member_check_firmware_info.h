// VanyxSmartMemberCheckFirmwareInfo: the firmware state of one module of a device as a home member sees it
// (the answer of the member firmware check). Built from cloud JSON: `type` from "channel", `version` from
// "verSw", the others under their own names; a missing key leaves zero or empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

#define VANYX_MEMBER_CHECK_FIRMWARE_INFO_PROPERTIES(X) \
  X(int64_t, type, setType, Any)                       \
  X(uint64_t, upgradeStatus, setUpgradeStatus, Any)    \
  X(std::string, version, setVersion, Any)             \
  X(std::string, upgradeText, setUpgradeText, Any)

class VanyxSmartMemberCheckFirmwareInfo : public VanyxModel<VanyxSmartMemberCheckFirmwareInfo> {
 public:
  VANYX_MEMBER_CHECK_FIRMWARE_INFO_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMemberCheckFirmwareInfo>& modelSchema();
};

using VanyxMemberCheckFirmwareInfoList = std::vector<std::shared_ptr<VanyxSmartMemberCheckFirmwareInfo>>;

// The records of a cloud list (elements that are not dictionaries are skipped); empty for a non-list.
VanyxMemberCheckFirmwareInfoList vanyxMemberCheckFirmwareInfosFromJSON(const Value& list);

}  // namespace vanyx
