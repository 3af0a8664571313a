// Feeds arbitrary JSON to the pairing code that reads outside input: as the cloud's answer to a token's
// device list (with a device record built from every success entry, as the poll does), as a sub-device
// report of the message service and as a gateway's limit message. Bytes that are no JSON are fed as a JSON
// string. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json.h"
#include "mqtt/messaging/mqtt_message_model.h"
#include "device_model/records/device_model.h"
#include "foundation/value.h"
#include "pairing/activators/sub_device_messages.h"
#include "pairing/front/paired_device_list.h"

using namespace vanyx;

namespace {

void feed(const Value& value) {
  const VanyxPairedDeviceList list = vanyxsdk_pairedDeviceList(value);
  for (const auto& device : list.successDevices) {
    if (auto model = VanyxSmartDeviceModel::modelWithDictionary(device.device)) {
      model->setDevId(device.devId);
      (void)model->isOnline();
    }
  }
  (void)vanyxsdk_subDeviceReport(value);
  VanyxSmartMQTTMessageModel limit;
  limit.protocol = 201;
  limit.data = value;
  (void)vanyxsdk_subDeviceLimitCode(limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Value value = vanyx::vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (value.is_discarded()) value = text;
  feed(value);
  // The same value one level down, as the members of an answer.
  if (value.is_object() || value.is_array()) {
    for (const auto& member : value) feed(member);
  }
  return 0;
}
