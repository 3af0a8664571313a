// Feeds arbitrary replies, as hex text, to every device-information parser (Classic, Plus, each Security
// layout, plug-and-play). Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/frame/scan/dev_info_interpreter.h"
#include "foundation/hex.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string hex = vanyxsdk_hexString(Bytes(data, data + size));
  VanyxBLEDevInfoInterpreter::getBaseDevInfo(hex, "uuid");
  VanyxBLEDevInfoInterpreter::getPlusDevInfo(hex, "uuid");
  VanyxBLEDevInfoInterpreter::getSecurityDevInfo(hex);
  VanyxBLEDevInfoInterpreter::getSecurityDevInfoV2(hex);
  VanyxBLEDevInfoInterpreter::getSecurityDevInfoV3(hex);
  VanyxBLEDevInfoInterpreter::getSecurityDevInfoV4(hex);
  VanyxBLEDevInfoInterpreter::getSecurityDevInfoV4_2(hex);
  VanyxBLEDevInfoInterpreter::getPlugPlayDeviceInfo(hex);
  // Odd hex text too: the parsers read pairs and ignore a last single digit.
  VanyxBLEDevInfoInterpreter::getSecurityDevInfo(hex + "f");
  return 0;
}
