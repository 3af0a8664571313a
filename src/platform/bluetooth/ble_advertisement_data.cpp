#include "platform/bluetooth/ble_advertisement_data.h"

#include <algorithm>

#include "foundation/byte_writer.h"
#include "foundation/hex.h"

namespace vanyx {
namespace {

Value uuidList(const std::vector<BleUuid>& uuids) {
  Value list = Value::array();
  for (const auto& uuid : uuids) list.push_back(uuid.uuidString());
  return list;
}

std::vector<BleUuid> readUuidList(const Value& dictionary, std::string_view key) {
  std::vector<BleUuid> out;
  auto it = dictionary.find(key);
  if (it == dictionary.end() || !it->is_array()) return out;
  for (const auto& entry : *it) {
    if (!entry.is_string()) continue;
    if (auto uuid = BleUuid::fromString(entry.get<std::string>())) out.push_back(*uuid);
  }
  return out;
}

const Value* field(const Value& dictionary, std::string_view key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &*it;
}

}  // namespace

const Bytes* BleAdvertisementData::serviceDataFor(const BleUuid& uuid) const {
  for (const auto& [key, data] : serviceData) {
    if (key == uuid) return &data;
  }
  return nullptr;
}

void BleAdvertisementData::setServiceData(const BleUuid& uuid, Bytes data) {
  for (auto& [key, existing] : serviceData) {
    if (key == uuid) {
      existing = std::move(data);
      return;
    }
  }
  serviceData.emplace_back(uuid, std::move(data));
}

bool BleAdvertisementData::advertisesService(const BleUuid& uuid) const {
  auto has = [&](const std::vector<BleUuid>& list) { return std::find(list.begin(), list.end(), uuid) != list.end(); };
  return has(serviceUuids) || has(overflowServiceUuids);
}

Value BleAdvertisementData::toDictionary() const {
  Value out = Value::object();
  if (localName) out[kCBAdvDataLocalName] = *localName;
  if (manufacturerData) out[kCBAdvDataManufacturerData] = vanyxsdk_hexString(*manufacturerData);
  if (!serviceUuids.empty()) out[kCBAdvDataServiceUUIDs] = uuidList(serviceUuids);
  if (!serviceData.empty()) {
    Value data = Value::object();
    for (const auto& [uuid, bytes] : serviceData) data[uuid.uuidString()] = vanyxsdk_hexString(bytes);
    out[kCBAdvDataServiceData] = std::move(data);
  }
  if (!overflowServiceUuids.empty()) out[kCBAdvDataOverflowServiceUUIDs] = uuidList(overflowServiceUuids);
  if (!solicitedServiceUuids.empty()) out[kCBAdvDataSolicitedServiceUUIDs] = uuidList(solicitedServiceUuids);
  if (txPowerLevel) out[kCBAdvDataTxPowerLevel] = *txPowerLevel;
  if (isConnectable) out[kCBAdvDataIsConnectable] = *isConnectable;
  return out;
}

BleAdvertisementData BleAdvertisementData::fromDictionary(const Value& dictionary) {
  BleAdvertisementData out;
  if (!dictionary.is_object()) return out;
  if (auto* name = field(dictionary, kCBAdvDataLocalName); name && name->is_string()) {
    out.localName = name->get<std::string>();
  }
  if (auto* data = field(dictionary, kCBAdvDataManufacturerData); data && data->is_string()) {
    out.manufacturerData = vanyxsdk_dataFromHexString(data->get<std::string>());
  }
  out.serviceUuids = readUuidList(dictionary, kCBAdvDataServiceUUIDs);
  if (auto* data = field(dictionary, kCBAdvDataServiceData); data && data->is_object()) {
    for (const auto& [key, value] : data->items()) {
      auto uuid = BleUuid::fromString(key);
      if (!uuid || !value.is_string()) continue;
      out.setServiceData(*uuid, vanyxsdk_dataFromHexString(value.get<std::string>()));
    }
  }
  out.overflowServiceUuids = readUuidList(dictionary, kCBAdvDataOverflowServiceUUIDs);
  out.solicitedServiceUuids = readUuidList(dictionary, kCBAdvDataSolicitedServiceUUIDs);
  if (auto* power = field(dictionary, kCBAdvDataTxPowerLevel); power && power->is_number_integer()) {
    auto level = power->get<int64_t>();
    if (level >= -128 && level <= 127) out.txPowerLevel = static_cast<int>(level);
  }
  if (auto* connectable = field(dictionary, kCBAdvDataIsConnectable); connectable && connectable->is_boolean()) {
    out.isConnectable = connectable->get<bool>();
  }
  return out;
}

std::optional<std::array<uint8_t, 16>> BleBeaconPayload::parseProximityUuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  auto uuid = BleUuid::fromString(text);
  if (!uuid) return std::nullopt;
  return uuid->full128();
}

Bytes bleBeaconManufacturerData(const BleBeaconPayload& beacon) {
  constexpr uint8_t kBeaconType = 0x02;
  constexpr uint8_t kBeaconLength = 0x15;  // UUID, major, minor and power: 21 bytes
  ByteWriter out(25);
  out.u16le(kBleCompanyIdApple).u8(kBeaconType).u8(kBeaconLength);
  out.bytes(std::span<const uint8_t>(beacon.proximityUuid));
  out.u16be(beacon.major).u16be(beacon.minor).u8(static_cast<uint8_t>(beacon.measuredPower));
  return out.take();
}

BleAdvertisementData BleAdvertisingPayload::toAdvertisementData() const {
  BleAdvertisementData out;
  if (beacon) {
    out.manufacturerData = bleBeaconManufacturerData(*beacon);
    return out;
  }
  out.isConnectable = true;
  out.localName = localName;
  out.serviceUuids = serviceUuids;
  return out;
}

}  // namespace vanyx
