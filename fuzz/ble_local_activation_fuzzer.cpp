// Feeds a device's answers of the local activation to the code that reads them. Input: a mode byte, then the
// bytes. Mode 0: the key-exchange answer (a tag byte, then the device's public key) through the packet
// dispatcher to a MAC-identified session's local manager, and the key-6 derivation from the key. Mode 1: Wi-Fi
// transport data (head, type, body) through the dispatcher, and the device-schema parse of the body. Any crash
// or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/report/config_package_notify_handler.h"
#include "ble/session/device_info.h"
#include "ble/session/pairing/comm_rod_active.h"
#include "ble/session/secret_new_config.h"

using namespace vanyx;

namespace {

struct LocalActivationFuzzSession {
  std::shared_ptr<VanyxBLEDeviceInfo> device;
  std::shared_ptr<VanyxBLECommRodActive> manager;
  VanyxECDHService ecdh;
};

LocalActivationFuzzSession& localActivationFuzzSession() {
  static LocalActivationFuzzSession* session = [] {
    auto* made = new LocalActivationFuzzSession();
    made->device = VanyxBLEDeviceInfo::initWithUUID("fuzz-local", "dc234d010203");
    made->device->setConfigManager(VanyxBLESecretNewConfig::create());
    made->manager = VanyxBLECommRodActive::create();
    made->device->setLocalActiveMgr(made->manager);
    return made;
  }();
  return *session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto& session = localActivationFuzzSession();
  const Bytes body(data + 1, data + size);
  VanyxSmartBLEConfigNotifyItem item;
  item.businessData = body;
  if (data[0] % 2 == 0) {
    item.frameSecType = 0x0020;
    item.configType = 0x0020;
    VanyxBLEConfigPackageNotifyHandler::sharedInstance()->secretConfigPackageWithDeviceInfo(session.device, item);
    if (!body.empty()) VanyxBLECommRodActive::key6ForDeviceKey(session.ecdh, Bytes(body.begin() + 1, body.end()));
  } else {
    item.frameSecType = 0x801E;
    item.configType = 0x801E;
    VanyxBLEConfigPackageNotifyHandler::sharedInstance()->secretConfigPackageWithDeviceInfo(session.device, item);
    if (body.size() >= 4) VanyxBLECommRodActive::parseDeviceSchema(Bytes(body.begin() + 4, body.end()));
  }
  return 0;
}
