#include "ble/frame/base_cryptology.h"

#include "ble/core/config_protocol.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"

namespace vanyx {

namespace {
// The local key's leading characters that feed the older key derivations.
constexpr size_t kBaseCryptologyLocalKeyPrefix = 6;
}  // namespace

std::string VanyxBLEBaseCryptology::secretKeyEncrypyMD5(const std::string& hex) {
  return vanyxsdk_md5String(vanyxsdk_dataFromHexString(hex));
}

void VanyxBLEBaseCryptology::updateSesssionKeyWith(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  auto config = device->configManager();
  if (!config || !config->isSecretGeneration()) return;
  const Keys current = keys();
  if (current.localKey.empty()) return;
  const auto fields = device->fields();
  std::string keyHex;
  if (fields.isSupportV2Secret && !current.isHistoryConnectProcess) {
    keyHex = vanyxsdk_hexString(current.localKey) + vanyxsdk_hexString(current.secretKey) + current.srand;
  } else {
    keyHex = vanyxsdk_hexString(current.localKey.substr(0, kBaseCryptologyLocalKeyPrefix)) + current.srand;
  }
  const std::string key = secretKeyEncrypyMD5(keyHex);
  {
    std::lock_guard lock(keysMutex_);
    keys_.sessionKeyHex = keyHex;
    keys_.sessionKey = key;
  }
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "ble update uuid:{} create sessionKey:{}", fields.uuid,
             vanyxsdk_redactSecret(key));
}

bool VanyxBLEBaseCryptology::isHistoryConnectProcess() const {
  std::lock_guard lock(keysMutex_);
  return keys_.isHistoryConnectProcess;
}

void VanyxBLEBaseCryptology::setIsHistoryConnectProcess(bool v) {
  std::lock_guard lock(keysMutex_);
  keys_.isHistoryConnectProcess = v;
}

Bytes VanyxBLEBaseCryptology::random_app() const {
  std::lock_guard lock(keysMutex_);
  return keys_.random_app;
}
void VanyxBLEBaseCryptology::setRandom_app(Bytes v) {
  std::lock_guard lock(keysMutex_);
  keys_.random_app = std::move(v);
}
Bytes VanyxBLEBaseCryptology::random_device() const {
  std::lock_guard lock(keysMutex_);
  return keys_.random_device;
}
void VanyxBLEBaseCryptology::setRandom_device(Bytes v) {
  std::lock_guard lock(keysMutex_);
  keys_.random_device = std::move(v);
}
Bytes VanyxBLEBaseCryptology::mix_random() const {
  std::lock_guard lock(keysMutex_);
  return keys_.mix_random;
}
void VanyxBLEBaseCryptology::setMix_random(Bytes v) {
  std::lock_guard lock(keysMutex_);
  keys_.mix_random = std::move(v);
}

std::string VanyxBLEBaseCryptology::takeSecretKey1IVString() {
  std::lock_guard lock(keysMutex_);
  return std::exchange(keys_.secretKey1IVString, std::string());
}

}  // namespace vanyx
