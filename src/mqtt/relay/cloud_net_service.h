// VanyxCloudNetService: carries relay frames over the cloud MQTT channel. It subscribes the relay
// network's inbound topic, publishes to its outbound topic, keeps the newest full announcement while the
// connection is down, and hands decoded inbound messages to the relay channel.
//
// Threads: MQTT callbacks arrive on the main queue; publishMessage may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "mqtt/channel/mqtt_channel_delegate.h"
#include "mqtt/relay/assembly_message_helper.h"
#include "mqtt/relay/qel_net_config.h"

namespace vanyx {

class VanyxCloudNetService : public VanyxSmartMQTTChannelDelegate,
                             public std::enable_shared_from_this<VanyxCloudNetService> {
 public:
  using ReceiveBlock = std::function<void(const std::optional<VanyxQelNetMessageModel>&)>;

  // Subscribes "qel/mb/in/<qelId>" and joins the delegates of `channel` (the shared one unless a test
  // gives its own; it must outlive the service). The id must already have been checked as a safe id.
  static std::shared_ptr<VanyxCloudNetService> create(VanyxSmartQelNetConfig config,
                                                      VanyxSmartMQTTChannel* channel = nullptr);
  ~VanyxCloudNetService() override;

  const VanyxSmartQelNetConfig& config() const { return config_; }
  void setDataRecvSuccessBlock(ReceiveBlock block);

  // Publishes the message on "qel/mb/out/<qelId>"; `success` runs once the broker acknowledged it, `failure`
  // with the channel's error otherwise (6000 at once while not connected). Exception: a "clear_and_add"
  // handed over while not connected waits for the next connection instead, replacing any one waiting.
  void publishGeneralMessage(const VanyxQelNetMessagePtr& message, VanyxSuccessHandler success,
                             VanyxFailureError failure);
  // Unsubscribes the inbound topic and leaves the MQTT channel's delegates. Idempotent.
  void close();

  // True while a "clear_and_add" waits for the connection (tests).
  bool hasQueuedAnnouncement() const;

  // VanyxSmartMQTTChannelDelegate
  void mqttChannelConnectState(VanyxSmartMQTTChannel& channel, int state,
                               const std::optional<VanyxError>& error) override;
  void mqttChannelDidReceiveOriginData(VanyxSmartMQTTChannel& channel, const Bytes& data,
                                       const std::string& topic) override;

 private:
  struct QueuedMessage {
    VanyxQelNetMessagePtr message;
    VanyxSuccessHandler success;
    VanyxFailureError failure;
  };

  VanyxCloudNetService(VanyxSmartQelNetConfig config, VanyxSmartMQTTChannel& channel);
  std::string inTopic() const;
  std::string outTopic() const;

  const VanyxSmartQelNetConfig config_;
  VanyxSmartMQTTChannel& channel_;
  mutable std::mutex mutex_;
  ReceiveBlock receiveBlock_;
  std::optional<QueuedMessage> queued_;  // the newest "clear_and_add" handed over while not connected
  bool closed_ = false;
};

}  // namespace vanyx
