#include "device_model/records/exten_module_model.h"

#include "foundation/model_mapper.h"
#include "foundation/redact.h"
#include "foundation/json.h"

namespace vanyx {

const ModelSchema<VanyxSmartExtenNBTLD>& VanyxSmartExtenNBTLD::modelSchema() {
  using Self = VanyxSmartExtenNBTLD;
  static const auto schema = ModelSchema<Self>() VANYX_EXTEN_NB_TLD_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("imei", {"i"})
                                 .keys("hbt", {"h"});
  return schema;
}

template class VanyxModel<VanyxSmartExtenNBTLD>;

void VanyxSmartExtenModule::setNbJsonStr(std::string text) {
  content_ = VanyxSmartExtenNBTLD::modelWithJSON(vanyxsdk_objectFromJSONString(text).value_or(Value()));
  nbJsonStr_ = std::move(text);
}

std::string VanyxSmartExtenModule::popPrefixZero(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out.front() == '0') std::erase(out, '0');
  return out;
}

std::string VanyxSmartExtenModule::separateCommunicatePriority(std::string_view hex) {
  std::string out;
  while (hex.size() >= 2) {
    out += popPrefixZero(hex.substr(0, 2));
    out += '|';
    hex.remove_prefix(2);
  }
  if (!out.empty() && out.back() == '|') out.pop_back();
  return out;
}

Value VanyxSmartExtenModuleReport::JSONParams() const {
  return Value{{"devId", devId_}, {"secKey", secKey_}, {"localKey", localKey_}, {"env", env_}, {"region", region_}};
}

std::optional<std::string> VanyxSmartExtenModuleReport::description() const {
  // The description is what ends up in log lines, so the two keys are masked; JSONParams keeps them.
  try {
    return vanyxsdk_redacted(JSONParams()).dump(2, ' ', false, Value::error_handler_t::strict);
  } catch (const Value::exception&) {
    return std::nullopt;
  }
}

}  // namespace vanyx
