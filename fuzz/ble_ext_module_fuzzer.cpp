// Feeds extension-module bytes to their readers. Input: a mode byte, then the bytes. Mode % 2: 0 the module
// information record a device sends, read into its model and into the module type the manager answers from
// a cached record; 1 the cloud's report answer (JSON text), read into its model and turned
// into each module type's activation payload. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/extras/ext_module/ext_module_formats.h"
#include "ble/extras/ext_module/smart_ext_module_manager.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Bytes input(data + 1, data + size);
  if (data[0] % 2 == 0) {
    (void)vanyxsdk_extenModuleModelWithData(input);
    (void)VanyxSmartExtModuleManager::moduleTypeOfRecord(input);
    return 0;
  }
  const Value answer = Value::parse(input.begin(), input.end(), nullptr, false);
  if (auto report = VanyxBleExtModuleFormats::reportWithResult(answer)) {
    for (int64_t type = 1; type <= 3; ++type) {
      if (auto params = VanyxBleExtModuleFormats::activationParams(type, *report, "ssid", "pwd")) {
        (void)VanyxBleExtModuleFormats::activationPayload(type, *params);
      }
    }
  }
  return 0;
}
