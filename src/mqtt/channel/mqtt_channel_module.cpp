#include "mqtt/channel/mqtt_channel_module.h"

#include "account/channel_reg_entry.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/channel/mqtt_config.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx {

namespace {

// The device message service works through the shared channel, joins its delegates at every MQTT login
// and closes the login configuration at sign-out.
void bindMessageService() {
  auto& ops = VanyxMessageHandleService::channelOps();
  ops.subscribeToTopic = [](const std::string& topic, const Value& devInfo, VanyxSuccessHandler success,
                            VanyxFailureError failure) {
    VanyxSmartMQTTChannel::sharedInstance().subscribeToTopic(topic, devInfo, std::move(success), std::move(failure));
  };
  ops.unsubscribeToTopic = [](const std::string& topic, VanyxSuccessHandler success, VanyxFailureError failure) {
    VanyxSmartMQTTChannel::sharedInstance().unsubscribeToTopic(topic, std::move(success), std::move(failure));
  };
  ops.publishMessage = [](const Bytes& data, const std::string& topic, VanyxSuccessHandler success,
                          VanyxFailureError failure) {
    VanyxSmartMQTTChannel::sharedInstance().publishMessage(data, topic, std::move(success), std::move(failure));
  };
  ops.publishMessageWithMessageModel = [](const VanyxSmartPublishMessageModel& model, const std::string& topic,
                                          VanyxSuccessHandler success, VanyxFailureError failure) {
    VanyxSmartMQTTChannel::sharedInstance().publishMessageWithMessageModel(model, topic, std::move(success),
                                                                           std::move(failure));
  };
  ops.closeForLogout = [] { VanyxSmartMQTTConfig::sharedInstance().close(); };
  VanyxSmartMQTTConfig::setMessageServiceProvider(
      []() -> std::shared_ptr<VanyxSmartMQTTChannelDelegate> { return VanyxMessageHandleService::shared(); });
}

}  // namespace

void vanyxsdk_registerMQTTChannelModule() {
  VanyxSmartChannelRegEntry::setChannelDelegateAttacher([](std::shared_ptr<VanyxSmartMQTTChannelDelegate> delegate) {
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
  });
  bindMessageService();
}

void vanyxsdk_resetMQTTChannelModule() {
  VanyxSmartMQTTConfig::sharedInstance().resetForTesting();
  VanyxSmartMQTTChannel::sharedInstance().resetForTesting();
  // Tests may have replaced the bindings with their own.
  vanyxsdk_registerMQTTChannelModule();
}

}  // namespace vanyx
