#include "home/cache/group_record.h"

#include <map>
#include <mutex>

#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

struct HomeFieldsStore {
  std::mutex mutex;
  std::map<std::string, VanyxGroupHomeFields> fields;
};

HomeFieldsStore& store() {
  static HomeFieldsStore instance;
  return instance;
}

const Value* firstOf(const Value& json, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = json.find(key);
    if (it != json.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

template <class T>
void readInto(const Value& json, std::initializer_list<const char*> keys, T& out) {
  if (const Value* v = firstOf(json, keys)) model_mapper::read(*v, out);
}

}  // namespace

std::shared_ptr<VanyxSmartGroupModel> vanyxsdk_groupModelFromJson(const Value& json) {
  if (!json.is_object()) return nullptr;
  std::string groupId;
  readInto(json, {"groupId", "id"}, groupId);
  if (groupId.empty()) return nullptr;
  auto group = std::make_shared<VanyxSmartGroupModel>();
  group->setGroupId(groupId);
  auto text = [&](std::initializer_list<const char*> keys, void (VanyxSmartGroupModel::*set)(std::string)) {
    std::string v;
    readInto(json, keys, v);
    (group.get()->*set)(std::move(v));
  };
  text({"productId"}, &VanyxSmartGroupModel::setProductId);
  text({"productVer"}, &VanyxSmartGroupModel::setProductVer);
  text({"name"}, &VanyxSmartGroupModel::setName);
  text({"iconUrl"}, &VanyxSmartGroupModel::setIconUrl);
  text({"localId"}, &VanyxSmartGroupModel::setLocalId);
  text({"meshId"}, &VanyxSmartGroupModel::setMeshId);
  text({"localKey"}, &VanyxSmartGroupModel::setLocalKey);
  uint64_t type = 0;
  readInto(json, {"type"}, type);
  group->setType(type);
  bool standard = false;
  readInto(json, {"standard"}, standard);
  group->setStandard(standard);
  int64_t number = 0;
  readInto(json, {"roomId"}, number);
  group->setRoomId(number);
  number = 0;
  readInto(json, {"homeId", "ownerId"}, number);
  group->setHomeId(number);
  number = 0;
  readInto(json, {"deviceNum"}, number);
  group->setDeviceNum(number);
  double pv = 0;
  readInto(json, {"pv"}, pv);
  group->setPv(pv);
  for (auto [key, set] : {std::pair{"dps", &VanyxSmartGroupModel::setDps}, std::pair{"dpName", &VanyxSmartGroupModel::setDpName},
                          std::pair{"dpCodes", &VanyxSmartGroupModel::setDpCodes}}) {
    auto it = json.find(key);
    if (it != json.end() && it->is_object()) (group.get()->*set)(*it);
  }
  VanyxGroupHomeFields fields;
  readInto(json, {"isShare", "share"}, fields.isShare);
  readInto(json, {"time"}, fields.time);
  readInto(json, {"displayOrder"}, fields.displayOrder);
  readInto(json, {"homeDisplayOrder"}, fields.homeDisplayOrder);
  vanyxsdk_editGroupHomeFields(groupId, [&](VanyxGroupHomeFields& f) { f = fields; });
  return group;
}

std::vector<std::shared_ptr<VanyxSmartGroupModel>> vanyxsdk_groupModelsFromJson(const Value& array) {
  std::vector<std::shared_ptr<VanyxSmartGroupModel>> list;
  if (!array.is_array()) return list;
  for (const auto& item : array) {
    if (auto group = vanyxsdk_groupModelFromJson(item)) list.push_back(std::move(group));
  }
  return list;
}

Value vanyxsdk_groupModelToJson(const VanyxSmartGroupModel& group) {
  Value out = Value::object();
  out["groupId"] = group.groupId();
  out["productId"] = group.productId();
  out["productVer"] = group.productVer();
  out["name"] = group.name();
  out["iconUrl"] = group.iconUrl();
  out["type"] = group.type();
  out["standard"] = group.standard();
  out["localId"] = group.localId();
  out["meshId"] = group.meshId();
  out["roomId"] = group.roomId();
  out["homeId"] = group.homeId();
  out["localKey"] = group.localKey();
  out["pv"] = group.pv();
  out["deviceNum"] = group.deviceNum();
  for (auto [key, value] : {std::pair{"dps", group.dps()}, std::pair{"dpName", group.dpName()},
                            std::pair{"dpCodes", group.dpCodes()}}) {
    if (value.is_object()) out[key] = value;
  }
  VanyxGroupHomeFields fields = vanyxsdk_groupHomeFields(group.groupId());
  out["isShare"] = fields.isShare;
  out["time"] = fields.time;
  out["displayOrder"] = fields.displayOrder;
  out["homeDisplayOrder"] = fields.homeDisplayOrder;
  return out;
}

VanyxGroupHomeFields vanyxsdk_groupHomeFields(const std::string& groupId) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.fields.find(groupId);
  return it == s.fields.end() ? VanyxGroupHomeFields{} : it->second;
}

void vanyxsdk_editGroupHomeFields(const std::string& groupId, const std::function<void(VanyxGroupHomeFields&)>& edit) {
  if (groupId.empty() || !edit) return;
  auto& s = store();
  std::lock_guard lock(s.mutex);
  edit(s.fields[groupId]);
}

void vanyxsdk_clearGroupHomeFields() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.fields.clear();
}

}  // namespace vanyx
