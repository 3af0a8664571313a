// WorldHomeActivators: the test cloud's side of binding without a radio exchange and of gateway binding:
// link devices bound to a home by the uuid of a QR code ("vanyx.m.device.group.bind" 1.0), NB-IoT devices
// bound by hardware id ("vanyx.m.nb.device.user.bind" 1.0), gateway binding properties
// ("vanyx.m.gateway.property.query" 1.0), the manual binding page ("vanyx.m.gateway.aoturelation.applet.url.query"
// 1.0) and the automatic binding of sub-devices ("vanyx.m.device.relation.fast.update" 1.0). Answers are
// scripted by the test; any of the APIs can be made to fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_pairing.h"

namespace vanyx::testbed {

class WorldHomeActivators {
 public:
  // The handlers share the store with this object and stay valid after it is gone. Link devices become
  // known to `pairing` (its device reads answer their records).
  WorldHomeActivators(TestCloud& cloud, WorldPairing& pairing);

  // A link device behind a QR code: binding `uuid` answers {"devId": the record's "devId"}.
  void addLinkDevice(const std::string& uuid, Value record);
  // Replaces the bind answer for every uuid (a dictionary without "devId", a text...); null goes back to
  // answering by uuid.
  void setLinkBindAnswer(Value answer);
  // (home id, uuid) of every link bind so far.
  std::vector<std::pair<int64_t, std::string>> linkBindings() const;

  // The answer of the NB-IoT bind (default {"devId": "nb-" + hid, "name": "NB device"}).
  void setNbBindAnswer(Value answer);

  // A gateway's binding property ({"gwId", "gwAutoRelation", "subMaximum": {"blu", "zig"}}), answered when
  // the query names the gateway.
  void setGatewayProperty(const std::string& gwId, Value property);
  // Replaces the property answer as a whole (not an array, entries that are not dictionaries...).
  void setGatewayPropertyAnswer(Value answer);
  void setMiniAppURL(Value answer);      // default "https://page.test.vanyx.example/bind"
  void setFastUpdateAnswer(Value answer);  // default true

  // Makes every later call of the API (SDK name) fail with `code` until restored.
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  void restoreApi(const std::string& apiName);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
