#include "account/account_module.h"

#include "account/channel_reg_entry.h"
#include "account/smart_user.h"
#include "mqtt/channel/mqtt_channel.h"
#include "sdk/env_config.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

void vanyxsdk_registerAccountModule() {
  VanyxSmartChannelRegEntry::registerWithRouter();
  // The channel entry joins the delegates of each MQTT login to the shared channel.
  VanyxSmartChannelRegEntry::setChannelDelegateAttacher([](std::shared_ptr<VanyxSmartMQTTChannelDelegate> delegate) {
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
  });
  auto& sdk = VanyxSmartSDK::sharedInstance();
  sdk.addStartUpHook([] {
    // Installed at each start: resetting the environment (a new process, in tests) removes it.
    VanyxEnvConfig::sharedInstance().setUserDomainHook([] { return VanyxSmartUser::sharedInstance().domain(); });
    VanyxSmartUser::sharedInstance().restoreStoredSession();
  });
  sdk.addSessionInvalidHook([] { VanyxSmartUser::sharedInstance().sessionInvalid(); });
}

void vanyxsdk_resetAccountModule() {
  VanyxSmartChannelRegEntry::sharedInstance().resetForTesting();
  VanyxSmartUser::sharedInstance().resetForTesting();
}

}  // namespace vanyx
