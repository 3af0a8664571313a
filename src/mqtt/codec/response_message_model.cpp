#include "mqtt/codec/response_message_model.h"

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

}  // namespace vanyx
