/*
 * Turns the 33-byte manufacturer data of a vendor mesh advertisement into a device model. The
 * parser checks the length once and then reads fixed offsets; the factory copies its result, the
 * local name and the peripheral into a new model. From then on every field is reached through
 * accessors that take the model's lock.
 */
#include "mesh/vendor/model/ble_mesh_device_model.h"

#include "ble/platform/ble_peripheral.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

constexpr size_t kVmeshManufacturerDataSize = 33;

bool vmeshIsAscii(uint8_t byte) { return byte < 0x80; }

// The first byte ends up highest: 0x12, 0x34 gives 0x1234. The caller keeps offset + count inside
// the data, and count at 4 or less so that nothing is shifted out.
uint32_t vmeshBigEndian(const Bytes& data, size_t offset, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | data[offset + i];
  return value;
}

}  // namespace

std::optional<VanyxBleMeshAdvertisement> vanyxsdk_parseVendorMeshManufacturerData(const Bytes& data) {
  if (data.size() != kVmeshManufacturerDataSize) return std::nullopt;
  VanyxBleMeshAdvertisement adv;
  adv.mac = vmeshBigEndian(data, 0, 4);
  adv.type = vmeshBigEndian(data, 12, 2);
  adv.address = vmeshBigEndian(data, 15, 2);
  // One byte outside ASCII drops the whole product id rather than part of it, so the id has either
  // eight characters or none. The version below follows the same rule on its own.
  bool ascii = true;
  for (size_t i = 17; i < 25; ++i) ascii = ascii && vmeshIsAscii(data[i]);
  if (ascii) adv.productId.assign(data.begin() + 17, data.begin() + 25);
  if (vmeshIsAscii(data[25]) && vmeshIsAscii(data[26])) {
    // The bytes '1' and '3' give "1.3".
    adv.version = std::string(1, static_cast<char>(data[25])) + "." + std::string(1, static_cast<char>(data[26]));
  }
  adv.vendorInfo = vanyxsdk_hexString(Bytes(data.begin() + 27, data.end()));
  return adv;
}

std::shared_ptr<VanyxBleMeshDeviceModel> VanyxBleMeshDeviceModel::modelWithBLEPeripheral(
    const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  if (!peripheral) return nullptr;
  const auto advertisement = peripheral->advertisingData();
  if (!advertisement || !advertisement->manufacturerData) return nullptr;
  const auto adv = vanyxsdk_parseVendorMeshManufacturerData(*advertisement->manufacturerData);
  if (!adv) return nullptr;
  auto model = std::make_shared<VanyxBleMeshDeviceModel>();
  model->setName(advertisement->localName.value_or(""));
  model->setDevice(peripheral);
  model->setMac(adv->mac);
  model->setType(adv->type);
  model->setAddress(adv->address);
  model->setProductId(adv->productId);
  model->setVersion(adv->version);
  model->setVendorInfo(adv->vendorInfo);
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "mesh node mac {:08x} type {:04x} address {:04x} pid {} ver {} vendor {}",
             adv->mac, adv->type, adv->address, adv->productId, adv->version, adv->vendorInfo);
  return model;
}

// Written by hand because a mutex cannot be copied. Only the source is locked, as nobody else can
// see the new object yet. The copy is a consistent snapshot of the fields, but both models share
// one peripheral.
VanyxBleMeshDeviceModel::VanyxBleMeshDeviceModel(const VanyxBleMeshDeviceModel& other) {
  std::lock_guard lock(other.mutex_);
  name_ = other.name_;
  device_ = other.device_;
  address_ = other.address_;
  productId_ = other.productId_;
  version_ = other.version_;
  mac_ = other.mac_;
  uuid_ = other.uuid_;
  type_ = other.type_;
  vendorInfo_ = other.vendorInfo_;
}

// Getters return copies, so no caller holds a reference into a field that another thread is
// changing. Each call locks separately: two getters in a row may straddle a change.
#define VMESH_MODEL_FIELD(Type, getter, setter, member) \
  Type VanyxBleMeshDeviceModel::getter() const {        \
    std::lock_guard lock(mutex_);                       \
    return member;                                      \
  }                                                     \
  void VanyxBleMeshDeviceModel::setter(Type value) {    \
    std::lock_guard lock(mutex_);                       \
    member = std::move(value);                          \
  }

VMESH_MODEL_FIELD(std::string, name, setName, name_)
VMESH_MODEL_FIELD(std::shared_ptr<VanyxBLEPeripheral>, device, setDevice, device_)
VMESH_MODEL_FIELD(uint32_t, address, setAddress, address_)
VMESH_MODEL_FIELD(std::string, productId, setProductId, productId_)
VMESH_MODEL_FIELD(std::string, version, setVersion, version_)
VMESH_MODEL_FIELD(uint32_t, mac, setMac, mac_)
VMESH_MODEL_FIELD(std::string, uuid, setUuid, uuid_)
VMESH_MODEL_FIELD(uint32_t, type, setType, type_)
VMESH_MODEL_FIELD(std::string, vendorInfo, setVendorInfo, vendorInfo_)
#undef VMESH_MODEL_FIELD

bool VanyxBleMeshDeviceModel::hasGateway() const {
  // vendorInfo() takes the lock and returns a copy, so no lock is needed here. Text starting with
  // "08" or "0c" gives true, "04" gives false, and empty text decodes to no bytes and also gives
  // false.
  const Bytes info = vanyxsdk_dataFromHexString(vendorInfo().substr(0, 2));
  return !info.empty() && (info[0] & 0x08) != 0;
}

}  // namespace vanyx
