#include "mesh/sig_manager/mesh_log_event_service.h"

#include <fmt/format.h>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/sig/smart_mesh_utils.h"

namespace vanyx {
namespace {

constexpr std::string_view kMeshEventGroupSuccess = "vanyx_wmllpfyj9yhqxglcxenywjvoalf4t167";
constexpr std::string_view kMeshEventGroupFailure = "vanyx_7kuep89b2w83l2d74z3w3r77kya29j1g";
constexpr std::string_view kMeshEventAbnormal = "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac";
constexpr std::string_view kMeshEventStartOther = "vanyx_zi34p0r9qfrqm3poqqh2c4nzing5dmlq";
constexpr std::string_view kMeshEventStartMaker = "bc78b0af622a504d8d1d7dc12bf84f0c";
constexpr std::string_view kMeshEventSuccessMaker = "3c99d3ab3debaf41d896296b490d2a85";
constexpr std::string_view kMeshEventSuccessOther = "vanyx_nurywu2vmuli13jgx1gw0dkn1qx6aqur";
constexpr std::string_view kMeshEventFailureMaker = "f22f53893cedc95aa34844b792f341ba";
constexpr std::string_view kMeshEventFailureOther = "vanyx_x8m5lss7n2cxigxdi33pyot41lvibosg";
constexpr std::string_view kMeshEventSummary = "e6b5236772babeeddbe2f95e5b760eae";

int64_t meshEventMillis(WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The event version a group event carries when none was set.
const std::string kMeshGroupEventVersion = "1";

}  // namespace

void VanyxMeshLogEventService::logGroupEvent() {
  const WallTime now = Clock::wallNow();
  WallTime begin;
  std::string groupType, version;
  bool success;
  {
    std::lock_guard lock(mutex_);
    if (!freeDate_) freeDate_ = now;
    if (groupType_.empty()) groupType_ = "gateWay";
    if (eventVersion_.empty()) eventVersion_ = kMeshGroupEventVersion;
    begin = *freeDate_;
    groupType = groupType_;
    version = eventVersion_;
    success = isSuccess_;
  }
  const int64_t beginMs = meshEventMillis(begin), endMs = meshEventMillis(now);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(success ? kMeshEventGroupSuccess : kMeshEventGroupFailure,
                                           Value{{"beginTime", std::to_string(beginMs)},
                                                 {"endTime", std::to_string(endMs)},
                                                 {"groupType", groupType},
                                                 {"time", endMs - beginMs},
                                                 {"eventVersion", version}});
  resetEventParam();
}

void VanyxMeshLogEventService::resetEventParam() {
  std::lock_guard lock(mutex_);
  freeDate_.reset();
  step_.clear();
  errorMsg_.clear();
  groupType_.clear();
  eventVersion_.clear();
}

void VanyxMeshLogEventService::abnormalEvent(const Value& attributes) {
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kMeshEventAbnormal, attributes);
}

VanyxSmartMeshEventManager& VanyxSmartMeshEventManager::sharedInstance() {
  static NeverDestroyed<VanyxSmartMeshEventManager> instance;
  return *instance;
}

VanyxSmartMeshEventManager::VanyxSmartMeshEventManager() : serialQueue_(DispatchQueue::create("com.vanyx.mesh.event")) {}

void VanyxSmartMeshEventManager::startPairEventWithDiscoveryDeviceMac(const std::string& mac, const std::string& type,
                                                                      const std::string& token) {
  if (mac.empty()) return;
  const bool maker = VanyxSmartMeshUtils::isVanyxDeviceByMac(mac) || type == kVanyxMeshEventTypeBlueMesh;
  VanyxSDKLogUtils::vanyxsdk_eventWithType(maker ? kMeshEventStartMaker : kMeshEventStartOther,
                                           Value{{"type", type}, {"token", token}});
  auto record = std::make_shared<VanyxMeshLogEventService>();
  record->setFreeDate(Clock::wallNow());
  record->setEventType(type);
  record->setPairID(token);
  serialQueue_->async([this, mac, record] { eventList_[mac] = record; });
}

std::shared_ptr<VanyxMeshLogEventService> VanyxSmartMeshEventManager::fetchEventFromMac(const std::string& mac) {
  if (mac.empty()) return nullptr;
  std::shared_ptr<VanyxMeshLogEventService> record;
  serialQueue_->sync([&] {
    auto it = eventList_.find(mac);
    if (it != eventList_.end()) record = it->second;
  });
  return record;
}

void VanyxSmartMeshEventManager::logEventForMac(const std::string& mac) {
  auto record = fetchEventFromMac(mac);
  if (!record) return;
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "Mesh_Event_GO");
  const WallTime now = Clock::wallNow();
  if (!record->freeDate()) record->setFreeDate(now);
  const std::string type = record->eventType();
  const bool maker = VanyxSmartMeshUtils::isVanyxDeviceByMac(mac) || type == kVanyxMeshEventTypeBlueMesh;
  const int64_t beginMs = meshEventMillis(*record->freeDate()), endMs = meshEventMillis(now);
  Value attributes{{"beginTime", std::to_string(beginMs)},
                   {"endTime", std::to_string(endMs)},
                   {"pid", record->pid()},
                   {"isVanyxDevice", maker ? 1 : 0},
                   {"firmwareVersion", record->firmwareVersion()},
                   {"type", type.empty() ? std::string(kVanyxMeshEventTypeBlueMesh) : type},
                   {"token", record->pairID()}};
  const bool success = record->isSuccess();
  const std::string step = record->step();
  if (success && step.empty()) {
    attributes["capability"] = record->capability();
    if (type == kVanyxMeshEventTypeSIGMesh) {
      attributes["eventVersion"] = record->eventVersion();
      attributes["time"] = endMs - beginMs;
    }
    attributes["result"] = "success";
    VanyxSDKLogUtils::vanyxsdk_eventWithType(maker ? kMeshEventSuccessMaker : kMeshEventSuccessOther, attributes);
  } else if (success) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "- [mesh event] invaild event, {} - {} - {} - {}", type, beginMs, step,
               success);
  } else {
    attributes["step"] = step;
    attributes["errorMsg"] = record->errorMsg();
    attributes["errorCode"] = fmt::format("{}", static_cast<int32_t>(record->errorCode()));
    attributes["result"] = "failure";
    VanyxSDKLogUtils::vanyxsdk_eventWithType(maker ? kMeshEventFailureMaker : kMeshEventFailureOther, attributes);
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "- [mesh event] log {}", attributes.dump());
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kMeshEventSummary, attributes);
  serialQueue_->async([this, mac, record] {
    // A record opened again for the MAC meanwhile stays.
    if (auto it = eventList_.find(mac); it != eventList_.end() && it->second == record) eventList_.erase(it);
  });
}

void VanyxSmartMeshEventManager::resetForTesting() {
  serialQueue_->sync([this] { eventList_.clear(); });
}

}  // namespace vanyx
