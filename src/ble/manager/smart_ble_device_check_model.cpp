/*
 * Reads the cloud's answer on a QR-code reset into a business code plus reset key and random, and
 * turns a failed fetch into a BLE error. Fields are looked up leniently, so a missing or oddly
 * typed one becomes empty text or "not bound" and does not raise an error.
 */
#include "ble/manager/smart_ble_device_check_model.h"

#include "ble/frame/ble_device_error.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// Booleans, null, arrays and objects count as absent and give empty text, as a missing key does.
std::string checkModelText(const Value& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end() || !(it->is_string() || it->is_number())) return {};
  return vanyxsdk_toString(*it);
}

// "bindStatus" as the cloud writes it: a number, a boolean or a number as text; anything else is zero.
bool checkModelBound(const Value& answer) {
  auto it = answer.find("bindStatus");
  if (it == answer.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return vanyxsdk_toDouble(*it) != 0;
  if (it->is_string()) return vanyxsdk_toInt(*it) != 0;
  return false;
}

}  // namespace

VanyxSmartBLEDeviceCheckModel VanyxSmartBLEDeviceCheckModel::fromAnswer(const Value& answer) {
  VanyxSmartBLEDeviceCheckModel model;
  // Lookups need an object; a null answer therefore ends as 207230 with empty key and random.
  const Value dictionary = answer.is_object() ? answer : Value::object();
  const std::string errorCode = checkModelText(dictionary, "errorCode");
  if (errorCode == kVanyxBLEQRResetAlreadyBind || errorCode == kVanyxBLEQRResetGuestNotSupported) {
    model.businessCode = kVanyxBLEQRResetBoundElsewhere;
    return model;
  }
  model.businessCode = checkModelBound(dictionary) ? kVanyxBLEQRResetBound : kVanyxBLEQRResetNotBound;
  model.random = checkModelText(dictionary, "random");
  model.encryptedAuthKey = checkModelText(dictionary, "resetKey");
  return model;
}

VanyxError vanyxBLEQRResetFetchError(const VanyxError& cloudError) {
  std::string code;
  if (cloudError.userInfo.is_object()) {
    auto it = cloudError.userInfo.find("errorCode");
    if (it != cloudError.userInfo.end() && !it->is_null()) code = vanyxsdk_toString(*it);
  }
  // An "errorCode" that is present but empty also falls back to the failure reason.
  if (code.empty()) code = cloudError.failureReason();
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEQRResetFailed, code);
}

}  // namespace vanyx
