// Feeds decoded device packets of every generation to the shared packet dispatcher and through it to the
// session managers: Security frame types (plain and acknowledged DP reports 0x0003/0x8001/0x8004/0x8006, the
// node reports 0x8008/0x8009 with their slicing, IoT and app transparent data 0x8019/0x801C, the link
// encryption state, the local key exchange and Wi-Fi transport data), Classic and Plus command types (DP
// reports, query answers, time-stamped DP reports as hex, pair and command answers). Input: a generation
// byte (0 Security, 1 Classic, 2 Plus), two bytes of frame or command type (big-endian), then the packet,
// which is both the business data and the decrypted data. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ble/frame/classic_new_cryptology.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/classic_new_config.h"
#include "ble/session/device_info.h"
#include "ble/session/plus_new_config.h"
#include "ble/session/secret_new_config.h"

using namespace vanyx;

namespace {

struct DispatchFuzzDevices {
  VanyxBLEDevicePtr devices[3];
  std::shared_ptr<VanyxBLEBaseNewConfig> configs[3];
};

DispatchFuzzDevices& dispatchFuzzDevices() {
  static auto* made = [] {
    auto* out = new DispatchFuzzDevices;
    out->configs[0] = VanyxBLESecretNewConfig::create();
    out->configs[0]->setCryptologyManager(std::make_shared<VanyxBLESecretNewCryptology>());
    out->configs[1] = VanyxBLEClassicNewConfig::create();
    out->configs[1]->setCryptologyManager(std::make_shared<VanyxBLEClassicNewCryptology>());
    out->configs[2] = VanyxBLEPlusNewConfig::create();
    out->configs[2]->setCryptologyManager(std::make_shared<VanyxBLEPlusNewCryptology>());
    for (int i = 0; i < 3; ++i) {
      out->devices[i] = VanyxBLEDeviceInfo::initWithUUID("fuzz-uuid-" + std::to_string(i), "");
      out->devices[i]->updateFields([](VanyxBLEDeviceFields& f) { f.devId = "fuzz-dev"; });
      out->devices[i]->setConfigManager(out->configs[i]);
    }
    return out;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int generation = data[0] % 3;
  const uint32_t type = static_cast<uint32_t>(data[1] << 8 | data[2]);
  const Bytes packet(data + 3, data + size);
  auto& fixture = dispatchFuzzDevices();
  const auto& device = fixture.devices[generation];
  VanyxSmartBLEConfigNotifyItem item;
  item.businessData = packet;
  item.decryptData = packet;
  auto handler = VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  if (generation == 0) {
    item.frameSecType = type;
    item.configType = type;
    handler->secretConfigPackageWithDeviceInfo(device, item);
  } else {
    item.configType = type & 0xFF;
    item.frameType = static_cast<uint8_t>(type >> 8);
    if (generation == 1) {
      handler->classicConfigPackageWithDeviceInfo(device, item);
    } else {
      handler->plusConfigPackageWithDeviceInfo(device, item);
    }
  }
  return 0;
}
