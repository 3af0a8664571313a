// Advertisements of SIG mesh devices as the Mesh Profile and the maker's firmware send them, for the
// scanner's tests, built independently of the SDK: an unprovisioned device (service 1827, or the
// quick-provisioning service 7FDD, with the 16-byte device UUID: MAC, device type, product id, then OOB
// information), a proxy node with node identity or network identity (service 1828), and the maker's plain
// BLE devices by their manufacturer data.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx::testbed {

// `mac` 6 bytes, `type` the two device-type bytes, `productId` 8 ASCII characters. `quick`: the advert lists
// 7FDD instead of 1827 (the device UUID still travels as 1827 service data). `uuidBytes` cuts the device
// UUID to fewer bytes (a faulty device).
BleAdvertisementData unprovisionedMeshAdvert(const Bytes& mac, uint16_t type, const std::string& productId,
                                             bool quick = false, size_t uuidBytes = 16);
// 1828 with node identity: 01, the 8-byte hash of the address under `random8`, the random.
BleAdvertisementData nodeIdentityAdvert(const Bytes& netKey, uint16_t address, const Bytes& random8);
// 1828 with network identity: 00 and the network ID (k3 of the network key).
BleAdvertisementData networkIdentityAdvert(const Bytes& netKey);
// Manufacturer data only (company 07D0 little-endian first when the caller writes it so).
BleAdvertisementData manufacturerAdvert(const Bytes& manufacturerData);

}  // namespace vanyx::testbed
