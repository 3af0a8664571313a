// Feeds arbitrary bytes to every LAN frame parser. The first byte picks the mode:
// - even: the rest is received bytes, as a TCP stream of each version (cut in two at a point the input
//   chooses), as a datagram, and to the UTF-8 repair;
// - odd: the rest is the plaintext of a device's answer (return code, then payload). It is framed and
//   encrypted with the fixed keys as a version 3.3 checksum frame or a version 3.5 GCM frame (chosen by the
//   first byte; the second byte is the command type), so that the payload parsers behind the decryption
//   are reached.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "lan/lan_crypto.h"
#include "lan/lan_frame_cutter.h"
#include "lan/socket_channel_config.h"
#include "lan/socket_read_model.h"
#include "foundation/utf8_healing.h"
#include "lan/socket_write_model.h"

using namespace vanyx;

namespace {

constexpr const char* kLocalKey = "0123456789abcdef";
const Bytes kSessionKey(16, 7);

void parseSealed(uint8_t mode, const Bytes& rest) {
  if (rest.empty()) return;
  const int32_t type = rest[0];
  const Bytes plain(rest.begin() + 1, rest.end());
  if ((mode >> 1) % 2 == 0) {
    // 3.3: the return code in the clear, the payload under the local key.
    const size_t codeLength = std::min<size_t>(4, plain.size());
    Bytes payload(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(codeLength));
    auto cipher = lan::aesEcbEncrypt(Bytes(plain.begin() + static_cast<std::ptrdiff_t>(codeLength), plain.end()),
                                     lan::bytesOf(kLocalKey));
    if (!cipher) return;
    payload.insert(payload.end(), cipher->begin(), cipher->end());
    const Bytes frame = VanyxSmartSocketWriteModel::checksumFrame(1, type, payload);
    VanyxSmartSocketReadModel::tcpResponseWithFrame(frame, "fuzz", "3.3", kLocalKey, kSessionKey);
    return;
  }
  // 3.5: the whole plaintext sealed under the session key.
  auto frame = VanyxSmartSocketWriteModel::frame35WithNonce(type, 1, plain, kSessionKey, Bytes(12, 0x41));
  if (frame) VanyxSmartSocketReadModel::tcpResponseWithFrame(*frame, "fuzz", "3.5", kLocalKey, kSessionKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    VanyxSmartSocketChannelConfig::sharedInstance().setKeys(Bytes(16, 1), Bytes(16, 2), Bytes(16, 3));
    return true;
  }();
  (void)configured;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  const Bytes input(data, data + size);
  if (mode & 1) {
    parseSealed(mode, input);
    return 0;
  }
  for (const char* lpv : {"3.1", "3.3", "3.4", "3.5"}) {
    VanyxSmartSocketReadModel::responseWithData(input, "fuzz", lpv, kLocalKey, kSessionKey);
    VanyxSmartSocketReadModel::responseWithData(input, "fuzz", lpv, "", kSessionKey);
  }
  for (auto family : {lan::LanFrameFamily::Legacy, lan::LanFrameFamily::Gcm}) {
    lan::LanFrameCutter cutter(family);
    size_t split = size ? data[0] % (size + 1) : 0;
    cutter.append(data, split);
    while (cutter.next()) {
    }
    cutter.append(data + split, size - split);
    while (auto frame = cutter.next()) {
      VanyxSmartSocketReadModel::tcpResponseWithFrame(*frame, "fuzz", family == lan::LanFrameFamily::Gcm ? "3.5" : "3.4",
                                                      kLocalKey, kSessionKey);
    }
  }
  VanyxSmartSocketReadModel::responseWithFrame(input);
  vanyxCore_dataByHealingUTF8Stream(input);
  return 0;
}
