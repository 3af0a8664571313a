// WorldGroups: the test cloud's device groups. Installs the group APIs on a TestCloud (creation, the group
// record, rename, dismissal, member save, group DP publish, the three candidate lists, the mesh relation list,
// the icon update, the group product list and the batch device get) and answers them from a store of groups,
// their members, devices and group products that a test fills. Edits change the store, so later calls see
// them; a group DP publish also reaches the DPs of the group's member devices, as a gateway's report would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldGroups {
 public:
  // Icons are answered as this host followed by the key.
  static constexpr const char* kIconHost = "https://images.test.vanyx.example/";

  // The handlers share the store with this object and stay valid after it is gone.
  explicit WorldGroups(TestCloud& cloud);

  // A group record as "vanyx.m.device.group.get" answers it ({"id": number, "name", "productId", "type",
  // "groupType", "localId", "meshId", "dps", ...}) and its members' device ids.
  void addGroup(Value group, std::vector<std::string> members = {});
  // A device: {"devId", "productId", "dps", "gwId", "gwName", "nodeId", "devOnline", "gwOnline", ...}. The
  // batch get answers it; the candidate lists offer it to groups of its product.
  void addDevice(Value device);
  // A group product as "vanyx.m.device.ref.info.list" answers it ({"id", "productVer", "schemaInfo", ...}).
  void addProduct(Value product);
  // What the relation entity list answers under "6" for a group (by default its members as {"id"}).
  void setMeshEntries(const std::string& groupId, Value entries);
  // Creation answers without "id" (a faulty cloud).
  void setCreateAnswersWithoutId(bool on);

  // The stored record of a group; none once dismissed or never made.
  std::optional<Value> group(const std::string& groupId) const;
  std::vector<std::string> members(const std::string& groupId) const;
  // The DPs of a stored device; null when unknown.
  Value deviceDps(const std::string& devId) const;
  // The DP dictionaries published to the group, in order.
  std::vector<Value> publishedDps(const std::string& groupId) const;

  // Makes every later call of the API (SDK or wire name) fail with `code` until restored.
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  void restoreApi(const std::string& apiName);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
