#include "device/alternate_network_service.h"

#include <fmt/format.h>

#include <memory>

#include "device/device_channels.h"
#include "device/device_request.h"
#include "device/wifi_backup_codec.h"
#include "foundation/base64.h"
#include "foundation/crypto/ecdh_service.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_notifications.h"

namespace vanyx {
namespace {
constexpr int64_t kWifiBackupRequestProtocol = 22;
constexpr int64_t kWifiListResCodeLimit = 1;
constexpr int64_t kWifiSwitchResCodeLimit = 2;

VanyxError ecdhNegotiationFailed() { return vanyxsdk_errorWithErrorCode(1501, "ecdh negotiation failed"); }

// The device refused: the error-code table's code for the decimal text, "error: resCode=<n>" as
// description and the decimal text as failure reason.
VanyxError wifiResCodeError(int64_t resCode) {
  const std::string text = std::to_string(resCode);
  const std::string description = fmt::format("error: resCode={}", resCode);
  return VanyxError(std::string(kVanyxErrorDomain), vanyxsdk_errorCodeForCodeString(text), description,
                    Value{{std::string(kVanyxErrorDescriptionKey), description},
                          {std::string(kVanyxErrorFailureReasonKey), text}});
}

// Success when the answer's "resCode" is below `limit`, else the refusal.
VanyxSuccessDict checkedWifiAnswer(int64_t limit, VanyxSuccessDict success, VanyxFailureError failure) {
  return [limit, success = std::move(success), failure = std::move(failure)](const Value& answer) {
    const int64_t resCode = vanyxWifiAnswerResCode(answer);
    if (resCode < limit) {
      if (success) success(answer);
    } else if (failure) {
      failure(wifiResCodeError(resCode));
    }
  };
}

Value wifiRequest(const std::string& reqType, const std::string& devId, Value data) {
  data["devId"] = devId;
  return Value{{"reqType", reqType}, {"data", std::move(data)}};
}
}  // namespace

VanyxAlternateNetworkService& VanyxAlternateNetworkService::sharedInstance() {
  static NeverDestroyed<VanyxAlternateNetworkService> service;
  return *service;
}

VanyxAlternateNetworkService::VanyxAlternateNetworkService() {
  responseObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationCustomMessage), [this](const Notification& n) { handleResponse(n); });
}

void VanyxAlternateNetworkService::requestWithDevId(const std::string& devId, const Value& params, int64_t protocol,
                                                    double timeoutSeconds, VanyxSuccessDict success,
                                                    VanyxFailureError failure) {
  const std::string tId = vanyxWifiBackupRandomId();
  Value message = params.is_object() ? params : Value::object();
  if (message.contains("data") && message["data"].is_object()) {
    message["data"]["tId"] = tId;
  } else {
    message["tId"] = tId;
  }
  VanyxDeviceRequest::sharedInstance().addRequestWithId(
      tId, devId, timeoutSeconds,
      [success, failure](const std::optional<Value>& answer, const std::optional<VanyxError>& error) {
        if (error) {
          if (failure) failure(*error);
        } else if (success) {
          success(answer.value_or(Value::object()));
        }
      });
  VANYX_LOGI(kVanyxSmartKitLogModule, "[wifi backup] {} to {} ({})", vanyxsdk_toString(message.value("reqType", Value())),
             devId, tId);
  auto& publish = vanyxDeviceChannels().publishMessage;
  if (!publish) {
    VanyxDeviceRequest::sharedInstance().handleResponseWithId(
        tId, std::nullopt, std::nullopt, device_channels::missingService("device message service unavailable"));
    return;
  }
  publish(message, devId, protocol, nullptr, [tId](const VanyxError& error) {
    VanyxDeviceRequest::sharedInstance().handleResponseWithId(tId, std::nullopt, std::nullopt, error);
  });
}

void VanyxAlternateNetworkService::handleResponse(const Notification& notification) {
  const std::string tId = vanyxWifiAnswerTId(notification.object);
  if (tId.empty()) return;
  // Only the device that was asked may answer: a transaction id alone could be guessed or replayed.
  const std::string from =
      notification.userInfo.is_object() ? vanyxsdk_toString(notification.userInfo.value("devId", Value())) : "";
  VanyxDeviceRequest::sharedInstance().handleResponseWithId(tId, from, notification.object, std::nullopt);
}

void VanyxAlternateNetworkService::ecdhNegotiationWithDevId(const std::string& devId, SecretSuccess success,
                                                            VanyxFailureError failure) {
  // A key pair of this exchange alone, held until its answer: overlapping exchanges never mix keys.
  auto keys = std::make_shared<VanyxECDHService>();
  auto publicKey = keys->pubKeyHexData();
  if (!publicKey) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "SecKeyGeneratePair failed: {}", -1);
    if (failure) failure(ecdhNegotiationFailed());
    return;
  }
  const Value data{{"curve", "secp256r1"}, {"pubkey", vanyxsdk_base64Encode(*publicKey)}};
  requestWithDevId(
      devId, wifiRequest("wifiSecure", devId, data), kWifiBackupRequestProtocol, kVanyxWifiBackupTimeout,
      [keys, success, failure](const Value& answer) {
        auto deviceKey = vanyxWifiAnswerPublicKey(answer);
        if (!deviceKey) {
          VANYX_LOGE(kVanyxSmartKitLogModule, "SecKeyCreateWithData error: {}", "no usable pubkey");
          if (failure) failure(ecdhNegotiationFailed());
          return;
        }
        auto secret = keys->ecdhWithServerPubKey(*deviceKey);
        if (!secret) {
          VANYX_LOGE(kVanyxSmartKitLogModule, "SecKeyCopyKeyExchangeResult error: {}", "not a P-256 point");
          if (failure) failure(ecdhNegotiationFailed());
          return;
        }
        if (success) success(*secret);
      },
      failure);
}

void VanyxAlternateNetworkService::sendSealed(const std::string& devId, const std::string& localKey,
                                              const std::string& reqType, const Value& payload, double timeoutSeconds,
                                              int64_t resCodeLimit, VanyxSuccessDict success,
                                              VanyxFailureError failure) {
  ecdhNegotiationWithDevId(
      devId,
      [devId, localKey, reqType, payload, timeoutSeconds, resCodeLimit, success, failure](const Bytes& secret) {
        auto sealed = vanyxSealWifiBackupPayload(payload, secret, localKey, vanyxWifiBackupRandomId());
        if (!sealed) {
          if (failure) failure(ecdhNegotiationFailed());
          return;
        }
        const Value message{{"reqType", reqType},
                            {"devId", devId},
                            {"iv", sealed->iv},
                            {"hmac", sealed->hmac},
                            {"data", sealed->data}};
        VanyxAlternateNetworkService::sharedInstance().requestWithDevId(
            devId, message, kWifiBackupRequestProtocol, timeoutSeconds,
            checkedWifiAnswer(resCodeLimit, success, failure), failure);
      },
      failure);
}

void VanyxAlternateNetworkService::getWifiInfoWithDeviceId(const std::string& devId, VanyxSuccessDict success,
                                                           VanyxFailureError failure) {
  requestWithDevId(devId, wifiRequest("wifiInfo", devId, Value::object()), kWifiBackupRequestProtocol,
                   kVanyxWifiBackupTimeout, std::move(success), std::move(failure));
}

void VanyxAlternateNetworkService::getAlternateWifiInfoWithDeviceId(const std::string& devId, VanyxSuccessDict success,
                                                                    VanyxFailureError failure) {
  requestWithDevId(devId, wifiRequest("wifiList", devId, Value::object()), kWifiBackupRequestProtocol,
                   kVanyxWifiBackupTimeout, std::move(success), std::move(failure));
}

void VanyxAlternateNetworkService::setAlternateWifiListWithDevId(const std::string& devId, const std::string& localKey,
                                                                 const std::vector<VanyxSmartBackupWifiModel>& list,
                                                                 VanyxSuccessDict success, VanyxFailureError failure) {
  Value hashList = Value::array();
  Value newList = Value::array();
  for (const auto& entry : list) {
    if (entry.ssid.empty()) continue;
    if (!entry.hashValue.empty()) {
      hashList.push_back(Value{{"ssid", entry.ssid}, {"hash", entry.hashValue}});
    } else if (entry.password) {
      newList.push_back(Value{{"ssid", entry.ssid}, {"passwd", *entry.password}});
    }
  }
  if (newList.empty()) {
    requestWithDevId(devId, wifiRequest("wifiSettingBackup", devId, Value{{"backupList", hashList}}),
                     kWifiBackupRequestProtocol, kVanyxWifiBackupTimeout,
                     checkedWifiAnswer(kWifiListResCodeLimit, std::move(success), failure), failure);
    return;
  }
  sendSealed(devId, localKey, "wifiSettingNew", Value{{"backupList", hashList}, {"newList", newList}},
             kVanyxWifiBackupTimeout, kWifiListResCodeLimit, std::move(success), std::move(failure));
}

void VanyxAlternateNetworkService::switchToAlternateWifiWithDevId(const std::string& devId, const std::string& hash,
                                                                  VanyxSuccessDict success, VanyxFailureError failure) {
  requestWithDevId(devId, wifiRequest("wifiSwitchBackup", devId, Value{{"hash", hash}}), kWifiBackupRequestProtocol,
                   kVanyxWifiSwitchTimeout, checkedWifiAnswer(kWifiSwitchResCodeLimit, std::move(success), failure),
                   failure);
}

void VanyxAlternateNetworkService::switchToAlternateWifiWithDevId(const std::string& devId, const std::string& localKey,
                                                                  const std::string& ssid, const std::string& password,
                                                                  VanyxSuccessDict success, VanyxFailureError failure) {
  sendSealed(devId, localKey, "wifiSwitchNew", Value{{"ssid", ssid}, {"passwd", password}}, kVanyxWifiSwitchTimeout,
             kWifiSwitchResCodeLimit, std::move(success), std::move(failure));
}

}  // namespace vanyx
