// The test cloud's vendor mesh: product names by product id ("vanyx.m.product.name.get", version "1.0"; an
// unknown product id is answered with the cloud's "PRODUCT_NOT_EXISTS"), and the mesh records with their
// sub-devices: create, rename, dismiss, join (answering "errorCode" inside the result when told to), leave,
// sub-device rename, node address allocation, the sub-device list with its product records, and the
// location report; mesh groups: creation, dismissal, members (listed by business type, devices under "6")
// and group addresses ("vanyx.m.device.ble.mesh.local.id.alloc", hex text from 8001 up).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldVendorMesh {
 public:
  static constexpr uint32_t kFirstNodeAddress = 0x0500;

  explicit WorldVendorMesh(TestCloud& cloud);
  void addProduct(const std::string& productId, const std::string& name);
  // A product record for the sub-device list ("id" is set to the product id).
  void addProductRecord(const std::string& productId, Value record);
  // A sub-device of a mesh as the sub-device list answers it.
  void addSubDevice(const std::string& meshId, Value device);
  // The join's result carries this "errorCode" and "errorMsg" (the call itself succeeds).
  void failJoinInResult(const std::string& code, const std::string& message);
  // The API answers with this cloud error.
  void failApi(const std::string& apiName, const std::string& code);
  // The node addresses the allocation hands out: `first`, then each `step` further (default 0x0500 by 0x0100).
  // The API's next call only answers with this cloud error.
  void failApiOnce(const std::string& apiName, const std::string& code);
  void setNodeAddresses(uint32_t first, uint32_t step);
  // Mesh id to its record, as created or renamed.
  std::map<std::string, Value> meshes() const;
  std::vector<Value> subDevices(const std::string& meshId) const;
  // Group id to its member device ids, in the order the cloud holds them.
  std::map<int64_t, std::vector<std::string>> groupMembers() const;

 private:
  struct Store {
    mutable std::mutex mutex;
    std::map<std::string, std::string> names;
    std::map<std::string, Value> productRecords;
    std::map<std::string, Value> meshes;
    std::map<std::string, std::vector<Value>> subDevices;
    std::optional<std::pair<std::string, std::string>> joinError;
    std::map<std::string, std::string> failing;
    std::map<std::string, std::string> failingOnce;
    int nextMesh = 1;
    int nextDevice = 1;
    uint32_t nextAddress = kFirstNodeAddress;
    uint32_t addressStep = 0x0100;
    int64_t nextGroup = 5001;
    uint32_t nextLocalId = 0x8001;
    std::map<int64_t, std::vector<std::string>> groupMembers;
  };
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

}  // namespace vanyx::testbed
