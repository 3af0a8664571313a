// Feeds arbitrary bytes to the readers of the cloud's answers to the BLE side. The first byte picks the
// reader, the rest is the answer's "result" as JSON text:
// 0: the bind-status result list of a batch of unbind checks.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ble/manager/ble_biz_tools.h"
#include "foundation/json.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto answer = vanyxsdk_objectFromJSONString(text);
  if (!answer) return 0;
  switch (data[0] % 1) {
    default:
      if (auto results = vanyxBindResultsFromAnswer(*answer)) {
        for (const auto& r : *results) (void)(r.uuid.size() + r.mac.size() + r.failReason.size());
      }
      break;
  }
  return 0;
}
