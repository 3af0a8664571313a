#include "ble/extras/firmware/ota_common.h"

#include <atomic>
#include <limits>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "foundation/hex.h"
#include "foundation/notification_center.h"

namespace vanyx {

namespace {

std::atomic<uint64_t>& otaImageSizeCap() {
  static std::atomic<uint64_t> cap{16u * 1024 * 1024};
  return cap;
}

std::atomic<double>& otaVersionOneResultWait() {
  static std::atomic<double> wait{120.0};
  return wait;
}

}  // namespace

VanyxBLEOTAGeneration vanyxBLEOTAGenerationFor(int64_t bleType, bool accessory, uint32_t otaVersion) {
  if (bleType == VanyxBLETypePlus) return VanyxBLEOTAGeneration::versionOne;
  if (bleType == VanyxBLETypeClassic) {
    return otaVersion >= 3 ? VanyxBLEOTAGeneration::standard : VanyxBLEOTAGeneration::versionOne;
  }
  if (otaVersion < 3) return VanyxBLEOTAGeneration::versionOne;
  if (otaVersion == 3) return accessory ? VanyxBLEOTAGeneration::accessory : VanyxBLEOTAGeneration::security;
  return VanyxBLEOTAGeneration::none;
}

std::string vanyxBLEOTAEventType(uint32_t otaType, int64_t bleProtocolV) {
  const char* suffix = bleProtocolV < 4 ? "_v2" : "_v4";
  if (otaType >= 10 && otaType <= 19) return std::string("ble_ota_channel") + suffix;
  if (otaType == 0) return std::string("ble_ota") + suffix;
  return std::string("ble_ota_mcu") + suffix;
}

bool VanyxBLEOTAProgressThinner::take(float progress) {
  if (last_ == 0 || progress == 100 || progress - last_ >= 1.0f) {
    last_ = progress;
    return true;
  }
  return false;
}

void vanyxBLEOTAPostProgress(const std::string& devId, double progress, bool withInfo) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgress, Value(progress));
  if (!withInfo) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgressInfo,
                                                      Value{{"devId", devId}, {"progress", progress}});
}

VanyxError vanyxBLEOTAError(int32_t code, std::string_view message) {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(code, message);
}

uint64_t vanyxBLEOTAImageSizeCap() { return otaImageSizeCap().load(); }
void vanyxBLESetOTAImageSizeCap(uint64_t bytes) { otaImageSizeCap() = bytes; }
double vanyxBLEVersionOneResultWait() { return otaVersionOneResultWait().load(); }
void vanyxBLESetVersionOneResultWait(double seconds) { otaVersionOneResultWait() = seconds; }

std::optional<std::string> vanyxBLEOTAImageProblem(const Bytes& image) {
  if (image.empty()) return "empty image";
  if (image.size() > std::numeric_limits<uint32_t>::max()) return "image longer than its length field";
  if (image.size() > vanyxBLEOTAImageSizeCap()) return "image over the size cap";
  return std::nullopt;
}

std::optional<Bytes> vanyxBLEOTAVersionBytes(std::string_view version) {
  if (version.empty()) return Bytes{0xFF, 0xFF, 0xFF, 0xFF};
  size_t parts = 1;
  bool digitSeen = false;
  for (char c : version) {
    if (c == '.') {
      if (!digitSeen) return std::nullopt;
      ++parts;
      digitSeen = false;
    } else if (c >= '0' && c <= '9') {
      digitSeen = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digitSeen || parts > 4) return std::nullopt;
  auto hex = VanyxBLEUtils::versionStringToHexString(version);
  if (!hex) return std::nullopt;
  return vanyxsdk_dataFromHexString(*hex);
}

std::string vanyxOtaFirstCharacters(const std::string& text, size_t count) {
  size_t at = 0;
  size_t seen = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
    ++at;
  }
  return text.substr(0, at);
}

int32_t vanyxOtaPacketCount(size_t length, int32_t packetSize) {
  if (packetSize <= 0) return 0;
  return static_cast<int32_t>((length + static_cast<size_t>(packetSize) - 1) / static_cast<size_t>(packetSize));
}

}  // namespace vanyx
