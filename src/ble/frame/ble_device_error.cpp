#include "ble/frame/ble_device_error.h"

namespace vanyx {
namespace {

constexpr std::string_view kBleDeviceErrorUnknownMessage = "unkown error";

VanyxError makeBleDeviceError(int64_t code, std::string_view message) {
  Value userInfo = Value::object();
  userInfo[std::string(kVanyxErrorFailureReasonKey)] = std::string(message);
  userInfo[std::string(kVanyxErrorDescriptionKey)] = std::string(message);
  return VanyxError(std::string(kVanyxBLEErrorDomain), code, std::string(message), std::move(userInfo));
}

}  // namespace

namespace BLEError {

std::string defaultErrorMsgWithErrorCode(int64_t code) {
  if (code < VanyxBLEErrorConfigCancel || code > VanyxBLEErrorActiveInfoTimeout) {
    return std::string(kBleDeviceErrorUnknownMessage);
  }
  switch (code) {
    case VanyxBLEErrorFindService: return "VANYX_BLE_FIND_SERVICE_FAILURE";
    case VanyxBLEErrorCharacteristic: return "VANYX_BLE_CHARACTER_FAILURE";
    case VanyxBLEErrorQueryDeviceInfo: return "query dev info command faulure";
    case VanyxBLEErrorPair: return "publish pair command failure";
    case VanyxBLEErrorTimeout: return "ble timeout";
    case VanyxBLEErrorDeviceInfoMissing: return "ble device info not exist";
    case VanyxBLEErrorNotifyOpen: return "VANYX_BLE_NOTIFY_OPEN_FAILURE";
    case VanyxBLEErrorPublishQueryInfo: return "publish query info command failure";
    case VanyxBLEErrorPublishActiveInfo: return "publish active info command failure";
    case VanyxBLEErrorQueryDeviceInfoTimeout: return "query dev info command time out";
    case VanyxBLEErrorPairTimeout: return "publish pair command time out";
    case VanyxBLEErrorQueryInfoTimeout: return "publish query info command time out";
    case VanyxBLEErrorActiveInfoTimeout: return "publish active info command time out";
    default: return {};
  }
}

VanyxError vanyxsdk_BLEErrorWithErrorCode(int32_t code, std::string_view message) {
  return makeBleDeviceError(code, message);
}

VanyxError vanyxsdk_BLEErrorWithErrorCode(int32_t code) {
  Value userInfo = Value::object();
  userInfo[std::string(kVanyxErrorFailureReasonKey)] = "";
  return VanyxError(std::string(kVanyxBLEErrorDomain), code, std::string(), std::move(userInfo));
}

VanyxError vanyxsdk_BLEDefaultErrorWithErrorCode(int64_t code) {
  return makeBleDeviceError(code, defaultErrorMsgWithErrorCode(code));
}

VanyxError errorWithErrorCode(int64_t code, std::string_view message) { return makeBleDeviceError(code, message); }

VanyxError errorUpdateUserInfo(const Value& userInfo, const VanyxError& error) {
  if (!userInfo.is_object() || userInfo.empty()) return error;
  VanyxError updated = error;
  if (!updated.userInfo.is_object()) updated.userInfo = Value::object();
  for (const auto& [key, value] : userInfo.items()) updated.userInfo[key] = value;
  const auto description = userInfo.find(kVanyxErrorDescriptionKey);
  if (description != userInfo.end() && description->is_string()) updated.message = description->get<std::string>();
  return updated;
}

}  // namespace BLEError

}  // namespace vanyx
