// Feeds arbitrary JSON to the Wi-Fi pairing front's decisions on outside input: as the cloud's answer to a
// token's device list (which device the driver gets, or whether it asks again), as a device record of the
// state check and as a pairing result turned into a device model, and as the body of a LAN datagram of
// every announcing type. Bytes that are no JSON are fed as a JSON string. Any crash or sanitizer report is
// a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json.h"
#include "device_model/records/device_model.h"
#include "foundation/value.h"
#include "lan/socket_read_model.h"
#include "pairing/front/activator_answer_rules.h"

using vanyx::Value;

namespace {

void smartActivatorFuzzFeed(const Value& value) {
  for (bool hasRetry : {false, true}) (void)vanyx::vanyxsdk_activatorPollChoice(value, hasRetry);
  (void)vanyx::vanyxsdk_activatorListedOnline(value);
  (void)vanyx::vanyxsdk_activatorDeviceReady(value);
  (void)vanyx::vanyxsdk_activatorDeviceNeedsBinding(value);
  if (auto model = vanyx::VanyxSmartDeviceModel::modelWithDictionary(value)) {
    Value origin = value;
    origin["token"] = "fuzztokn";
    model->setOriginJson(origin);
    (void)model->devId();
    (void)model->parentId();
    (void)model->protocolAttribute();
  }
  for (int32_t type : {0, 19, 35, 8}) {
    vanyx::VanyxSmartSocketReadModel datagram;
    datagram.type = type;
    datagram.body = value;
    (void)vanyx::vanyxsdk_activatorGatewayAnnouncement(datagram);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Value value = vanyx::vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (value.is_discarded()) value = text;
  smartActivatorFuzzFeed(value);
  // The same value one level down, as the members of an answer.
  if (value.is_object() || value.is_array()) {
    for (const auto& member : value) smartActivatorFuzzFeed(member);
  }
  return 0;
}
