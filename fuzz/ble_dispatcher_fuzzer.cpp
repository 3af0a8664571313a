// Feeds the packet dispatcher notify items of each generation by config type (payload and decrypted frame
// from the input) over sessions without a link, and the pure readers beside it: the weather request parser,
// the voice frame decoders and the dual-mode classic Bluetooth reply. Input: a mode byte (0 Security,
// 1 Classic, 2 Plus, 3 weather request, 4 voice frames, 5 dual-mode reply), for modes 0-2 two bytes of config type (big-endian), then the payload; for Security a third part
// after a 0xFE byte, when present, is the decrypted frame. Config types that start a cloud call are left
// out. Any crash or sanitizer report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ble/frame/char_frame_types.h"
#include "ble/frame/classic_new_cryptology.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/frame/voice/voice_frame_decoder.h"
#include "ble/manager/ble_dual_mode_bt_model.h"
#include "ble/report/ble_weather.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/classic_new_config.h"
#include "ble/session/device_info.h"
#include "ble/session/plus_new_config.h"
#include "ble/session/secret_new_config.h"

using namespace vanyx;

namespace {

struct DispatcherFuzzDevices {
  VanyxBLEDevicePtr devices[3];
};

DispatcherFuzzDevices& dispatcherFuzzDevices() {
  static auto* made = [] {
    auto* out = new DispatcherFuzzDevices;
    std::shared_ptr<VanyxBLEBaseNewConfig> configs[3] = {VanyxBLESecretNewConfig::create(),
                                                         VanyxBLEClassicNewConfig::create(),
                                                         VanyxBLEPlusNewConfig::create()};
    configs[0]->setCryptologyManager(std::make_shared<VanyxBLESecretNewCryptology>());
    configs[1]->setCryptologyManager(std::make_shared<VanyxBLEClassicNewCryptology>());
    configs[2]->setCryptologyManager(std::make_shared<VanyxBLEPlusNewCryptology>());
    for (int i = 0; i < 3; ++i) {
      out->devices[i] = VanyxBLEDeviceInfo::initWithUUID("dispatch-fuzz-" + std::to_string(i), "");
      out->devices[i]->updateFields([](VanyxBLEDeviceFields& f) { f.devId = "dispatch-fuzz-dev"; });
      out->devices[i]->setConfigManager(configs[i]);
      configs[i]->setDeviceInfo(out->devices[i]);
    }
    return out;
  }();
  return *made;
}

bool dispatcherFuzzCallsCloud(uint64_t type, const Bytes& payload, int generation) {
  if (generation == 0) {
    return type == kVanyxBLEConfigMilliTime || type == kVanyxBLEConfigCalendarTime ||
           type == kVanyxBLEConfigSummerTime || type == kVanyxBLEConfigWeather ||
           type == kVanyxBLEConfigLocationWeather;
  }
  return type == kVanyxBLEConfigExtended && payload.size() == 1 && (payload[0] == 0x81 || payload[0] == 0x82);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 6;
  if (mode == 5) {
    const auto model = VanyxBLEDualModeBTModel::initWithData(Bytes(data + 1, data + size));
    volatile size_t sink = model.deviceName.size() + model.deviceMacAddress.size();
    (void)sink;
    return 0;
  }
  if (mode == 3) {
    const Bytes request(data + 1, data + size);
    (void)VanyxBLEWeather::parseWeatherRequest(false, request);
    (void)VanyxBLEWeather::parseWeatherRequest(true, request);
    return 0;
  }
  if (mode == 4) {
    const Bytes frame(data + 1, data + size);
    (void)vanyxBLEDecodeVoiceControl(frame);
    (void)vanyxBLEDecodeVoiceAudio(frame);
    (void)vanyxBLEDecodeVoiceTokenReport(frame);
    return 0;
  }
  if (size < 3) return 0;
  const uint64_t type = static_cast<uint64_t>(data[1] << 8 | data[2]);
  const uint8_t* rest = data + 3;
  const uint8_t* end = data + size;
  const uint8_t* split = mode == 0 ? std::find(rest, end, uint8_t{0xFE}) : end;
  VanyxSmartBLEConfigNotifyItem item;
  item.businessData.assign(rest, split);
  item.decryptData = split == end ? item.businessData : Bytes(split + 1, end);
  item.configType = type;
  if (dispatcherFuzzCallsCloud(type, item.businessData, mode)) return 0;
  const auto& device = dispatcherFuzzDevices().devices[mode];
  auto handler = VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  if (mode == 0) {
    item.frameSecType = VanyxBLESecretNewCryptology::frameTypeOfConfigType(static_cast<uint32_t>(type));
    handler->secretConfigPackageWithDeviceInfo(device, item);
  } else if (mode == 1) {
    item.frameType = static_cast<uint8_t>(vanyxBLECharFrameTypeOfConfigType(static_cast<uint32_t>(type)));
    handler->classicConfigPackageWithDeviceInfo(device, item);
  } else {
    item.functionData = {static_cast<uint8_t>(type)};
    item.frameType = static_cast<uint8_t>(type);
    handler->plusConfigPackageWithDeviceInfo(device, item);
  }
  return 0;
}
