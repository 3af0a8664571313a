#include "ble/manager/ble_local_encryption.h"

#include "account/smart_user.h"
#include "foundation/base64.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/json.h"
#include "foundation/safe_id.h"
#include "foundation/user_default.h"
#include "platform/system/keychain.h"

namespace vanyx {
namespace {

Bytes storeSecret() {
  auto keychain = VanyxKeychain::shared();
  return keychain ? keychain->secret(VanyxBLELocalEncryption::kSecretName) : Bytes{};
}

Bytes utf8(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

std::optional<std::string> VanyxBLELocalEncryption::userDefaultKey(std::string_view name) {
  auto& user = VanyxSmartUser::sharedInstance();
  const std::string uid = user.uid();
  const std::string region = user.regionCode();
  if (!vanyxsdk_isSafeId(uid) || !vanyxsdk_isSafeId(region)) return std::nullopt;
  return std::string(name) + "_" + uid + "_" + region;
}

void VanyxBLELocalEncryption::saveLocalEncryptionData(const Bytes& data, std::string_view name) {
  auto key = userDefaultKey(name);
  if (!key) return;
  const Bytes secret = storeSecret();
  if (secret.empty()) return;
  const Bytes sealed = vanyxsdk_sealFile(data, secret, *key);
  if (sealed.empty()) return;
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(vanyxsdk_base64Encode(sealed)), *key);
}

std::optional<Bytes> VanyxBLELocalEncryption::localEncryptionUserDefalutToData(std::string_view name) {
  auto key = userDefaultKey(name);
  if (!key) return std::nullopt;
  const Value stored = VanyxSDKUserDefault::vanyxsdk_getUserDefault(*key);
  if (!stored.is_string()) return std::nullopt;
  auto sealed = vanyxsdk_base64Decode(stored.get<std::string>());
  if (!sealed) return std::nullopt;
  const Bytes secret = storeSecret();
  if (secret.empty()) return std::nullopt;
  return vanyxsdk_openSealedFile(*sealed, secret, *key);
}

void VanyxBLELocalEncryption::deleteLocalDataWithKey(std::string_view name) {
  if (auto key = userDefaultKey(name)) VanyxSDKUserDefault::vanyxsdk_removeUserDefault(*key);
}

void VanyxBLELocalEncryption::saveLocalEncryptionUserDefalutData(const Value& object, std::string_view name) {
  if (!object.is_object() && !object.is_array()) return;
  auto text = vanyxsdk_JSONString(object);
  if (!text) return;
  saveLocalEncryptionData(utf8(*text), name);
}

std::optional<Value> VanyxBLELocalEncryption::getLocalEncryptionUserDefalutData(std::string_view name) {
  auto data = localEncryptionUserDefalutToData(name);
  if (!data) return std::nullopt;
  auto value = vanyxsdk_objectFromJSONString(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

void VanyxBLELocalEncryption::saveLocalEncryptionUserDefalutDouble(double value, std::string_view name) {
  saveLocalEncryptionData(utf8(Value(value).dump()), name);
}

double VanyxBLELocalEncryption::getLocalEncryptionUserDefalutDouble(std::string_view name) {
  auto data = localEncryptionUserDefalutToData(name);
  if (!data) return 0;
  auto value = vanyxsdk_objectFromJSONString(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!value || !value->is_number()) return 0;
  return value->get<double>();
}

}  // namespace vanyx
