// VanyxSmartDeviceModel: the record of one device that every path of the SDK shares. It is built from the
// cloud's JSON device object and completed by its transform (schema, cached DPs, main module, device type);
// the core cache owns the shared instance, which modelWithDictionary updates in place.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/model.h"
#include "foundation/packed_value.h"
#include "foundation/value.h"
#include "device_model/records/communication.h"
#include "device_model/records/device_model_hooks.h"
#include "device_model/records/device_module_model.h"
#include "device_model/records/relation_watch.h"
#include "device_model/records/schema_model.h"
#include "device_model/records/stand_schema_model.h"
#include "device_model/records/ui_component.h"

namespace vanyx {

// Stored properties, X(Type, name, Setter, Kind), in declared order. Bit sets: attribute (bit 12 is read
// by the online rules), capability (device type bits), baseAttribute (bits 5, 7, 9), protocolAttribute
// (bits 1, 2, 5, 10, 11). Nested records are never changed once set: copy, change the copy and set it.
#define VANYX_DEVICE_MODEL_PROPERTIES(X)                                                           \
  X(std::string, devId, setDevId, Any) /* key of the caches and of the device topics */           \
  X(std::string, name, setName, Any)                                                               \
  X(std::string, iconUrl, setIconUrl, Any)                                                         \
  X(int64_t, ability, setAbility, Any)                                                             \
  X(std::shared_ptr<const VanyxSmartCommunication>, communication, setCommunication, Any)          \
  X(bool, isShare, setIsShare, Any)                                                                \
  X(std::string, verSw, setVerSw, Any) /* main module firmware version */                         \
  X(Value, dps, setDps, Dictionary) /* DP id to current value */                                   \
  X(Value, dpsTime, setDpsTime, Dictionary) /* DP id to report time in ms */                       \
  X(std::string, productId, setProductId, Any)                                                     \
  X(std::string, productVer, setProductVer, Any)                                                   \
  X(bool, supportGroup, setSupportGroup, Any)                                                      \
  X(bool, supportSGroup, setSupportSGroup, Any)                                                    \
  X(std::string, gwType, setGwType, Any) /* "v" for a virtual device */                            \
  X(double, pv, setPv, Any) /* cloud channel protocol version */                                   \
  X(double, bv, setBv, Any) /* base firmware version */                                            \
  X(std::string, latitude, setLatitude, Any)                                                       \
  X(std::string, longitude, setLongitude, Any)                                                     \
  X(Value, dpName, setDpName, Dictionary)                                                          \
  X(std::string, schema, setSchema, Any) /* DP schema as JSON text */                              \
  X(std::string, schemaExt, setSchemaExt, Any)                                                     \
  X(VanyxSmartSchemaModelList, schemaArray, setSchemaArray, Any) /* parsed schema */               \
  X(std::string, runtimeEnv, setRuntimeEnv, Any)                                                   \
  X(uint64_t, attribute, setAttribute, Any)                                                        \
  X(std::string, localKey, setLocalKey, Any)                                                       \
  X(std::string, secKey, setSecKey, Any)                                                           \
  X(std::string, uuid, setUuid, Any)                                                               \
  X(std::string, mac, setMac, Any)                                                                 \
  X(uint64_t, capability, setCapability, Any)                                                      \
  X(std::string, timezoneId, setTimezoneId, Any)                                                   \
  X(int64_t, homeId, setHomeId, Any)                                                               \
  X(int64_t, roomId, setRoomId, Any)                                                               \
  X(int64_t, sharedTime, setSharedTime, Any)                                                       \
  X(int64_t, displayOrder, setDisplayOrder, Any)                                                   \
  X(int64_t, homeDisplayOrder, setHomeDisplayOrder, Any)                                           \
  X(std::string, ip, setIp, Any)                                                                   \
  X(Value, skills, setSkills, Dictionary)                                                          \
  X(std::string, cloudId, setCloudId, Any)                                                         \
  X(std::string, cadv, setCadv, Any) /* gateway component version */                              \
  X(bool, rnFind, setRnFind, Any)                                                                  \
  X(int64_t, i18nTime, setI18nTime, Any)                                                           \
  X(std::string, ui, setUi, Any) /* panel reference "<uiId>_<uiVersion>" */                        \
  X(std::string, uiId, setUiId, Any)                                                               \
  X(std::string, uiVersion, setUiVersion, Any)                                                     \
  X(std::string, uiPhase, setUiPhase, Any)                                                         \
  X(std::string, uiType, setUiType, Any)                                                           \
  X(std::string, uiName, setUiName, Any)                                                           \
  X(std::string, uiBizClientId, setUiBizClientId, Any)                                             \
  X(Value, uiConfig, setUiConfig, Dictionary)                                                      \
  X(Value, panelConfig, setPanelConfig, Dictionary)                                                \
  X(std::string, category, setCategory, Any)                                                       \
  X(std::string, categoryCode, setCategoryCode, Any)                                               \
  X(Value, quickOpDps, setQuickOpDps, Array)                                                       \
  X(Value, displayDps, setDisplayDps, Array)                                                       \
  X(Value, faultDps, setFaultDps, Array)                                                           \
  X(Value, displayMsgs, setDisplayMsgs, Dictionary)                                                \
  X(std::string, switchDp, setSwitchDp, Any)                                                       \
  X(Value, switchDps, setSwitchDps, Array)                                                         \
  X(std::string, content, setContent, Any)                                                         \
  X(std::string, fileSize, setFileSize, Any)                                                       \
  X(std::string, fileMd5, setFileMd5, Any)                                                         \
  X(int64_t, rnBizPack, setRnBizPack, Any)                                                         \
  X(VanyxSmartUIComponentList, uiComponentList, setUiComponentList, Any)                           \
  X(bool, isNewFirmware, setIsNewFirmware, Any) /* bv at least 3.0, or a BLE device */             \
  X(double, activeTime, setActiveTime, Any) /* activation time in seconds */                      \
  X(int64_t, errorCode, setErrorCode, Any)                                                         \
  X(uint64_t, deviceType, setDeviceType, Any) /* derived by the transform */                       \
  X(bool, upgrading, setUpgrading, Any) /* a module reports an upgrade in progress */              \
  X(Value, originJson, setOriginJson, Dictionary) /* first dictionary the instance was built from */ \
  X(std::shared_ptr<const VanyxSmartDeviceModuleModel>, moduleMap, setModuleMap, Any)              \
  X(uint64_t, bizAttribute, setBizAttribute, Any)                                                  \
  X(Value, meta, setMeta, Dictionary)                                                              \
  X(std::string, nodeId, setNodeId, Any) /* node id inside a mesh or under a gateway */            \
  X(std::string, parentId, setParentId, Any) /* gateway or mesh that reaches the device */         \
  X(std::string, meshId, setMeshId, Any)                                                           \
  X(std::string, vendorInfo, setVendorInfo, Any) /* raw "meshCategory" text */                     \
  X(std::string, pcc, setPcc, Any) /* mesh category code */                                        \
  X(uint64_t, devAttribute, setDevAttribute, Any)                                                  \
  X(std::string, devKey, setDevKey, Any)                                                           \
  X(bool, standard, setStandard, Any) /* DP codes are already the standard codes */                \
  X(std::shared_ptr<const VanyxSmartStandSchemaModel>, standSchemaModel, setStandSchemaModel, Any) \
  X(double, dpMaxTime, setDpMaxTime, Any)                                                          \
  X(bool, isVirtualDevice, setIsVirtualDevice, Any)                                                \
  X(uint64_t, baseAttribute, setBaseAttribute, Any)                                                \
  X(int64_t, protocolAttribute, setProtocolAttribute, Any)                                         \
  X(bool, supportAuto, setSupportAuto, Any)                                                        \
  X(Value, otaUpgradeModes, setOtaUpgradeModes, Array)                                             \
  X(Value, configMetas, setConfigMetas, Dictionary)                                                \
  X(int64_t, accessType, setAccessType, Any) /* 1 when the device joined through Matter */         \
  X(bool, virtualExperience, setVirtualExperience, Any)                                            \
  X(Bytes, meshCategoryExt, setMeshCategoryExt, Any)                                               \
  X(bool, isProxyOpen, setIsProxyOpen, Any)                                                        \
  X(bool, isRelayOpen, setIsRelayOpen, Any)                                                        \
  X(bool, cloudOnline, setCloudOnline, Any) /* the cloud's online flag */                          \
  X(std::string, gatewayMeshId, setGatewayMeshId, Any) /* mesh id of a SIG mesh gateway */         \
  X(double, cloudConnectLastUpdateTime, setCloudConnectLastUpdateTime, Any) /* ms */               \
  X(double, localConnectLastUpdateTime, setLocalConnectLastUpdateTime, Any) /* ms */

// Computed properties, X(Type, name, Setter, StoredGetter, Kind): the setter stores a value, `name()`
// answers on each read (see below), and StoredGetter answers what was stored.
#define VANYX_DEVICE_MODEL_COMPUTED_PROPERTIES(X)                                  \
  X(bool, isOnline, setIsOnline, storedIsOnline, Any)                              \
  X(bool, isCloudOnline, setIsCloudOnline, storedIsCloudOnline, Any)               \
  X(bool, isQelOnline, setIsQelOnline, storedIsQelOnline, Any)                     \
  X(uint64_t, onlineType, setOnlineType, storedOnlineType, Any)                    \
  X(bool, isLocalOnline, setIsLocalOnline, storedIsLocalOnline, Any)               \
  X(double, lpv, setLpv, storedLpv, Any)                                           \
  X(bool, isMeshBleOnline, setIsMeshBleOnline, storedIsMeshBleOnline, Any)         \
  X(int64_t, matterNodeId, setMatterNodeId, storedMatterNodeId, Any)               \
  X(bool, matterControlEnable, setMatterControlEnable, storedMatterControlEnable, Any) \
  X(Value, dpCodes, setDpCodes, storedDpCodes, Dictionary)

// Accessors of a shared record: every read and write takes the record's lock and values travel by copy.
#define VANYX_DECLARE_LOCKED_PROPERTY(Type, name, Setter, Kind)  \
 public:                                                          \
  Type name() const {                                             \
    std::lock_guard<std::mutex> lock(mutex_);                     \
    return name##_;                                               \
  }                                                               \
  void Setter(Type value) {                                       \
    std::lock_guard<std::mutex> lock(mutex_);                     \
    name##_ = std::move(value);                                   \
  }                                                               \
                                                                  \
 private:                                                         \
  Type name##_{};                                                 \
                                                                  \
 public:

// How the device record keeps a property: as it is, except the copy of the cloud dictionary, which every
// cached device holds and few paths read; packed, it takes about a sixth of the memory of the parsed tree.
constexpr bool vanyxDeviceFieldIsPacked(std::string_view name) { return name == "originJson"; }

template <typename Type, bool Packed>
struct VanyxDeviceFieldStore {
  using Stored = Type;
  static const Type& load(const Type& stored) { return stored; }
  static Type store(Type&& value) { return std::move(value); }
};

template <>
struct VanyxDeviceFieldStore<Value, true> {
  using Stored = VanyxPackedValue;
  static Value load(const VanyxPackedValue& stored) { return stored.unpack(); }
  static VanyxPackedValue store(Value&& value) { return VanyxPackedValue(value); }
};

// The device record's accessors: as above, and a setter that changes a field an index of the cache finds
// records by (gateway, node id, MAC) notes the change to the record's watches, so that the index moves the
// record.
#define VANYX_DECLARE_DEVICE_PROPERTY(Type, name, Setter, Kind)                      \
 public:                                                                              \
  Type name() const {                                                                 \
    std::lock_guard<std::mutex> lock(mutex_);                                         \
    return VanyxDeviceFieldStore<Type, vanyxDeviceFieldIsPacked(#name)>::load(name##_); \
  }                                                                                   \
  void Setter(Type value) {                                                           \
    auto stored = VanyxDeviceFieldStore<Type, vanyxDeviceFieldIsPacked(#name)>::store(std::move(value)); \
    std::lock_guard<std::mutex> lock(mutex_);                                         \
    noteRelationWrite(#name, name##_, stored);                                        \
    name##_ = std::move(stored);                                                      \
  }                                                                                   \
                                                                                      \
 private:                                                                             \
  typename VanyxDeviceFieldStore<Type, vanyxDeviceFieldIsPacked(#name)>::Stored name##_{}; \
                                                                                      \
 public:

#define VANYX_DECLARE_LOCKED_COMPUTED_PROPERTY(Type, name, Setter, Stored, Kind) \
 public:                                                                          \
  Type name() const;                                                              \
  Type Stored() const {                                                           \
    std::lock_guard<std::mutex> lock(mutex_);                                     \
    return name##_;                                                               \
  }                                                                               \
  void Setter(Type value) {                                                       \
    std::lock_guard<std::mutex> lock(mutex_);                                     \
    name##_ = std::move(value);                                                   \
  }                                                                               \
                                                                                  \
 private:                                                                         \
  Type name##_{};                                                                 \
                                                                                  \
 public:

class VanyxSmartDeviceModel : public VanyxModel<VanyxSmartDeviceModel> {
 public:
  VanyxSmartDeviceModel() = default;
  // Copies every property as its getter answers it (computed answers become the copy's stored values).
  VanyxSmartDeviceModel(const VanyxSmartDeviceModel& other);
  VanyxSmartDeviceModel& operator=(const VanyxSmartDeviceModel&) = delete;

  VANYX_DEVICE_MODEL_PROPERTIES(VANYX_DECLARE_DEVICE_PROPERTY)
  VANYX_DEVICE_MODEL_COMPUTED_PROPERTIES(VANYX_DECLARE_LOCKED_COMPUTED_PROPERTY)

  // Creation. The id is "id" when the dictionary has "id" and no "devId", else "devId". When the core cache
  // holds a model of that id, that instance is set from the dictionary (absent keys keep their values),
  // transformed and answered; otherwise a new model is built and answered (not stored in the cache). None
  // when `dictionary` is not a dictionary. Must not be called on the core cache's queue.
  static std::shared_ptr<VanyxSmartDeviceModel> modelWithDictionary(const Value& dictionary);

  // Sets this record from a cloud dictionary and runs the transform, serialised with other in-place updates
  // of the same instance. False only when `json` is not a dictionary.
  bool modelSetWithJSON(const Value& json);

  // The property table (JSON keys, transform, archiving, equality, copying). Archiving, copying and
  // equality read the computed answers, so like the factory they must not run on the core cache's queue.
  static const ModelSchema<VanyxSmartDeviceModel>& modelSchema();
  // The names of all properties of the record.
  static const std::vector<std::string>& VanyxSmartDeviceModelProperties();

  // Bit (index modulo 64) of capability, attribute, baseAttribute, devAttribute, protocolAttribute.
  bool capabilityIsSupport(uint64_t index) const;
  bool attributeIsSupport(uint64_t index) const;
  bool baseAttributeIsSupport(uint64_t index) const;
  bool devAttributeIsSupport(uint64_t index) const;
  bool protocolAttributeIsSupport(uint64_t index) const;

  // Derived answers, computed on each call.
  bool isOriginMatter() const { return accessType() == 1; }
  bool isWifiOnline() const;                // stored online flag or isLocalOnline
  bool isLoginMesh() const;                 // the vendor mesh's login state (true until it is installed)
  bool isSupportVanyxModelDevice() const;   // the channel plan's dataModel is 2
  bool isSupportMatter() const;             // base attribute bit 7
  bool isVanyxWIFIMatterDevice() const;     // Matter, own link (communicationNode is devId), protocolAttribute 0
  bool isSupportProxyAndRelay() const;      // first hex digit of meshCategoryExt has bit 8 set

  // The local link is the channel plan's (its localCommunicationNode and localNodeId): these read the plan,
  // empty without one, and write a copy of it (a record without a plan gets one for a non-empty value), so
  // the BLE side and the cloud's record hold one value. A plan set later replaces what they wrote.
  std::string localCommunicationNode() const;
  void setLocalCommunicationNode(std::string node);
  std::string localNodeId() const;
  void setLocalNodeId(std::string nodeId);
  std::shared_ptr<VanyxSmartVanyxModel> vanyxModel() const;         // capability model from the core cache
  std::shared_ptr<VanyxSmartUIPanelModel> uiPanelModel() const;     // panel model of productId_productVer

  // The switch DPs (switchDps) that hold a number in `dps`, keyed by DP id; and whether one of them is true.
  Value switchDpsMapFromDps(const Value& dps) const;
  bool switchDpsValueFromDps(const Value& dps) const;
  Value switchDpsMap() const { return switchDpsMapFromDps(dps()); }
  bool switchDpsValue() const { return switchDpsValueFromDps(dps()); }

  // Subscribes the device's inbound topic "smart/mb/in/<devId>" with {"gwId", "localKey", "pv"}.
  void subscribeWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) const;

  // Local-property carry-over: copies the named properties' values from the core cache's model of devId
  // (when it has one) into this model; names that are not properties are ignored.
  static std::vector<std::string> meshLocalProperties() { return {"isMeshBleOnline", "dps"}; }
  static std::vector<std::string> zigbeeSubDevLocalProperties() { return {"isLocalOnline"}; }
  void meshSubDevLoadCacheProperties() { loadCacheWithProperties(meshLocalProperties()); }
  void zigbeeSubDevLoadCacheProperties() { loadCacheWithProperties(zigbeeSubDevLocalProperties()); }
  void loadCacheWithProperties(const std::vector<std::string>& names);

  // Merges `update`'s keys into the stored DPs in place (a stored value that is not a dictionary becomes
  // one first): the same result as setDps(merge of dps() and update) without copying every DP twice.
  void mergeDps(const Value& update);
  // Merges `update` into the stored DP times in place when both are dictionaries; otherwise nothing.
  void mergeDpsTimeIfDictionary(const Value& update);

  // Hands the record a watch to note each later change of its gateway (parentId), node id, device type or MAC
  // to, the fields by which a gateway's report names a sub-device and a beacon advert its device (the type
  // tells which form of node id the gateway sends); a watch handed
  // twice is noted once. unwatchRelations takes it back.
  void watchRelations(const std::shared_ptr<VanyxDeviceRelationWatch>& watch);
  void unwatchRelations(const VanyxDeviceRelationWatch* watch);
  // Counts changes of any record's uuid or mac, the fields by which the BLE side finds a device's record. An
  // index of records by those fields is still true while this number and its store stay the same.
  static uint64_t identityGeneration();

  // The hooks through which the record reaches later subsystems.
  static VanyxSmartDeviceModelHooks& hooks();

 private:
  friend class VanyxModel<VanyxSmartDeviceModel>;
  bool transformFromDictionary(const Value& json);
  // Sets one text field of a copy of the plan through `set` unless `get` already answers `value`.
  void changePlanText(const std::string& (VanyxSmartCommunication::*get)() const,
                      void (VanyxSmartCommunication::*set)(std::string), std::string value);
  // Called by every setter, with mutex_ held, before it stores: a change of a relation field is noted to the
  // record's watches (a reader of a watch then reads the new value, as it takes mutex_ after this setter).
  template <typename Stored, typename T>
  void noteRelationWrite(std::string_view property, const Stored& stored, const T& incoming) {
    if constexpr (std::is_same_v<Stored, std::string> && std::is_same_v<T, std::string>) {
      if (!relationWatches_.empty() && (property == "parentId" || property == "nodeId" || property == "mac") &&
          stored != incoming) {
        noteRelationChange();
      }
      if ((property == "uuid" || property == "mac") && stored != incoming) countIdentityChange();
    } else if constexpr (std::is_same_v<Stored, Value>) {
      // The beacon side keys records by what their meta holds (a quick beacon's node id).
      if (!relationWatches_.empty() && property == "meta") noteRelationChange();
    } else if constexpr (std::is_same_v<Stored, uint64_t> && std::is_same_v<T, uint64_t>) {
      if (!relationWatches_.empty() && property == "deviceType" && stored != incoming) noteRelationChange();
    }
  }
  void noteRelationChange();
  static void countIdentityChange();

  mutable std::mutex mutex_;  // guards every stored property
  std::mutex updateMutex_;    // serialises in-place updates (mapping and transform) of a shared instance
  std::vector<std::weak_ptr<VanyxDeviceRelationWatch>> relationWatches_;  // guarded by mutex_
};

}  // namespace vanyx
