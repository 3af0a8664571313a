// VanyxHomeCacheModel: the snapshot of the whole home side: the home cache's nine maps, the core cache's
// device, group, mesh, group-product and shared records, the DP values each device had, the time it was
// made and the user it belongs to. Its JSON form is what the encrypted file "home/detailv1" holds.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "foundation/value.h"
#include "home/cache/home_model.h"

namespace vanyx {

struct VanyxHomeCacheModel {
  double cacheDate = 0;  // seconds since 1970
  std::string uid;       // the signed-in user the snapshot was made for
  std::map<std::string, VanyxHomeModelPtr> homeData;
  std::map<std::string, VanyxRoomModelPtr> roomData;
  std::map<std::string, std::vector<std::string>> homeRoomRelation;
  std::map<std::string, std::vector<std::string>> homeGroupRelation;
  std::map<std::string, std::vector<std::string>> homeDeviceRelation;
  std::map<std::string, std::vector<std::string>> homeLocalDeviceRelation;
  std::map<std::string, std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>> homedDviceOtaRelation;
  std::map<std::string, std::vector<std::string>> roomGroupRelation;
  std::map<std::string, std::vector<std::string>> roomDeviceRelation;
  std::map<std::string, VanyxGroupModelPtr> groupData;
  std::map<std::string, VanyxDeviceModelPtr> deviceData;
  std::map<std::string, std::shared_ptr<VanyxSmartBleMeshModel>> meshData;
  Value groupProductData = Value::object();  // kept as the core cache forms it
  std::vector<VanyxGroupModelPtr> sharedGroupList;
  std::vector<VanyxDeviceModelPtr> sharedDeviceList;

  // The JSON form. Each device is saved as its record's JSON form without the 14 keys that describe local
  // state, overlaid with the cloud dictionary it was built from; a device without that dictionary or without
  // an id is left out. "dpsLocalLastState" keeps the DP values each device had.
  Value toJson() const;
  // The record from its JSON form: every map present (empty when the file lacks it); device records are
  // built from their entries as from cloud JSON, and take their saved DP values back when those have as many
  // keys as the rebuilt DPs. None when `json` is not a dictionary.
  static std::optional<VanyxHomeCacheModel> fromJson(const Value& json);

  // The saved form of one device (none when it is not saved).
  static std::optional<Value> deviceEntry(const VanyxSmartDeviceModel& model);
};

}  // namespace vanyx
