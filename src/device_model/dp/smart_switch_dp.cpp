#include "device_model/dp/smart_switch_dp.h"

#include "foundation/value_convert.h"

namespace vanyx {

VanyxSmartSwitchDp::VanyxSmartSwitchDp(std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource)
    : dataSource_(std::move(dataSource)) {
  setup();
}

void VanyxSmartSwitchDp::setup() {
  const Value ids = dataSource_->switchDps();
  writeOnlySwitch_ = false;
  if (!ids.is_array() || ids.empty()) return;
  writeOnlySwitch_ = true;
  const auto schema = dataSource_->schemaArray();
  for (const auto& id : ids) {
    for (const auto& s : schema) {
      if (!s || vanyxsdk_toInt(Value(s->dpId())) != vanyxsdk_toInt(id)) continue;
      if (s->mode() != "wr") {
        writeOnlySwitch_ = false;
        return;
      }
      break;
    }
  }
}

std::optional<Value> VanyxSmartSwitchDp::publishSwitchCommands(bool on) const {
  const Value ids = dataSource_->switchDps();
  if (!ids.is_array() || ids.empty()) return std::nullopt;
  Value commands = Value::object();
  for (const auto& id : ids) commands[vanyxsdk_toString(id)] = on;
  return commands;
}

}  // namespace vanyx
