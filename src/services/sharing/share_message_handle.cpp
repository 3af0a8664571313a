#include "services/sharing/share_message_handle.h"

#include "account/smart_user.h"
#include "device/device_service.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/home_topics.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/codec/response_message_model.h"
#include "mqtt/messaging/message_handle_service.h"
#include "sdk/user_notifications.h"
#include "services/sharing/share_request.h"

namespace vanyx {

namespace {

constexpr int64_t kShareMessageProtocol = 0;
constexpr std::string_view kShareMessageDelete = "del";

}  // namespace

std::shared_ptr<VanyxSmartShareMessageHandle> VanyxSmartShareMessageHandle::sharedInstance() {
  static const NeverDestroyed<std::shared_ptr<VanyxSmartShareMessageHandle>> instance(
      std::make_shared<VanyxSmartShareMessageHandle>());
  return *instance;
}

void VanyxSmartShareMessageHandle::startObserving() {
  std::lock_guard lock(mutex_);
  if (!observers_.empty()) return;
  auto& center = NotificationCenter::defaultCenter();
  observers_.push_back(
      center.addObserver(std::string(kNotificationLoginSuccess), [this](const Notification&) { loginAction(); }));
  observers_.push_back(
      center.addObserver(std::string(kNotificationLogout), [this](const Notification&) { logoutAction(); }));
}

void VanyxSmartShareMessageHandle::loginAction() {
  if (VanyxSmartUser::sharedInstance().isLogin())
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(shared_from_this());
}

void VanyxSmartShareMessageHandle::logoutAction() { VanyxSmartMQTTChannel::sharedInstance().removeDelegate(this); }

std::shared_ptr<VanyxDeviceService> VanyxSmartShareMessageHandle::deviceService() {
  std::lock_guard lock(mutex_);
  if (!deviceService_) deviceService_ = std::make_shared<VanyxDeviceService>();
  return deviceService_;
}

bool VanyxSmartShareMessageHandle::isUserTopic(const std::string& topic) {
  auto own = vanyxsdk_userTopic();
  return own && *own == topic;
}

std::optional<std::string> VanyxSmartShareMessageHandle::publishingDevice(const std::string& topic) {
  std::string_view rest;
  if (topic.starts_with(kVanyxTopicDataChannel)) {
    rest = std::string_view(topic).substr(kVanyxTopicDataChannel.size());
  } else if (topic.starts_with(kVanyxTopicLink)) {
    rest = std::string_view(topic).substr(kVanyxTopicLink.size());
  } else {
    return std::nullopt;
  }
  const std::string id(rest.substr(0, rest.find('/')));
  if (!vanyxsdk_isSafeId(id)) return std::nullopt;
  return id;
}

void VanyxSmartShareMessageHandle::mqttChannelDidReceiveMessage(
    VanyxSmartMQTTChannel&, const std::shared_ptr<VanyxSmartResponseMessageModel>& message, const std::string& topic) {
  if (!message || message->protocol() != kShareMessageProtocol) return;
  const std::string devId = message->devId();
  if (!isUserTopic(topic)) {
    // A device speaks only for itself.
    const auto publisher = publishingDevice(topic);
    if (!publisher || *publisher != devId) return;
  }
  auto& core = VanyxCoreCacheService::sharedInstance();
  auto cached = devId.empty() ? nullptr : core.getDeviceInfoWithDevId(devId);
  const std::string uuid = cached ? cached->uuid() : std::string();
  if (message->type() == kShareMessageDelete && cached && cached->isShare()) {
    VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "shared device {} removed", devId);
    core.removeDeviceWithDevId(devId);
  }
  if (topic.starts_with("m/m/i")) return;
  refreshSharedLists(devId, uuid, cached && cached->isVirtualDevice());
}

void VanyxSmartShareMessageHandle::refreshSharedLists(const std::string& devId, const std::string& uuid,
                                                      bool isVirtualDevice) {
  auto service = deviceService();
  getSharedDeviceList(
      service,
      [service, devId, uuid, isVirtualDevice] {
        getSharedGroupList(
            service,
            [devId, uuid, isVirtualDevice] {
              VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationSharedListUpdate);
              VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationSharedListUpdateWithUUID, Value(uuid));
              if (!isVirtualDevice && !devId.empty()) {
                VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(devId, false);
              }
            },
            nullptr);
      },
      nullptr);
}

}  // namespace vanyx
