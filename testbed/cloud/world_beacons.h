// WorldBeacons: the test cloud's beacon side. Each home has a quick-beacon mesh (mesh id and beacon key,
// made on the first "vanyx.m.device.beacon.mesh.create" of the home, query "gid") and allocates node
// numbers in it ("vanyx.m.beacon.mesh.source.id.alloc", post data {"meshId"}). A test can make either call
// fail, or hold its answers (silence), and reads the home's beacon key to share it with the simulated
// quick beacons. The DP reports the phone passes on for beacon devices ("vanyx.m.device.dp.report" 1.0, 3.0
// and 4.0, "vanyx.m.device.dp.report.filter" 1.0, "vanyx.m.device.dp.batchreport" 1.0 and 2.0) and the
// removal "vanyx.m.device.reset" 3.0 are answered with success unless the test makes the API fail (a cloud
// code such as "ILLEGAL", "PERMISSION_DENIED", "NOT_EXISTS"); TestCloud::hold gives silence.
// Version 1 pairing: "vanyx.m.device.beacon.active" 1.0 registers a device the test added (by MAC), checking
// "encryptedData" against the adverts the device announced, and answers its id and beacon key; the binding
// check "vanyx.m.device.bind.status.get" 2.0 answers whether the MAC is registered; the device fetch
// ("vanyx.m.device.get" 4.1, installed on request where no home world answers it) gives the record of a
// registered device; a reset unregisters it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldBeacons {
 public:
  static constexpr const char* kMeshCreateApi = "vanyx.m.device.beacon.mesh.create";
  static constexpr const char* kNodeAllocApi = "vanyx.m.beacon.mesh.source.id.alloc";
  static constexpr const char* kDpReportApi = "vanyx.m.device.dp.report";
  static constexpr const char* kDpReportFilterApi = "vanyx.m.device.dp.report.filter";
  static constexpr const char* kBatchReportApi = "vanyx.m.device.dp.batchreport";
  static constexpr const char* kDeviceResetApi = "vanyx.m.device.reset";
  static constexpr const char* kBeaconActiveApi = "vanyx.m.device.beacon.active";
  static constexpr const char* kBindingStatusApi = "vanyx.m.device.bind.status.get";
  static constexpr const char* kDeviceGetApi = "vanyx.m.device.get";

  explicit WorldBeacons(TestCloud& cloud);

  // The home's mesh; made now when the home has none (the key is 32 hex digits, fresh per home).
  std::string meshId(int64_t homeId);
  std::string beaconKey(int64_t homeId);
  // The next node number a home's mesh hands out (default 0x12).
  void setNextNode(uint32_t node);
  // Every later call of the API fails with `code` (none: answered again).
  void failApi(const std::string& apiName, std::optional<std::string> code);

  // A version 1 device the cloud can register: its record (the "devId" inside is the id handed out), the
  // beacon key (32 hex digits) and the JSON text of its three activation adverts as the phone must send
  // them (none: not checked).
  void addV1Device(const std::string& mac, Value record, std::string beaconKey,
                   std::optional<std::string> encryptedData = std::nullopt);
  // A quick beacon the cloud can pair: "vanyx.m.device.blu.preactive" 1.0 hands out the record's "devId",
  // the beacon key, the node address and the device's local key (16 characters); "vanyx.m.device.blu.active"
  // 1.0 registers it when "beaconExt" is the hex of the first four bytes of the device's pairing answer.
  void addQuickDevice(const std::string& mac, Value record, std::string beaconKey, std::string nodeId,
                      std::string localKey, std::string beaconExt);
  static constexpr const char* kPreactiveApi = "vanyx.m.device.blu.preactive";
  static constexpr const char* kBluActiveApi = "vanyx.m.device.blu.active";
  // The next activations answer this dictionary as their result (an embedded refusal) instead.
  void setActivationAnswer(std::optional<Value> answer);
  // The pre-activation of this MAC answers this dictionary as its result (an embedded refusal such as
  // {"errorCode": "APP_PRODUCT_MISMATCH"}) instead; none: answered as usual.
  void setPreactiveAnswer(const std::string& mac, std::optional<Value> answer);
  // Called with the home and the record of each device an activation registers, on the cloud's thread before
  // the answer goes out (a world that keeps its homes elsewhere files the device there); it must not call
  // back into this object.
  void setRegistrationListener(std::function<void(int64_t homeId, const Value& record)> listener);
  // Called with the device id of each "vanyx.m.device.reset" this object answers (of any device: the cloud's
  // removal is one API, and the handler installed last answers it), on the cloud's thread before the answer
  // goes out, so a world that keeps its devices elsewhere takes the device out there; it must not call back
  // into this object.
  void setRemovalListener(std::function<void(const std::string& devId)> listener);
  // Installs the device fetch of registered devices.
  void answerDeviceFetch();
  // Installs the beacon group calls (other worlds answer some of the same names): "vanyx.m.device.group.
  // common.add" 1.0 makes a group with the next id (from 5001), a fresh local address (from 0x21) and a group
  // key, answering {"id", "localId", "groupKey", "name", "productId"}; "vanyx.m.device.relation.add" and
  // ".delete" 1.0 keep the group's members ({"parentId": group, "bizId": device}); "vanyx.m.device.group.
  // dismiss" 1.0 drops the group; "vanyx.m.device.local.group.validate" 1.0 answers the stale addresses set
  // for the device (of those it sent), an empty list by default; "s.m.dev.group.dp.publish" 1.0 succeeds.
  // failApi makes any of them fail.
  void answerGroups();
  static constexpr const char* kGroupAddApi = "vanyx.m.device.group.common.add";
  static constexpr const char* kRelationAddApi = "vanyx.m.device.relation.add";
  static constexpr const char* kRelationDeleteApi = "vanyx.m.device.relation.delete";
  static constexpr const char* kGroupDismissApi = "vanyx.m.device.group.dismiss";
  static constexpr const char* kGroupValidateApi = "vanyx.m.device.local.group.validate";
  static constexpr const char* kGroupDpPublishApi = "s.m.dev.group.dp.publish";
  void setStaleAddresses(const std::string& devId, std::vector<std::string> addresses);
  // The members the cloud keeps for a group; none when it has no such group.
  std::optional<std::vector<std::string>> groupMembers(const std::string& groupId) const;
  bool isRegistered(const std::string& mac) const;
  // Device ids that "vanyx.m.device.reset" was called with.
  std::vector<std::string> resets() const;
  void clearResets();

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
