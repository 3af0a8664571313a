// Feeds arbitrary protocol-65 notifications to the gateway update-method answer matcher: the input is the
// message's JSON text, a NUL byte, and the user info's JSON text. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/json.h"
#include "ota/gateway_sub_dev_ota_support.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view messageText = input.substr(0, split);
  const std::string_view infoText = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const Value message = vanyxsdk_objectFromJSONString(messageText).value_or(Value());
  const Value info = vanyxsdk_objectFromJSONString(infoText).value_or(Value{{"devId", "gw-1"}});
  vanyxGatewayOTAMethodAnswer(message, info, "gw-1", VanyxGatewayNodeId::fromGateway("node-1"));
  vanyxGatewayOTAMethodAnswer(message, info, "gw-1", VanyxGatewayNodeId::fromGateway(""));
  // The ids the input itself names, so that the matching path is reached too.
  if (info.is_object() && info.contains("devId") && info["devId"].is_string() && message.is_object() &&
      message.contains("data") && message["data"].is_object() && message["data"].contains("cid") &&
      message["data"]["cid"].is_string()) {
    vanyxGatewayOTAMethodAnswer(message, info, info["devId"].get<std::string>(),
                                VanyxGatewayNodeId::fromGateway(message["data"]["cid"].get<std::string>()));
  }
  return 0;
}
