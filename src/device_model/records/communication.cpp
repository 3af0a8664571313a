/*
 * Builds the schemas of the channel plan and of its single channels, each once on first use, and
 * answers from the plan's fields whether a local node carries the device's DPs.
 */
#include "device_model/records/communication.h"

#include "foundation/model_mapper.h"

namespace vanyx {

const ModelSchema<VanyxSmartCommunicationMode>& VanyxSmartCommunicationMode::modelSchema() {
  using Self = VanyxSmartCommunicationMode;
  static const auto schema = ModelSchema<Self>() VANYX_COMMUNICATION_MODE_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}

const ModelSchema<VanyxSmartCommunication>& VanyxSmartCommunication::modelSchema() {
  using Self = VanyxSmartCommunication;
  // Stored records written before the cloud's key was followed hold "connectStatus".
  static const auto schema = ModelSchema<Self>() VANYX_COMMUNICATION_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("connectStatus", {"connectionStatus", "connectStatus"});
  return schema;
}

// Both conditions are needed: a named node with localDataModel 0 answers false, and so does
// localDataModel 2 with an empty node.
bool VanyxSmartCommunication::isCarriedByLocalNode() const {
  return !localCommunicationNode().empty() && localDataModel() == kVanyxLocalDataModelThroughNode;
}

template class VanyxModel<VanyxSmartCommunicationMode>;
template class VanyxModel<VanyxSmartCommunication>;

}  // namespace vanyx
