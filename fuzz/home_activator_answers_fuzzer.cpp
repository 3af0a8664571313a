// Feeds arbitrary JSON to the home-bound pairing's readings of cloud answers: gateway binding properties (as
// an answer array and as one entry), the NB-IoT bind answer, the QR-code parse answer and the link bind
// answer of link devices. Bytes that are no JSON are fed as a JSON string. Any crash or sanitizer report is
// a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json.h"
#include "foundation/value.h"
#include "pairing/activators/nb_device_activator.h"
#include "pairing/activators/performance_gateway.h"
#include "pairing/activators/performance_gateway_models.h"
#include "pairing/activators/vanyx_link_activator.h"

using vanyx::Value;

namespace {

void homeActivatorAnswersFuzzFeed(const Value& value) {
  auto properties = vanyx::VanyxSmartPerformanceGatewayProperty::listWithJSON(value);
  if (auto one = vanyx::VanyxSmartPerformanceGatewayProperty::modelWithJSON(value)) properties.push_back(one);
  for (const auto& property : properties) (void)property->bluRoom();
  (void)vanyx::VanyxSmartPerformanceGateway::filtePerformanceGatewayWithProperty(properties);
  (void)vanyx::VanyxSmartNBDeviceBindResponseData::modelWithJSON(value);
  (void)vanyx::vanyxsdk_linkDeviceOfQRCodeAnswer(value);
  (void)vanyx::vanyxsdk_linkDeviceIdOfBindAnswer(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Value value = vanyx::vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (value.is_discarded()) value = text;
  homeActivatorAnswersFuzzFeed(value);
  if (value.is_object() || value.is_array()) {
    for (const auto& member : value) homeActivatorAnswersFuzzFeed(member);
  }
  return 0;
}
