/*
 * Turns the home snapshot into one JSON dictionary and rebuilds the snapshot from it. toJson
 * writes map by map and skips null records; device records pass through deviceEntry, and their DP
 * values go into a dictionary of their own, keyed by device id. fromJson reads the same sections
 * back, treats an absent section as empty, and joins the DP values to the rebuilt devices. Both
 * sides must use the same section names, spelling included, or data drops out on the next load.
 */
#include "home/cache/home_cache_model.h"

#include "foundation/value_convert.h"
#include "home/cache/group_record.h"

namespace vanyx {

namespace {

// Keys of a device's JSON form that describe local or derived state and are not saved.
constexpr const char* kUnsavedDeviceKeys[] = {"isVirtualDevice", "topoType", "nodeId",    "meshId",
                                              "dpName",          "dpMaxTime", "dpsTime",  "dps",
                                              "moduleMap",       "cadv",      "sharedTime", "supportAuto",
                                              "otaUpgradeModes", "homeId"};

// A key with an empty list is written as an empty array, so a home or room known to have no
// members keeps its entry through a save and load.
Value idLists(const std::map<std::string, std::vector<std::string>>& relation) {
  Value out = Value::object();
  for (const auto& [key, ids] : relation) out[key] = ids;
  return out;
}

std::map<std::string, std::vector<std::string>> readIdLists(const Value& json, const char* key) {
  std::map<std::string, std::vector<std::string>> out;
  auto it = json.find(key);
  if (it == json.end() || !it->is_object()) return out;
  for (const auto& [k, list] : it->items()) {
    // The key is created before the list is checked, so it survives even when its value is not an
    // array; such a key gets an empty list.
    auto& ids = out[k];
    if (!list.is_array()) continue;
    for (const auto& id : list) {
      // Numeric ids are turned into text because the relations hold ids as strings; other element
      // types are dropped.
      if (id.is_string() || id.is_number()) ids.push_back(vanyxsdk_toString(id));
    }
  }
  return out;
}

// Returns a reference into `json` or to one shared empty object, never a temporary, so that
// callers can loop over `.items()` directly. The reference must not outlive `json`.
const Value& cacheMember(const Value& json, const char* key) {
  static const Value empty = Value::object();
  auto it = json.find(key);
  return it == json.end() ? empty : *it;
}

}  // namespace

std::optional<Value> VanyxHomeCacheModel::deviceEntry(const VanyxSmartDeviceModel& model) {
  const Value origin = model.originJson();
  const std::string devId = model.devId();
  if (devId.empty() || !origin.is_object()) return std::nullopt;
  Value entry = model.modelToJSONObject();
  // Erasing comes before the overlay, so the cloud dictionary has the last word: a name of A in
  // the model and B in the cloud dictionary is saved as B, and an erased key returns if the cloud
  // dictionary carries it.
  for (const char* key : kUnsavedDeviceKeys) entry.erase(key);
  for (const auto& [key, value] : origin.items()) entry[key] = value;
  return entry;
}

Value VanyxHomeCacheModel::toJson() const {
  Value out = Value::object();
  out["cacheDate"] = cacheDate;
  out["uid"] = uid;
  Value homes = Value::object();
  for (const auto& [key, home] : homeData) {
    if (home) homes[key] = home->modelToJSONObject();
  }
  out["homeData"] = std::move(homes);
  Value rooms = Value::object();
  for (const auto& [key, room] : roomData) {
    if (room) rooms[key] = room->modelToJSONObject();
  }
  out["roomData"] = std::move(rooms);
  out["homeRoomRelation"] = idLists(homeRoomRelation);
  out["homeGroupRelation"] = idLists(homeGroupRelation);
  out["homeDeviceRelation"] = idLists(homeDeviceRelation);
  out["homeLocalDeviceRelation"] = idLists(homeLocalDeviceRelation);
  Value ota = Value::object();
  for (const auto& [key, list] : homedDviceOtaRelation) {
    Value items = Value::array();
    for (const auto& record : list) {
      if (record) items.push_back(record->modelToJSONObject());
    }
    ota[key] = std::move(items);
  }
  out["homedDviceOtaRelation"] = std::move(ota);
  out["roomGroupRelation"] = idLists(roomGroupRelation);
  out["roomDeviceRelation"] = idLists(roomDeviceRelation);
  Value groups = Value::object();
  for (const auto& [key, group] : groupData) {
    if (group) groups[key] = vanyxsdk_groupModelToJson(*group);
  }
  out["groupData"] = std::move(groups);
  Value devices = Value::object();
  Value lastDps = Value::object();
  for (const auto& [key, model] : deviceData) {
    if (!model) continue;
    const std::string devId = model->devId();
    const Value dps = model->dps();
    // DP values are kept apart because deviceEntry drops the model's own dps key. They are stored
    // even for a device that deviceEntry then rejects; fromJson ignores such leftovers, as it
    // walks deviceData.
    if (!devId.empty() && dps.is_object()) lastDps[devId] = dps;
    if (auto entry = deviceEntry(*model)) devices[devId] = std::move(*entry);
  }
  out["deviceData"] = std::move(devices);
  out["dpsLocalLastState"] = std::move(lastDps);
  Value meshes = Value::object();
  for (const auto& [key, mesh] : meshData) {
    if (mesh) meshes[key] = mesh->modelToJSONObject();
  }
  out["meshData"] = std::move(meshes);
  out["groupProductData"] = groupProductData.is_object() ? groupProductData : Value::object();
  Value sharedGroups = Value::array();
  for (const auto& group : sharedGroupList) {
    if (group) sharedGroups.push_back(vanyxsdk_groupModelToJson(*group));
  }
  out["sharedGroupList"] = std::move(sharedGroups);
  Value sharedDevices = Value::array();
  for (const auto& model : sharedDeviceList) {
    if (!model) continue;
    // Shared devices add nothing to dpsLocalLastState; that section is filled from deviceData
    // alone.
    if (auto entry = deviceEntry(*model)) sharedDevices.push_back(std::move(*entry));
  }
  out["sharedDeviceList"] = std::move(sharedDevices);
  return out;
}

std::optional<VanyxHomeCacheModel> VanyxHomeCacheModel::fromJson(const Value& json) {
  if (!json.is_object()) return std::nullopt;
  VanyxHomeCacheModel m;
  m.cacheDate = vanyxsdk_toDouble(json.value("cacheDate", Value(0)));
  m.uid = vanyxsdk_toString(json.value("uid", Value("")));
  // Homes and rooms keep the key they were saved under, whereas groups and devices below are filed
  // under the id found in the rebuilt record.
  for (const auto& [key, value] : cacheMember(json, "homeData").items()) {
    if (auto home = VanyxSmartHomeModel::modelWithJSON(value)) m.homeData[key] = home;
  }
  for (const auto& [key, value] : cacheMember(json, "roomData").items()) {
    if (auto room = VanyxSmartRoomModel::modelWithJSON(value)) m.roomData[key] = room;
  }
  m.homeRoomRelation = readIdLists(json, "homeRoomRelation");
  m.homeGroupRelation = readIdLists(json, "homeGroupRelation");
  m.homeDeviceRelation = readIdLists(json, "homeDeviceRelation");
  m.homeLocalDeviceRelation = readIdLists(json, "homeLocalDeviceRelation");
  m.roomGroupRelation = readIdLists(json, "roomGroupRelation");
  m.roomDeviceRelation = readIdLists(json, "roomDeviceRelation");
  for (const auto& [key, list] : cacheMember(json, "homedDviceOtaRelation").items()) {
    auto& records = m.homedDviceOtaRelation[key];
    if (!list.is_array()) continue;
    for (const auto& item : list) {
      if (auto record = VanyxSmartDeviceOTAModel::modelWithJSON(item)) records.push_back(record);
    }
  }
  for (const auto& [key, value] : cacheMember(json, "groupData").items()) {
    if (auto group = vanyxsdk_groupModelFromJson(value)) m.groupData[group->groupId()] = group;
  }
  const Value& lastDps = cacheMember(json, "dpsLocalLastState");
  for (const auto& [key, value] : cacheMember(json, "deviceData").items()) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(value);
    // The map is keyed by device id, so a record without one has no place to go.
    if (!model || model->devId().empty()) continue;
    auto saved = lastDps.find(model->devId());
    const Value dps = model->dps();
    // Only the number of keys is compared: three saved values over three rebuilt ones are
    // restored, while three over four leave the rebuilt ones in place.
    if (saved != lastDps.end() && saved->is_object() && dps.is_object() && saved->size() == dps.size()) {
      model->setDps(*saved);
    }
    m.deviceData[model->devId()] = model;
  }
  for (const auto& [key, value] : cacheMember(json, "meshData").items()) {
    if (auto mesh = VanyxSmartBleMeshModel::modelWithJSON(value)) m.meshData[key] = mesh;
  }
  // The contains check must come first: reading a missing key from a const JSON value with [] is
  // not allowed.
  if (json.contains("groupProductData") && json["groupProductData"].is_object()) m.groupProductData = json["groupProductData"];
  const Value sharedGroups = json.value("sharedGroupList", Value::array());
  for (const auto& value : sharedGroups.is_array() ? sharedGroups : Value::array()) {
    if (auto group = vanyxsdk_groupModelFromJson(value)) m.sharedGroupList.push_back(group);
  }
  const Value sharedDevices = json.value("sharedDeviceList", Value::array());
  for (const auto& value : sharedDevices.is_array() ? sharedDevices : Value::array()) {
    if (auto model = VanyxSmartDeviceModel::modelWithJSON(value)) m.sharedDeviceList.push_back(model);
  }
  return m;
}

}  // namespace vanyx
