// Feeds arbitrary bytes to the advertisement readers: as raw advertising structures, and cut into the
// manufacturer data and the FD50 and A201 service data of an advertisement for the interpreter. Any crash or
// sanitizer report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ble/frame/scan/ble_common_method.h"
#include "ble/frame/scan/dev_info_interpreter.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  VanyxBLECommonMethod::getAdvertisementData(input);
  if (size < 3) return 0;
  // Byte 0 and 1: lengths of the manufacturer data and the FD50 data; byte 2 bit 0: advertise FD50.
  const std::span<const uint8_t> rest(input.begin() + 3, input.end());
  const size_t manufacturer = std::min<size_t>(data[0], rest.size());
  const size_t fd50 = std::min<size_t>(data[1], rest.size() - manufacturer);
  BleAdvertisementData advertisement;
  advertisement.manufacturerData = Bytes(rest.begin(), rest.begin() + manufacturer);
  advertisement.setServiceData(BleUuid::from16(0xFD50), Bytes(rest.begin() + manufacturer, rest.begin() + manufacturer + fd50));
  advertisement.setServiceData(BleUuid::from16(0xA201), Bytes(rest.begin() + manufacturer + fd50, rest.end()));
  if (data[2] & 1) advertisement.serviceUuids.push_back(BleUuid::from16(0xFD50));
  VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(advertisement);
  VanyxBLEDevInfoInterpreter::advertisingDataVersion_2(advertisement);
  VanyxBLEDevInfoInterpreter::advertisingDataVersion_3(advertisement);
  VanyxBLEDevInfoInterpreter::advertisingDataVersion_4(advertisement);
  return 0;
}
