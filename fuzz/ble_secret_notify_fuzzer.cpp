// Feeds reassembled frames to the notify path of a Security session (processNotifyData) whose codec holds
// fixed keys. Input: a mode byte, then the bytes. Mode bit 0 clear: the bytes are the frame as received. Set:
// the bytes are a frame type (2 bytes) and a payload, sealed under the session key with a valid CRC, so the
// checks behind the decryption are reached. Mode bit 1: the device has keyed encryption (plain frames are
// then mostly refused). Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ble/frame/secret_new_cryptology.h"
#include "ble/session/device_info.h"
#include "ble/session/secret_new_config.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/crc.h"
#include "foundation/hex.h"

using namespace vanyx;

namespace {

const std::string kSecretNotifyFuzzKey(32, '5');

struct SecretNotifyFuzzSession {
  std::shared_ptr<VanyxBLEDeviceInfo> device;
  std::shared_ptr<VanyxBLESecretNewConfig> config;
};

SecretNotifyFuzzSession& secretNotifyFuzzSession() {
  static SecretNotifyFuzzSession* session = [] {
    auto* made = new SecretNotifyFuzzSession();
    made->device = VanyxBLEDeviceInfo::initWithUUID("fuzz-uuid", "");
    made->config = VanyxBLESecretNewConfig::create();
    auto codec = std::make_shared<VanyxBLESecretNewCryptology>();
    codec->setSessionKey(kSecretNotifyFuzzKey);
    codec->setSecretKey1(std::string(32, '1'));
    codec->setSecretKey2(std::string(32, '2'));
    codec->setSecretKey4(std::string(32, '4'));
    made->config->setCryptologyManager(codec);
    made->config->setDeviceInfo(made->device);
    made->device->setConfigManager(made->config);
    // Replays are a separate concern; every input should reach the parser.
    vanyxBLESetSecretReplayProtection(false);
    return made;
  }();
  return *session;
}

Bytes secretNotifyFuzzSeal(const uint8_t* data, size_t size) {
  if (size < 2) return {};
  Bytes plain{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, data[0], data[1]};
  const size_t n = std::min<size_t>(size - 2, 0xFFFF);
  plain.push_back(static_cast<uint8_t>(n >> 8));
  plain.push_back(static_cast<uint8_t>(n));
  plain.insert(plain.end(), data + 2, data + 2 + n);
  const uint16_t crc = vanyxsdk_crc16Modbus(plain);
  plain.push_back(static_cast<uint8_t>(crc >> 8));
  plain.push_back(static_cast<uint8_t>(crc));
  plain.resize(plain.size() + (16 - plain.size() % 16), 0);
  const Bytes iv(16, 0x42);
  auto cipher = vanyxsdk_aes128CBCEncryptWithKeyData(plain, vanyxsdk_dataFromHexString(kSecretNotifyFuzzKey), iv);
  if (!cipher) return {};
  Bytes frame{0x05};
  frame.insert(frame.end(), iv.begin(), iv.end());
  frame.insert(frame.end(), cipher->begin(), cipher->end());
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto& session = secretNotifyFuzzSession();
  const uint8_t mode = data[0];
  session.device->updateFields([mode](VanyxBLEDeviceFields& f) {
    f.encryptType = (mode & 2) ? 1 : 0;
    f.bleProtocolV = 4;
  });
  const Bytes frame = (mode & 1) ? secretNotifyFuzzSeal(data + 1, size - 1) : Bytes(data + 1, data + size);
  auto item = session.config->processNotifyData(frame);
  if (item) {
    // What the dispatcher reads of an item.
    volatile size_t sink = item->businessData.size() + item->decryptData.size() + item->snData.size();
    (void)sink;
  }
  return 0;
}
