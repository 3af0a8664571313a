// VanyxSmartShareMessageHandle: the process-wide listener for the cloud's share messages. Between a sign-in
// and the next sign-out it is a (weakly held) delegate of the MQTT channel. A share message (protocol 0) on
// the user's own topic drops the named device when it is a share the user received, refetches the shared
// device and group lists and then announces the change. A device may also withdraw itself on a topic it
// publishes ("m/m/i/<id>", "zvlink/<id>/..."); every other topic is ignored, so that no subscribed device,
// group or home can make the SDK drop other devices.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/notification_center.h"
#include "home/home_notifications.h"
#include "mqtt/channel/mqtt_channel_delegate.h"

namespace vanyx {

class VanyxDeviceService;

// kNotificationSharedListUpdateWithUUID (home/home_notifications.h) is posted right after
// "kNotificationSharedListUpdate" once a share message has refreshed both shared lists; its object is the uuid
// (text) of the device the message named as cached before the message was applied, empty when that device was
// not cached.

class VanyxSmartShareMessageHandle : public VanyxSmartMQTTChannelDelegate,
                                     public std::enable_shared_from_this<VanyxSmartShareMessageHandle> {
 public:
  // The one listener (held by a shared pointer so the channel can keep it weakly).
  static std::shared_ptr<VanyxSmartShareMessageHandle> sharedInstance();

  // Registers for "kNotificationLoginSuccess" and "kNotificationLogout" (once per process).
  void startObserving();
  // Joins the channel's delegates when a user is signed in (joining twice has no effect).
  void loginAction();
  // Leaves the channel's delegates.
  void logoutAction();

  // The device cloud service of the refreshes, made on first use.
  std::shared_ptr<VanyxDeviceService> deviceService();

  // Whether `topic` is the signed-in user's own topic.
  static bool isUserTopic(const std::string& topic);
  // The device that publishes on `topic` ("m/m/i/<id>" and "zvlink/<id>/..."), or none for any other topic.
  static std::optional<std::string> publishingDevice(const std::string& topic);

  void mqttChannelDidReceiveMessage(VanyxSmartMQTTChannel& channel,
                                    const std::shared_ptr<VanyxSmartResponseMessageModel>& message,
                                    const std::string& topic) override;

 private:
  // Refetches both lists; when both succeed, posts the two notifications and marks the device BLE-offline.
  void refreshSharedLists(const std::string& devId, const std::string& uuid, bool isVirtualDevice);

  std::mutex mutex_;
  std::shared_ptr<VanyxDeviceService> deviceService_;
  std::vector<ObserverToken> observers_;
};

}  // namespace vanyx
