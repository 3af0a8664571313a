// Feeds reassembled Classic notifications to a Classic session as its packet layer hands them over: the frame
// number check of the link, the decoding by frame type (AES under the session key for types 1 to 4, the
// expanded command's 0x85 mark) and the dispatch of the decoded frame (DP reports, query answers, time-
// stamped DP reports, pair and command answers). Input: the frame type nibble, the 4-bit frame number, then
// the frame; mode bit 4 of the first byte seals the frame under the session key first (as the hex text the
// Classic codec expects, closed by a zero byte) so the parsers behind the decryption are reached. Any crash
// or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ble/frame/classic_new_cryptology.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/classic_new_config.h"
#include "ble/session/device_info.h"
#include "foundation/crypto/aes.h"
#include "foundation/hex.h"

using namespace vanyx;

namespace {

constexpr const char* kClassicNotifyFuzzSessionKey = "000102030405060708090a0b0c0d0e0f";

std::shared_ptr<VanyxBLEClassicNewConfig>& classicNotifyFuzzSession() {
  static auto* session = [] {
    auto* made = new std::shared_ptr<VanyxBLEClassicNewConfig>(VanyxBLEClassicNewConfig::create());
    auto codec = std::make_shared<VanyxBLEClassicNewCryptology>();
    codec->setSessionKeyHex(kClassicNotifyFuzzSessionKey);
    (*made)->setCryptologyManager(codec);
    auto device = VanyxBLEDeviceInfo::initWithUUID("fuzz-classic", "");
    device->updateFields([](VanyxBLEDeviceFields& f) { f.devId = "fuzz-dev"; });
    device->setConfigManager(*made);
    (*made)->setDeviceInfo(device);
    (*made)->setPackageNotify(VanyxBLEConfigPackageNotifyHandler::sharedInstance());
    static auto keep = device;
    return made;
  }();
  return *session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t type = data[0] & 0x0F;
  const uint8_t seq = data[1] & 0x0F;
  Bytes frame(data + 2, data + size);
  if (data[0] & 0x10) {
    const std::string hex = vanyxsdk_hexString(frame);
    Bytes text(hex.begin(), hex.end());
    text.push_back(0);
    frame = vanyxsdk_aes128EncryptWithKeyData(text, vanyxsdk_dataFromHexString(kClassicNotifyFuzzSessionKey))
                .value_or(Bytes{});
  }
  classicNotifyFuzzSession()->didPackagedNotifyTypeWithSeq(type, seq, frame);
  return 0;
}
