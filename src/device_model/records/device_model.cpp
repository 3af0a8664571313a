/*
 * Implements the device record: its JSON mapping, DP merges, relation watches and the answers
 * derived from its fields. Questions that belong to other subsystems go through one shared table
 * of hooks, and where a hook is not set, stored flags or a neutral value answer instead.
 * Dictionaries for a device already in the cache update that object in place, so its holders see
 * the change. Whole JSON updates are serialized by updateMutex_, while merges, plan changes and
 * the watch list use mutex_.
 */
#include "device_model/records/device_model.h"

#include <atomic>

#include "foundation/never_destroyed.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/model_mapper.h"
#include "foundation/safe_id.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// Type and Stored are unused here; the macro takes them because the property list passes five
// arguments for each entry. Access goes through the named getter and setter, not through a field.
#define VANYX_REGISTER_COMPUTED_PROPERTY(Type, name, Setter, Stored, Kind) \
  .property(#name, &Self::name, &Self::Setter, ::vanyx::JsonKind::Kind)

// The remainder keeps the shift below 64, as a wider shift of a 64-bit number is undefined. Index
// 67 therefore reads bit 3.
bool bitOf(uint64_t bits, uint64_t index) { return (bits >> (index % 64)) & 1; }

}  // namespace

namespace {
// One counter for all device records: a changed value tells that some identity changed, not which
// one.
std::atomic<uint64_t> identityChanges{0};
}  // namespace

uint64_t VanyxSmartDeviceModel::identityGeneration() { return identityChanges.load(std::memory_order_acquire); }

// The release half of this increment pairs with the acquire load above, so a reader that sees the
// new count also sees what this thread wrote before it.
void VanyxSmartDeviceModel::countIdentityChange() { identityChanges.fetch_add(1, std::memory_order_acq_rel); }

// The list holds weak references, so the caller has to keep the watch alive. Removing the same
// watch before adding it means that a second registration does not lead to two calls; expired
// entries go in the same pass.
void VanyxSmartDeviceModel::watchRelations(const std::shared_ptr<VanyxDeviceRelationWatch>& watch) {
  if (!watch) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(relationWatches_, [&](const auto& held) {
    auto live = held.lock();
    return !live || live == watch;
  });
  relationWatches_.push_back(watch);
}

// Needs only the address. Expired entries are removed too, which covers a watch whose last owner
// has already let go.
void VanyxSmartDeviceModel::unwatchRelations(const VanyxDeviceRelationWatch* watch) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(relationWatches_, [&](const auto& held) {
    auto live = held.lock();
    return !live || live.get() == watch;
  });
}

// Does not take mutex_ itself. Locking the weak reference keeps a watch alive during its call;
// expired ones are skipped and stay until the next watch or unwatch.
void VanyxSmartDeviceModel::noteRelationChange() {
  for (const auto& held : relationWatches_) {
    if (auto watch = held.lock()) watch->changed(this);
  }
}

// Merges key by key: {"1": true, "2": 5} updated with {"2": 7} gives {"1": true, "2": 7}. A stored
// value that is not an object is first replaced by an empty one.
void VanyxSmartDeviceModel::mergeDps(const Value& update) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!dps_.is_object()) dps_ = Value::object();
  dps_.update(update);
}

// Unlike mergeDps, this never creates the dictionary: without stored times the update is dropped.
void VanyxSmartDeviceModel::mergeDpsTimeIfDictionary(const Value& update) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dpsTime_.is_object() && update.is_object()) dpsTime_.update(update);
}

// The table is never destroyed, so device records can still use it while the process shuts down.
// No lock guards its fields here.
VanyxSmartDeviceModelHooks& VanyxSmartDeviceModel::hooks() {
  static NeverDestroyed<VanyxSmartDeviceModelHooks> hooks;
  return *hooks;
}

const ModelSchema<VanyxSmartDeviceModel>& VanyxSmartDeviceModel::modelSchema() {
  using Self = VanyxSmartDeviceModel;
  // The local link is registered by hand because its accessors work on the communication plan
  // instead of a field of the record. isOriginMatter has no setter and can only be read.
  static const auto schema =
      ModelSchema<Self>() VANYX_DEVICE_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
          VANYX_DEVICE_MODEL_COMPUTED_PROPERTIES(VANYX_REGISTER_COMPUTED_PROPERTY)
              .property("isOriginMatter", &Self::isOriginMatter, nullptr)
              .property("localCommunicationNode", &Self::localCommunicationNode, &Self::setLocalCommunicationNode)
              .property("localNodeId", &Self::localNodeId, &Self::setLocalNodeId)
              // The cloud sends the local link inside "communication" only.
              .keys("localCommunicationNode", {})
              .keys("localNodeId", {})
              .keys("isVirtualDevice", {"virtual"})
              .keys("nodeId", {"nodeId", "deviceTopo.nodeId"})
              .keys("meshId", {"meshId", "deviceTopo.meshId"})
              .keys("dpName", {"dpName", "dataPointInfo.dpName"})
              .keys("dpMaxTime", {"dpMaxTime", "dataPointInfo.dpMaxTime"})
              .keys("dpsTime", {"dpsTime", "dataPointInfo.dpsTime"})
              .keys("dps", {"dps", "dataPointInfo.dps"})
              .keys("moduleMap", {"moduleMap", "otaInfo.otaModuleMap"})
              .keys("cadv", {"gatewayVerCAD"})
              .keys("sharedTime", {"sharedTime", "shareInfo.sharedTime"})
              .keys("supportAuto", {"otaInfo.supportAuto"})
              .keys("otaUpgradeModes", {"otaInfo.otaUpgradeModes"})
              .keys("homeId", {"homeId", "ownerId"})
              .transform([](Self& m, const Value& json) { return m.transformFromDictionary(json); })
              .transformToJSON([](const Self&, Value& json) { json.erase("schemaArray"); });
  // The capability model (vanyxModel) is a look-up in the core cache on each read, not part of the record.
  return schema;
}

template class VanyxModel<VanyxSmartDeviceModel>;

const std::vector<std::string>& VanyxSmartDeviceModel::VanyxSmartDeviceModelProperties() {
  // Built once from the schema, in its order, so a newly registered property appears here without
  // a second list to maintain.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& p : modelSchema().properties()) out.push_back(p.name);
    return out;
  }();
  return names;
}

// Starts from an empty base and copies through the schema, since the mutexes cannot be copied. A
// member that is not registered in the schema is not carried over.
VanyxSmartDeviceModel::VanyxSmartDeviceModel(const VanyxSmartDeviceModel& other) : VanyxModel() {
  modelSchema().copy(other, *this);
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxSmartDeviceModel::modelWithDictionary(const Value& dictionary) {
  if (!dictionary.is_object()) return nullptr;
  // "id" counts only when "devId" is absent: {"id": "a1"} looks up a1, while {"id": "a1", "devId":
  // "b2"} looks up b2.
  const char* idKey = dictionary.contains("id") && !dictionary.contains("devId") ? "id" : "devId";
  std::string id = dictionary.contains(idKey) ? vanyxsdk_toString(dictionary[idKey]) : std::string();
  const auto& h = hooks();
  if (!id.empty() && h.cachedDevice) {
    // The cached object is returned whatever its update answers; a new record is made only when
    // there is no id, no hook or no cached device.
    if (auto cached = h.cachedDevice(id)) {
      cached->modelSetWithJSON(dictionary);
      return cached;
    }
  }
  return modelWithJSON(dictionary);
}

bool VanyxSmartDeviceModel::modelSetWithJSON(const Value& json) {
  // A lock separate from mutex_, because setters such as setLocalNodeId lock mutex_ themselves and
  // one thread cannot lock a std::mutex twice.
  std::lock_guard<std::mutex> lock(updateMutex_);
  return VanyxModel::modelSetWithJSON(json);
}

bool VanyxSmartDeviceModel::capabilityIsSupport(uint64_t index) const { return bitOf(capability(), index); }
bool VanyxSmartDeviceModel::attributeIsSupport(uint64_t index) const { return bitOf(attribute(), index); }
bool VanyxSmartDeviceModel::baseAttributeIsSupport(uint64_t index) const { return bitOf(baseAttribute(), index); }
bool VanyxSmartDeviceModel::devAttributeIsSupport(uint64_t index) const { return bitOf(devAttribute(), index); }
bool VanyxSmartDeviceModel::protocolAttributeIsSupport(uint64_t index) const {
  // The cast keeps the bit pattern, so a negative number still gives its bits.
  return bitOf(static_cast<uint64_t>(protocolAttribute()), index);
}

// Online answers: the online rules are installed by the online-state subsystem; until then the stored
// flags answer.
bool VanyxSmartDeviceModel::isOnline() const {
  const auto& h = hooks();
  return h.isOnline ? h.isOnline(*this) : storedIsOnline();
}

bool VanyxSmartDeviceModel::isCloudOnline() const {
  const auto& h = hooks();
  return h.isCloudOnline ? h.isCloudOnline(*this) : storedIsOnline();
}

bool VanyxSmartDeviceModel::isLocalOnline() const {
  const auto& h = hooks();
  return h.isLocalOnline ? h.isLocalOnline(*this) : storedIsLocalOnline();
}

bool VanyxSmartDeviceModel::isQelOnline() const {
  const auto& h = hooks();
  // There is no stored flag to fall back on for this link, so without the hook it is offline.
  return h.isQelOnline ? h.isQelOnline(*this) : false;
}

uint64_t VanyxSmartDeviceModel::onlineType() const {
  const auto& h = hooks();
  if (h.onlineType) return h.onlineType(*this);
  // Adds up one bit for each link. isWifiOnline is also true for a device that is only locally
  // online, so such a device gives 1 + 2 = 3, and with mesh online too 3 + 8 = 11.
  return (isWifiOnline() ? 1u : 0u) | (isLocalOnline() ? 2u : 0u) | (isMeshBleOnline() ? 8u : 0u) |
         (isQelOnline() ? 32u : 0u);
}

bool VanyxSmartDeviceModel::isWifiOnline() const { return storedIsOnline() || isLocalOnline(); }

bool VanyxSmartDeviceModel::isMeshBleOnline() const { return isLoginMesh() && storedIsMeshBleOnline(); }

bool VanyxSmartDeviceModel::isLoginMesh() const {
  const auto& h = hooks();
  // Answers true without the hook, so that the stored mesh flag alone then decides
  // isMeshBleOnline.
  return h.isLoginMesh ? h.isLoginMesh(*this) : true;
}

double VanyxSmartDeviceModel::lpv() const {
  const auto& h = hooks();
  if (!h.lanProtocolVersion) return 0;
  auto version = h.lanProtocolVersion(devId());
  // 0 stands for an unknown version, whether the hook or its answer is absent.
  return version ? vanyxsdk_toDouble(Value(*version)) : 0;
}

int64_t VanyxSmartDeviceModel::matterNodeId() const {
  const auto& h = hooks();
  return h.matterNodeId ? h.matterNodeId(devId()) : 0;
}

bool VanyxSmartDeviceModel::matterControlEnable() const {
  const auto& h = hooks();
  return h.matterCanControl ? h.matterCanControl(devId()) : false;
}

Value VanyxSmartDeviceModel::dpCodes() const {
  const auto& h = hooks();
  // Null means that no codes are available, with or without the hook, and differs from an empty
  // dictionary.
  if (!h.standardizeReport) return nullptr;
  auto codes = h.standardizeReport(dps(), *this);
  return codes ? std::move(*codes) : Value();
}

std::shared_ptr<VanyxSmartVanyxModel> VanyxSmartDeviceModel::vanyxModel() const {
  const auto& h = hooks();
  return h.vanyxModel ? h.vanyxModel(productId(), productVer()) : nullptr;
}

std::shared_ptr<VanyxSmartUIPanelModel> VanyxSmartDeviceModel::uiPanelModel() const {
  const auto& h = hooks();
  if (!h.uiPanelModel) return nullptr;
  std::string version = productVer();
  // The key joins product and version: product p1 without a version asks for "p1_1.0.0".
  return h.uiPanelModel(productId() + "_" + (version.empty() ? "1.0.0" : version));
}

bool VanyxSmartDeviceModel::isSupportVanyxModelDevice() const {
  // The local shared pointer keeps this plan alive even if a setter replaces the record's plan
  // meanwhile.
  auto plan = communication();
  return plan && plan->dataModel() == 2;
}

std::string VanyxSmartDeviceModel::localCommunicationNode() const {
  auto plan = communication();
  return plan ? plan->localCommunicationNode() : std::string();
}

void VanyxSmartDeviceModel::setLocalCommunicationNode(std::string node) {
  changePlanText(&VanyxSmartCommunication::localCommunicationNode, &VanyxSmartCommunication::setLocalCommunicationNode,
                 std::move(node));
}

std::string VanyxSmartDeviceModel::localNodeId() const {
  auto plan = communication();
  return plan ? plan->localNodeId() : std::string();
}

void VanyxSmartDeviceModel::setLocalNodeId(std::string nodeId) {
  changePlanText(&VanyxSmartCommunication::localNodeId, &VanyxSmartCommunication::setLocalNodeId, std::move(nodeId));
}

// Common body of the two local link setters; the member pointers choose the field. It changes a
// copy of the plan and then swaps the pointer, so a reader that already holds the old plan never
// sees it change.
void VanyxSmartDeviceModel::changePlanText(const std::string& (VanyxSmartCommunication::*get)() const,
                                           void (VanyxSmartCommunication::*set)(std::string), std::string value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copying and restoring a record must not give a record without a plan an empty one: that would move its
  // DP commands from the road by device type to the plan's chain.
  if (communication_ ? ((*communication_).*get)() == value : value.empty()) return;
  // Reached without a plan only for a non-empty value, which then starts a new plan with just this
  // field set.
  auto plan = communication_ ? std::make_shared<VanyxSmartCommunication>(*communication_)
                             : std::make_shared<VanyxSmartCommunication>();
  ((*plan).*set)(std::move(value));
  communication_ = std::move(plan);
}

bool VanyxSmartDeviceModel::isSupportMatter() const { return baseAttributeIsSupport(7); }

bool VanyxSmartDeviceModel::isVanyxWIFIMatterDevice() const {
  auto plan = communication();
  // The device must be its own communication node, so one reached through a gateway answers false,
  // as does a record without a plan.
  return isSupportMatter() && plan && plan->communicationNode() == devId() && protocolAttribute() == 0;
}

bool VanyxSmartDeviceModel::isSupportProxyAndRelay() const {
  std::string hex = vanyxsdk_hexString(meshCategoryExt());
  if (hex.size() < 4) return false;
  // Tests the top bit of the first hexadecimal digit: "9a01" gives 9, binary 1001, so true; "7a01"
  // gives 7, binary 0111, so false.
  uint32_t firstDigit = vanyxsdk_scanHexUInt32(hex.substr(0, 1));
  return (firstDigit & 0x8) != 0;
}

Value VanyxSmartDeviceModel::switchDpsMapFromDps(const Value& dps) const {
  Value out = Value::object();
  Value ids = switchDps();
  if (!ids.is_array() || !dps.is_object()) return out;
  for (const auto& id : ids) {
    // DPs are keyed by text, so a numeric id 1 has to become "1" before the look-up. Ids without a
    // reported value are left out.
    std::string key = vanyxsdk_toString(id);
    auto it = dps.find(key);
    // Booleans count as numbers here, as DP switches are reported either way.
    if (it != dps.end() && (it->is_number() || it->is_boolean())) out[key] = *it;
  }
  return out;
}

// True when at least one switch is on. With switchDps [1, 2] and {"1": false, "2": true, "3": 5},
// the map is {"1": false, "2": true} and the answer true; an empty map gives false.
bool VanyxSmartDeviceModel::switchDpsValueFromDps(const Value& dps) const {
  Value map = switchDpsMapFromDps(dps);
  for (const auto& value : map) {
    if (vanyxsdk_toBool(value)) return true;
  }
  return false;
}

void VanyxSmartDeviceModel::subscribeWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) const {
  std::string id = devId();
  // Reports errors later on the main thread, never inside this call. The dispatched block holds
  // its own copy of the handler because this one refers to a parameter that is gone by then.
  auto fail = [&failure](std::string_view message) {
    if (!failure) return;
    vanyxsdk_dispatch_async_on_main_thread(
        [failure, error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, message)] { failure(error); });
  };
  // Checked before the id becomes part of the topic name.
  if (!vanyxsdk_isSafeId(id)) return fail("invalid device id");
  const auto& h = hooks();
  if (!h.subscribeToTopic) return fail("no MQTT channel");
  Value devInfo = Value::object();
  vanyxsdk_safeSetObject(devInfo, id, "gwId");
  std::string key = localKey();
  if (!key.empty()) vanyxsdk_safeSetObject(devInfo, key, "localKey");
  devInfo["pv"] = pv();
  // The handlers are moved away here, so `fail` must not be used after this line.
  h.subscribeToTopic("smart/mb/in/" + id, devInfo, std::move(success), std::move(failure));
}

void VanyxSmartDeviceModel::loadCacheWithProperties(const std::vector<std::string>& names) {
  const auto& h = hooks();
  if (!h.cachedDevice) return;
  auto cached = h.cachedDevice(devId());
  // When this record is itself the cached one there is nothing to load.
  if (!cached || cached.get() == this) return;
  const auto& properties = modelSchema().properties();
  for (const auto& name : names) {
    for (const auto& p : properties) {
      // Unknown names match nothing and are ignored; a property without a setter cannot be loaded.
      if (p.name != name || !p.set) continue;
      // Reading and writing use the same archive form so that the value fits the setter. A null in
      // the cache leaves this record's own value in place.
      Value v = p.get(*cached, ModelForm::Archive);
      if (!v.is_null()) p.set(*this, v, ModelForm::Archive);
    }
  }
}

}  // namespace vanyx
