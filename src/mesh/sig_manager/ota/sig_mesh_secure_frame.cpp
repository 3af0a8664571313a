#include "mesh/sig_manager/ota/sig_mesh_secure_frame.h"

#include <atomic>

#include "foundation/byte_reader.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/hash.h"
#include "mesh/sig_manager/ota/mesh_ota_packets.h"

namespace vanyx {
namespace {

// Frames started so far by the mesh writers, up to 16: the counter stops there.
std::atomic<uint32_t> gMeshSecureFramesStarted{0};

}  // namespace

std::unique_ptr<SecTrsmitrProc> sec_create_trsmitr_init_mesh() { return sec_create_trsmitr_init(); }
void sec_trsmitr_init_mesh(SecTrsmitrProc* state) { sec_trsmitr_init(state); }
void sec_delete_trsmitr_mesh(std::unique_ptr<SecTrsmitrProc>& state) { sec_delete_trsmitr(state); }
uint32_t sec_get_trsmitr_frame_total_len_mesh(const SecTrsmitrProc& state) { return sec_get_trsmitr_frame_total_len(state); }
uint8_t sec_get_trsmitr_frame_version_mesh(const SecTrsmitrProc& state) { return sec_get_trsmitr_frame_version(state); }
uint8_t sec_get_trsmitr_frame_seq_mesh(const SecTrsmitrProc& state) { return sec_get_trsmitr_frame_seq(state); }
const uint8_t* sec_get_trsmitr_subpkg_mesh(const SecTrsmitrProc& state) { return sec_get_trsmitr_subpkg(state); }
uint32_t sec_get_trsmitr_subpkg_meshlen_mesh(const SecTrsmitrProc& state) { return sec_get_trsmitr_subpkg_len(state); }

uint8_t sec_take_frame_seq_mesh() {
  uint32_t started = gMeshSecureFramesStarted.load(std::memory_order_relaxed);
  while (started < 16) {
    if (gMeshSecureFramesStarted.compare_exchange_weak(started, started + 1, std::memory_order_relaxed)) {
      return static_cast<uint8_t>(started);
    }
  }
  return 0;
}

void sec_reset_frame_seq_mesh() { gMeshSecureFramesStarted.store(0, std::memory_order_relaxed); }

uint32_t sec_trsmitr_send_pkg_encode_mesh(SecTrsmitrProc* state, uint8_t version, std::span<const uint8_t> frame,
                                          uint32_t maxLength) {
  return sec_trsmitr_send_pkg_encode_with_seq(state, version, frame, maxLength == 0 ? 20 : maxLength,
                                              &sec_take_frame_seq_mesh);
}

uint32_t sec_trsmitr_recv_pkg_decode_mesh(SecTrsmitrProc* state, std::span<const uint8_t> subpackage,
                                          uint32_t maxLength) {
  return sec_trsmitr_recv_pkg_decode(state, subpackage, maxLength, kVanyxMeshSecureMaxFrameLength);
}

std::optional<Bytes> vanyxsdk_meshSecureFrameKey(uint8_t secretType, const Bytes& deviceKey, const Bytes& srand) {
  if (secretType == kVanyxMeshSecretDeviceKey) return vanyxsdk_md5Data(deviceKey);
  if (secretType != kVanyxMeshSecretDeviceKeyAndSrand) return std::nullopt;
  Bytes material = deviceKey;
  material.insert(material.end(), srand.begin(), srand.end());
  return vanyxsdk_md5Data(material);
}

Bytes vanyxsdk_meshSecureFrameBody(uint32_t sn, uint32_t ack, uint16_t code, const Bytes& data) {
  Bytes body;
  body.reserve(14 + data.size());
  for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(sn >> s));
  for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(ack >> s));
  body.push_back(static_cast<uint8_t>(code >> 8));
  body.push_back(static_cast<uint8_t>(code));
  const uint16_t length = static_cast<uint16_t>(data.size());
  body.push_back(static_cast<uint8_t>(length >> 8));
  body.push_back(static_cast<uint8_t>(length));
  body.insert(body.end(), data.begin(), data.end());
  const uint16_t crc = VanyxSIG_OTACalcCRC(body);
  body.push_back(static_cast<uint8_t>(crc >> 8));
  body.push_back(static_cast<uint8_t>(crc));
  return body;
}

std::optional<Bytes> vanyxsdk_meshSecureFrameSeal(uint8_t secretType, const Bytes& key, const Bytes& iv,
                                                  const Bytes& body) {
  if (key.size() != 16 || iv.size() != 16) return std::nullopt;
  // Zeros up to a whole block, then the cipher routine's own zeros: always one more block.
  Bytes padded = body;
  padded.resize((padded.size() + 15) / 16 * 16, 0x00);
  padded.resize(padded.size() + 16, 0x00);
  auto cipher = vanyxsdk_aesCipher(VanyxAESMode::CBC, true, key, iv, padded, false);
  if (!cipher) return std::nullopt;
  Bytes frame{secretType};
  frame.insert(frame.end(), iv.begin(), iv.end());
  frame.insert(frame.end(), cipher->begin(), cipher->end());
  return frame;
}

uint32_t vanyxsdk_meshSecureCodeToType(uint16_t code) {
  switch (code) {
    case 0x0000: case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006:
    case 0x000C: case 0x000D: case 0x000E: case 0x000F: case 0x0010: case 0x0012: case 0x0014:
    case 0x8001: case 0x8003: case 0x8011: case 0x8012:
      return code;
    case 0x0013:
      return 33;
    default:
      return 0;
  }
}

std::optional<VanyxMeshSecureFrame> vanyxsdk_meshSecureFrameOpen(const Bytes& frame, const Bytes& key4,
                                                                 const Bytes& key5, VanyxMeshSecureDrop* why) {
  auto drop = [why](VanyxMeshSecureDrop reason) -> std::optional<VanyxMeshSecureFrame> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (why) *why = VanyxMeshSecureDrop::none;
  if (frame.empty()) return drop(VanyxMeshSecureDrop::empty);
  const uint8_t flag = frame[0];
  Bytes body;
  if (flag == kVanyxMeshSecretPlain) {
    body.assign(frame.begin() + 1, frame.end());
  } else {
    if (flag != kVanyxMeshSecretDeviceKey && flag != kVanyxMeshSecretDeviceKeyAndSrand) {
      return drop(VanyxMeshSecureDrop::unknownFlag);
    }
    const Bytes& key = flag == kVanyxMeshSecretDeviceKey ? key4 : key5;
    if (key.size() != 16) return drop(VanyxMeshSecureDrop::noKey);
    if (frame.size() < 1 + 16 + 16 || (frame.size() - 17) % 16 != 0) return drop(VanyxMeshSecureDrop::badCipherLength);
    const Bytes iv(frame.begin() + 1, frame.begin() + 17);
    const Bytes cipher(frame.begin() + 17, frame.end());
    auto plain = vanyxsdk_aesCipher(VanyxAESMode::CBC, false, key, iv, cipher, false);
    if (!plain) return drop(VanyxMeshSecureDrop::badCipherLength);
    body = std::move(*plain);
  }
  if (body.size() < 12) return drop(VanyxMeshSecureDrop::shortBody);
  ByteReader reader(body);
  VanyxMeshSecureFrame out;
  out.sn = *reader.u32be();
  out.ack = *reader.u32be();
  out.code = *reader.u16be();
  const uint16_t length = *reader.u16be();
  if (body.size() < 14u + length) return drop(VanyxMeshSecureDrop::truncatedBody);
  const uint16_t crc = VanyxSIG_OTACalcCRC(std::span(body.data(), 12u + length));
  const uint16_t carried = static_cast<uint16_t>((body[12 + length] << 8) | body[13 + length]);
  if (crc != carried) return drop(VanyxMeshSecureDrop::badCrc);
  out.data.assign(body.begin() + 12, body.begin() + 12 + length);
  out.type = vanyxsdk_meshSecureCodeToType(out.code);
  return out;
}

}  // namespace vanyx
