// Feeds arbitrary bytes to what the BLE Wi-Fi activator reads from a dual-mode device and from the token
// poll: the first byte picks the reader, the rest is its input (JSON where the reader takes a parsed object;
// bytes that are no JSON are fed as a JSON string). 0 the Wi-Fi list, 1 a stage report, 2 the device log
// bytes, 3 a network error report's bytes, 4 the poll's answer list (every listed device built as a model).
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ble/wifi_pairing/ble_wifi_device_replies.h"
#include "device_model/records/device_model.h"
#include "foundation/json.h"
#include "foundation/value.h"
#include "pairing/front/paired_device_list.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 5;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Value bytes = Value::binary(std::vector<uint8_t>(data + 1, data + size));
  Value value = vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (value.is_discarded()) value = text;
  switch (mode) {
    case 0:
      (void)vanyxBLEWifiModelsOfList(value);
      if (value.is_object()) (void)vanyxBLEWifiModelsOfList(value.value("wifi_list", Value()));
      break;
    case 1:
      (void)vanyxBLEConfigStateOfReport(value);
      break;
    case 2:
      (void)vanyxBLEWifiLogText(bytes);
      (void)vanyxBLEWifiLogText(Value(text));
      break;
    case 3:
      (void)vanyxBLENetworkErrorCode(bytes);
      (void)vanyxBLENetworkErrorCode(Value(text));
      break;
    default: {
      const auto list = vanyxsdk_pairedDeviceList(value);
      for (const auto& entry : list.successDevices) {
        if (auto model = VanyxSmartDeviceModel::modelWithDictionary(entry.device)) (void)model->isOnline();
      }
      break;
    }
  }
  return 0;
}
