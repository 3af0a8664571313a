#include "beacon/category/ble_adv_model_beacon.h"

#include <mutex>

#include "beacon/command/b_adversting_quick_frame.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "foundation/json.h"

namespace vanyx {

namespace {

struct BeaconAdvRecord {
  mutable std::mutex mutex;
  std::shared_ptr<VanyxBAdverstingQuickFrame> quickFrame;
  Value advertisingObject;
  bool isSharedDevice = false;
  bool isBeacon2 = false;
  std::shared_ptr<void> activation;
};

std::shared_ptr<BeaconAdvRecord> beaconAdvRecord(const VanyxBLEAdvModel& model) {
  return std::static_pointer_cast<BeaconAdvRecord>(model.attachment());
}

std::shared_ptr<BeaconAdvRecord> beaconAdvRecordOrCreate(VanyxBLEAdvModel& model) {
  return std::static_pointer_cast<BeaconAdvRecord>(
      model.attachmentOrCreate([] { return std::static_pointer_cast<void>(std::make_shared<BeaconAdvRecord>()); }));
}

}  // namespace

std::shared_ptr<VanyxBAdverstingQuickFrame> quickFrame(const VanyxBLEAdvModel& model) {
  auto record = beaconAdvRecord(model);
  if (!record) return nullptr;
  std::lock_guard lock(record->mutex);
  return record->quickFrame;
}

void setQuickFrame(VanyxBLEAdvModel& model, std::shared_ptr<VanyxBAdverstingQuickFrame> frame) {
  if (!frame) return;
  auto record = beaconAdvRecordOrCreate(model);
  std::lock_guard lock(record->mutex);
  record->quickFrame = std::move(frame);
}

Value advertisingObject(const VanyxBLEAdvModel& model) {
  auto record = beaconAdvRecord(model);
  if (!record) return nullptr;
  std::lock_guard lock(record->mutex);
  return record->advertisingObject;
}

void setAdvertisingObject(VanyxBLEAdvModel& model, Value object) {
  if (object.is_null()) return;
  auto record = beaconAdvRecordOrCreate(model);
  std::lock_guard lock(record->mutex);
  record->advertisingObject = std::move(object);
}

bool isSharedDevice(const VanyxBLEAdvModel& model) {
  auto record = beaconAdvRecord(model);
  if (!record) return false;
  std::lock_guard lock(record->mutex);
  return record->isSharedDevice;
}

void setIsSharedDevice(VanyxBLEAdvModel& model, bool shared) {
  auto record = beaconAdvRecordOrCreate(model);
  std::lock_guard lock(record->mutex);
  record->isSharedDevice = shared;
}

bool isBeacon2(const VanyxBLEAdvModel& model) {
  auto record = beaconAdvRecord(model);
  if (!record) return false;
  std::lock_guard lock(record->mutex);
  return record->isBeacon2;
}

void setIsBeacon2(VanyxBLEAdvModel& model, bool beacon2) {
  auto record = beaconAdvRecordOrCreate(model);
  std::lock_guard lock(record->mutex);
  record->isBeacon2 = beacon2;
}

std::optional<std::string> JSONFromAdvertisingObject(const VanyxBLEAdvModel& model) {
  const Value object = advertisingObject(model);
  Value packets = Value::array();
  if (object.is_string()) {
    packets.push_back(object);
  } else if (object.is_object()) {
    for (const char* key : {"0", "1", "2"}) {
      auto it = object.find(key);
      if (it != object.end()) packets.push_back(*it);
    }
    if (packets.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return vanyxsdk_JSONString(packets);
}

std::shared_ptr<VanyxBLEAdvModel> modelWithMacId(const std::string& mac) {
  auto model = std::make_shared<VanyxBLEAdvModel>();
  model->mac = mac;
  model->uuid = mac;
  model->bleType = kVanyxBLETypeBeacon;
  model->isActive = false;
  return model;
}

std::shared_ptr<VanyxBLEAdvModel> modelQuickWithFrame(std::shared_ptr<VanyxBAdverstingQuickFrame> frame) {
  auto model = std::make_shared<VanyxBLEAdvModel>();
  if (frame) {
    model->mac = frame->mac;
    model->uuid = frame->mac;
  }
  model->bleType = kVanyxBLETypeBeacon;
  model->isActive = false;
  setQuickFrame(*model, std::move(frame));
  setIsBeacon2(*model, true);
  return model;
}

std::shared_ptr<void> beaconActivationSlot(VanyxBLEAdvModel& model,
                                           const std::function<std::shared_ptr<void>()>& create) {
  auto record = beaconAdvRecordOrCreate(model);
  std::lock_guard lock(record->mutex);
  if (!record->activation) record->activation = create();
  return record->activation;
}

std::shared_ptr<void> beaconActivationSlot(const VanyxBLEAdvModel& model) {
  auto record = beaconAdvRecord(model);
  if (!record) return nullptr;
  std::lock_guard lock(record->mutex);
  return record->activation;
}

}  // namespace vanyx
