// WorldHomeGroups: the test cloud's group and multi-control APIs of a home, over a WorldHomes world so that a
// later home build sees what they made. Installs the group record read, the three home group creations, the
// DP-code group creations, candidate lists and member save, and the multi-control calls. A created group is
// added to its home's group list ("gid" of the query); members and links live here. Any API can be made to
// fail, and creation answers can leave out the group id or the home order (which the group read still has).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_homes.h"

namespace vanyx::testbed {

class WorldHomeGroups {
 public:
  // The handlers share the store with this object and stay valid after it is gone; `homes` must outlive
  // every call.
  WorldHomeGroups(TestCloud& cloud, WorldHomes& homes);

  // Candidates: devices the lists may offer, {"devId", "productId", "gwId", "gwName", "nodeId", ...}.
  void addCandidate(int64_t homeId, Value device);
  std::vector<std::string> members(const std::string& groupId) const;
  // The members of a group the test put into the home world itself.
  void setMembers(const std::string& groupId, std::vector<std::string> devIds);
  // A stored multi-control link, by id.
  std::optional<Value> link(const std::string& linkId) const;

  void setCreateAnswersWithoutId(bool on);
  void setCreateAnswersWithoutHomeOrder(bool on);

  // Makes every later call of the API (SDK or wire name) fail with `code` until restored.
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  void restoreApi(const std::string& apiName);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
