#include "testbed/demo/demo_mesh_light.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/hex.h"

namespace vanyx::testbed {
namespace {

constexpr const char* kMeshLightName = "demo-mesh-light";
// The light's MAC, with the maker's prefix the example names as its own.
const Bytes kMeshLightMac{0xDC, 0x23, 0x00, 0x00, 0x0D, 0x01};
constexpr uint16_t kGenericOnOffSet = 0x8202;
constexpr uint16_t kGenericOnOffSetUnacknowledged = 0x8203;

}  // namespace

DemoMeshLight::DemoMeshLight(TestCloud& cloud, WorldHomes& homes, WorldMesh& mesh, VirtualAir& air, int64_t homeId,
                             const std::string& productId, std::function<void(const std::string&)> noteSecret)
    : homes_(homes), mesh_(mesh), homeId_(homeId), noteSecret_(std::move(noteSecret)) {
  for (const char* key : {WorldMesh::kNetKeyHex, WorldMesh::kAppKeyHex}) noteSecret_(key);
  Value product = WorldHomes::sampleProduct(productId);
  schema_ = product["schemaInfo"].value("schema", std::string());
  product["name"] = "Mesh light";
  homes_.addProduct(product);
  network_ = SimulatedMeshNetwork::create();
  SimulatedMeshProxy::Unprovisioned setup;
  setup.mac = kMeshLightMac;
  setup.productId = productId;
  // One element: the configuration server and the Generic OnOff server.
  setup.elements.assign(1, SimulatedMeshNode::Element{{0x0000, 0x1000}, {}});
  light_ = SimulatedMeshProxy::createUnprovisioned(air, network_, std::move(setup));
  // The node's record once the cloud registered it, with its product's schema, so the app reads what the
  // DPs mean; other devices are none of the mesh's.
  WorldMesh* worldMesh = &mesh_;
  cloud.on("vanyx.m.device.sub.get", "2.1", [worldMesh, schema = schema_, homeId](const CloudCall& call) {
    const std::string devId = call.postData.is_object() ? call.postData.value("devId", std::string()) : "";
    for (auto record : worldMesh->devices()) {
      if (record.value("devId", std::string()) != devId) continue;
      record["schema"] = schema;
      record["ownerId"] = homeId;
      return CloudReply::ok(record);
    }
    return CloudReply::fail("NOT_EXISTS", "no such sub-device");
  });
}

Value DemoMeshLight::meshRecord() const {
  Value record = WorldMesh::meshRecord();
  record["ownerId"] = homeId_;
  return record;
}

void DemoMeshLight::watch(const std::function<void(const std::string&)>& note) {
  auto node = light_->node();
  if (node && !provisionedNoted_ && node->hasAppKey()) {
    provisionedNoted_ = true;
    if (light_->provisioning()) noteSecret_(vanyxsdk_hexString(light_->provisioning()->deviceKey()));
    note(std::string(kMeshLightName) + " was provisioned into the home's mesh as node " +
         vanyxsdk_hexString(Bytes{static_cast<uint8_t>(node->address() >> 8), static_cast<uint8_t>(node->address())}) +
         " and took the application key");
  }
  for (auto record : mesh_.devices()) {
    const std::string devId = record.value("devId", std::string());
    if (devId.empty() || filed_.count(devId)) continue;
    filed_.insert(devId);
    record["schema"] = schema_;
    record["ownerId"] = homeId_;
    homes_.addDevice(homeId_, record);
    note("the cloud registered " + std::string(kMeshLightName) + " as " + devId + " of the home's mesh");
  }
  if (!node) return;
  const auto opcodes = node->opcodesReceived();
  const size_t sets = static_cast<size_t>(std::count_if(opcodes.begin(), opcodes.end(), [](uint32_t op) {
    return op == kGenericOnOffSet || op == kGenericOnOffSetUnacknowledged;
  }));
  for (; onOffSets_ < sets; ++onOffSets_) {
    // Formatted, not concatenated: g++ 12 at -O3 misreads the concatenation's temporaries (-Warray-bounds).
    note(fmt::format("{} took a Generic OnOff Set over the mesh (now {}) and answered with its status", kMeshLightName,
                     node->onOff() ? "on" : "off"));
  }
}

}  // namespace vanyx::testbed
