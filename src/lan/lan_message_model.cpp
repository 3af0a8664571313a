/*
 * Converts the model to a dictionary and back; both directions use the same keys, so a key changed
 * in one must change in the other.
 */
#include "lan/lan_message_model.h"

#include "foundation/hex.h"
#include "foundation/value_convert.h"

namespace vanyx {

Value VanyxSmartLanMessageModel::toValue() const {
  return Value{{"protocol", protocol}, {"devId", devId}, {"body", body}, {"data", vanyxsdk_hexString(data)}};
}

std::optional<VanyxSmartLanMessageModel> VanyxSmartLanMessageModel::fromValue(const Value& value) {
  if (!value.is_object()) return std::nullopt;
  VanyxSmartLanMessageModel model;
  // A missing key reads as null and is converted like other values, so only a non-dictionary is
  // refused.
  model.protocol = vanyxsdk_toInt(value.value("protocol", Value()));
  model.devId = vanyxsdk_toString(value.value("devId", Value()));
  model.body = value.value("body", Value());
  model.data = vanyxsdk_dataFromHexString(vanyxsdk_toString(value.value("data", Value())));
  return model;
}

}  // namespace vanyx
