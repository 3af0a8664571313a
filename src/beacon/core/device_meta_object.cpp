#include "beacon/core/device_meta_object.h"

#include "device_model/records/device_model.h"
#include "foundation/json.h"
#include "foundation/value_convert.h"

namespace vanyx {

std::shared_ptr<VanyxBeaconDataObject> VanyxBeaconDataObject::modelWithJSON(const Value& json) {
  if (!json.is_object()) return nullptr;
  auto object = std::make_shared<VanyxBeaconDataObject>();
  object->initWithJSON(json);
  return object;
}

void VanyxBeaconDataObject::initWithJSON(const Value& json) {
  if (!json.is_object()) return;
  for (auto [key, field] : {std::pair{"pv", &pv_}, std::pair{"flag", &flag_}, std::pair{"meshId", &meshId_},
                            std::pair{"beaconNodeId", &beaconNodeId_}, std::pair{"beaconVer", &beaconVer_}}) {
    auto it = json.find(key);
    if (it != json.end()) *field = *it;
  }
}

std::optional<uint32_t> VanyxBeaconDataObject::numberValueOfFlag() const {
  if (!flag_.is_string() || flag_.get_ref<const std::string&>().empty()) return std::nullopt;
  return vanyxsdk_scanHexUInt32(flag_.get_ref<const std::string&>());
}

bool VanyxBeaconDataObject::flagBit(uint32_t mask, bool whenSet) const {
  auto value = numberValueOfFlag();
  if (!value) return false;
  return ((*value & mask) != 0) == whenSet;
}

bool VanyxBeaconDataObject::isSharedDevice() const { return flagBit(kSharedDeviceBit, true); }
bool VanyxBeaconDataObject::isLowPower() const { return flagBit(kLowPowerBit, true); }
bool VanyxBeaconDataObject::isOTASupported() const { return flagBit(kOTASupportedBit, true); }
bool VanyxBeaconDataObject::isTwoWayCommunication() const { return flagBit(kOneWayBit, false); }

std::shared_ptr<VanyxDeviceMetaObject> VanyxDeviceMetaObject::modelWithJSON(const Value& json) {
  if (!json.is_object()) return nullptr;
  auto object = std::make_shared<VanyxDeviceMetaObject>();
  object->initWithJSON(json);
  return object;
}

void VanyxDeviceMetaObject::initWithJSON(const Value& json) {
  if (!json.is_object()) return;
  for (const char* key : {"beaconCategory", "beaconData"}) {
    auto it = json.find(key);
    if (it != json.end()) setValue(*it, key);
  }
}

void VanyxDeviceMetaObject::setValue(const Value& value, const std::string& key) {
  if (key == "beaconCategory") {
    beaconCategory_ = value;
  } else if (key == "beaconData") {
    if (!value.is_string()) return;
    auto parsed = vanyxsdk_objectFromJSONString(value.get_ref<const std::string&>());
    if (parsed && parsed->is_object()) beaconData_ = VanyxBeaconDataObject::modelWithJSON(*parsed);
  }
}

bool VanyxDeviceMetaObject::isTwoWayBeacon() const {
  if (!beaconData_) return false;
  const Value& pv = beaconData_->pv();
  if (!pv.is_string()) return false;
  const auto& text = pv.get_ref<const std::string&>();
  if (text != "00" && text != "01") return false;
  auto flag = beaconData_->numberValueOfFlag();
  return flag && (*flag & VanyxBeaconDataObject::kOneWayBit) == 0;
}

bool VanyxDeviceMetaObject::isBeaconVer2() const {
  return beaconData_ && vanyxsdk_toString(beaconData_->beaconVer()) == "2";
}

std::shared_ptr<VanyxDeviceMetaObject> getMetaObject(const VanyxSmartDeviceModel& device) {
  return VanyxDeviceMetaObject::modelWithJSON(device.meta());
}

}  // namespace vanyx
