// Splits arbitrary text as the DP part of an advertisement, with and without a device id (first byte).
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ble/frame/dp_control_model.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view hex(reinterpret_cast<const char*>(data + 1), size - 1);
  DPControlModel model(hex, data[0] & 1);
  volatile size_t sink = model.frameControl.size() + model.dpStr.size() + (model.MICStr ? model.MICStr->size() : 0);
  (void)sink;
  return 0;
}
