// VanyxHomeMessageHandlerService: applies the cloud's home-level MQTT messages to the caches while a user is
// signed in. Devices joining or leaving a home (protocol 0), a group created in a home (37 "add"), homes
// added, removed or with changed relations (39), a new home name (40) and devices or groups joining a room
// (69). It fetches what a message only names and announces each change with the home notifications.
//
// Who may say what: a message is applied only from the topic that speaks for its subject. Protocols 0, 37
// and 69 come on "m/ug/<homeId>" of a home the cache holds; 39 and 40 on "m/ug/<homeId>" whose body "id"
// names that same home, or on the signed-in user's own topic (39 "add" may name a new home, 39 "del" and
// 40 only a cached one). Ids are read as exact decimal numbers. Anything else is dropped with a debug line,
// so that no device publishing on its own topic can add or remove devices or homes.
//
// Threads: the channel hands messages over on the main queue; cloud answers come on the main queue; cache
// writes are queued on the home cache's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/blocks.h"
#include "foundation/notification_center.h"
#include "mqtt/channel/mqtt_channel_delegate.h"

namespace vanyx {

class VanyxHomeService;
class VanyxSmartResponseMessageModel;

// The cloud calls the handler starts. Filled with the real calls by default; a test or fuzzer may replace
// them. Each success runs at most once; a call that fails calls nothing.
struct VanyxHomeMessageCloud {
  // The device's record with "gid" set to the home.
  std::function<void(const std::string& devId, int64_t homeId, std::function<void(const VanyxDeviceModelPtr&)>)>
      syncDevice;
  // The gateway's sub-devices, into the caches.
  std::function<void(const std::string& gwId)> fetchSubDevices;
  // "vanyx.m.device.group.get" of the group id: the group's dictionary.
  std::function<void(int64_t groupId, VanyxSuccessDict)> fetchGroup;
  // The group product list of one product version.
  std::function<void(const std::string& productId, const std::string& productVer, VanyxSuccessList,
                     VanyxFailureError)>
      fetchProduct;
  // The checked member ids of a group (its candidate list), or a failure.
  std::function<void(const std::string& groupId, std::function<void(const std::vector<std::string>&)>,
                     VanyxFailureError)>
      fetchGroupMembers;
  // The home's details and rooms, into the home cache.
  std::function<void(int64_t homeId)> fetchHomeDetails;
  // Rebuilds a home (the camera notice).
  std::function<void(int64_t homeId)> rebuildHome;
};

class VanyxHomeMessageHandlerService : public VanyxSmartMQTTChannelDelegate,
                                       public std::enable_shared_from_this<VanyxHomeMessageHandlerService> {
 public:
  // The analytics event of a device added to a home by a message.
  static constexpr std::string_view kDeviceAddedEvent = "vanyx_kme6i6vm41j47pa8gzk08c0zwqcwpqt5";

  static VanyxHomeMessageHandlerService& sharedInstance();
  static std::shared_ptr<VanyxHomeMessageHandlerService> sharedPtr();

  // Made on first use and kept.
  std::shared_ptr<VanyxHomeService> homeService();
  VanyxHomeMessageCloud& cloud() { return cloud_; }
  // Puts the real cloud calls back (tests).
  void resetCloud();

  // Registers the four observers (sign-in, sign-out, camera added, shared list with a uuid); once per process.
  void startObserving();
  // Joins the channel's delegates when a user is signed in; leaves them.
  void loginAction();
  void logoutAction();
  // {"homeId"} of a new camera: rebuilds that home when the id is 1 or more.
  void didAddIPCAPDevice(const Value& object);
  // A uuid text: disconnects that BLE device.
  void sharedDeviceHandle(const Value& object);

  void mqttChannelDidReceiveMessage(VanyxSmartMQTTChannel& channel,
                                    const std::shared_ptr<VanyxSmartResponseMessageModel>& message,
                                    const std::string& topic) override;
  // The dispatcher: applies the message when its topic may speak for it (see above), else drops it.
  void handleMessage(const VanyxSmartResponseMessageModel& message, const std::string& topic);

  // The home id of "m/ug/<decimal id>" written as the id's own decimal text; none for any other topic.
  static std::optional<int64_t> homeIdOfHomeTopic(const std::string& topic);
  // Every topic that carries no device, group or home (the user's own and any other).
  static bool isUserTopic(const std::string& topic);

  // Refreshes the member list of a group from the cloud and records it (announcing a Zigbee group's change).
  void updateGroupRelationWithGroupId(const std::string& groupId, bool panelChanged);
  // Disconnects the BLE link of every BLE device (type 1) of the home.
  void disconnectBLEDeviceWithHomeId(int64_t homeId);

 private:
  VanyxHomeMessageHandlerService();
  void handleDeviceMessage(const VanyxSmartResponseMessageModel& message, int64_t homeId);
  void deviceAdded(const VanyxDeviceModelPtr& model, int64_t homeId);
  void deviceRemoved(const std::string& devId, int64_t homeId);
  void handleGroupAdded(const VanyxSmartResponseMessageModel& message, int64_t homeId);
  void cacheAddedGroup(const VanyxGroupModelPtr& group, int64_t homeId);
  void handleHomeAddRemove(const VanyxSmartResponseMessageModel& message, int64_t homeId);
  void handleHomeNameUpdate(const VanyxSmartResponseMessageModel& message, int64_t homeId);
  void handleDeviceRoomRelation(const VanyxSmartResponseMessageModel& message, int64_t homeId);

  VanyxHomeMessageCloud cloud_;
  std::mutex serviceMutex_;  // guards homeService_
  std::shared_ptr<VanyxHomeService> homeService_;
  std::vector<ObserverToken> observers_;
};

}  // namespace vanyx
