// WorldBle: the test cloud's BLE side. Installs "m.vanyx.device.bind.status.get.batch" (version "1.0") and
// answers it from a table of devices by uuid or mac: released (no longer bound), still bound (the default),
// refused with "PERMISSION_DENIED", or left out of the answer. The API can be made to fail, and the answer can
// carry results that match no request. Later BLE worlds (pairing keys, reports) grow here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldBle {
 public:
  enum class BindState { released, bound, permissionDenied, leftOut };

  // The handlers share the store with this object and stay valid after it is gone.
  explicit WorldBle(TestCloud& cloud);

  // How the cloud answers a device, by the uuid or mac the SDK asks with.
  void setBindState(const std::string& uuidOrMac, BindState state);
  // Every later batch fails with `code` until restored.
  void failBindStatus(const std::string& code = "SERVICE_BUSY");
  void restoreBindStatus();
  // A result added to every answer (one that matches no request, say).
  void addExtraBindResult(Value result);
  // The request lists of the batches asked so far, in order: each [{"encryptValue", "uuid" | "mac"}, ...].
  std::vector<Value> bindStatusBatches() const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
