// The working values of one received-message dispatch, shared by the dispatcher's source files.
#pragma once

#include <memory>
#include <string>

#include "device_model/cache/core_cache_service.h"
#include "mqtt/codec/response_message_model.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx {

struct VanyxMessageHandleService::Dispatch {
  std::shared_ptr<VanyxSmartResponseMessageModel> message;
  std::string topic;
  std::string topicId;  // last component of the topic: a device, mesh, group or home id
  std::string devId;    // the target device; some protocols replace it
  std::shared_ptr<VanyxSmartBleMeshModel> mesh;
  VanyxDeviceModelPtr topicDevice;

  const Value& body() const { return message->message(); }
  bool bodyIsDictionary() const { return message->message().is_object(); }
  const std::string& type() const { return message->type(); }
  // Home id of the mesh record, else of the topic device, else 0.
  int64_t homeId() const;
};

namespace messaging_detail {
// Calls a hook when installed; otherwise runs `failure` (when given) with the general error 1501.
VanyxError missingServiceError(std::string_view what);
}  // namespace messaging_detail

}  // namespace vanyx
