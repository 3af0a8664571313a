// WorldBeaconWiFi: the test cloud's authorisation of beacon-Wi-Fi devices for batch pairing
// ("m.vanyx.fa.config.batch.get" 1.0). A test gives each MAC its answer: an authorisation entry ("uuid"
// plus opaque fields the master receives unchanged) or a refusal ("errorCode"); MACs it does not know are
// left out of the answer. Every request's entries (mac, random, sign) are recorded, so a test can compare
// them with what the device advertised.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldBeaconWiFi {
 public:
  explicit WorldBeaconWiFi(TestCloud& cloud);

  // {"uuid": uuid} merged with `fields` for `mac` (12 lower-case hex digits).
  void authorise(const std::string& mac, const std::string& uuid, Value fields = Value::object());
  // {"uuid": uuid, "errorCode": code} for `mac`.
  void refuse(const std::string& mac, const std::string& uuid, const std::string& code);
  // The "jsonParam" arrays of the requests so far, in order.
  std::vector<Value> requests() const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
