// WorldDirectActivation: the test cloud's activation of devices the phone reaches directly
// ("m.vanyx.device.local.device.active" 1.1). The cloud registers a device by its uuid and answers the
// record a test stored for that uuid; an unknown uuid fails with "DEVICE_NOT_FOUND". The parameters each
// call carried are read back through TestCloud::callsTo.
#pragma once

#include <memory>
#include <string>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldDirectActivation {
 public:
  // The handler shares the store with this object and stays valid after it is gone.
  explicit WorldDirectActivation(TestCloud& cloud);

  // The record answered for `uuid` ({"devId", "productId", "productVer", "secKey", "schemaId", ...}).
  void addDevice(const std::string& uuid, Value record);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
