#include "mqtt/channel/mqtt_config_model.h"

namespace vanyx {

std::shared_ptr<VanyxSmartMQTTConfigModel> VanyxSmartMQTTConfigModel::mutableCopy() const {
  auto copy = std::make_shared<VanyxSmartMQTTConfigModel>(*this);
  copy->quicEnabled = false;
  return copy;
}

}  // namespace vanyx
