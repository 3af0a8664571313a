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

// The localDataModel of a device whose DPs its local communication node carries (a follower bound to its
// leader): commands and reports go through the node's BLE session, addressed by the device's localNodeId.
inline constexpr int64_t kVanyxLocalDataModelThroughNode = 2;

// communicationNode: the id of the device whose link carries this device's traffic (its gateway, or the
// device itself when it has its own link); empty when the record names none. dataModel 2 marks a
// capability-model device. mqttTopicAttr: bit 0 the device's in-topic, bit 1 the link report topics.
// connectStatus is carried for the app (the cloud's "connectionStatus"). The local link: the device that
// reaches this one locally (a BLE leader, an accessory's main device), this device's node id there, and the
// link's own data model; the link's data model says nothing of the device's own (dataModel).
#define VANYX_COMMUNICATION_PROPERTIES(X)                                                   \
  X(VanyxSmartCommunicationModeList, communicationModes, setCommunicationModes, Any)       \
  X(std::string, communicationNode, setCommunicationNode, Any)                             \
  X(int64_t, dataModel, setDataModel, Any)                                                 \
  X(int64_t, mqttTopicAttr, setMqttTopicAttr, Any)                                         \
  X(int64_t, connectStatus, setConnectStatus, Any)                                         \
  X(std::string, localCommunicationNode, setLocalCommunicationNode, Any)                   \
  X(std::string, localNodeId, setLocalNodeId, Any)                                         \
  X(int64_t, localDataModel, setLocalDataModel, Any)

class VanyxSmartCommunication : public VanyxModel<VanyxSmartCommunication> {
 public:
  VANYX_COMMUNICATION_PROPERTIES(VANYX_DECLARE_PROPERTY)

  // Whether a local communication node carries this device's DPs (named, with kVanyxLocalDataModelThroughNode).
  bool isCarriedByLocalNode() const;

  static const ModelSchema<VanyxSmartCommunication>& modelSchema();
};

}  // namespace vanyx
