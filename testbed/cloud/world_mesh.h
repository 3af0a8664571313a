// WorldMesh: the test cloud's SIG meshes. Installs the SIG mesh APIs on a TestCloud (mesh creation and
// dismissal, node and source address allocation, the mesh join with its meta save and location update,
// the sub-device record, leave and unbind, beacon-mesh pair keys, mesh-local ids (0x8001 first), the firmware
// version report, the product look-up of unpaired devices, and the mesh group calls: creation, members, group
// addresses, group and node DPs through the cloud, remote-control bindings and local group ids) and answers
// them from a store: one home whose SIG mesh record holds a
// network key, an application key and an IV index, and type-12 devices whose node ids and device keys a test
// gives to its simulated nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldMesh {
 public:
  static constexpr int64_t kHomeId = 7301;
  static constexpr const char* kMeshId = "sigmesh-home-1";
  static constexpr const char* kNetKeyHex = "7dd7364cd842ad18c17c2b820c84c3d6";
  static constexpr const char* kAppKeyHex = "63964771734fbd76e3b40519d1d94a48";
  static constexpr uint32_t kIvIndex = 0x12345678;
  static constexpr uint32_t kSourceAddress = 0x6001;
  // Ids of created groups, and the group addresses handed out (as four hex digits), count up from these.
  static constexpr int64_t kFirstGroupId = 9001;
  static constexpr uint32_t kFirstGroupLocalId = 0x8001;

  explicit WorldMesh(TestCloud& cloud);

  // The home's mesh record as the cloud answers it ("meshId", "name" = network key, "meshKey" = application
  // key, "ivIndex", "ownerId" = home id).
  static Value meshRecord();
  static Bytes netKey();
  static Bytes appKey();

  // A type-12 device of the home's mesh at a unicast address with its device key; the record as the cloud
  // answers it (also by "vanyx.m.device.sub.get"). `pcc` and `meta` as the product has them.
  Value addNode(uint16_t address, const Bytes& deviceKey, std::string pcc = "0101", Value meta = Value::object(),
                Value schema = Value());
  std::vector<Value> devices() const;
  // The product record "vanyx.m.product.info.get" answers for a product id or uuid.
  void addProduct(const std::string& productIdOrUuid, Value product);
  // A beacon-mesh device's pair key by MAC.
  void setPairKey(const std::string& mac, const std::string& pairKey);

  // Answers every later call of the API with this result (a wrong kind of answer, an "errorCode" inside a
  // successful join) until restored; or fails it with the cloud code.
  void answerApi(const std::string& apiName, Value result);
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  void restoreApi(const std::string& apiName);
  // The mesh join of this node address (four hex digits) answers the error answer with the cloud code
  // ("errorCode" in a successful envelope); others join as before.
  void failJoinOf(const std::string& nodeId, const std::string& code = "DEVICE_JOIN_FAILED");
  // The next node address handed out is this one, even when a node of the mesh already holds it (a cloud
  // whose allocation went wrong); later ones are allocated as before.
  void handOutAddressNext(uint32_t address);

  // Meshes dismissed, devices that left (by id), node addresses handed out, in order.
  std::vector<std::string> dismissedMeshes() const;
  std::vector<std::string> removedDevices() const;
  std::vector<uint32_t> allocatedAddresses() const;
  // The members of a group as the relation calls left them.
  std::vector<std::string> groupMembers(int64_t groupId) const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
