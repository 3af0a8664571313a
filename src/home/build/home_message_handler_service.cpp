#include "home/build/home_message_handler_service.h"

#include <algorithm>

#include "cloud_api/smart_request.h"
#include "device/group/smart_group.h"
#include "device/smart_device.h"
#include "device/smart_product.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/decimal_id.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/redact.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "home/api/smart_home.h"
#include "home/build/home_service.h"
#include "home/build/home_utils.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/home_topics.h"
#include "home/home_notifications.h"
#include "mqtt/codec/response_message_model.h"
#include "sdk/user_notifications.h"
#include "account/smart_user.h"

namespace vanyx {

namespace {

// Home-level message protocols.
constexpr int64_t kHomeMessageDevice = 0;
constexpr int64_t kHomeMessageGroup = 37;
constexpr int64_t kHomeMessageHome = 39;
constexpr int64_t kHomeMessageHomeName = 40;
constexpr int64_t kHomeMessageRoom = 69;

// Device types this handler tells apart.
constexpr uint64_t kHomeMessageDeviceTypeBle = 1;
constexpr uint64_t kHomeMessageDeviceTypeSigMeshGateway = 11;
constexpr uint64_t kHomeMessageDeviceTypeAccessoryHost = 15;
// Gateways whose sub-devices are fetched when they join a home.
constexpr uint64_t kHomeMessageGatewayTypes[] = {4, 7, 9, 11, 15};
// Capability bit 13 marks a sub-device host; its value must be at least 0x2001 (bit 13 with another bit).
constexpr uint64_t kHomeMessageSubDeviceCapabilityBit = 13;
constexpr uint64_t kHomeMessageSubDeviceCapabilityMin = 0x2001;

// Room item kinds.
constexpr int64_t kHomeMessageRoomItemGroup = 5;
constexpr int64_t kHomeMessageRoomItemDevice = 6;

constexpr std::string_view kHomeTopicPrefix = "m/ug/";
constexpr std::string_view kDefaultGroupProductVer = "1.0.0";

const Value& homeMessageEntry(const Value& body, const char* key) {
  static const Value none;
  if (!body.is_object()) return none;
  auto it = body.find(key);
  return it == body.end() ? none : *it;
}

bool homeMessageHasEntry(const Value& body, const char* key) {
  return body.is_object() && body.contains(key) && !body[key].is_null();
}

// Whether the home cache holds the home's record.
bool homeMessageHomeCached(int64_t homeId) {
  return VanyxHomeCacheService::sharedInstance().getHomeInfoWithHomeId(homeId) != nullptr;
}

void homeMessageDrop(const std::string& topic, int64_t protocol, const char* why) {
  VANYX_LOGD(kVanyxSmartDeviceKitLogModule, "VanyxHomeMessageHandlerService dropped protocol {} on {}: {}", protocol,
             topic, why);
}

// The ids of the checked candidates, in list order.
std::vector<std::string> homeMessageCheckedIds(const VanyxGroupDevList& list) {
  std::vector<std::string> ids;
  for (const auto& entry : list) {
    if (entry && entry->checked()) ids.push_back(entry->devId());
  }
  return ids;
}

VanyxHomeMessageCloud homeMessageRealCloud() {
  VanyxHomeMessageCloud cloud;
  cloud.syncDevice = [](const std::string& devId, int64_t homeId, std::function<void(const VanyxDeviceModelPtr&)> done) {
    VanyxSmartDevice::syncDeviceInfoWithDevId(
        devId, Value{{"gid", homeId}},
        [done](const VanyxDeviceModelPtr& model) {
          if (model && done) done(model);
        },
        [devId](const VanyxError& error) {
          VANYX_LOGD(kVanyxSmartDeviceKitLogModule, "home message: device {} not synced: {}", devId, error.message);
        });
  };
  cloud.fetchSubDevices = [](const std::string& gwId) {
    auto service = VanyxHomeMessageHandlerService::sharedInstance().homeService();
    service->getGatewaySubDeviceListWithGwId(gwId, nullptr, nullptr);
  };
  cloud.fetchGroup = [](int64_t groupId, VanyxSuccessDict done) {
    auto service = VanyxHomeMessageHandlerService::sharedInstance().homeService();
    service->requestWithApiName("vanyx.m.device.group.get", Value{{"id", std::to_string(groupId)}}, "1.1",
                                std::move(done), nullptr);
  };
  cloud.fetchProduct = [](const std::string& productId, const std::string& productVer, VanyxSuccessList done,
                          VanyxFailureError failed) {
    VanyxSmartProduct::getProductListWithProductIds({productId}, {productVer}, std::move(done), std::move(failed));
  };
  cloud.fetchGroupMembers = [](const std::string& groupId, std::function<void(const std::vector<std::string>&)> done,
                               VanyxFailureError failed) {
    auto group = VanyxSmartGroup::groupWithGroupId(groupId);
    auto model = group ? group->groupModel() : nullptr;
    if (!model) {
      if (failed) failed(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "group is not cached"));
      return;
    }
    if (model->standard()) {
      auto request = std::make_shared<VanyxSmartRequest>();
      request->requestWithApiName(
          "vanyx.m.device.group.standard.dev.list", Value{{"groupId", model->groupId()}, {"productId", model->productId()}},
          "1.1",
          [request, done](const Value& answer) {
            VanyxGroupDevList list;
            if (answer.is_array()) {
              for (const auto& entry : answer) {
                if (auto m = VanyxSmartGroupDevListModel::modelWithJSON(entry)) list.push_back(m);
              }
            }
            if (done) done(homeMessageCheckedIds(list));
          },
          [request, failed](const VanyxError& error) {
            if (failed) failed(error);
          });
      return;
    }
    group->getDevList(
        model->productId(),
        [group, done](const VanyxGroupDevList& list) {
          if (done) done(homeMessageCheckedIds(list));
        },
        [group, failed](const VanyxError& error) {
          if (failed) failed(error);
        });
  };
  cloud.fetchHomeDetails = [](int64_t homeId) {
    VanyxHomeMessageHandlerService::sharedInstance().homeService()->getHomeDetailsWithHomeId(homeId, nullptr, nullptr);
  };
  cloud.rebuildHome = [](int64_t homeId) {
    auto home = VanyxSmartHome::homeWithHomeId(homeId);
    // The block keeps the home object until the build ends.
    home->getHomeDataWithSuccess([home](const VanyxHomeModelPtr&) {}, [home](const VanyxError&) {});
  };
  return cloud;
}

}  // namespace

VanyxHomeMessageHandlerService::VanyxHomeMessageHandlerService() : cloud_(homeMessageRealCloud()) {}

VanyxHomeMessageHandlerService& VanyxHomeMessageHandlerService::sharedInstance() { return *sharedPtr(); }

std::shared_ptr<VanyxHomeMessageHandlerService> VanyxHomeMessageHandlerService::sharedPtr() {
  static NeverDestroyed<std::shared_ptr<VanyxHomeMessageHandlerService>> instance(
      std::shared_ptr<VanyxHomeMessageHandlerService>(new VanyxHomeMessageHandlerService()));
  return *instance;
}

std::shared_ptr<VanyxHomeService> VanyxHomeMessageHandlerService::homeService() {
  std::lock_guard lock(serviceMutex_);
  if (!homeService_) homeService_ = std::make_shared<VanyxHomeService>();
  return homeService_;
}

void VanyxHomeMessageHandlerService::resetCloud() { cloud_ = homeMessageRealCloud(); }

// ---- Life cycle -------------------------------------------------------------------------------------------

void VanyxHomeMessageHandlerService::startObserving() {
  if (!observers_.empty()) return;
  auto& center = NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(std::string(kNotificationLoginSuccess), [this](const Notification&) { loginAction(); }));
  observers_.push_back(center.addObserver(std::string(kNotificationLogout), [this](const Notification&) { logoutAction(); }));
  observers_.push_back(center.addObserver(std::string(kNotificationDidAddIPCAPDevice),
                                          [this](const Notification& n) { didAddIPCAPDevice(n.object); }));
  observers_.push_back(center.addObserver(std::string(kNotificationSharedListUpdateWithUUID),
                                          [this](const Notification& n) { sharedDeviceHandle(n.object); }));
}

void VanyxHomeMessageHandlerService::loginAction() {
  if (!VanyxSmartUser::sharedInstance().isLogin()) return;
  auto& hooks = VanyxHomeCacheService::sharedInstance().hooks();
  // Leaving first makes a repeated sign-in join once.
  if (hooks.removeChannelDelegate) hooks.removeChannelDelegate(this);
  if (hooks.addChannelDelegate) hooks.addChannelDelegate(shared_from_this());
}

void VanyxHomeMessageHandlerService::logoutAction() {
  auto& hooks = VanyxHomeCacheService::sharedInstance().hooks();
  if (hooks.removeChannelDelegate) hooks.removeChannelDelegate(this);
}

void VanyxHomeMessageHandlerService::didAddIPCAPDevice(const Value& object) {
  const int64_t homeId = vanyxsdk_toInt(homeMessageEntry(object, "homeId"));
  if (homeId >= 1 && cloud_.rebuildHome) cloud_.rebuildHome(homeId);
}

void VanyxHomeMessageHandlerService::sharedDeviceHandle(const Value& object) {
  if (object.is_string()) VanyxHomeUtils::disconncetBLEWithUUID(object.get<std::string>());
}

// ---- Topics -----------------------------------------------------------------------------------------------

std::optional<int64_t> VanyxHomeMessageHandlerService::homeIdOfHomeTopic(const std::string& topic) {
  if (!topic.starts_with(kHomeTopicPrefix)) return std::nullopt;
  const std::string_view text = std::string_view(topic).substr(kHomeTopicPrefix.size());
  const auto id = vanyxsdk_decimalId(text);
  // Only the topic a home is subscribed under ("m/ug/" and its id's decimal text, "07" is not 7's).
  if (!id || std::to_string(*id) != text) return std::nullopt;
  return id;
}

bool VanyxHomeMessageHandlerService::isUserTopic(const std::string& topic) {
  for (std::string_view prefix : {"smart/mb/in/", "smart/mb/out/", "m/ug/", "m/dg/"}) {
    if (topic.starts_with(prefix)) return false;
  }
  return true;
}

// ---- Dispatcher -------------------------------------------------------------------------------------------

void VanyxHomeMessageHandlerService::mqttChannelDidReceiveMessage(
    VanyxSmartMQTTChannel&, const std::shared_ptr<VanyxSmartResponseMessageModel>& message, const std::string& topic) {
  if (message) handleMessage(*message, topic);
}

void VanyxHomeMessageHandlerService::handleMessage(const VanyxSmartResponseMessageModel& message,
                                                   const std::string& topic) {
  const int64_t protocol = message.protocol();
  switch (protocol) {
    case kHomeMessageDevice:
    case kHomeMessageGroup:
    case kHomeMessageHome:
    case kHomeMessageHomeName:
    case kHomeMessageRoom:
      break;
    default:
      return;  // other protocols belong to other listeners of the channel
  }
  // Home messages may carry device records with their local keys.
  VANYX_LOGD(kVanyxSmartDeviceKitLogModule,
             "VanyxHomeMessageHandlerService MQTT did Receive Topic:{} Message:prot {} type {} devId {} {} ", topic,
             protocol, message.type(), message.devId(), vanyxsdk_redacted(message.message()).dump());

  const auto topicHome = homeIdOfHomeTopic(topic);
  if (protocol == kHomeMessageDevice || protocol == kHomeMessageGroup || protocol == kHomeMessageRoom) {
    if (!topicHome) return homeMessageDrop(topic, protocol, "not a home topic");
    if (!homeMessageHomeCached(*topicHome)) return homeMessageDrop(topic, protocol, "home not cached");
    if (protocol == kHomeMessageDevice) return handleDeviceMessage(message, *topicHome);
    if (protocol == kHomeMessageGroup) return handleGroupAdded(message, *topicHome);
    return handleDeviceRoomRelation(message, *topicHome);
  }

  // 39 and 40 name their home in the body.
  const auto bodyHome = vanyxsdk_decimalIdOf(homeMessageEntry(message.message(), "id"));
  if (!bodyHome) return homeMessageDrop(topic, protocol, "no home id");
  const auto own = vanyxsdk_userTopic();
  const bool fromOwnTopic = own && topic == *own;
  if (!fromOwnTopic && topicHome != bodyHome) return homeMessageDrop(topic, protocol, "topic does not speak for the home");
  const bool mayNameNewHome = protocol == kHomeMessageHome && message.type() == "add";
  if (!mayNameNewHome && !homeMessageHomeCached(*bodyHome)) return homeMessageDrop(topic, protocol, "home not cached");
  if (protocol == kHomeMessageHome) return handleHomeAddRemove(message, *bodyHome);
  handleHomeNameUpdate(message, *bodyHome);
}

// ---- Protocol 0: devices of a home ------------------------------------------------------------------------

void VanyxHomeMessageHandlerService::handleDeviceMessage(const VanyxSmartResponseMessageModel& message, int64_t homeId) {
  const std::string devId = message.devId();
  if (devId.empty()) return;
  if (message.type() == "add") {
    if (!cloud_.syncDevice) return;
    std::weak_ptr<VanyxHomeMessageHandlerService> weak = weak_from_this();
    cloud_.syncDevice(devId, homeId, [weak, homeId](const VanyxDeviceModelPtr& model) {
      if (auto self = weak.lock()) self->deviceAdded(model, homeId);
    });
  } else if (message.type() == "del") {
    deviceRemoved(devId, homeId);
  }
}

void VanyxHomeMessageHandlerService::deviceAdded(const VanyxDeviceModelPtr& model, int64_t homeId) {
  if (!model) return;
  if (model->category() == "sp") {
    const auto schema = model->schemaArray();
    const bool apMode = std::any_of(schema.begin(), schema.end(), [](const auto& dp) { return dp && dp->code() == "ipc_ap_mode"; });
    if (apMode) VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationDidAddIPCAPDevice, Value{{"homeId", homeId}});
  }
  const Value meta = model->meta();
  if (meta.is_object() && vanyxsdk_toInt(homeMessageEntry(meta, "accessType")) == 1) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationDidAddAssistAccessory, model->modelToJSONObject());
  }
  VanyxHomeCacheService::sharedInstance().addDeviceModel(model, homeId);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kDeviceAddedEvent, Value{{"productId", model->productId()},
                                                                    {"uuid", model->uuid()},
                                                                    {"category_code_2", model->category()},
                                                                    {"category_code_3", model->categoryCode()}});
  const uint64_t type = model->deviceType();
  const bool gateway = std::find(std::begin(kHomeMessageGatewayTypes), std::end(kHomeMessageGatewayTypes), type) !=
                       std::end(kHomeMessageGatewayTypes);
  const bool subDeviceHost = model->capabilityIsSupport(kHomeMessageSubDeviceCapabilityBit) &&
                             model->capability() >= kHomeMessageSubDeviceCapabilityMin;
  if ((gateway || subDeviceHost) && cloud_.fetchSubDevices) cloud_.fetchSubDevices(model->devId());
}

void VanyxHomeMessageHandlerService::deviceRemoved(const std::string& devId, int64_t homeId) {
  auto& core = VanyxCoreCacheService::sharedInstance();
  auto removed = core.getDeviceInfoWithDevId(devId);
  // A home's topic speaks for its own devices only.
  if (removed && removed->homeId() != homeId) return;
  const uint64_t type = removed ? removed->deviceType() : 0;
  const auto children = core.getDeviceListWithHomeId(homeId);
  if (type == kHomeMessageDeviceTypeSigMeshGateway) {
    // The SIG mesh itself still reaches the gateway's sub-devices.
    auto mesh = VanyxHomeCacheService::sharedInstance().getMeshModelWithHomeId(homeId, true);
    const std::string meshId = mesh ? mesh->meshId() : std::string();
    for (const auto& child : children) {
      if (child->parentId() != devId) continue;
      child->setParentId(meshId);
      VanyxHomeUtils::gatewayInfoUpdate(child->devId());
    }
  } else {
    for (const auto& child : children) {
      if (child->parentId() != devId) continue;
      // A host's accessories that joined on their own stay.
      if (type == kHomeMessageDeviceTypeAccessoryHost && child->accessType() == 1) continue;
      core.removeDeviceWithDevId(child->devId());
    }
  }
  core.removeDeviceWithDevId(devId);
}

// ---- Protocol 37: a group added to a home -----------------------------------------------------------------

void VanyxHomeMessageHandlerService::handleGroupAdded(const VanyxSmartResponseMessageModel& message, int64_t homeId) {
  if (message.type() != "add") return;  // updates and removals are the device message service's
  const auto groupId = vanyxsdk_decimalIdOf(homeMessageEntry(message.message(), "id"));
  if (!groupId || !cloud_.fetchGroup) return;
  std::weak_ptr<VanyxHomeMessageHandlerService> weak = weak_from_this();
  cloud_.fetchGroup(*groupId, [weak, groupId = *groupId, homeId](const Value& answer) {
    auto self = weak.lock();
    if (!self) return;
    auto group = VanyxSmartGroupModel::modelWithJSON(answer);
    if (!group) return;
    if (group->groupId().empty()) group->setGroupId(std::to_string(groupId));
    if (!vanyxsdk_decimalId(std::string_view(group->groupId()))) return;  // an answer naming no usable group
    const std::string version = group->productVer().empty() ? std::string(kDefaultGroupProductVer) : group->productVer();
    const Value cached = VanyxCoreCacheService::sharedInstance().getGroupProductWithProductId(group->productId(), version);
    const bool productCached = cached.is_object() && !cached.empty();
    if (productCached || group->productId().empty() || !self->cloud_.fetchProduct) {
      return self->cacheAddedGroup(group, homeId);
    }
    self->cloud_.fetchProduct(
        group->productId(), version,
        [weak, group, homeId](const Value& products) {
          VanyxCoreCacheService::sharedInstance().updateGroupProductList(products);
          if (auto me = weak.lock()) me->cacheAddedGroup(group, homeId);
        },
        [weak, group, homeId](const VanyxError& error) {
          // The group exists in the cloud: leaving it out of the caches would hide it until the next build.
          VANYX_LOGW(kVanyxSmartDeviceKitLogModule, "group {} product fetch failed: {} {}", group->groupId(), error.code,
                     error.message);
          if (auto me = weak.lock()) me->cacheAddedGroup(group, homeId);
        });
  });
}

void VanyxHomeMessageHandlerService::cacheAddedGroup(const VanyxGroupModelPtr& group, int64_t homeId) {
  std::weak_ptr<VanyxHomeMessageHandlerService> weak = weak_from_this();
  const std::string groupId = group->groupId();
  // The refresh reads the group object, so it starts once the cache holds the record.
  VanyxHomeCacheService::sharedInstance().addGroupModel(group, homeId, [weak, groupId](const VanyxGroupModelPtr&) {
    vanyxsdk_dispatch_async_on_main_thread([weak, groupId] {
      if (auto self = weak.lock()) self->updateGroupRelationWithGroupId(groupId, true);
    });
  });
}

void VanyxHomeMessageHandlerService::updateGroupRelationWithGroupId(const std::string& groupId, bool panelChanged) {
  const auto numeric = vanyxsdk_decimalId(std::string_view(groupId));
  if (!numeric || !cloud_.fetchGroupMembers) return;
  auto model = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(*numeric);
  const bool zigbee = model && model->type() == kVanyxGroupTypeZigbee;
  cloud_.fetchGroupMembers(
      groupId,
      [groupId, numeric = *numeric, zigbee, panelChanged](const std::vector<std::string>& members) {
        if (zigbee) VanyxHomeUtils::groupUpdate(groupId, panelChanged);
        VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(members, numeric);
      },
      [groupId, panelChanged](const VanyxError&) { VanyxHomeUtils::groupUpdate(groupId, panelChanged); });
}

// ---- Protocols 39 and 40: homes ---------------------------------------------------------------------------

void VanyxHomeMessageHandlerService::handleHomeAddRemove(const VanyxSmartResponseMessageModel& message, int64_t homeId) {
  const std::string& type = message.type();
  if (type == "add") {
    if (cloud_.fetchHomeDetails) cloud_.fetchHomeDetails(homeId);
  } else if (type == "del") {
    disconnectBLEDeviceWithHomeId(homeId);
    VanyxHomeUtils::disconnectMesh();
    VanyxHomeCacheService::sharedInstance().removeHome(homeId);
  } else if (type == "update" && vanyxsdk_toString(homeMessageEntry(message.message(), "type")) == "relationChange") {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationDidUpdateHomeReleations, Value{{"homeId", homeId}});
  }
}

void VanyxHomeMessageHandlerService::handleHomeNameUpdate(const VanyxSmartResponseMessageModel& message, int64_t homeId) {
  const Value& body = message.message();
  if (message.type() != "update" || !homeMessageHasEntry(body, "name")) return;
  auto& cache = VanyxHomeCacheService::sharedInstance();
  auto home = cache.getHomeInfoWithHomeId(homeId);
  if (!home) return;
  home->setName(vanyxsdk_toString(body["name"]));
  cache.updateHomeInfo(home);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationHomeInfoUpdate, Value{{"homeId", body["id"]}});
}

void VanyxHomeMessageHandlerService::disconnectBLEDeviceWithHomeId(int64_t homeId) {
  for (const auto& device : VanyxSmartHome::homeWithHomeId(homeId)->deviceList()) {
    if (device && device->deviceType() == kHomeMessageDeviceTypeBle) VanyxHomeUtils::disconncetBLEWithUUID(device->uuid());
  }
}

// ---- Protocol 69: room members ----------------------------------------------------------------------------

void VanyxHomeMessageHandlerService::handleDeviceRoomRelation(const VanyxSmartResponseMessageModel& message,
                                                              int64_t homeId) {
  const Value& eData = homeMessageEntry(message.message(), "eData");
  const Value& items = homeMessageEntry(eData, "items");
  if (!items.is_array()) return;
  if (vanyxsdk_toString(homeMessageEntry(message.message(), "eType")) != "DEVICE_JOIN_ROOM") return;
  const auto roomId = vanyxsdk_decimalIdOf(homeMessageEntry(eData, "id"));
  if (!roomId) return;
  auto& cache = VanyxHomeCacheService::sharedInstance();
  // A home's topic speaks for its own rooms, devices and groups only.
  const auto rooms = cache.homeRoomIds(homeId);
  if (!rooms || std::find(rooms->begin(), rooms->end(), vanyxsdk_homeKey(*roomId)) == rooms->end()) return;
  auto& core = VanyxCoreCacheService::sharedInstance();
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const int64_t kind = vanyxsdk_toInt(homeMessageEntry(item, "type"));
    const Value& id = homeMessageEntry(item, "id");
    if (kind == kHomeMessageRoomItemGroup) {
      const auto groupId = vanyxsdk_decimalIdOf(id);
      auto group = groupId ? core.getGroupInfoWithGroupId(*groupId) : nullptr;
      if (group && group->homeId() == homeId) cache.addRoomGroupRelationWithGroupId(*groupId, homeId, *roomId);
    } else if (kind == kHomeMessageRoomItemDevice) {
      auto device = core.getDeviceInfoWithDevId(vanyxsdk_toString(id));
      if (device && device->homeId() == homeId) cache.addRoomDeviceRelationWithDeviceId(device->devId(), homeId, *roomId);
    }
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationRoomRelation,
                                                        Value{{"roomId", *roomId}, {"homeId", homeId}});
  }
}

}  // namespace vanyx
