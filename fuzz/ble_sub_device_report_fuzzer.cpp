// Feeds a BLE device's sub-device bytes to their readers. Input: a mode byte, then the bytes. Mode % 4: 0 the
// sub-device list report (read, then sorted against a lookup that knows every short id but "0000"); 1 the
// node-info block of sub-device DP reports; 2 a leader's bind reply; 3 a leader's sync reply. Any crash or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/wifi_pairing/sub_devices/fitting_util.h"
#include "ble/wifi_pairing/sub_devices/master_slave_service.h"
#include "device_model/records/device_model.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Bytes input(data + 1, data + size);
  switch (data[0] % 4) {
    case 0:
      if (auto report = VanyxBLEFittingUtil::readReport(input)) {
        (void)VanyxBLEFittingUtil::classify(*report, "main", [](const std::string&, const std::string& shortId) {
          auto model = std::make_shared<VanyxSmartDeviceModel>();
          model->setDevId("sub-" + shortId);
          return model;
        });
      }
      break;
    case 1:
      (void)VanyxBLEFittingHardwareModel::initWithFittingData(input);
      break;
    case 2:
      (void)VanyxBLEMasterSlaveService::bindReplyAccepted(input);
      break;
    default:
      (void)VanyxBLEMasterSlaveService::syncReplyUuids(input);
      break;
  }
  return 0;
}
