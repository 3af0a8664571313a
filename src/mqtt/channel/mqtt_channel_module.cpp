#include "mqtt/channel/mqtt_channel_module.h"

#include "device_model/cache/core_cache_service.h"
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

// The core cache subscribes the topic of each group it adds (and unsubscribes it when the group goes).
void bindCoreCache() {
  auto& hooks = VanyxCoreCacheService::sharedInstance().hooks();
  hooks.subscribeToTopic = [](const std::string& topic, const Value& devInfo) {
    VanyxSmartMQTTChannel::sharedInstance().subscribeToTopic(topic, devInfo, nullptr, nullptr);
  };
  hooks.unsubscribeToTopic = [](const std::string& topic) {
    VanyxSmartMQTTChannel::sharedInstance().unsubscribeToTopic(topic, nullptr, nullptr);
  };
}

}  // namespace

void vanyxsdk_registerMQTTChannelModule() {
  bindMessageService();
  bindCoreCache();
}

void vanyxsdk_resetMQTTChannelModule() {
  VanyxSmartMQTTConfig::sharedInstance().resetForTesting();
  VanyxSmartMQTTChannel::sharedInstance().resetForTesting();
  // Tests may have replaced the bindings with their own.
  vanyxsdk_registerMQTTChannelModule();
}

}  // namespace vanyx
