// Feeds Wi-Fi transport data that a dual-mode device could send to the packet dispatcher. Input: a mode byte,
// then the bytes. Mode bit 0 clear: the bytes are whole transport data (sub-command and body) for the reader
// of network lists and configuration states; set: they are the data of a received 0x801E packet, head bytes
// included. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/report/config_package_notify_handler.h"
#include "ble/session/device_info.h"
#include "ble/session/secret_new_config.h"

namespace {

vanyx::VanyxBLEDevicePtr& comboWifiFuzzDevice() {
  static vanyx::VanyxBLEDevicePtr* device = [] {
    auto* made = new vanyx::VanyxBLEDevicePtr(vanyx::VanyxBLEDeviceInfo::initWithUUID("fuzz-combo-uuid", ""));
    auto config = vanyx::VanyxBLESecretNewConfig::create();
    config->setDeviceInfo(*made);
    (*made)->setConfigManager(config);
    return made;
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto& device = comboWifiFuzzDevice();
  auto handler = vanyx::VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  const vanyx::Bytes bytes(data + 1, data + size);
  if (data[0] & 1) {
    vanyx::VanyxSmartBLEConfigNotifyItem item;
    item.frameSecType = 0x801E;
    item.configType = 0x801E;
    item.businessData = bytes;
    handler->secretConfigPackageWithDeviceInfo(device, item);
  } else {
    handler->handleComboWifiTransportTotalData(bytes, device);
  }
  return 0;
}
