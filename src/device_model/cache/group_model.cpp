#include "device_model/cache/group_model.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"
#include "foundation/json.h"

namespace vanyx {
namespace {
constexpr double kGroupPvLimit = 2.3;
}  // namespace

uint64_t VanyxSmartGroupModel::type() const {
  const uint64_t groupKind = groupType();
  switch (groupKind) {
    case 2:
    case 3:
    case 4:
    case 6:
      return groupKind;
    case 7:
      return 4;
    default:
      return storedType();
  }
}

uint64_t VanyxSmartGroupModel::storedType() const {
  std::lock_guard lock(mutex_);
  return type_;
}

void VanyxSmartGroupModel::setType(uint64_t type) {
  std::lock_guard lock(mutex_);
  type_ = type;
}

Value VanyxSmartGroupModel::productInfo() const {
  Value info = VanyxCoreCacheService::sharedInstance().getGroupProductWithProductId(productId(), productVer());
  return info.is_object() ? info : Value::object();
}

Value VanyxSmartGroupModel::storedProductInfo() const {
  std::lock_guard lock(mutex_);
  return productInfo_;
}

void VanyxSmartGroupModel::setProductInfo(Value info) {
  std::lock_guard lock(mutex_);
  productInfo_ = std::move(info);
}

VanyxSmartSchemaModelList VanyxSmartGroupModel::schemaArray() const {
  const Value info = productInfo();
  auto schemaInfo = info.find("schemaInfo");
  if (schemaInfo == info.end() || !schemaInfo->is_object()) return {};
  auto schema = schemaInfo->find("schema");
  if (schema == schemaInfo->end()) return {};
  Value list = *schema;
  // The product may carry its schema as JSON text.
  if (list.is_string()) {
    auto parsed = vanyxsdk_objectFromJSONString(list.get_ref<const std::string&>());
    if (!parsed) return {};
    list = std::move(*parsed);
  }
  if (!list.is_array()) return {};
  VanyxSmartSchemaModelList out;
  for (const auto& item : list) {
    if (auto model = VanyxSmartSchemaModel::modelWithJSON(item)) out.push_back(model);
  }
  return out;
}

VanyxSmartSchemaModelList VanyxSmartGroupModel::storedSchemaArray() const {
  std::lock_guard lock(mutex_);
  return schemaArray_;
}

void VanyxSmartGroupModel::setSchemaArray(VanyxSmartSchemaModelList schema) {
  std::lock_guard lock(mutex_);
  schemaArray_ = std::move(schema);
}

std::shared_ptr<VanyxSmartStandSchemaModel> VanyxSmartGroupModel::standSchemaModel() const {
  const Value info = productInfo();
  auto it = info.find("sSchema");
  if (it == info.end() || !it->is_object()) return nullptr;
  return VanyxSmartStandSchemaModel::modelWithJSON(*it);
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxSmartGroupModel::deviceList() const {
  return VanyxCoreCacheService::sharedInstance().getDeviceListWithGroupId(groupIdValue());
}

Value VanyxSmartGroupModel::storedDeviceList() const {
  std::lock_guard lock(mutex_);
  return deviceList_;
}

void VanyxSmartGroupModel::setDeviceList(Value list) {
  std::lock_guard lock(mutex_);
  deviceList_ = std::move(list);
}

Value VanyxSmartGroupModel::groupMetaDictionary() const {
  const uint64_t groupKind = groupType();
  std::lock_guard lock(mutex_);
  if (groupMetaDictionary_.is_null()) {
    if (groupKind == 4) {
      groupMetaDictionary_ = Value{{"beaconVersion", 1}};
    } else if (groupKind == 7) {
      groupMetaDictionary_ = Value{{"beaconVersion", 2}};
    } else {
      groupMetaDictionary_ = Value::object();
    }
  }
  return groupMetaDictionary_;
}

Value VanyxSmartGroupModel::storedGroupMetaDictionary() const {
  std::lock_guard lock(mutex_);
  return groupMetaDictionary_;
}

void VanyxSmartGroupModel::setGroupMetaDictionary(Value meta) {
  std::lock_guard lock(mutex_);
  groupMetaDictionary_ = std::move(meta);
}

int64_t VanyxSmartGroupModel::groupIdValue() const { return vanyxsdk_toInt(Value(groupId())); }

bool VanyxSmartGroupModel::isLANAndMQTTVersionSupport() const {
  if (pv() > kGroupPvLimit) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[LAN AND MQTT] Invalid pv version. groupId:{}", groupId());
    return false;
  }
  return true;
}

bool VanyxSmartGroupModel::transformFromDictionary(const Value& json) {
  // 1. DPs cleaned by the product's schema (reporting direction), only when the product is cached.
  const auto schema = schemaArray();
  const Value current = dps();
  auto& filter = VanyxDeviceCacheService::hooks().filterDps;
  if (!schema.empty() && current.is_object() && !current.empty() && filter) {
    std::optional<VanyxError> error;
    Value filtered = filter(current, groupId(), schema, false, error);
    if (!error) setDps(std::move(filtered));
  }
  // 2. pv as a number whatever the JSON type.
  auto pvIt = json.find("pv");
  setPv(pvIt == json.end() ? 0.0 : vanyxsdk_toDouble(*pvIt));
  // 3. productVer as text, "1.0.0" when missing.
  auto verIt = json.find("productVer");
  setProductVer(verIt == json.end() ? std::string("1.0.0") : vanyxsdk_toString(*verIt));
  return true;
}

const ModelSchema<VanyxSmartGroupModel>& VanyxSmartGroupModel::modelSchema() {
  using Self = VanyxSmartGroupModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_GROUP_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
          .property("type", &Self::storedType, &Self::setType)
          .property("productInfo", &Self::storedProductInfo, &Self::setProductInfo, JsonKind::Dictionary)
          .property("deviceList", &Self::storedDeviceList, &Self::setDeviceList, JsonKind::Array)
          .property("schemaArray", &Self::storedSchemaArray, &Self::setSchemaArray)
          .property("groupMetaDictionary", &Self::storedGroupMetaDictionary, &Self::setGroupMetaDictionary,
                    JsonKind::Dictionary)
          .keys("groupId", {"id"})
          .keys("pcc", {"category"})
          .keys("homeId", {"homeId", "ownerId"})
          .transform([](Self& m, const Value& json) { return m.transformFromDictionary(json); });
  return schema;
}

const ModelSchema<VanyxSmartGroupDevListModel>& VanyxSmartGroupDevListModel::modelSchema() {
  using Self = VanyxSmartGroupDevListModel;
  static const auto schema = ModelSchema<Self>() VANYX_GROUP_DEV_LIST_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("name", {"gwName"})
                                 .keys("online", {})
                                 .transform([](Self& m, const Value& json) {
                                   auto read = [&json](const char* key) {
                                     auto it = json.find(key);
                                     return it != json.end() && vanyxsdk_toBool(*it);
                                   };
                                   m.setOnline(read("devOnline") && read("gwOnline"));
                                   return true;
                                 });
  return schema;
}

template class VanyxModel<VanyxSmartGroupModel>;
template class VanyxModel<VanyxSmartGroupDevListModel>;

}  // namespace vanyx
