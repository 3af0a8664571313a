// DemoMeshLight: the demo world's SIG mesh light, an unprovisioned mesh device waiting on the world's virtual
// radio to be provisioned into the home's mesh. The home's cloud record names its SIG mesh (network and
// application keys, IV index); the light advertises 1827 with its MAC, type and product, takes PB-GATT
// provisioning and then serves as its node's proxy, and answers each Generic OnOff Set with its status. Once
// the cloud has registered the node, the node is one of the home's devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/mesh/simulated_mesh_network.h"
#include "testbed/ble/mesh/simulated_mesh_proxy.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_mesh.h"

namespace vanyx::testbed {

class DemoMeshLight {
 public:
  // The light on `air`, of product `productId` (8 characters, as the advert carries it), to be paired into
  // home `homeId`'s mesh, whose SIG mesh APIs `mesh` answers on `cloud`. The sub-device reads of the mesh's
  // nodes are answered here (installed last, after the world's other peers). `noteSecret` hears each secret
  // of the run: the mesh's keys, and the node's device key once provisioning made it.
  DemoMeshLight(TestCloud& cloud, WorldHomes& homes, WorldMesh& mesh, VirtualAir& air, int64_t homeId,
                const std::string& productId, std::function<void(const std::string&)> noteSecret);

  // The home's SIG mesh record as the cloud's home data lists it.
  Value meshRecord() const;

  // One pass of the world's watcher: files newly registered nodes in the home and, through `note`, tells of
  // the provisioning and of each OnOff change the light took.
  void watch(const std::function<void(const std::string&)>& note);

 private:
  WorldHomes& homes_;
  WorldMesh& mesh_;
  int64_t homeId_;
  std::string schema_;
  std::function<void(const std::string&)> noteSecret_;
  std::shared_ptr<SimulatedMeshNetwork> network_;
  std::shared_ptr<SimulatedMeshProxy> light_;
  std::set<std::string> filed_;
  bool provisionedNoted_ = false;
  size_t onOffSets_ = 0;
};

}  // namespace vanyx::testbed
