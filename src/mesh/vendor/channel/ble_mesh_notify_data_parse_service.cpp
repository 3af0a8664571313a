/*
 * Turns opened 20-byte notifications into pairing results. The opcode in byte 7 picks the handler:
 * an auth key chunk is checked, appended to the shared session record and, on the last chunk,
 * split into key and uuid, while an address reply is compared with the address asked for. Results
 * are stored before the outcome is posted, because observers run inside the post and may read
 * them.
 */
#include "mesh/vendor/channel/ble_mesh_notify_data_parse_service.h"

#include <algorithm>

#include "foundation/crypto/hash.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/vendor_mesh_settings.h"

namespace vanyx {

namespace {

constexpr size_t kVmeshChunkMaxData = 7;

std::string vmeshAsciiText(const uint8_t* bytes, size_t size) {
  // Zero bytes count as ASCII, so a uuid of four zero bytes gives a non-empty text of four NULs;
  // that is why the record carries uuidAllZero as well.
  if (std::any_of(bytes, bytes + size, [](uint8_t b) { return b > 0x7F; })) return {};
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

void vmeshPostPairingResult(std::string_view name, bool ok) {
  NotificationCenter::defaultCenter().post(name, Value(ok));
}

}  // namespace

uint8_t VanyxBLEMeshNotifyDataParseService::check_sum(const uint8_t* bytes, uint8_t length) {
  uint8_t sum = 0;
  // The sum wraps at 256: 0xFF and 0x02 add up to 0x01.
  for (uint8_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

std::optional<VanyxBLEMeshAuthKeyChunk> vanyxsdk_readVendorMeshAuthKeyChunk(const uint8_t* frame, size_t size) {
  if (size < kVanyxBLEMeshFrameSize) return std::nullopt;
  const uint8_t length = frame[11];
  // With at most 7 data bytes the check byte sits at 12 + 7 = 19 at the latest, the last byte of
  // the frame. Index 0, length 2 and data 0x10 0x20 need 0x32 in byte 14.
  if (length > kVmeshChunkMaxData) return std::nullopt;
  const uint8_t sum = VanyxBLEMeshNotifyDataParseService::check_sum(frame + 10, static_cast<uint8_t>(2 + length));
  if (sum != frame[12 + length]) return std::nullopt;
  return VanyxBLEMeshAuthKeyChunk{frame[10], Bytes(frame + 12, frame + 12 + length)};
}

std::optional<VanyxBLEMeshAuthKeyRecord> vanyxsdk_splitVendorMeshAuthKeyRecord(const Bytes& record) {
  if (record.size() < 2 || record[0] != record.size()) return std::nullopt;
  const size_t keyLength = record[1];
  // The byte holding the uuid's length must exist before it is read. A 16-byte key and a 16-byte
  // uuid make a 35-byte record: U is at 18 and the uuid starts at 19.
  if (2 + keyLength + 1 > record.size()) return std::nullopt;
  const size_t uuidLength = record[2 + keyLength];
  if (3 + keyLength + uuidLength > record.size()) return std::nullopt;
  VanyxBLEMeshAuthKeyRecord out;
  out.key = vmeshAsciiText(record.data() + 2, keyLength);
  if (out.key.size() == 32) out.key = vanyxsdk_md5String(out.key).substr(8, 16);
  const uint8_t* uuid = record.data() + 3 + keyLength;
  out.uuid = vmeshAsciiText(uuid, uuidLength);
  // An empty uuid also counts as all zero, since all_of is true for an empty range, and so is not
  // accepted.
  out.uuidAllZero = std::all_of(uuid, uuid + uuidLength, [](uint8_t b) { return b == 0; });
  return out;
}

bool VanyxBLEMeshNotifyDataParseService::parseBuffer(const uint8_t* frame, size_t size) {
  if (size < kVanyxBLEMeshFrameSize) return false;
  if (frame[7] == kVanyxBLEMeshOpcodeAuthKeyChunk) {
    authKeyResponse(frame, size);
    return true;
  }
  if (frame[7] == kVanyxBLEMeshOpcodeAddressReply) modifyDeviceAddress(frame);
  return false;
}

void VanyxBLEMeshNotifyDataParseService::authKeyResponse(const uint8_t* frame, size_t size) {
  auto chunk = vanyxsdk_readVendorMeshAuthKeyChunk(frame, size);
  if (!chunk) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "auth key chunk refused (length or check byte)");
    return;
  }
  auto& context = VanyxBLEMeshContext::sharedInstance();
  // Index 0 restarts the record, and every other chunk is appended in order of arrival. A lost
  // chunk leaves the total short of byte 0, which the split then refuses.
  const size_t offset = chunk->index == 0 ? 0 : context.authKeyDataLength();
  if (!context.writeAuthKeyData(offset, chunk->data.data(), chunk->data.size())) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "auth key record would pass 100 bytes: chunk refused");
    return;
  }
  if (chunk->index != 0xFF) return;
  const auto record = vanyxsdk_splitVendorMeshAuthKeyRecord(context.authKeyData());
  if (!record) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "auth key record incomplete or malformed");
    return;
  }
  if (!record->accepted()) {
    vmeshPostPairingResult(kVanyxBLEMeshRequestAuthKeyNotification, false);
    return;
  }
  // Key and uuid go in before the post, as the waiting action reacts within it.
  context.setAuthKey(record->key);
  context.setUuid(record->uuid);
  if (auto node = context.peripheral()) node->setUuid(record->uuid);
  vmeshPostPairingResult(kVanyxBLEMeshRequestAuthKeyNotification, true);
}

void VanyxBLEMeshNotifyDataParseService::modifyDeviceAddress(const uint8_t* frame) {
  auto& context = VanyxBLEMeshContext::sharedInstance();
  // The reply holds the address in one byte, so only a requested address of 0 to 255 can match.
  if (frame[10] != context.newAddress()) {
    vmeshPostPairingResult(kVanyxBLEMeshModifyAddressNotification, false);
    return;
  }
  // The long-term key fills the front of the buffer and the rest stays zero; the copy relies on
  // the key having at most 20 bytes.
  std::array<uint8_t, 20> buffer{};
  const auto ltk = VanyxVendorMeshSettings::sharedInstance().longTermKey();
  std::copy(ltk.begin(), ltk.end(), buffer.begin());
  context.setTempbuffer(buffer);
  if (auto node = context.peripheral()) node->setAddress(frame[10]);
  vmeshPostPairingResult(kVanyxBLEMeshModifyAddressNotification, true);
}

}  // namespace vanyx
