// Feeds arbitrary bytes, read as JSON, to the handling of a device's Wi-Fi backup answer: the transaction id,
// the resCode, the device's public key (Base64, point form) and the ECDH import and agreement with it, and a
// completion through the request store. The raw bytes also go in as a public key. Any crash or sanitizer
// report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/json.h"
#include "device/device_request.h"
#include "device/wifi_backup_codec.h"
#include "foundation/crypto/ecdh_service.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VanyxECDHService keys;
  keys.ecdhWithServerPubKey(Bytes(data, data + size));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Value answer = vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (answer.is_discarded()) return 0;
  const std::string tId = vanyxWifiAnswerTId(answer);
  vanyxWifiAnswerResCode(answer);
  if (auto point = vanyxWifiAnswerPublicKey(answer)) keys.ecdhWithServerPubKey(*point);
  auto& store = VanyxDeviceRequest::sharedInstance();
  store.addRequestWithId("FUZZ000000000000", "dev", 10, [](const auto&, const auto&) {});
  store.handleResponseWithId(tId, std::string("dev"), answer, std::nullopt);
  store.resetForTesting();
  return 0;
}
