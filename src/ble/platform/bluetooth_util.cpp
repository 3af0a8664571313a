/*
 * Saves and reloads per-device values through the settings store, which does the actual reading
 * and writing. Advertisements pass through a dictionary form on the way in and out, while serial
 * numbers are stored as plain numbers. The two kinds use separate key prefixes, so the same text
 * as identifier and uuid still names two records.
 */
#include "ble/platform/bluetooth_util.h"

#include "foundation/user_default.h"

namespace vanyx {

namespace {

std::string bluetoothDataKey(std::string_view identifier) { return "VanyxBluetoothData_" + std::string(identifier); }
std::string bluetoothSNKey(std::string_view uuid) { return "VanyxBluetoothSN_" + std::string(uuid); }

}  // namespace

Value VanyxBluetoothUtil::storedFormOfAdvertisement(const BleAdvertisementData& advertisement) {
  Value stored = advertisement.toDictionary();
  if (!stored.is_object()) stored = Value::object();
  // Only missing entries are filled in, an empty list here and an empty dictionary below; what the
  // advertisement already holds is kept.
  if (!stored.contains(kCBAdvDataServiceUUIDs)) stored[std::string(kCBAdvDataServiceUUIDs)] = Value::array();
  if (!stored.contains(kCBAdvDataServiceData)) stored[std::string(kCBAdvDataServiceData)] = Value::object();
  return stored;
}

std::optional<BleAdvertisementData> VanyxBluetoothUtil::advertisementFromStoredForm(const Value& stored) {
  // Also covers a lookup that found no dictionary: getAdvertisingDataWithIdentifier() passes the
  // record on unchecked and relies on this test.
  if (!stored.is_object()) return std::nullopt;
  return BleAdvertisementData::fromDictionary(stored);
}

void VanyxBluetoothUtil::storeAdvertisingData(const BleAdvertisementData& advertisement,
                                              std::string_view pIdentifier) {
  if (pIdentifier.empty()) return;
  VanyxSDKUserDefault::vanyxsdk_setRecord(storedFormOfAdvertisement(advertisement), bluetoothDataKey(pIdentifier));
}

std::optional<BleAdvertisementData> VanyxBluetoothUtil::getAdvertisingDataWithIdentifier(std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  return advertisementFromStoredForm(VanyxSDKUserDefault::vanyxsdk_getRecord(bluetoothDataKey(identifier)));
}

void VanyxBluetoothUtil::storeSNWithUUID(std::string_view uuid, int64_t sn) {
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value(sn), bluetoothSNKey(uuid));
}

void VanyxBluetoothUtil::storeSNWithUUIDInBackground(std::string_view uuid, int64_t sn,
                                                     std::function<void(bool durable)> done) {
  VanyxSDKUserDefault::vanyxsdk_setRecordInBackground(Value(sn), bluetoothSNKey(uuid), std::move(done));
}

int32_t VanyxBluetoothUtil::getSNWithUUID(std::string_view uuid) {
  Value stored = VanyxSDKUserDefault::vanyxsdk_getRecord(bluetoothSNKey(uuid));
  // A record of another type counts as no number, so a caller cannot tell it from a stored 0.
  if (!stored.is_number()) return 0;
  // A number held as floating point is read as a double and cut toward zero, so 7.9 gives 7; an
  // integer is read directly, without the detour through double.
  return static_cast<int32_t>(stored.is_number_float() ? static_cast<int64_t>(stored.get<double>())
                                                       : stored.get<int64_t>());
}

// Takes both names because the records are keyed differently: the advertisement by identifier, the
// serial number by uuid. Afterwards getSNWithUUID() starts from 0 again for that uuid.
void VanyxBluetoothUtil::removeAdvertisingDataWithIdentifier(std::string_view identifier, std::string_view uuid) {
  VanyxSDKUserDefault::vanyxsdk_removeRecord(bluetoothDataKey(identifier));
  VanyxSDKUserDefault::vanyxsdk_removeRecord(bluetoothSNKey(uuid));
}

}  // namespace vanyx
