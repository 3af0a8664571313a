// VanyxSmartGroupModel: the record of one device group (Wi-Fi, Zigbee, Thread, mesh or beacon group) built
// from the cloud's JSON; the group cache owns the shared instances. VanyxSmartGroupDevListModel: one device
// the cloud offers for a group. VanyxSmartGroupAddParams: what creating a Wi-Fi group needs.
// Fields change after caching, so every read and write of a group record goes through the record's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"
#include "device_model/records/stand_schema_model.h"

namespace vanyx {

// Stored fields, read by the JSON keys of the same name except: groupId from "id", pcc from "category",
// homeId from "homeId" else "ownerId".
#define VANYX_GROUP_MODEL_PROPERTIES(X)                                  \
  X(bool, isShare, setIsShare, Any)                                      \
  X(bool, standard, setStandard, Any)                                    \
  X(std::string, groupId, setGroupId, Any) /* decimal integer text */   \
  X(std::string, productId, setProductId, Any)                           \
  X(std::string, productVer, setProductVer, Any)                         \
  X(int64_t, time, setTime, Any)                                         \
  X(std::string, name, setName, Any)                                     \
  X(std::string, iconUrl, setIconUrl, Any)                               \
  X(Value, dps, setDps, Dictionary)                                      \
  X(Value, dpCodes, setDpCodes, Dictionary)                              \
  X(std::string, localKey, setLocalKey, Any)                             \
  X(double, pv, setPv, Any)                                              \
  X(int64_t, deviceNum, setDeviceNum, Any)                               \
  X(int64_t, homeId, setHomeId, Any)                                     \
  X(int64_t, roomId, setRoomId, Any)                                     \
  X(Value, dpName, setDpName, Dictionary)                                \
  X(int64_t, displayOrder, setDisplayOrder, Any)                         \
  X(int64_t, homeDisplayOrder, setHomeDisplayOrder, Any)                 \
  X(std::string, localId, setLocalId, Any) /* number inside the gateway or mesh */ \
  X(std::string, pcc, setPcc, Any)                                       \
  X(std::string, meshId, setMeshId, Any) /* gateway or mesh holding the group */ \
  X(std::string, groupKey, setGroupKey, Any)                             \
  X(uint64_t, groupType, setGroupType, Any)

class VanyxSmartGroupModel : public VanyxModel<VanyxSmartGroupModel> {
 public:
  VanyxSmartGroupModel() = default;
  VanyxSmartGroupModel(const VanyxSmartGroupModel&) = delete;
  VanyxSmartGroupModel& operator=(const VanyxSmartGroupModel&) = delete;

  VANYX_GROUP_MODEL_PROPERTIES(VANYX_DECLARE_LOCKED_PROPERTY)

  // The stored group kind, and the kind as the system reads it: groupType 2, 3, 4 and 6 give that number,
  // groupType 7 gives 4 (second beacon version), any other groupType the stored kind.
  // Kinds: 1 vendor mesh, 2 Zigbee, 3 SIG mesh, 4 beacon, 6 Thread, others a Wi-Fi (cloud) group.
  uint64_t type() const;
  uint64_t storedType() const;
  void setType(uint64_t type);

  // The group product dictionary cached for (productId, productVer); an empty dictionary when none.
  Value productInfo() const;
  Value storedProductInfo() const;
  void setProductInfo(Value info);
  // The product's schema ("schemaInfo" → "schema"), empty when the product is not cached.
  VanyxSmartSchemaModelList schemaArray() const;
  VanyxSmartSchemaModelList storedSchemaArray() const;
  void setSchemaArray(VanyxSmartSchemaModelList schema);
  // The product's standard schema ("sSchema"), none when absent.
  std::shared_ptr<VanyxSmartStandSchemaModel> standSchemaModel() const;
  // The cached device records that belong to the group.
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> deviceList() const;
  Value storedDeviceList() const;
  void setDeviceList(Value list);
  // The stored metadata, or (made once and kept) {"beaconVersion": 1} for groupType 4, 2 for groupType 7,
  // else an empty dictionary.
  Value groupMetaDictionary() const;
  Value storedGroupMetaDictionary() const;
  void setGroupMetaDictionary(Value meta);

  // The group id as the caches key groups (its 64-bit integer value; 0 when not numeric).
  int64_t groupIdValue() const;

  // Whether the SDK speaks the group's protocol version (pv at most 2.3).
  bool isLANAndMQTTVersionSupport() const;

  static const ModelSchema<VanyxSmartGroupModel>& modelSchema();

 private:
  friend class VanyxModel<VanyxSmartGroupModel>;
  bool transformFromDictionary(const Value& json);

  mutable std::mutex mutex_;
  uint64_t type_ = 0;
  Value productInfo_;
  VanyxSmartSchemaModelList schemaArray_;
  Value deviceList_;
  mutable Value groupMetaDictionary_;
};

// Group kinds as VanyxSmartGroupModel::type() answers them; any other kind is a Wi-Fi (cloud) group.
inline constexpr uint64_t kVanyxGroupTypeVendorMesh = 1;
inline constexpr uint64_t kVanyxGroupTypeZigbee = 2;  // held by the gateway meshId
inline constexpr uint64_t kVanyxGroupTypeSigMesh = 3;
inline constexpr uint64_t kVanyxGroupTypeBeacon = 4;
inline constexpr uint64_t kVanyxGroupTypeThread = 6;  // held by the gateway meshId

#define VANYX_GROUP_DEV_LIST_MODEL_PROPERTIES(X)           \
  X(bool, online, setOnline, Any) /* device and gateway online */ \
  X(bool, checked, setChecked, Any)                        \
  X(std::string, devId, setDevId, Any)                     \
  X(std::string, gwId, setGwId, Any)                       \
  X(std::string, iconUrl, setIconUrl, Any)                 \
  X(std::string, productId, setProductId, Any)             \
  X(std::string, name, setName, Any) /* JSON "gwName" */   \
  X(std::string, nodeId, setNodeId, Any)

class VanyxSmartGroupDevListModel : public VanyxModel<VanyxSmartGroupDevListModel> {
 public:
  VANYX_GROUP_DEV_LIST_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartGroupDevListModel>& modelSchema();
};

struct VanyxSmartGroupAddParams {
  std::string name;
  std::string productId;
  std::string productVer;
  int64_t homeId = 0;
  std::vector<std::string> devIdList;
};

}  // namespace vanyx
