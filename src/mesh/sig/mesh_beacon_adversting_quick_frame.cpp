/*
 * Turns the service UUIDs of an advert, or the 26 bytes they carry, into a frame object with its
 * fields split out. The static builders test count, CRC and header kind first, so the constructor
 * has only to choose a type and cut slices. Unprovisioned frames are read in full at once.
 * Provisioned frames pass their body through updateFrameWithUncrptyData, which can be called again
 * later with a decrypted body. Recovery frames get only type, header, MAC and raw bytes from the
 * constructor.
 */
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"

#include "foundation/text_util.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {

namespace {

// Does no bounds check: the caller must know that from + length lies within the data, as field()
// and the constructor establish by testing the size first.
Bytes slice(const Bytes& data, size_t from, size_t length) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// The bytes at [from, from + length) of the body, or none when the body ends before them.
std::optional<Bytes> field(const Bytes& body, size_t from, size_t length) {
  // A body of 11 bytes still gives the 3 bytes at offset 8 (8 + 3 = 11), while the 7 bytes at
  // offset 11 become none.
  if (body.size() < from + length) return std::nullopt;
  return slice(body, from, length);
}

// The mask drops bit 7 and bits 0 to 2, so 0xC1 matches 0x40 (0xC1 & 0x78 = 0x40).
bool headerIs(const Bytes& data, uint8_t header) {
  return !data.empty() && (data[0] & kVanyxMeshBeaconHeaderMask) == header;
}

}  // namespace

VanyxMeshBeaconAdvBaseFrame::VanyxMeshBeaconAdvBaseFrame(std::string_view services) {
  if (services.size() < 2) return;
  // Both digits must be valid before head_ is touched. "c0" gives 0xC0, so bSetNetwork() is true
  // and command() is 8.
  const int high = vanyxsdk_hexDigitValue(services[0]);
  const int low = vanyxsdk_hexDigitValue(services[1]);
  if (high < 0 || low < 0) return;
  head_ = static_cast<uint8_t>(high << 4 | low);
}

// A cheap filter on the entry count alone. A list of 14 passes here, but frameWithAdverstingData
// then turns it away because it wants exactly 13.
bool VanyxMeshBeaconAdverstingQuickFrame::validateQuickBeaconformatData(const Value& advertisementData) {
  if (!advertisementData.is_object() || advertisementData.empty()) return false;
  auto it = advertisementData.find(kCBAdvDataServiceUUIDs);
  return it != advertisementData.end() && it->is_array() && it->size() > 12;
}

bool VanyxMeshBeaconAdverstingQuickFrame::validateQuickBeaconformatData(const BleAdvertisementData& advertisementData) {
  return advertisementData.serviceUuids.size() > 12;
}

std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> VanyxMeshBeaconAdverstingQuickFrame::frameWithAdverstingData(
    const std::vector<BleUuid>& uuids) {
  // The bytes straight from the UUID values: the same bytes as the UUID texts turned around and read as
  // hex, without the text, on the path the SIG mesh scan takes for every advert it hears.
  if (uuids.size() != kVanyxBeaconFrameUuidCount) return nullptr;
  auto data = vanyxFrameFromServiceUuids(uuids);
  if (!data) return nullptr;
  return frameWithBeaconData(*data);
}

std::string VanyxMeshBeaconAdverstingQuickFrame::advStrWithServices(const std::vector<BleUuid>& uuids) {
  // The leading :: selects the namespace-level function; without it the name would find this
  // member again and recurse without end.
  return ::vanyx::advStrWithServices(uuids);
}

std::optional<Bytes> VanyxMeshBeaconAdverstingQuickFrame::convertHexStrToData(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  Bytes out;
  out.reserve(hex.size() / 2 + 1);
  size_t i = 0;
  // The odd digit is taken from the front, so "abc" gives 0x0A 0xBC, and hex[i + 1] in the loop
  // below stays in range.
  if (hex.size() % 2 == 1) {
    const int digit = vanyxsdk_hexDigitValue(hex[0]);
    if (digit < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(digit));
    i = 1;
  }
  for (; i < hex.size(); i += 2) {  // an even count of digits is left
    const int high = vanyxsdk_hexDigitValue(hex[i]);
    const int low = vanyxsdk_hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> VanyxMeshBeaconAdverstingQuickFrame::frameWithBeaconData(
    const Bytes& data) {
  // The exact length is tested here because the CRC check also accepts longer input and looks only
  // at its first 26 bytes.
  if (data.size() != kVanyxBeaconFrameLength || !crc8BeaconMeshValid(data)) return nullptr;
  if (!isValidBeaconMeshAdvertising(data) && !isDevicePiredBeaconAdvertising(data) &&
      !isMeshRecoveryBeaconAdvertising(data)) {
    return nullptr;
  }
  return std::make_shared<VanyxMeshBeaconAdverstingQuickFrame>(data);
}

bool VanyxMeshBeaconAdverstingQuickFrame::isValidBeaconMeshAdvertising(const Bytes& data) {
  return headerIs(data, kVanyxMeshBeaconHeaderUnprovisioned);
}

bool VanyxMeshBeaconAdverstingQuickFrame::isDevicePiredBeaconAdvertising(const Bytes& data) {
  return headerIs(data, kVanyxMeshBeaconHeaderProvisioned);
}

bool VanyxMeshBeaconAdverstingQuickFrame::isMeshRecoveryBeaconAdvertising(const Bytes& data) {
  return headerIs(data, kVanyxMeshBeaconHeaderRecovery);
}

VanyxMeshBeaconAdverstingQuickFrame::VanyxMeshBeaconAdverstingQuickFrame(const Bytes& data) {
  // Shorter data leaves type at 0 and the fields empty; the slices below depend on this test.
  if (data.size() < kVanyxBeaconFrameLength) return;  // only whole frames carry fields
  if (isValidBeaconMeshAdvertising(data)) {
    type = kVanyxMeshBeaconFrameUnprovisioned;
  } else if (isDevicePiredBeaconAdvertising(data)) {
    type = kVanyxMeshBeaconFrameProvisioned;
  } else {
    // Through frameWithBeaconData only a recovery header gets this far, and byte 7 then tells an
    // answer from an advert.
    type = data[7] == 0x02 ? kVanyxMeshBeaconFrameRecoveryAnswer : kVanyxMeshBeaconFrameRecoveryAdvert;
  }
  advertiseingData = slice(data, 0, kVanyxBeaconFrameLength);
  header = slice(data, 0, 1);
  mac = hexStringFromData(slice(data, 1, 6));
  if (type == kVanyxMeshBeaconFrameUnprovisioned) {
    const Bytes pidBytes = slice(data, 7, 8);
    const std::string pidText(pidBytes.begin(), pidBytes.end());
    if (vanyxsdk_isUtf8Text(pidText)) pid = pidText;
    device_rand = hexStringFromData(slice(data, 15, 4));
    auth = hexStringFromData(slice(data, 19, 4));
    category_bit = slice(data, 23, 1);
    rfu = slice(data, 24, 1);
  } else if (type == kVanyxMeshBeaconFrameProvisioned) {
    // Type must already be set, as the called method branches on it. The 18 bytes from 7 end at
    // byte 24, leaving out the CRC.
    updateFrameWithUncrptyData(slice(data, 7, 18));
  }
}

void VanyxMeshBeaconAdverstingQuickFrame::updateFrameWithUncrptyData(const Bytes& body) {
  // A recovery answer has no provisioned fields, so it returns early; an empty body counts as
  // failure.
  if (type == kVanyxMeshBeaconFrameRecoveryAnswer) {
    recoverySuccess = !body.empty() && body[0] == 0x00;
    return;
  }
  // Offsets are frame offsets less 7, so the address at frame byte 13 is read at 6. Each call
  // overwrites all six fields, so a short body also clears values set earlier.
  mesh_categroy = field(body, 0, 2);
  mesh_category_ext = field(body, 2, 2);
  version = field(body, 4, 2);
  unicast_addr = field(body, 6, 2);
  net_auth = field(body, 8, 3);
  rfu = field(body, 11, 7);
}

// Only unprovisioned frames fill category_bit, so this and supportRecovery() are false for the
// other types.
bool VanyxMeshBeaconAdverstingQuickFrame::needPublishAddr() const {
  return category_bit && !category_bit->empty() && ((*category_bit)[0] & 0x01) != 0;
}

bool VanyxMeshBeaconAdverstingQuickFrame::supportRecovery() const {
  return category_bit && !category_bit->empty() && ((*category_bit)[0] & 0x02) != 0;
}

}  // namespace vanyx
