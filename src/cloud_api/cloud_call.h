// VanyxCloudCall: one signed call of a cloud API, shared by every request class. It builds the common
// parameters, signs them, POSTs to "https://<apiHost>/api.json", checks the answer envelope ("success",
// "result", "t", "errorCode", "errorMsg") and reacts to session and clock errors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud_api/smart_core.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "platform/http/http_session.h"

namespace vanyx {

// The network kit's domain, for answers that are not what the API promises.
inline constexpr std::string_view kVanyxBaseKitErrorDomain = "com.vanyx.smart.basekit";
inline constexpr int64_t kVanyxBaseKitErrorSystem = 2001;

// What a caller asks of the cloud.
struct VanyxCloudCallSpec {
  std::string apiName;  // as the SDK names it ("vanyx.m.x"); sent as wireApiName()
  std::string version;
  Value postData;  // null: no post data
  Value getData;   // null or a dictionary of extra query parameters
};

// An interceptor sees (and may change) every call before it is signed: plain calls and batch members.
using VanyxRequestInterceptor = std::function<void(VanyxCloudCallSpec& spec)>;

class VanyxCloudCall {
 public:
  // Exactly one of `result` / `error`. Runs on the global pool, never on the main queue.
  using Completion = std::function<void(std::optional<Value> result, std::optional<VanyxError> error)>;

  // Starts the call. The completion runs exactly once, also when the call cannot be built (no API host, no
  // credentials) or is cancelled through the returned task (then with VanyxHttpErrorCancelled).
  static std::shared_ptr<HttpTask> start(VanyxCloudCallSpec spec, Completion completion);

  // "vanyx.x" goes on the wire as "halvine.x"; every other name as it stands. apiNameFromWire() undoes it.
  static std::string wireApiName(std::string_view apiName);
  static std::string apiNameFromWire(std::string_view wireName);

  // The signed parameters of a call, "sign" included; an error when the signing core has no credentials.
  static std::optional<VanyxError> signedParameters(const VanyxCloudCallSpec& spec, VanyxRequestParameters& out);
  // The server time in whole seconds (device clock plus "VanyxTimeOffset").
  static int64_t serverTimeSeconds();

  // Turns a failed envelope (or batch member) into an error through the error table, and reacts to it: 1510
  // and 1509 report the session invalid, 1504 takes the server clock from "timestamp" or "t" (ms).
  static VanyxError cloudError(const Value& answer);
  // Reads the body of a cloud answer: the envelope's "result" (null when it has none) when "success" is
  // true, the cloud's error (cloudError) when it is false, and a system error when the body is not JSON, not
  // an object, or its "success" is missing or not a boolean. Exactly one of the two is set.
  static std::pair<std::optional<Value>, std::optional<VanyxError>> readAnswer(const std::string& body,
                                                                              std::string_view apiName);
  // 2001 in the network kit's domain, with the "system_error" text.
  static VanyxError systemError(std::string_view detail);

  // Interceptors, run in the order added.
  static uint64_t addInterceptor(VanyxRequestInterceptor interceptor);
  static void removeInterceptor(uint64_t token);
  static void applyInterceptors(VanyxCloudCallSpec& spec);
};

}  // namespace vanyx
