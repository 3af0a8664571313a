#include "mqtt/channel/mqtt_channel_module.h"

#include "account/channel_reg_entry.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/channel/mqtt_config.h"

namespace vanyx {

void vanyxsdk_registerMQTTChannelModule() {
  VanyxSmartChannelRegEntry::setChannelDelegateAttacher([](std::shared_ptr<VanyxSmartMQTTChannelDelegate> delegate) {
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
  });
}

void vanyxsdk_resetMQTTChannelModule() {
  VanyxSmartMQTTConfig::sharedInstance().resetForTesting();
  VanyxSmartMQTTChannel::sharedInstance().resetForTesting();
  // A test may have replaced the attacher with its own.
  vanyxsdk_registerMQTTChannelModule();
}

}  // namespace vanyx
