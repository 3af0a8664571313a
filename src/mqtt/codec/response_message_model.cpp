#include "mqtt/codec/response_message_model.h"

#include "foundation/value_convert.h"

namespace vanyx {

VanyxSmartResponseMessageModel VanyxSmartResponseMessageModel::fromResponse(const VanyxCoreMQResponse& response) {
  VanyxSmartResponseMessageModel model;
  model.setDevId(response.gwId());
  model.setMessage(response.data());
  model.setProtocol(response.protocol());
  model.setType(response.type());
  model.setResponseS(response.s());
  model.setResponseR(response.r());
  model.setTime(response.time());
  return model;
}

std::string VanyxSmartResponseMessageModel::description() const {
  // A text message is written as it is (even "null"); any other value through the common text form, which
  // gives "" for none and compact JSON for a dictionary.
  const std::string message = message_.is_string() ? message_.get<std::string>() : vanyxsdk_toString(message_);
  const std::pair<const char*, std::string> lines[] = {
      {"0_type", type_},
      {"1_responseS", std::to_string(responseS_)},
      {"2_responseR", std::to_string(responseR_)},
      {"3_devId", devId_},
      {"4_time", vanyxsdk_toString(Value(time_))},
      {"5_message", message},
  };
  std::string body;
  for (const auto& [key, value] : lines) body += std::string("\t") + key + ": " + value + "\n";
  return "<VanyxSmartResponseMessageModel - prot " + std::to_string(protocol_) + "> - \n" + body;
}

}  // namespace vanyx
