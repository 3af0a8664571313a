#include "ble/frame/scan/beacon_wifi_adv_frame.h"

#include <algorithm>

#include "foundation/crypto/aes.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

struct BeaconWiFiKeySlot {
  std::mutex mutex;
  Bytes key{kVanyxBeaconWiFiDefaultParamKey.begin(), kVanyxBeaconWiFiDefaultParamKey.end()};
};

BeaconWiFiKeySlot& beaconWiFiKeySlot() {
  static NeverDestroyed<BeaconWiFiKeySlot> slot;
  return *slot;
}

int beaconWiFiHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes vanyxBeaconWiFiParamKey() {
  auto& slot = beaconWiFiKeySlot();
  std::lock_guard lock(slot.mutex);
  return slot.key;
}

void vanyxSetBeaconWiFiParamKey(Bytes key) {
  auto& slot = beaconWiFiKeySlot();
  std::lock_guard lock(slot.mutex);
  slot.key = std::move(key);
}

bool VanyxBLEBeaconWiFiAdvFrame::validateBeaconWiFiFormatData(const BleAdvertisementData& advertisement) {
  return advertisement.serviceUuids.size() == kVanyxBeaconWiFiServiceCount;
}

std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> VanyxBLEBeaconWiFiAdvFrame::frameWithServices(
    const std::vector<BleUuid>& services) {
  auto data = convertHexStrToData(advStrWithServices(services));
  if (!data) return nullptr;
  return frameWithBeaconData(*data);
}

std::string VanyxBLEBeaconWiFiAdvFrame::advStrWithServices(const std::vector<BleUuid>& services) {
  std::string hex;
  for (const BleUuid& uuid : services) {
    Bytes bytes = uuid.data();
    std::reverse(bytes.begin(), bytes.end());
    hex += vanyxsdk_hexString(bytes);
  }
  return hex;
}

std::optional<Bytes> VanyxBLEBeaconWiFiAdvFrame::convertHexStrToData(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  Bytes out;
  out.reserve(hex.size() / 2 + 1);
  size_t at = 0;
  if (hex.size() % 2 != 0) {
    const int digit = beaconWiFiHexDigit(hex[0]);
    if (digit < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(digit));
    at = 1;
  }
  for (; at < hex.size(); at += 2) {
    const int high = beaconWiFiHexDigit(hex[at]);
    const int low = beaconWiFiHexDigit(hex[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return out;
}

std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> VanyxBLEBeaconWiFiAdvFrame::frameWithBeaconData(const Bytes& data) {
  if (data.size() != kVanyxBeaconWiFiFrameLength) return nullptr;
  return initWithBeaconData(data);
}

uint8_t VanyxBLEBeaconWiFiAdvFrame::computeSum(const Bytes& mac, const Bytes& params, const Bytes& cmd,
                                               const Bytes& sn) {
  uint32_t total = 0;
  for (const Bytes* part : {&mac, &params, &cmd, &sn}) {
    for (uint8_t byte : *part) total += byte;
  }
  return static_cast<uint8_t>(total & 0xFF);
}

std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> VanyxBLEBeaconWiFiAdvFrame::initWithBeaconData(const Bytes& data) {
  if (data.size() != kVanyxBeaconWiFiFrameLength) return nullptr;
  const auto at = [&data](size_t from, size_t count) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                 data.begin() + static_cast<std::ptrdiff_t>(from + count));
  };
  const Bytes mac = at(0, kVanyxBeaconWiFiMacLength);
  const Bytes sn = at(6, 2);
  const Bytes cmd = at(8, 1);
  const Bytes encrypted = at(9, kVanyxBeaconWiFiParamsLength);
  std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> frame(new VanyxBLEBeaconWiFiAdvFrame());
  if (!frame->checkSum(data[23], mac, encrypted, cmd, sn)) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[BEACON WIFI] ==> CHECK SUM FAIL");
    return nullptr;
  }
  auto params = vanyxsdk_decryptAESCFBWithkey(encrypted, vanyxBeaconWiFiParamKey(), Bytes(16, 0x00));
  if (!params) return nullptr;
  frame->mac_ = vanyxsdk_hexString(mac);
  frame->sn_ = vanyxsdk_hexString(sn);
  frame->cmd_ = vanyxsdk_hexString(cmd);
  frame->params_ = std::move(*params);
  return frame;
}

bool VanyxBLEBeaconWiFiAdvFrame::checkSum(uint32_t sum, const Bytes& mac, const Bytes& params, const Bytes& cmd,
                                          const Bytes& sn) const {
  return sum == computeSum(mac, params, cmd, sn);
}

std::string VanyxBLEBeaconWiFiAdvFrame::mac() const {
  std::lock_guard lock(mutex_);
  return mac_;
}
std::string VanyxBLEBeaconWiFiAdvFrame::sn() const {
  std::lock_guard lock(mutex_);
  return sn_;
}
std::string VanyxBLEBeaconWiFiAdvFrame::cmd() const {
  std::lock_guard lock(mutex_);
  return cmd_;
}
Bytes VanyxBLEBeaconWiFiAdvFrame::params() const {
  std::lock_guard lock(mutex_);
  return params_;
}
std::string VanyxBLEBeaconWiFiAdvFrame::sum() const {
  std::lock_guard lock(mutex_);
  return sum_;
}
void VanyxBLEBeaconWiFiAdvFrame::setSum(std::string sum) {
  std::lock_guard lock(mutex_);
  sum_ = std::move(sum);
}
int64_t VanyxBLEBeaconWiFiAdvFrame::sl() const {
  std::lock_guard lock(mutex_);
  return params_.size() > 10 ? (params_[10] & 0xF0) : 0;
}
void VanyxBLEBeaconWiFiAdvFrame::setSl(int64_t sl) {
  std::lock_guard lock(mutex_);
  storedSl_ = sl;
}

}  // namespace vanyx
