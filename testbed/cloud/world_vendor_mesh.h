// The test cloud's vendor mesh: product names by product id ("vanyx.m.product.name.get", version "1.0").
// An unknown product id is answered with the cloud's "PRODUCT_NOT_EXISTS".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldVendorMesh {
 public:
  explicit WorldVendorMesh(TestCloud& cloud);
  void addProduct(const std::string& productId, const std::string& name);

 private:
  struct Store {
    std::mutex mutex;
    std::map<std::string, std::string> names;
  };
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

}  // namespace vanyx::testbed
