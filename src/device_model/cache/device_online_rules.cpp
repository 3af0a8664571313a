#include "device_model/cache/device_online_rules.h"

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/log.h"
#include "foundation/value_convert.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_online_cache_helper.h"
#include "device_model/cache/device_utils.h"
#include "device_model/cache/mesh_online_status.h"
#include "device_model/records/device_model.h"

namespace vanyx {

namespace {

// Parent and communication-node chains are followed through the cache; a chain that loops back (bad cloud
// data) would recurse without end, so a question nested deeper than this answers false.
constexpr int kMaxChainDepth = 16;
thread_local int chainDepth = 0;

struct DepthGuard {
  DepthGuard() { ++chainDepth; }
  ~DepthGuard() { --chainDepth; }
  bool tooDeep() const { return chainDepth > kMaxChainDepth; }
};

bool ask(const std::function<bool(const std::string&)>& hook, const std::string& devId) {
  return hook ? hook(devId) : false;
}

VanyxDeviceModelPtr cached(const std::string& devId) {
  if (devId.empty()) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
}

bool hasNetwork() {
  const auto& h = VanyxDeviceOnlineRules::hooks().hasNetwork;
  return h ? h() : false;
}

bool capabilityBits01Clear(const VanyxSmartDeviceModel& m) {
  return !m.capabilityIsSupport(0) && !m.capabilityIsSupport(1);
}

bool wifiModuleOnline(const VanyxSmartDeviceModel& m) {
  auto modules = m.moduleMap();
  return modules && modules->wifi() && modules->wifi()->isOnline();
}

// The stored online flag when the parent reaches the cloud and so do we; else this device's local answer.
bool parentLocalAnswer(const VanyxSmartDeviceModel& m, const VanyxSmartDeviceModel& parent) {
  return parent.isCloudOnline() && hasNetwork() ? m.storedIsOnline() : m.isLocalOnline();
}

}  // namespace

VanyxDeviceOnlineHooks& VanyxDeviceOnlineRules::hooks() {
  static NeverDestroyed<VanyxDeviceOnlineHooks> hooks;
  return *hooks;
}

bool VanyxDeviceOnlineRules::isQelOnline(const VanyxSmartDeviceModel& model) {
  return ask(hooks().hasQelCloudOnline, model.devId());
}

bool VanyxDeviceOnlineRules::isOnline(const VanyxSmartDeviceModel& m) {
  DepthGuard depth;
  if (depth.tooDeep()) return false;
  const uint64_t type = m.deviceType();
  const std::string devId = m.devId();
  const std::string parentId = m.parentId();
  const auto parent = cached(parentId);

  if (m.attributeIsSupport(12)) {
    if (m.capability() == 1 || ((type == 1 || type == 13) && capabilityBits01Clear(m)) || type == 12 || type == 6) {
      return true;
    }
  }
  if (m.isOriginMatter()) {
    if (parent && parent->isLocalOnline()) return parentLocalAnswer(m, *parent);
    if (parent && parent->isOnline()) return m.storedIsOnline();
    return ask(hooks().matterIsOnline, devId);
  }
  if (m.isVanyxWIFIMatterDevice()) return m.storedIsOnline() || ask(hooks().matterIsOnline, devId);
  if (type == 6) {
    if (m.capabilityIsSupport(0)) return wifiModuleOnline(m);
    if (m.isMeshBleOnline()) return true;
    return VanyxMeshOnlineStatus::sharedInstance().isOnline(m.nodeId());
  }

  if (type == 1) {
    if (VanyxBLEOnlineStatus::sharedInstance().onlineStatus(m)) return true;
    const Value meta = m.meta();
    if (meta.is_object() && vanyxsdk_toInt(meta.value("ext_module_in", Value())) == 1) return m.isCloudOnline();
    if (capabilityBits01Clear(m) && parentId.empty() && !m.baseAttributeIsSupport(5)) return m.isQelOnline();
  }
  if (type == 14 && VanyxBLEOnlineStatus::sharedInstance().onlineStatus(m)) return true;
  if (type == 13) {
    if (VanyxBeaconOnlineStatus::sharedInstance().isOnline(devId)) return true;
    if (parentId.empty()) return m.isQelOnline();
  }
  if (type == 12) {
    const std::string pcc = m.pcc();
    const auto& canMake = hooks().canMakeDevice;
    const bool deviceForParent = canMake ? canMake(parentId) : parent != nullptr;
    if (pcc.size() >= 4 && pcc[0] == '4' && !deviceForParent) return m.isQelOnline();
    if ((!parent || !parent->isOnline() || !m.storedIsOnline()) && m.isMeshBleOnline()) return true;
  }
  if ((type == 5 || type == 16) && parent && parent->isLocalOnline()) return parentLocalAnswer(m, *parent);
  if (!parentId.empty() && type != 14 && parent && !parent->isOnline()) return false;
  return m.isWifiOnline() || m.isQelOnline();
}

bool VanyxDeviceOnlineRules::isCloudOnline(const VanyxSmartDeviceModel& m) {
  DepthGuard depth;
  if (depth.tooDeep()) return false;
  if (m.deviceType() == 6 && m.pcc().size() == 4) {
    if (m.capabilityIsSupport(0)) return wifiModuleOnline(m);
    return VanyxMeshOnlineStatus::sharedInstance().isOnline(m.nodeId());
  }
  auto plan = m.communication();
  std::string node = plan ? plan->communicationNode() : std::string();
  if (node.empty()) node = m.parentId();
  if (!node.empty() && node != m.devId()) {
    auto carrier = cached(node);
    if (!carrier || !carrier->isCloudOnline()) return false;
  }
  return m.storedIsOnline();
}

bool VanyxDeviceOnlineRules::isLocalOnline(const VanyxSmartDeviceModel& m) {
  DepthGuard depth;
  if (depth.tooDeep()) return false;
  const uint64_t type = m.deviceType();
  const std::string devId = m.devId();
  if (m.storedIsLocalOnline()) {
    if (type == 5) {
      auto parent = cached(m.parentId());
      if (parent && !parent->isLocalOnline()) return false;
    }
    return true;
  }
  if (m.isVanyxWIFIMatterDevice()) return ask(hooks().matterIsOnline, devId);
  const bool originMatter = m.isOriginMatter();
  if (originMatter && m.parentId() == devId) return ask(hooks().matterIsOnline, devId);
  if (!originMatter && type != 16) return ask(hooks().hasTcpClient, type == 8 ? m.parentId() : devId);
  auto parent = cached(m.parentId());
  if (parent && parent->deviceType() == 15 && parent->isLocalOnline()) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "Thread Gateway is LocalOnline,so thread device is local online");
    return m.isCloudOnline();
  }
  return ask(hooks().matterIsLocalOnline, devId);
}

uint64_t VanyxDeviceOnlineRules::onlineType(const VanyxSmartDeviceModel& m) {
  uint64_t bits = 0;
  if (m.isWifiOnline()) bits |= 1;
  if (m.isLocalOnline()) bits |= 2;
  if (VanyxBLEOnlineStatus::sharedInstance().onlineStatus(m)) bits |= 4;
  if (m.isMeshBleOnline()) bits |= 8;
  if (VanyxBeaconOnlineStatus::sharedInstance().isOnline(m.devId())) bits |= 16;
  if (m.isQelOnline()) bits |= 32;
  return bits;
}

double VanyxDeviceOnlineRules::cloudConnectLastUpdateTime(VanyxSmartDeviceModel& m) {
  double stored = m.cloudConnectLastUpdateTime();
  if (stored == 0) {
    stored = m.activeTime() * 1000;
    m.setCloudConnectLastUpdateTime(stored);
  }
  return stored;
}

void VanyxDeviceOnlineRules::tryCorrectCloudOnline(VanyxSmartDeviceModel& m) {
  const std::string devId = m.devId();
  auto keep = VanyxDeviceOnlineCacheHelper::sharedInstance().checkUpdateDevId(
      devId, m.storedIsOnline(), cloudConnectLastUpdateTime(m), kVanyxOnlineSourceModelCorrection);
  if (!keep) return;
  m.setIsOnline(keep->online);
  m.setCloudConnectLastUpdateTime(keep->changedTime);
  VanyxDeviceUtils::deviceOnlineUpdate(devId);
  VanyxDeviceUtils::gatewayInfoUpdate(devId);
}

void registerDeviceOnlineRules() {
  auto& h = VanyxSmartDeviceModel::hooks();
  h.isOnline = &VanyxDeviceOnlineRules::isOnline;
  h.isCloudOnline = &VanyxDeviceOnlineRules::isCloudOnline;
  h.isLocalOnline = &VanyxDeviceOnlineRules::isLocalOnline;
  h.isQelOnline = &VanyxDeviceOnlineRules::isQelOnline;
  h.onlineType = &VanyxDeviceOnlineRules::onlineType;
  VanyxCoreCacheService::sharedInstance().hooks().tryCorrectCloudOnline = [](const VanyxDeviceModelPtr& model) {
    if (model) VanyxDeviceOnlineRules::tryCorrectCloudOnline(*model);
  };
}

}  // namespace vanyx
