#include "testbed/ble/mesh/mesh_adverts.h"

#include "testbed/ble/mesh/mesh_node_core.h"

namespace vanyx::testbed {

BleAdvertisementData unprovisionedMeshAdvert(const Bytes& mac, uint16_t type, const std::string& productId,
                                             bool quick, size_t uuidBytes) {
  Bytes uuid = mac;
  uuid.push_back(static_cast<uint8_t>(type >> 8));
  uuid.push_back(static_cast<uint8_t>(type));
  uuid.insert(uuid.end(), productId.begin(), productId.end());
  uuid.resize(16, 0x00);
  uuid.resize(std::min<size_t>(uuidBytes, 16));
  if (uuidBytes >= 16) uuid.insert(uuid.end(), {0x00, 0x00});  // OOB information
  BleAdvertisementData adv;
  adv.serviceUuids = {BleUuid::from16(quick ? 0x7FDD : 0x1827)};
  adv.setServiceData(BleUuid::from16(0x1827), std::move(uuid));
  adv.isConnectable = true;
  return adv;
}

BleAdvertisementData nodeIdentityAdvert(const Bytes& netKey, uint16_t address, const Bytes& random8) {
  Bytes data{0x01};
  const Bytes hash = MeshCoreCrypto::nodeIdentityHash(netKey, random8, address);
  data.insert(data.end(), hash.begin(), hash.end());
  data.insert(data.end(), random8.begin(), random8.end());
  BleAdvertisementData adv;
  adv.serviceUuids = {BleUuid::from16(0x1828)};
  adv.setServiceData(BleUuid::from16(0x1828), std::move(data));
  adv.isConnectable = true;
  return adv;
}

BleAdvertisementData networkIdentityAdvert(const Bytes& netKey) {
  Bytes data{0x00};
  const Bytes id = MeshCoreCrypto::k3(netKey);
  data.insert(data.end(), id.begin(), id.end());
  BleAdvertisementData adv;
  adv.serviceUuids = {BleUuid::from16(0x1828)};
  adv.setServiceData(BleUuid::from16(0x1828), std::move(data));
  adv.isConnectable = true;
  return adv;
}

BleAdvertisementData manufacturerAdvert(const Bytes& manufacturerData) {
  BleAdvertisementData adv;
  adv.manufacturerData = manufacturerData;
  adv.isConnectable = true;
  return adv;
}

}  // namespace vanyx::testbed
