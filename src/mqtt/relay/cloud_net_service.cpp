#include "mqtt/relay/cloud_net_service.h"

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/relay/qel_net_coder.h"

namespace vanyx {

namespace {

constexpr int kCloudNetMqttConnected = 2;

bool isFullAnnouncement(const VanyxQelNetMessageModel& message) {
  return message.protocol == kVanyxQelNetProtocolOnlineStatus && message.type == kVanyxQelNetTypeClearAndAdd;
}

}  // namespace

std::shared_ptr<VanyxCloudNetService> VanyxCloudNetService::create(VanyxSmartQelNetConfig config,
                                                                   VanyxSmartMQTTChannel* channel) {
  auto& target = channel ? *channel : VanyxSmartMQTTChannel::sharedInstance();
  auto service = std::shared_ptr<VanyxCloudNetService>(new VanyxCloudNetService(std::move(config), target));
  target.subscribeToTopic(service->inTopic(), Value(), nullptr, nullptr);
  target.addDelegate(service);
  return service;
}

VanyxCloudNetService::VanyxCloudNetService(VanyxSmartQelNetConfig config, VanyxSmartMQTTChannel& channel)
    : config_(std::move(config)), channel_(channel) {}

VanyxCloudNetService::~VanyxCloudNetService() { VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] cloud service dealloc"); }

std::string VanyxCloudNetService::inTopic() const { return std::string(kVanyxQelNetInTopicPrefix) + config_.qelId; }

std::string VanyxCloudNetService::outTopic() const {
  return std::string(kVanyxQelNetOutTopicPrefix) + config_.qelId;
}

void VanyxCloudNetService::setDataRecvSuccessBlock(ReceiveBlock block) {
  std::lock_guard<std::mutex> guard(mutex_);
  receiveBlock_ = std::move(block);
}

bool VanyxCloudNetService::hasQueuedAnnouncement() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return queued_.has_value();
}

void VanyxCloudNetService::publishGeneralMessage(const VanyxQelNetMessagePtr& message, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  if (channel_.connectState() != kCloudNetMqttConnected && isFullAnnouncement(*message)) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_) {
      queued_ = QueuedMessage{message, std::move(success), std::move(failure)};
      return;
    }
  }
  auto frame = VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(*message, config_.qelKey);
  if (!frame) {
    if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "relay frame not built"));
    return;
  }
  // A disconnected channel fails the publish with 6000 at once.
  channel_.publishMessage(*frame, outTopic(), std::move(success), std::move(failure));
}

void VanyxCloudNetService::close() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    closed_ = true;
    queued_.reset();
    receiveBlock_ = nullptr;
  }
  channel_.unsubscribeToTopic(inTopic(), nullptr, nullptr);
  channel_.removeDelegate(this);
}

void VanyxCloudNetService::mqttChannelConnectState(VanyxSmartMQTTChannel& channel, int state,
                                                   const std::optional<VanyxError>& /*error*/) {
  if (state != kCloudNetMqttConnected) return;
  std::optional<QueuedMessage> waiting;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    waiting.swap(queued_);
  }
  channel.subscribeToTopic(inTopic(), Value(), nullptr, nullptr);
  if (waiting) publishGeneralMessage(waiting->message, std::move(waiting->success), std::move(waiting->failure));
}

void VanyxCloudNetService::mqttChannelDidReceiveOriginData(VanyxSmartMQTTChannel& /*channel*/, const Bytes& data,
                                                           const std::string& topic) {
  if (topic != inTopic()) return;  // frames of other relay networks or other topics
  ReceiveBlock block;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    block = receiveBlock_;
  }
  if (block) block(VanyxQelNetCoder::zv_qelNetReponseDataWithData(data, config_.qelKey));
}

}  // namespace vanyx
