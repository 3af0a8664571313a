#include "sdk/mqtt_config.h"

#include "sdk/domain_configurable.h"

namespace vanyx {

std::string VanyxMqttConfig::hostFrom(const VanyxSmartDomainConfigurable* user,
                                      const VanyxSmartDomainConfigurable& region) {
  if (user) {
    if (auto host = user->mqttHost(); !host.empty()) return host;
  }
  return region.mqttHost();
}

}  // namespace vanyx
