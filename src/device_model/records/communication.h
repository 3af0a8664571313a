// VanyxSmartCommunication: a device's channel plan as the cloud reports it in the device's "communication"
// object, and VanyxSmartCommunicationMode, one channel of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"

namespace vanyx {

#define VANYX_COMMUNICATION_MODE_PROPERTIES(X)                          \
  X(uint64_t, type, setType, Any) /* communication type number */      \
  X(double, pv, setPv, Any) /* protocol version on this channel */

class VanyxSmartCommunicationMode : public VanyxModel<VanyxSmartCommunicationMode> {
 public:
  VANYX_COMMUNICATION_MODE_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartCommunicationMode>& modelSchema();
};

using VanyxSmartCommunicationModeList = std::vector<std::shared_ptr<const VanyxSmartCommunicationMode>>;

// communicationNode: the id of the device whose link carries this device's traffic (its gateway, or the
// device itself when it has its own link); empty when the record names none. dataModel 2 marks a
// capability-model device. mqttTopicAttr: bit 0 the device's in-topic, bit 1 the link report topics.
#define VANYX_COMMUNICATION_PROPERTIES(X)                                                   \
  X(VanyxSmartCommunicationModeList, communicationModes, setCommunicationModes, Any)       \
  X(std::string, communicationNode, setCommunicationNode, Any)                             \
  X(int64_t, dataModel, setDataModel, Any)                                                 \
  X(int64_t, mqttTopicAttr, setMqttTopicAttr, Any)                                         \
  X(int64_t, connectStatus, setConnectStatus, Any)

class VanyxSmartCommunication : public VanyxModel<VanyxSmartCommunication> {
 public:
  VANYX_COMMUNICATION_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartCommunication>& modelSchema();
};

}  // namespace vanyx
