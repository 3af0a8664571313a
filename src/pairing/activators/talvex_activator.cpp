#include "pairing/activators/talvex_activator.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/dispatch_group.h"
#include "foundation/error_table.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "pairing/activators/talvex_pair_device_model.h"
#include "pairing/activators/talvex_report.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/poll_device_service.h"
#include "pairing/pairing_log.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {

constexpr int32_t kTalvexArgumentCode = 1501;
constexpr std::string_view kTalvexInvalidDevIDs = "devIDs parameter is invalid must be valid devID list";
constexpr std::string_view kTalvexNoValidUUIDs = "talvex not found valid uuids";
constexpr std::string_view kTalvexFetchSLError = "talvex fetch SL info error";

// The add message as the log may show it: the token without its secret, and no security configurations.
Value talvexLoggableAddMessage(const Value& message) {
  Value shown = message;
  if (shown.contains("token")) shown["token"] = vanyxsdk_pairingTokenForLog(vanyxsdk_toString(shown["token"]));
  shown.erase("rcs");
  return shown;
}

void talvexPublish(VanyxSmartDevice& device, const Value& message) {
  device.publishCustomMessageWithData(message, kVanyxTalvexProtocol, nullptr, nullptr);
}

}  // namespace

struct VanyxSmartTalvexActivator::PreparedMessage {
  std::shared_ptr<VanyxSmartDevice> device;
  Value message;                // without "rcs"
  std::vector<Value> validSLs;  // the levels of this device's uuids
};

VanyxSmartTalvexActivator::VanyxSmartTalvexActivator() = default;

VanyxSmartTalvexActivator::~VanyxSmartTalvexActivator() = default;

VanyxPollDeviceService& VanyxSmartTalvexActivator::talvexService() {
  if (!talvexService_) talvexService_ = std::make_shared<VanyxPollDeviceService>();
  return *talvexService_;
}

VanyxActivatorApiService& VanyxSmartTalvexActivator::activatorApiService() {
  if (!activatorApiService_) activatorApiService_ = std::make_shared<VanyxActivatorApiService>();
  return *activatorApiService_;
}

std::shared_ptr<VanyxTalvexPairDeviceModel> VanyxSmartTalvexActivator::relationOf(const std::string& devId) const {
  return talvexRelationData_.objectForKey(devId);
}

bool VanyxSmartTalvexActivator::checkDevIDs(const std::vector<std::string>& devIDs,
                                            const VanyxFailureError& failure) const {
  if (!devIDs.empty() || !failure) return true;
  failure(vanyxsdk_errorWithErrorCode(kTalvexArgumentCode, kTalvexInvalidDevIDs));
  return false;
}

// --- Scanning --------------------------------------------------------------------------------------------

void VanyxSmartTalvexActivator::startDiscoverWithDevIDs(const std::vector<std::string>& devIDs, double serverTimeout,
                                                        double clientTimeout, Callback success,
                                                        VanyxFailureError failure) {
  if (!checkDevIDs(devIDs, failure)) return;
  devIDs_ = devIDs;
  mDevices_.clear();
  const Value start{{"devConfig", "start"}, {"serverTimeout", serverTimeout}, {"clientTimeout", clientTimeout}};
  for (const auto& devId : devIDs) {
    auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
    if (!device) continue;
    mDevices_.push_back(device);
    device->addDelegate(weak_from_this(), kVanyxTalvexProtocol);
    talvexPublish(*device, start);
  }
  if (success) discoverCallback_ = std::move(success);
}

void VanyxSmartTalvexActivator::stopDiscoverWithDevIDs(const std::vector<std::string>& devIDs, Callback success,
                                                       VanyxFailureError failure) {
  if (!checkDevIDs(devIDs, failure)) return;
  stateObserver_.reset();
  devIDs_ = devIDs;
  for (const auto& devId : devIDs) {
    if (auto device = VanyxSmartDevice::deviceWithDeviceId(devId)) talvexPublish(*device, Value{{"devConfig", "stop"}});
  }
  if (success) success();
}

void VanyxSmartTalvexActivator::didReceiveCustomMessage(VanyxSmartDevice& device,
                                                        const VanyxSmartMQTTMessageModel& message) {
  // Every device object hands its listeners all messages of the protocol: only the one the message is from
  // speaks for it.
  if (message.protocol != kVanyxTalvexProtocol || message.devId.empty() || message.devId != device.devId()) return;
  auto report = vanyxsdk_talvexReportFromBody(message.data);
  if (!report) {
    VANYX_LOGW(kVanyxActivatorCoreKitModule, "talvex report without uuid from {}", message.devId);
    return;
  }
  auto relation = talvexRelationData_.objectForKey(message.devId);
  if (!relation) relation = std::make_shared<VanyxTalvexPairDeviceModel>(message.devId);
  if (relation->scanUUIDs().contains(report->uuid)) return;
  if (!report->sl.is_null()) relation->slRelation()[report->uuid] = report->sl;
  relation->scanUUIDs().insert(report->uuid);
  talvexRelationData_.setObject(relation, message.devId);

  std::weak_ptr<VanyxSmartTalvexActivator> weak = weak_from_this();
  const std::string serverDevId = message.devId;
  activatorApiService().getProductInfoWithProductId(
      report->pid, report->uuid, report->mac,
      [weak, serverDevId, uuid = report->uuid, mac = report->mac, pid = report->pid](const Value& answer) {
        if (auto self = weak.lock()) self->reportFoundDevice(serverDevId, answer, uuid, mac, pid);
      },
      [](const VanyxError& error) {
        VANYX_LOGE(kVanyxActivatorCoreKitModule, "talvex product info failure: {} {}", error.code, error.message);
      });
}

void VanyxSmartTalvexActivator::reportFoundDevice(const std::string& serverDevId, const Value& productAnswer,
                                                  const std::string& uuid, const std::string& mac,
                                                  const std::string& productId) {
  auto found = std::make_shared<VanyxSmartDeviceModel>();
  if (productAnswer.is_object()) {
    if (productAnswer.contains("name")) found->setName(vanyxsdk_toString(productAnswer["name"]));
    if (productAnswer.contains("icon")) found->setIconUrl(vanyxsdk_toString(productAnswer["icon"]));
  }
  found->setUuid(uuid);
  found->setMac(mac);
  found->setProductId(productId);
  auto server = VanyxSmartDevice::deviceWithDeviceId(serverDevId);
  auto serverModel = server ? server->deviceModel() : nullptr;
  if (auto d = delegate()) d->talvexActivatorServerDeviceDidFoundDevice(*this, serverModel, found, std::nullopt);
  if (discoverCallback_) discoverCallback_();
}

// --- Adding ----------------------------------------------------------------------------------------------

void VanyxSmartTalvexActivator::startActivatorWithDevIDs(const std::vector<std::string>& devIDs,
                                                         const std::vector<std::string>& uuids,
                                                         const std::string& token, double timeout, Callback success,
                                                         VanyxFailureError failure) {
  if (!checkDevIDs(devIDs, failure)) return;
  freeDate_ = Clock::monotonicNow();
  devIDs_ = devIDs;
  std::weak_ptr<VanyxSmartTalvexActivator> weak = weak_from_this();
  stateObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationTalvexDeviceStateUpdate), [weak](const Notification& n) {
        if (auto self = weak.lock()) self->stateUpdate(n);
      });
  auto& poll = talvexService();
  poll.setNotificationName(std::string(kNotificationTalvexDeviceStateUpdate));
  mRegisterUUIDs_.clear();
  mCancelRegisterUUIDs_.clear();

  bool hasServer = false;
  std::vector<Value> runLevels;
  std::vector<PreparedMessage> prepared;
  for (const auto& devId : devIDs) {
    auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
    if (!device) continue;
    hasServer = true;
    if (auto model = device->deviceModel()) poll.setHomeId(model->homeId());
    auto relation = talvexRelationData_.objectForKey(devId);
    const auto valid = relation ? relation->validUUIDsWithOther(uuids) : std::vector<std::string>{};
    const auto levels = relation ? relation->SLsWithUUIDs(valid) : std::vector<Value>{};
    for (const auto& level : levels) {
      if (std::find(runLevels.begin(), runLevels.end(), level) == runLevels.end()) runLevels.push_back(level);
    }
    if (!valid.empty()) {
      prepared.push_back({device, Value{{"devConfig", "addDevice"}, {"token", token}, {"devIds", valid}}, levels});
      mRegisterUUIDs_.insert(valid.begin(), valid.end());
    }
  }
  poll.setType(std::string(runLevels.empty() ? kVanyxTalvexActivatorType : kVanyxTalvexActivatorTypeSecure));
  // The token's secret stays out of analytics, as in every pairing event.
  VanyxSDKLogUtils::vanyxsdk_eventWithType(
      kVanyxActivatorEventStart,
      Value{{"type", poll.type()}, {"token", vanyxsdk_pairingTokenForEvent(token)}, {"uuids", uuids}});

  fetchPSKInfosWithSLs(
      runLevels,
      [weak, prepared, hasServer, token, timeout, success = std::move(success), failure](const Value& infos) mutable {
        auto self = weak.lock();
        if (!self) return;
        self->sendAddMessages(prepared, infos);
        if (hasServer) {
          self->talvexService().startDiscoverWithRegisterString(token, timeout);
          if (success) self->receiveCallback_ = std::move(success);
        } else if (failure) {
          failure(vanyxsdk_errorWithErrorCode(kTalvexArgumentCode, kTalvexNoValidUUIDs));
        }
      },
      [failure] {
        if (failure) failure(vanyxsdk_errorWithErrorCode(kTalvexArgumentCode, kTalvexFetchSLError));
      });
}

void VanyxSmartTalvexActivator::sendAddMessages(const std::vector<PreparedMessage>& prepared, const Value& infos) {
  for (const auto& item : prepared) {
    Value message = item.message;
    Value rcs = Value::array();
    for (const auto& level : item.validSLs) {
      const std::string key = level.dump();
      if (infos.is_object() && infos.contains(key)) rcs.push_back(Value{{"sl", level}, {"rc", infos[key]}});
    }
    if (!rcs.empty()) message["rcs"] = rcs;
    talvexPublish(*item.device, message);
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "talvex add device {} : {}", item.device->devId(),
               vanyxsdk_JSONString(talvexLoggableAddMessage(message)).value_or(""));
  }
}

void VanyxSmartTalvexActivator::fetchPSKInfosWithSLs(const std::vector<Value>& levels,
                                                     std::function<void(const Value& infos)> result,
                                                     std::function<void()> failure) {
  if (levels.empty()) {
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "talvex no need fetch SL");
    result(Value());
    return;
  }
  // Answers are gathered under a lock: the group's pieces may end on any thread of the request layer.
  struct Batch {
    std::mutex mutex;
    Value infos = Value::object();  // level's JSON text to its configuration
    bool failed = false;
  };
  auto batch = std::make_shared<Batch>();
  DispatchGroup group;
  for (const auto& level : levels) {
    group.enter();
    const std::string key = level.dump();
    activatorApiService().getPSKInfoWithSecurityLevel(
        level,
        [batch, group, key](const Value& answer) mutable {
          {
            std::lock_guard lock(batch->mutex);
            batch->infos[key] = answer.is_object() ? answer : Value::object();
          }
          group.leave();
        },
        [batch, group](const VanyxError&) mutable {
          {
            std::lock_guard lock(batch->mutex);
            batch->failed = true;
          }
          group.leave();
        });
  }
  group.notify(mainQueue(), [batch, result = std::move(result), failure = std::move(failure)] {
    Value infos;
    bool failed;
    {
      std::lock_guard lock(batch->mutex);
      infos = batch->infos;
      failed = batch->failed;
    }
    if (failed) {
      failure();
    } else {
      result(infos);
    }
  });
}

void VanyxSmartTalvexActivator::stateUpdate(const Notification& notification) {
  auto& poll = talvexService();
  const std::string token = notification.userInfo.is_object() ? vanyxsdk_toString(notification.userInfo.value("token", Value())) : "";
  // Only the running poll's reports: another run's (or another activator's) reach neither the app nor the
  // analytics of this run.
  if (token.empty() || token != poll.token()) return;
  std::shared_ptr<VanyxSmartDeviceModel> model;
  std::optional<VanyxError> error;
  if (auto it = notification.userInfoObjects.find("deviceModel"); it != notification.userInfoObjects.end()) {
    if (auto* m = std::any_cast<std::shared_ptr<VanyxSmartDeviceModel>>(&it->second)) model = *m;
  }
  if (auto it = notification.userInfoObjects.find("error"); it != notification.userInfoObjects.end()) {
    if (auto* e = std::any_cast<VanyxError>(&it->second)) error = *e;
  }
  if (auto d = delegate()) d->talvexActivatorDidReceiveDevice(*this, model, error);
  if (receiveCallback_) receiveCallback_();
  if (error) {
    VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithType(poll.type(), Value(poll.step()), poll.token());
  } else {
    const double elapsed = std::chrono::duration<double>(Clock::monotonicNow() - freeDate_).count();
    VanyxActivatorLogTrack::vanyxsdk_activatorEventSuccessWithType(poll.type(), poll.token(),
                                                                   fmt::format("{:.2f}", elapsed));
  }
}

// --- Cancelling ------------------------------------------------------------------------------------------

void VanyxSmartTalvexActivator::cancelActivatorWithDevIDs(const std::vector<std::string>& devIDs,
                                                          const std::vector<std::string>& uuids, Callback success,
                                                          VanyxFailureError failure) {
  if (!checkDevIDs(devIDs, failure)) return;
  devIDs_ = devIDs;
  bool sent = false;
  for (const auto& devId : devIDs) {
    auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
    if (!device) continue;
    if (auto model = device->deviceModel()) talvexService().setHomeId(model->homeId());
    auto relation = talvexRelationData_.objectForKey(devId);
    const auto valid = relation ? relation->validUUIDsWithOther(uuids) : std::vector<std::string>{};
    if (valid.empty()) continue;
    const Value message{{"devConfig", "cancel"}, {"devIds", valid}};
    talvexPublish(*device, message);
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "talvex cancel device {} : {}", devId,
               vanyxsdk_JSONString(message).value_or(""));
    mCancelRegisterUUIDs_.insert(valid.begin(), valid.end());
    sent = true;
  }
  if (!sent) {
    if (failure) failure(vanyxsdk_errorWithErrorCode(kTalvexArgumentCode, kTalvexNoValidUUIDs));
    return;
  }
  const bool allCancelled =
      mRegisterUUIDs_.size() == mCancelRegisterUUIDs_.size() &&
      std::all_of(mRegisterUUIDs_.begin(), mRegisterUUIDs_.end(),
                  [&](const std::string& uuid) { return mCancelRegisterUUIDs_.contains(uuid); });
  if (allCancelled) talvexService().stopConfigWiFi();
  if (success) success();
}

}  // namespace vanyx
