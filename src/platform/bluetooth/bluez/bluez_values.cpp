#include "platform/bluetooth/bluez/bluez_values.h"

#include "platform/bluetooth/ble_gatt.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vanyx::bluez {
namespace {

std::optional<uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
  return std::nullopt;
}

// A UUID as BlueZ writes it (always the 128-bit form), shortened to 16 bits when it is a base UUID so that
// it prints as the virtual radio's does ("FD50").
std::optional<BleUuid> platformUuid(const std::string& text) {
  auto uuid = BleUuid::fromString(text);
  if (!uuid) return std::nullopt;
  if (auto short16 = uuid->shortValue16()) return BleUuid::from16(*short16);
  return uuid;
}


}  // namespace

std::vector<std::pair<uint16_t, Bytes>> manufacturerEntries(const PropertyMap& device) {
  std::vector<std::pair<uint16_t, Bytes>> entries;
  auto it = device.find("ManufacturerData");
  if (it == device.end() || it->second.kind != DBusValue::Kind::dict) return entries;
  for (const auto& [k, v] : it->second.entries) {
    auto company = k.asInteger();
    if (!company || *company < 0 || *company > 0xFFFF || v.kind != DBusValue::Kind::bytes) continue;
    entries.emplace_back(uint16_t(*company), v.bytes);
  }
  // The SDK's own devices first (the scanners read only the first entry), then by company, so the choice
  // does not hang on the order BlueZ lists them in.
  auto rank = [](uint16_t company) {
    return company == kBleCompanyIdVanyx || company == kBleCompanyIdVanyxSwapped ? 0 : 1;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    if (rank(a.first) != rank(b.first)) return rank(a.first) < rank(b.first);
    return a.first < b.first;
  });
  return entries;
}

BleAdvertisementData advertisementFromDevice(const PropertyMap& device) {
  BleAdvertisementData advert;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = device.find(name);
    return it == device.end() ? std::nullopt : it->second.asString();
  };
  // Alias falls back to the address when a device has no name (bluetoothd writes it with '-' between the
  // bytes, older versions with ':'); only a real name, or an alias the user set, is a local name.
  if (auto name = text("Name")) {
    advert.localName = *name;
  } else if (auto alias = text("Alias")) {
    std::string dashed = text("Address").value_or("");
    std::replace(dashed.begin(), dashed.end(), ':', '-');
    if (*alias != text("Address") && *alias != dashed) advert.localName = *alias;
  }
  auto entries = manufacturerEntries(device);
  if (!entries.empty()) {
    const auto& [company, data] = entries.front();
    Bytes bytes{uint8_t(company & 0xFF), uint8_t(company >> 8)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    advert.manufacturerData = std::move(bytes);
  }
  if (auto it = device.find("UUIDs"); it != device.end()) {
    if (auto uuids = it->second.asStrings()) {
      for (const auto& s : *uuids) {
        if (auto uuid = platformUuid(s)) advert.serviceUuids.push_back(*uuid);
      }
    }
  }
  if (auto it = device.find("ServiceData"); it != device.end() && it->second.kind == DBusValue::Kind::dict) {
    for (const auto& [k, v] : it->second.entries) {
      auto key = k.asString();
      if (!key || v.kind != DBusValue::Kind::bytes) continue;
      if (auto uuid = platformUuid(*key)) advert.setServiceData(*uuid, v.bytes);
    }
  }
  if (auto it = device.find("TxPower"); it != device.end()) {
    if (auto power = it->second.asInteger(); power && *power >= -127 && *power <= 127) {
      advert.txPowerLevel = int(*power);
    }
  }
  return advert;
}

uint32_t propertiesFromFlags(const std::vector<std::string>& flags) {
  static const std::pair<const char*, uint32_t> kFlags[] = {
      {"broadcast", kBlePropertyBroadcast},
      {"read", kBlePropertyRead},
      {"write-without-response", kBlePropertyWriteWithoutResponse},
      {"write", kBlePropertyWrite},
      {"notify", kBlePropertyNotify},
      {"indicate", kBlePropertyIndicate},
      {"authenticated-signed-writes", kBlePropertyAuthenticatedSignedWrites},
      {"extended-properties", kBlePropertyExtendedProperties},
  };
  uint32_t bits = 0;
  for (const auto& flag : flags) {
    for (const auto& [name, bit] : kFlags) {
      if (flag == name) bits |= bit;
    }
  }
  return bits;
}

std::optional<BleUuid> uuidProperty(const PropertyMap& properties) {
  auto it = properties.find("UUID");
  if (it == properties.end()) return std::nullopt;
  auto text = it->second.asString();
  if (!text) return std::nullopt;
  return platformUuid(*text);
}

std::optional<Bytes> bytesProperty(const PropertyMap& properties, const std::string& name) {
  auto it = properties.find(name);
  if (it == properties.end()) return std::nullopt;
  if (it->second.kind == DBusValue::Kind::bytes) return it->second.bytes;
  // An empty array may arrive as an array of another element type from a careless peer; nothing else does.
  if (it->second.kind == DBusValue::Kind::array && it->second.items.empty()) return Bytes{};
  return std::nullopt;
}

std::optional<std::string> identifierFromAddress(const std::string& address) {
  if (address.size() != 17) return std::nullopt;
  std::string hex;
  for (size_t i = 0; i < address.size(); ++i) {
    char c = address[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
      continue;
    }
    if (!hexDigit(c)) return std::nullopt;
    hex.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  }
  return "00000000-0000-0000-0000-" + hex;
}

std::optional<std::string> addressFromIdentifier(const std::string& identifier) {
  static constexpr std::string_view kPrefix = "00000000-0000-0000-0000-";
  if (identifier.size() != kPrefix.size() + 12) return std::nullopt;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (identifier[i] != kPrefix[i]) return std::nullopt;
  }
  std::string address;
  for (size_t i = 0; i < 12; ++i) {
    char c = identifier[kPrefix.size() + i];
    if (!hexDigit(c)) return std::nullopt;
    if (i > 0 && i % 2 == 0) address.push_back(':');
    address.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  }
  return address;
}

}  // namespace vanyx::bluez
