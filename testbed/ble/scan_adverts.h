// Advertisements of every kind the phone's scanner meets, built from the advertisement formats with OpenSSL
// directly (MD5 key and IV, AES-128-CBC without padding for the encrypted uuid; AES-128-CFB for beacon Wi-Fi
// parameters), so the SDK's interpreter and scanner are checked against bytes they did not make:
// Security versions 2, 3 and 4, Plus, Classic, Classic dual mode, a foreign device, and beacon Wi-Fi frames
// carried in six 32-bit service UUIDs. AdvertisingDevice puts one of them on the virtual air.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

// Who a device says it is.
struct AdvertIdentity {
  std::string uuid = "vxscan0000000001";  // 16 printable characters
  std::string productId = "scanpid1";      // 8 printable characters
  Bytes mac{0xDC, 0x23, 0x4D, 0x10, 0x20, 0x30};
  bool bound = false;
};

// Security version 2: 28 bytes of manufacturer data (59 02), service A201. `typeBits` are bits 6-4 of the
// flags byte (any set: a dual-mode device).
BleAdvertisementData securityV2Advert(const AdvertIdentity& id, uint8_t typeBits = 0);
// Security version 3: manufacturer data (D0 07, version 03) and A201 service data.
BleAdvertisementData securityV3Advert(const AdvertIdentity& id, uint16_t capability = 0x0001, uint8_t flags = 0x00);
// Security version 4: manufacturer data (59 02) and FD50 service data (frame control version 4, id
// included, bound flag from `id`). With `macId` the device is identified by its MAC (encrypt mode 6).
// `extraFd50` is appended to the FD50 data (a changed FD50 advertisement of the same device).
BleAdvertisementData securityV4Advert(const AdvertIdentity& id, uint16_t capability = 0x0001, uint8_t flags = 0x00,
                                      bool macId = false, const Bytes& extraFd50 = {});
// Plus: 26 bytes beginning 02 69 (82 69 bound), service A201.
BleAdvertisementData plusAdvert(const AdvertIdentity& id);
// Classic: 26 bytes beginning 02 59 (82 59 bound), service A201.
BleAdvertisementData classicAdvert(const AdvertIdentity& id);
// Classic dual mode: 04 59 (84 59 bound), the MAC least significant byte first, one unread byte, the
// product id as text. Its uuid is the MAC as 12 lower-case hex digits.
BleAdvertisementData classicDualModeAdvert(const AdvertIdentity& id);
// Somebody else's device: another company identifier, another service.
BleAdvertisementData foreignAdvert();

// The raw advertising bytes a device keeps in its advertisement characteristic: 00, the length, then
// structures (16-bit service list with the first UUID, 16-bit service data, manufacturer data).
Bytes rawAdvertisingBytes(const BleAdvertisementData& advertisement);

// ---- beacon Wi-Fi ----
inline const std::string kBeaconWiFiTestKey = "Tq3xRb9vNp2mGh5z";
// A 24-byte beacon Wi-Fi frame: MAC, serial, command, the 14 parameters encrypted (AES-128-CFB, zero IV)
// and the checksum over MAC, encrypted parameters, serial and command.
Bytes beaconWiFiFrame(const Bytes& mac, uint16_t sn, uint8_t cmd, const Bytes& plainParams,
                      const std::string& key = kBeaconWiFiTestKey);
// The frame as six 32-bit service UUIDs (each group of four bytes reversed), with a short manufacturer data.
BleAdvertisementData beaconWiFiAdvert(const Bytes& frame);
// What a device reads back from six 32-bit UUIDs: the 24 bytes, and the decrypted parameters when the
// checksum holds (none otherwise).
struct BeaconWiFiReading {
  Bytes frame;
  std::optional<Bytes> plainParams;
};
std::optional<BeaconWiFiReading> readBeaconWiFiAdvert(const BleAdvertisementData& advertisement,
                                                      const std::string& key = kBeaconWiFiTestKey);

// A device that only advertises.
class AdvertisingDevice : public SimulatedBlePeripheral {
 public:
  static std::shared_ptr<AdvertisingDevice> create(VirtualAir& air, const BleAdvertisementData& advertisement,
                                                   const std::string& identifier = {});
  AdvertisingDevice() = default;
};

}  // namespace vanyx::testbed
