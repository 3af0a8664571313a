// WorldSubDevices: the test cloud's side of BLE sub-devices.
// - Followers: "m.vanyx.ble.follower.pre.bind", "m.vanyx.ble.follower.bind" and "m.vanyx.ble.follower.unbind"
//   (version "1.0") check their post data ("followers", the JSON text of an array of {"devId", "nodeId"} or of
//   device ids, and "leaderDevId") and answer true; any of them can answer another result (null: none) or
//   fail with a cloud code.
// - Accessories: "vanyx.m.device.fitting.create" (version "2.0") answers by the accessory's uuid: accepted
//   with a node id and a new device id, refused with a reason (the default), or with a chosen result.
// - Gateways: the relation updates "vanyx.m.device.relation.update", ".for.ble" and ".for.beacon" (version
//   "2.0") check their post data ("sourceMeshId", "targetMeshId", and "nodeIds" or "nodes") and answer true;
//   each can fail with a cloud code. A moved device's parentId in the homes world becomes the target (left
//   empty by a removal), and the hook set with onRelationMoved hears of it (a simulated gateway then
//   announces the sub-device).
// Every call is recorded with its post data.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldHomes;

class WorldSubDevices {
 public:
  WorldSubDevices(TestCloud& cloud, WorldHomes& homes);

  // The result of every later call of a follower API (null: an answer without result); restore() goes back.
  void answerWith(const std::string& apiName, Value result);
  void failWith(const std::string& apiName, const std::string& code);
  void restore(const std::string& apiName);

  // How "vanyx.m.device.fitting.create" answers for an accessory uuid.
  void acceptAccessory(const std::string& uuid, const std::string& nodeId, const std::string& devId);
  void refuseAccessory(const std::string& uuid, const std::string& reason);
  void answerAccessory(const std::string& uuid, Value result);

  // Called with each moved device id and its new parent ("" for a removal), on the cloud's thread.
  void onRelationMoved(std::function<void(const std::string& devId, const std::string& parentId)> moved);

  // The calls of an API so far (post data), in order.
  std::vector<Value> callsOf(const std::string& apiName) const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
