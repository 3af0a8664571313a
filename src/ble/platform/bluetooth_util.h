// VanyxBluetoothUtil: two per-device values kept across launches as records of the settings store (each in
// a small file of its own): a peripheral's last advertisement ("VanyxBluetoothData_<identifier>") and a
// device's frame serial number ("VanyxBluetoothSN_<uuid>"). Class operations only; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/value.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

class VanyxBluetoothUtil {
 public:
  // Writes the advertisement's stored form; no effect for an empty identifier.
  static void storeAdvertisingData(const BleAdvertisementData& advertisement, std::string_view pIdentifier);
  // The advertisement stored for the identifier, or none (also for an empty identifier, without a read).
  static std::optional<BleAdvertisementData> getAdvertisingDataWithIdentifier(std::string_view identifier);
  // Durable when it returns.
  static void storeSNWithUUID(std::string_view uuid, int64_t sn);
  // Read back at once; durable when `done` runs with true (on the settings store's writer). Writes of a
  // number land in the order they were asked for, with storeSNWithUUID's.
  static void storeSNWithUUIDInBackground(std::string_view uuid, int64_t sn, std::function<void(bool durable)> done);
  // The stored number as a 32-bit integer, 0 when none is stored.
  static int32_t getSNWithUUID(std::string_view uuid);
  static void removeAdvertisingDataWithIdentifier(std::string_view identifier, std::string_view uuid);

  // The stored form: the dictionary form of the advertisement in which every UUID list is text and all
  // bytes hex text, so the settings store can always hold it; "kCBAdvDataServiceUUIDs" and
  // "kCBAdvDataServiceData" are always present.
  static Value storedFormOfAdvertisement(const BleAdvertisementData& advertisement);
  // Reads a stored form back; entries that do not read are left out, anything but a dictionary gives none.
  static std::optional<BleAdvertisementData> advertisementFromStoredForm(const Value& stored);
};

}  // namespace vanyx
