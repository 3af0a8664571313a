// Feeds arbitrary bytes to the readers of the cloud's answers to the BLE side. The first byte picks the
// reader, the rest is the answer's "result" as JSON text:
// 0: the bind-status result list of a batch of unbind checks;
// 1: a pairing or reset key answer;
// 2: a registration or activation answer (and the redacted form a log line gets);
// 3: a key correction answer, with the stored keys to fall back on;
// 4: the reset-key answer of a QR code, and the failure a cloud error gives;
// 5: an extension-property list, each record's capability bits read;
// 6: a "bluetooth_connection" meta value (the connection policy of both directions);
// 7: a "btScyChannel" meta value (the stored secure-channel state).
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ble/manager/ble_active_action.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/smart_ble_connect_manager.h"
#include "ble/manager/smart_ble_device_check_model.h"
#include "ble/manager/smart_ble_manager.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/json.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto answer = vanyxsdk_objectFromJSONString(text);
  if (!answer) return 0;
  switch (data[0] % 8) {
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
    case 4: {
      const auto check = VanyxSmartBLEDeviceCheckModel::fromAnswer(*answer);
      (void)(check.businessCode + static_cast<int64_t>(check.encryptedAuthKey.size() + check.random.size()));
      const VanyxError cloud("com.vanyx.www", 1501, "refused", *answer);
      (void)vanyxBLEQRResetFetchError(cloud).message.size();
      break;
    }
    case 5: {
      if (!answer->is_array()) break;
      for (const auto& item : *answer) {
        if (auto record = VanyxSmartDeviceOTAModel::modelWithJSON(item)) {
          for (int64_t bit : {0, 9, 63, 64, 200}) (void)record->deviceCapabilitySupport(bit);
        }
      }
      break;
    }
    case 6: {
      auto model = std::make_shared<VanyxSmartDeviceModel>();
      model->setConfigMetas(Value{{std::string(kVanyxBLEConnectionMetaKey), *answer}});
      (void)(VanyxSmartBleConnectManager::configConnectType(model, true) +
             VanyxSmartBleConnectManager::configConnectType(model, false));
      if (answer->is_string()) {
        const std::string meta = answer->get<std::string>();
        (void)(VanyxSmartBleConnectManager::connectTypeOfMeta(meta, true) +
               VanyxSmartBleConnectManager::connectTypeOfMeta(meta, false));
      }
      break;
    }
    case 7:
      (void)vanyxBLESecureChannelEnableOfMeta(*answer);
      break;
    default:
      if (auto results = vanyxBindResultsFromAnswer(*answer)) {
        for (const auto& r : *results) (void)(r.uuid.size() + r.mac.size() + r.failReason.size());
      }
      break;
  }
  return 0;
}
