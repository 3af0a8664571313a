// Feeds arbitrary bytes to the beacon Wi-Fi frame reader: as the 24 frame bytes, as the six 32-bit service
// UUIDs an advertisement carries (each four bytes), and as hex text. Any crash or sanitizer report is a
// finding.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ble/frame/scan/beacon_wifi_adv_frame.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  if (auto frame = VanyxBLEBeaconWiFiAdvFrame::frameWithBeaconData(input)) {
    (void)frame->params();
    (void)frame->sl();
  }
  std::vector<BleUuid> services;
  for (size_t at = 0; at + 4 <= size; at += 4) {
    if (auto uuid = BleUuid::fromBytes(Bytes(data + at, data + at + 4))) services.push_back(*uuid);
  }
  BleAdvertisementData advertisement;
  advertisement.serviceUuids = services;
  if (VanyxBLEBeaconWiFiAdvFrame::validateBeaconWiFiFormatData(advertisement)) {
    VanyxBLEBeaconWiFiAdvFrame::frameWithServices(services);
  }
  VanyxBLEBeaconWiFiAdvFrame::convertHexStrToData(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
