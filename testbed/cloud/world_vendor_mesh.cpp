#include "testbed/cloud/world_vendor_mesh.h"

namespace vanyx::testbed {

WorldVendorMesh::WorldVendorMesh(TestCloud& cloud) {
  cloud.on("vanyx.m.product.name.get", "1.0", [store = store_](const CloudCall& call) {
    CloudReply reply;
    const std::string id = call.postData.is_object() ? call.postData.value("productId", std::string()) : std::string();
    std::lock_guard lock(store->mutex);
    auto it = store->names.find(id);
    if (it == store->names.end()) {
      reply.success = false;
      reply.errorCode = "PRODUCT_NOT_EXISTS";
      reply.errorMsg = "no such product";
      return reply;
    }
    reply.result = it->second;
    return reply;
  });
}

void WorldVendorMesh::addProduct(const std::string& productId, const std::string& name) {
  std::lock_guard lock(store_->mutex);
  store_->names[productId] = name;
}

}  // namespace vanyx::testbed
