#include "device/member_check_firmware_info.h"

#include "foundation/model_mapper.h"

namespace vanyx {

const ModelSchema<VanyxSmartMemberCheckFirmwareInfo>& VanyxSmartMemberCheckFirmwareInfo::modelSchema() {
  using Self = VanyxSmartMemberCheckFirmwareInfo;
  static const auto schema = ModelSchema<Self>() VANYX_MEMBER_CHECK_FIRMWARE_INFO_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("type", {"channel"})
                                 .keys("version", {"verSw"});
  return schema;
}

template class VanyxModel<VanyxSmartMemberCheckFirmwareInfo>;

VanyxMemberCheckFirmwareInfoList vanyxMemberCheckFirmwareInfosFromJSON(const Value& list) {
  VanyxMemberCheckFirmwareInfoList out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (auto info = VanyxSmartMemberCheckFirmwareInfo::modelWithJSON(item)) out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vanyx
