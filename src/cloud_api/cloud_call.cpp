#include "cloud_api/cloud_call.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/core_credential_holder.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/time_util.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "foundation/json.h"

namespace vanyx {

namespace {
constexpr std::string_view kSdkPrefix = "vanyx.";
constexpr std::string_view kWirePrefix = "halvine.";

struct Interceptors {
  std::mutex mutex;
  std::vector<std::pair<uint64_t, VanyxRequestInterceptor>> list;
  uint64_t next = 1;
};

Interceptors& interceptors() {
  static NeverDestroyed<Interceptors> instance;
  return *instance;
}

// A get-data value as query text: text as it is, anything else as its JSON text.
std::string queryText(const Value& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

std::string VanyxCloudCall::wireApiName(std::string_view apiName) {
  if (apiName.starts_with(kSdkPrefix)) return std::string(kWirePrefix) + std::string(apiName.substr(kSdkPrefix.size()));
  return std::string(apiName);
}

std::string VanyxCloudCall::apiNameFromWire(std::string_view wireName) {
  if (wireName.starts_with(kWirePrefix)) return std::string(kSdkPrefix) + std::string(wireName.substr(kWirePrefix.size()));
  return std::string(wireName);
}

int64_t VanyxCloudCall::serverTimeSeconds() {
  return static_cast<int64_t>(std::floor(vanyxsdk_serverTimeIntervalSince1970()));
}

std::optional<VanyxError> VanyxCloudCall::signedParameters(const VanyxCloudCallSpec& spec, VanyxRequestParameters& out) {
  auto& env = VanyxCloudEnvironment::shared();
  out.clear();
  if (spec.getData.is_object()) {
    for (const auto& [name, value] : spec.getData.items()) {
      if (!value.is_null()) out[name] = queryText(value);
    }
  }
  // The common parameters win over get-data entries of the same name.
  out[std::string(kVanyxParamApiName)] = wireApiName(spec.apiName);
  out[std::string(kVanyxParamVersion)] = spec.version;
  out[std::string(kVanyxParamTime)] = std::to_string(serverTimeSeconds());
  out[std::string(kVanyxParamAppKey)] = VanyxCoreCredentialHolder::sharedInstance().appKey();
  out[std::string(kVanyxParamInstallationId)] = env.installationId();
  out[std::string(kVanyxParamLanguage)] = env.language();
  out[std::string(kVanyxParamOs)] = env.osName();
  out[std::string(kVanyxParamRequestId)] = vanyxsdk_hexString(vanyxsdk_randomBytes(16));
  out[std::string(kVanyxParamDeviceCoreVersion)] = env.deviceCoreVersion();
  std::string sid = env.sessionId();
  if (!sid.empty()) {
    out[std::string(kVanyxParamSessionId)] = sid;
  } else {
    out.erase(std::string(kVanyxParamSessionId));
  }
  if (!spec.postData.is_null()) {
    out[std::string(kVanyxParamPostData)] = spec.postData.dump();
  } else {
    out.erase(std::string(kVanyxParamPostData));
  }
  out.erase(std::string(kVanyxParamSign));
  auto sign = VanyxSmartCore::sign(out);
  if (!sign) {
    return VanyxError(std::string(kVanyxSmartCoreErrorDomain), VanyxSmartCoreErrorNotStarted,
                      "the SDK was not started with valid credentials");
  }
  out[std::string(kVanyxParamSign)] = *sign;
  return std::nullopt;
}

VanyxError VanyxCloudCall::systemError(std::string_view detail) {
  VANYX_LOGW(kVanyxSmartNetworkKitLogModule, "unexpected cloud answer: {}", detail);
  return VanyxError(std::string(kVanyxBaseKitErrorDomain), kVanyxBaseKitErrorSystem,
                    vanyxsdk_localizedStringForKey("system_error"));
}

VanyxError VanyxCloudCall::cloudError(const Value& answer) {
  std::string code = answer.contains("errorCode") ? vanyxsdk_toString(answer["errorCode"]) : std::string();
  std::string message = answer.contains("errorMsg") ? vanyxsdk_toString(answer["errorMsg"]) : std::string();
  // A refused signature nearly always means the cloud does not know the app this SDK was started as: say so,
  // since "sign invalid" alone sends a host developer looking at the request.
  if (code == kVanyxCloudCodeSignInvalid) {
    message += (message.empty() ? "" : ": ") +
               std::string("the app key, the app secret or the credential image is not known to this cloud");
  }
  VanyxError error = vanyxsdk_errorWithCodeString(code, message);
  if (error.code == VanyxErrorCodeUserSessionInvalid || error.code == VanyxErrorCodeUserSessionLoss) {
    VanyxCloudEnvironment::shared().reportSessionInvalid(error);
  } else if (error.code == VanyxErrorCodeTimeValidateFailed) {
    const Value* stamp = answer.contains("timestamp") ? &answer["timestamp"] : answer.contains("t") ? &answer["t"] : nullptr;
    double serverMs = stamp ? vanyxsdk_toDouble(*stamp) : 0;
    if (serverMs > 0) {
      double offset = serverMs / 1000.0 - Clock::wallSecondsSince1970();
      VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(offset), kVanyxTimeOffsetKey);
      VANYX_LOGI(kVanyxSmartNetworkKitLogModule, "server clock offset set to {:.3f} s", offset);
    }
  }
  return error;
}

std::pair<std::optional<Value>, std::optional<VanyxError>> VanyxCloudCall::readAnswer(const std::string& body,
                                                                                  std::string_view apiName) {
  const Value answer = vanyxsdk_objectFromJSONString(body).value_or(Value());
  const auto success = answer.is_object() ? answer.find("success") : answer.end();
  if (!answer.is_object() || success == answer.end() || !success->is_boolean()) {
    return {std::nullopt, systemError(std::string(apiName) + ": no answer envelope")};
  }
  if (success->get<bool>()) return {answer.contains("result") ? answer["result"] : Value(), std::nullopt};
  VanyxError error = cloudError(answer);
  VANYX_LOGI(kVanyxSmartNetworkKitLogModule, "{} failed: {} {}", apiName, error.code, error.failureReason());
  return {std::nullopt, std::move(error)};
}

std::shared_ptr<HttpTask> VanyxCloudCall::start(VanyxCloudCallSpec spec, Completion completion) {
  auto fail = [&](VanyxError error) -> std::shared_ptr<HttpTask> {
    globalQueue()->async([completion, error] { completion(std::nullopt, error); });
    return nullptr;
  };
  std::string host = VanyxCloudEnvironment::shared().apiHost();
  if (host.empty()) return fail(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "no API host configured"));
  VanyxRequestParameters params;
  if (auto error = signedParameters(spec, params)) return fail(*error);

  HttpRequest request;
  request.method = "POST";
  std::string query;
  for (const auto& [name, value] : params) {
    if (name == kVanyxParamPostData) continue;
    query += query.empty() ? "?" : "&";
    query += VanyxSmartCore::percentEncode(name) + "=" + VanyxSmartCore::percentEncode(value);
  }
  request.url = "https://" + host + "/api.json" + query;
  if (auto post = params.find(kVanyxParamPostData); post != params.end()) {
    request.body = std::string(kVanyxParamPostData) + "=" + VanyxSmartCore::percentEncode(post->second);
  }
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.failOnErrorStatus = true;

  std::string apiName = spec.apiName;
  return HttpSession::shared()->send(
      std::move(request),
      [completion = std::move(completion), apiName](HttpResult result) {
        if (result.error) {
          completion(std::nullopt, std::move(result.error));
          return;
        }
        auto [answer, error] = readAnswer(result.response.body, apiName);
        completion(std::move(answer), std::move(error));
      },
      globalQueue());
}

uint64_t VanyxCloudCall::addInterceptor(VanyxRequestInterceptor interceptor) {
  auto& all = interceptors();
  std::lock_guard lock(all.mutex);
  uint64_t token = all.next++;
  all.list.emplace_back(token, std::move(interceptor));
  return token;
}

void VanyxCloudCall::removeInterceptor(uint64_t token) {
  auto& all = interceptors();
  std::lock_guard lock(all.mutex);
  std::erase_if(all.list, [token](const auto& entry) { return entry.first == token; });
}

void VanyxCloudCall::applyInterceptors(VanyxCloudCallSpec& spec) {
  std::vector<VanyxRequestInterceptor> list;
  {
    auto& all = interceptors();
    std::lock_guard lock(all.mutex);
    for (const auto& entry : all.list) list.push_back(entry.second);
  }
  for (const auto& interceptor : list) interceptor(spec);
}

}  // namespace vanyx
