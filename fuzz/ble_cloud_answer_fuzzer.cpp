// Feeds arbitrary bytes to the readers of the cloud's answers to the BLE side. The first byte picks the
// reader, the rest is the answer's "result" as JSON text:
// 0: the bind-status result list of a batch of unbind checks;
// 1: a pairing or reset key answer;
// 2: a registration or activation answer (and the redacted form a log line gets);
// 3: a key correction answer, with the stored keys to fall back on.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ble/manager/ble_active_action.h"
#include "ble/manager/ble_biz_tools.h"
#include "foundation/json.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto answer = vanyxsdk_objectFromJSONString(text);
  if (!answer) return 0;
  switch (data[0] % 4) {
    case 1: {
      const auto key = vanyxBLEReadKeyAnswer(*answer);
      (void)(key.encryptedAuthKey.size() + key.random.size() + key.errorCode.size());
      break;
    }
    case 2: {
      const auto activation = vanyxBLEReadActivationAnswer(*answer);
      (void)(activation.devId.size() + activation.localKey.size() + activation.errorCode.size() +
             activation.oldLocalKey.size());
      (void)vanyxBLERedactedAnswer(*answer).dump();
      break;
    }
    case 3: {
      const auto keys = vanyxBLEReadCorrectedKeys(*answer, "storedLocalKey", "storedSecKey");
      (void)(keys.localKey.size() + keys.secKey.size() + (keys.sign ? keys.sign->size() : 0));
      break;
    }
    default:
      if (auto results = vanyxBindResultsFromAnswer(*answer)) {
        for (const auto& r : *results) (void)(r.uuid.size() + r.mac.size() + r.failReason.size());
      }
      break;
  }
  return 0;
}
