// Feeds arbitrary JSON to what multi-device BLE Wi-Fi pairing reads from the cloud. The first byte picks the
// reader: 0 the batch authorisation answer ("m.vanyx.fa.config.batch.get", keyed by MAC) and the batch
// message built from its entries; 1 the pending-device answer of "vanyx.m.device.list.token" (records,
// their Wi-Fi flag, error entries); 2 the pre-activation answer of "vanyx.m.dm.device.active" and the
// transfer made of it. Bytes that are no JSON are fed as a JSON string. Any crash or sanitizer report is a
// finding.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "ble/wifi_pairing/ble_bw_helper.h"
#include "ble/wifi_pairing/ble_bw_pre_active_service.h"
#include "ble/wifi_pairing/ble_wifi_multier.h"
#include "device_model/records/device_model.h"
#include "foundation/json.h"
#include "foundation/value.h"
#include "pairing/front/paired_device_list.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Value value = vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (value.is_discarded()) value = text;
  switch (mode % 3) {
    case 0: {
      std::set<std::string> macs;
      if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it) macs.insert(it.key());
      macs.insert("dc234e000001");
      Value devs = Value::array();
      for (const auto& [mac, entry] : VanyxBLEBWHelper::authorisedEntriesOf(value, macs)) {
        devs.push_back(VanyxBLEBWHelper::devsEntryOf(entry, nullptr));
      }
      (void)VanyxBLEBWHelper::batchMessage("EUabcdefgh1234", devs, value.is_object() ? value : Value::object())
                 .dump(-1, ' ', false, Value::error_handler_t::replace);
      break;
    }
    case 1: {
      const auto list = vanyxsdk_pairedDeviceList(value);
      for (const auto& entry : list.successDevices) {
        auto model = VanyxSmartDeviceModel::modelWithDictionary(entry.device);
        if (!model) continue;
        (void)model->isOnline();
        (void)model->uuid();
        (void)model->mac();
        (void)VanyxSmartBLEWifiMultier::wifiEnabledOf(entry.device);
      }
      for (const auto& entry : list.errorDevices) (void)VanyxSmartBLEWifiMultier::errorOfEntry(entry.device);
      (void)VanyxSmartBLEWifiMultier::wifiEnabledOf(value);
      break;
    }
    default: {
      VanyxError error;
      if (VanyxBLEBWPreActiveService::readActiveAnswer(value, &error)) {
        (void)VanyxBLEBWPreActiveService::transferDataOf(value);
      }
      break;
    }
  }
  return 0;
}
