#include "device_model/records/device_type_derivation.h"

#include <fmt/format.h>

#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// A vendor mesh node id arrives as hexadecimal text and is kept as its decimal value, at least two digits.
// Only an id that this dictionary brings is rewritten: a record mapped again from a dictionary without one
// holds its decimal id already, and reading that as hex would move the record to another node.
void rewriteMeshNodeId(VanyxSmartDeviceModel& m, const Value& json) {
  if (!model_mapper::valueForKeyPath(json, "nodeId") && !model_mapper::valueForKeyPath(json, "deviceTopo.nodeId"))
    return;
  std::string node = m.nodeId();
  if (!node.empty()) m.setNodeId(vanyxVendorMeshRecordIdOfHexId(node));
}

// A SIG mesh node id of two characters gets "00" in front.
void padSigMeshNodeId(VanyxSmartDeviceModel& m) {
  std::string node = m.nodeId();
  if (node.size() == 2) m.setNodeId("00" + node);
}

// A SIG mesh gateway keeps its mesh as gatewayMeshId and has no parent.
void moveParentToGatewayMeshId(VanyxSmartDeviceModel& m) {
  std::string parent = m.parentId();
  if (parent.empty()) return;
  m.setGatewayMeshId(parent);
  m.setParentId(std::string());
}

void setBleType(VanyxSmartDeviceModel& m) {
  m.setDeviceType(1);
  if (m.nodeId().empty()) m.setAbility(5);
}

// Without a channel plan only capability bit 0 counts as the device's own link, and the first rule wins.
void deriveWithoutPlan(VanyxSmartDeviceModel& m, const Value& json) {
  const bool own = m.capabilityIsSupport(0);
  if (m.capabilityIsSupport(20)) {
    m.setDeviceType(14);
  } else if (m.capabilityIsSupport(17)) {
    m.setDeviceType(own ? 4 : 5);
  } else if (m.capabilityIsSupport(15)) {
    if (own) {
      m.setDeviceType(11);
      moveParentToGatewayMeshId(m);
    } else {
      m.setDeviceType(12);
      padSigMeshNodeId(m);
    }
  } else if (m.capabilityIsSupport(14)) {
    m.setDeviceType(own ? 9 : 10);
  } else if (m.capabilityIsSupport(13)) {
    m.setDeviceType(own ? 7 : 8);
  } else if (m.capabilityIsSupport(12)) {
    m.setDeviceType(own ? 4 : 5);
  } else if (m.capabilityIsSupport(11)) {
    m.setDeviceType(6);
    rewriteMeshNodeId(m, json);
  } else if (m.capabilityIsSupport(10)) {
    setBleType(m);
  } else if (m.capabilityIsSupport(3)) {
    m.setDeviceType(3);
  } else if (m.capabilityIsSupport(2)) {
    m.setDeviceType(2);
  } else if (m.capabilityIsSupport(0)) {
    m.setDeviceType(0);
  }
}

// The cloud protocol version from the plan, and the Wi-Fi module record's versions and online flag.
void applyPlanVersions(VanyxSmartDeviceModel& m, const VanyxSmartCommunication& plan) {
  const std::string devId = m.devId();
  for (const auto& mode : plan.communicationModes()) {
    if (!mode) continue;
    if (mode->type() == 1 && plan.communicationNode() == devId) m.setPv(mode->pv());
    if ((mode->type() == 3 || mode->type() == 2 || mode->type() == 6) && m.pv() == 0) m.setPv(mode->pv());
  }
  const bool cloudOnline = m.cloudOnline();
  auto modules = m.moduleMap();
  if (modules && modules->wifi()) {
    auto wifi = std::make_shared<VanyxSmartDeviceWifiModel>(*modules->wifi());
    std::string cadv = m.cadv();
    if (!cadv.empty()) wifi->setCadv(cadv);
    wifi->setPv(fmt::format("{:.1f}", m.pv()));
    wifi->setIsOnline(cloudOnline);
    auto updated = std::make_shared<VanyxSmartDeviceModuleModel>(*modules);
    updated->setWifi(std::move(wifi));
    m.setModuleMap(std::move(updated));
  }
  m.setIsOnline(cloudOnline);
}

// With a channel plan every rule is applied in order and a later match overrides an earlier one.
void deriveWithPlan(VanyxSmartDeviceModel& m, const VanyxSmartCommunication& plan, const Value& json) {
  if (const Value* parent = model_mapper::valueForKeyPath(json, "deviceTopo.parentDevId")) {
    std::string id = vanyxsdk_toString(*parent);
    if (!id.empty()) m.setParentId(id);
  }
  if (m.parentId().empty() && !m.meshId().empty()) m.setParentId(m.meshId());

  applyPlanVersions(m, plan);

  const bool own = m.capabilityIsSupport(0) || m.capabilityIsSupport(1);
  if (m.baseAttributeIsSupport(9)) {
    m.setParentId(m.meshId());
    m.setDeviceType(6);
    rewriteMeshNodeId(m, json);
    return;
  }
  const bool ownsPlan = plan.communicationNode() == m.devId();
  if (m.capabilityIsSupport(3)) m.setDeviceType(3);
  if (m.capabilityIsSupport(2)) m.setDeviceType(2);
  if (m.capabilityIsSupport(13)) m.setDeviceType(own ? 7 : 8);
  if (m.capabilityIsSupport(14) || m.protocolAttributeIsSupport(2)) m.setDeviceType(own ? 9 : 10);
  if (m.capabilityIsSupport(10)) setBleType(m);
  if (m.capabilityIsSupport(16)) m.setDeviceType(17);
  if (m.capabilityIsSupport(17) || m.protocolAttributeIsSupport(5)) m.setDeviceType(own ? 4 : 5);
  if (m.capabilityIsSupport(27) || m.protocolAttributeIsSupport(10)) m.setDeviceType(own ? 4 : 5);
  if (m.capabilityIsSupport(28) || m.protocolAttributeIsSupport(11)) m.setDeviceType(own ? 4 : 5);
  if (m.capabilityIsSupport(20)) m.setDeviceType(14);
  if (m.capabilityIsSupport(21)) {
    m.setDeviceType(13);
    m.setAbility(5);
  }
  if (m.capabilityIsSupport(15)) {
    if (ownsPlan) {
      m.setDeviceType(11);
      moveParentToGatewayMeshId(m);
    } else {
      m.setDeviceType(12);
      padSigMeshNodeId(m);
      if (m.pcc().empty()) {
        const Value* category = model_mapper::valueForKeyPath(json, "meta.meshCategory");
        if (category) m.setPcc(vanyxsdk_toString(*category));
      }
    }
  }
  if (m.capabilityIsSupport(25)) m.setDeviceType(ownsPlan ? 15 : 16);
  if ((m.capabilityIsSupport(12) || m.protocolAttributeIsSupport(1)) && m.deviceType() != 15 &&
      m.deviceType() != 16) {
    m.setDeviceType(own ? 4 : 5);
  }
}

}  // namespace

void vanyxDeriveDeviceType(VanyxSmartDeviceModel& model, const Value& json) {
  if (auto plan = model.communication()) {
    deriveWithPlan(model, *plan, json);
  } else {
    deriveWithoutPlan(model, json);
  }
}

}  // namespace vanyx
