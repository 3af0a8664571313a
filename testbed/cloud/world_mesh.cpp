/*
 * Answers the SIG mesh calls of a test cloud from one mutex-guarded store. An incoming call locks
 * the store, looks for a failure or fixed answer that the test has set, and runs its own handler
 * if there is none. A node's life passes through it in order: an address is allocated, the join
 * stores a record under that address, the sub-device read finds the record, and leave or unbind
 * erases it. Public methods let a test prepare and inspect the same store under the same lock.
 */
#include "testbed/cloud/world_mesh.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "foundation/hex.h"

namespace vanyx::testbed {

namespace {

// Gives a string without its quotes and another value as its JSON text, so a num of 3 gives "3". A
// missing or null member, or a post that is no object, gives an empty string, which callers take
// as not given.
std::string meshWorldText(const Value& post, const char* key) {
  if (!post.is_object() || !post.contains(key) || post[key].is_null()) return {};
  const Value& v = post[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// Accepts a real JSON array; an array sent as text counts as missing. The empty list lets callers
// loop without a check.
Value meshWorldList(const Value& post, const char* key) {
  if (!post.is_object() || !post.contains(key) || !post[key].is_array()) return Value::array();
  return post[key];
}

int64_t meshWorldInt(const Value& post, const char* key) {
  const std::string text = meshWorldText(post, key);
  return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

// State shared by the handlers and the WorldMesh methods. Its own methods take no lock: the caller
// must already hold the mutex, which is not recursive, so locking again would hang.
struct WorldMesh::Store {
  mutable std::mutex mutex;
  std::vector<Value> devices;  // in order of addition
  std::map<std::string, Value> products;
  std::map<std::string, std::string> pairKeys;
  std::map<std::string, Value> answers;
  std::map<std::string, std::string> failing;
  std::map<std::string, std::string> failingJoins;  // node id to the cloud code
  std::vector<std::string> dismissed;
  std::vector<std::string> removed;
  std::vector<uint32_t> allocated;
  uint32_t nextAddress = 0x0100;
  std::optional<uint32_t> forcedAddress;
  uint32_t nextSource = kSourceAddress;
  int64_t nextMesh = 1;
  int64_t nextGroup = kFirstGroupId;
  uint32_t nextLocalId = kFirstGroupLocalId;
  std::map<int64_t, std::vector<std::string>> groupMembers;
  std::map<std::string, std::string> localGroupIds;  // device id to its stored local group id

  // A failure wins over a fixed answer when both are set. Names are matched without the version.
  // An empty result means that the API's normal handler runs.
  std::optional<CloudReply> override(const std::string& api) const {
    if (auto it = failing.find(api); it != failing.end()) return CloudReply::fail(it->second, "failed by the test");
    if (auto it = answers.find(api); it != answers.end()) return CloudReply::ok(it->second);
    return std::nullopt;
  }
  bool addressUsed(uint32_t address) const {
    const std::string id = fmt::format("{:04x}", address);
    return std::any_of(devices.begin(), devices.end(), [&](const Value& d) { return d.value("nodeId", "") == id; });
  }
  // Hands out addresses in steps of 8. With no nodes the first calls give 0x0100, 0x0108 and
  // 0x0110; if a node sits at 0x0108, the second call gives 0x0110. The counter moves on at once
  // and never goes back, so its addresses stay distinct even before their nodes join.
  uint32_t allocate() {
    if (forcedAddress) {
      allocated.push_back(*forcedAddress);
      // std::exchange clears the forced address as it is read, so it serves one call. The in-use
      // check is not reached, and nextAddress stays where it was.
      return *std::exchange(forcedAddress, std::nullopt);
    }
    while (addressUsed(nextAddress)) nextAddress += 8;
    const uint32_t address = nextAddress;
    nextAddress += 8;
    allocated.push_back(address);
    return address;
  }
};

Value WorldMesh::meshRecord() {
  return Value{{"meshId", kMeshId}, {"name", kNetKeyHex}, {"meshKey", kAppKeyHex}, {"ivIndex", kIvIndex},
               {"ownerId", kHomeId}, {"pv", "1.0"}, {"localKey", "0011223344556677"}};
}
Bytes WorldMesh::netKey() { return vanyxsdk_dataFromHexString(kNetKeyHex); }
Bytes WorldMesh::appKey() { return vanyxsdk_dataFromHexString(kAppKeyHex); }

WorldMesh::WorldMesh(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  // The handlers hold a weak pointer and do not keep the store alive: once the WorldMesh is gone,
  // their calls are answered with SERVICE_BUSY.
  std::weak_ptr<Store> weak = store_;
  auto on = [&cloud, weak](const std::string& api, const std::string& version,
                           std::function<CloudReply(Store&, const CloudCall&)> handler) {
    cloud.on(api, version, [weak, api, handler](const CloudCall& call) {
      auto store = weak.lock();
      if (!store) return CloudReply::fail("SERVICE_BUSY", "the world is gone");
      std::lock_guard lock(store->mutex);
      // Checked before the handler, so an overridden call leaves the store unchanged; a failed
      // allocation, for example, uses up no address.
      if (auto reply = store->override(api)) return *reply;
      return handler(*store, call);
    });
  };
  // The new mesh has the home mesh's keys and IV index but its own id, sigmesh-new-1 first. A
  // query without gid gives owner 0. The record is answered, not stored.
  on("vanyx.m.device.sig.mesh.create", "1.0", [](Store& s, const CloudCall& call) {
    const auto gid = call.query.find("gid");
    Value record = meshRecord();
    record["meshId"] = fmt::format("sigmesh-new-{}", s.nextMesh++);
    record["ownerId"] = gid == call.query.end() ? 0 : std::strtoll(gid->second.c_str(), nullptr, 10);
    return CloudReply::ok(record);
  });
  on("vanyx.m.device.ble.mesh.dismiss", "1.0", [](Store& s, const CloudCall& call) {
    s.dismissed.push_back(meshWorldText(call.postData, "meshId"));
    return CloudReply::ok(true);
  });
  // A missing num gives an empty list. On a fresh store a num of 3 gives [256, 264, 272]; a forced
  // address takes the first place of the batch.
  on("vanyx.m.device.sig.mesh.node.alloc.batch", "1.0", [](Store& s, const CloudCall& call) {
    Value list = Value::array();
    for (int64_t i = 0; i < meshWorldInt(call.postData, "num"); ++i) list.push_back(s.allocate());
    return CloudReply::ok(list);
  });
  on("vanyx.m.device.ble.mesh.node.alloc", "2.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.allocate()); });
  on("vanyx.m.sig.mesh.source.id.alloc", "1.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.nextSource++); });
  on("vanyx.m.device.ble.mesh.join", "3.0", [](Store& s, const CloudCall& call) {
    const std::string nodeId = meshWorldText(call.postData, "nodeId");
    // The join's error answer: a successful envelope whose result names the error.
    if (auto it = s.failingJoins.find(nodeId); it != s.failingJoins.end())
      return CloudReply::ok(Value{{"errorCode", it->second}, {"errorMsg", "the node was refused"}});
    const Value joinOptions = call.postData.value("options", Value::object());
    const std::string devId = "sig-" + nodeId;
    Value record{{"devId", devId},
                 {"name", "Mesh light " + nodeId},
                 {"productId", meshWorldText(call.postData, "productKey")},
                 {"meshId", meshWorldText(call.postData, "meshId")},
                 {"nodeId", nodeId},
                 {"devKey", meshWorldText(call.postData, "devKey")},
                 {"mac", meshWorldText(call.postData, "mac")},
                 {"capability", 1 << 15},  // a SIG mesh sub-device
                 {"isOnline", true}};
    if (joinOptions.is_object() && joinOptions.contains("meshCategory")) record["pcc"] = joinOptions["meshCategory"];
    s.devices.push_back(record);
    Value answer{{"devId", devId}, {"name", record["name"]}};
    const Value options = call.postData.value("options", Value::object());
    if (options.is_object() && options.contains("serviceLayerData"))
      answer["businessResponse"] = Value{{"remoteBindPubAddress", true}};
    return CloudReply::ok(answer);
  });
  on("vanyx.m.device.meta.save", "1.0", [](Store&, const CloudCall&) { return CloudReply::ok(true); });
  on("s.m.gw.location.update", "2.0", [](Store&, const CloudCall&) { return CloudReply::ok(true); });
  on("vanyx.m.device.sub.get", "2.1", [](Store& s, const CloudCall& call) {
    const std::string devId = meshWorldText(call.postData, "devId");
    for (const auto& record : s.devices)
      if (record.value("devId", "") == devId) return CloudReply::ok(record);
    return CloudReply::fail("NOT_EXISTS", "no such sub-device");
  });
  // Shared by leave and unbind, so removedDevices() shows both. The id is noted, and true
  // answered, even when no record has it.
  auto leave = [](Store& s, const CloudCall& call) {
    const std::string devId = meshWorldText(call.postData, "devId");
    s.removed.push_back(devId);
    s.devices.erase(std::remove_if(s.devices.begin(), s.devices.end(),
                                   [&](const Value& d) { return d.value("devId", "") == devId; }),
                    s.devices.end());
    return CloudReply::ok(true);
  };
  on("vanyx.m.device.ble.mesh.leave", "1.0", leave);
  on("vanyx.m.device.sub.unbind", "1.0", leave);
  on("m.vanyx.device.pair.key.batch.get", "1.0", [](Store& s, const CloudCall& call) {
    // The list arrives as JSON text. With exceptions off, text that does not parse becomes a value
    // that is no array, and the answer is an empty list. MACs without a stored key are left out.
    Value asked = Value::parse(meshWorldText(call.postData, "data"), nullptr, false);
    Value list = Value::array();
    if (asked.is_array()) {
      for (const auto& device : asked) {
        const std::string mac = device.is_object() ? device.value("mac", "") : "";
        if (auto it = s.pairKeys.find(mac); it != s.pairKeys.end())
          list.push_back(Value{{"mac", mac}, {"pairKey", it->second}});
      }
    }
    return CloudReply::ok(list);
  });
  // A mesh-local id (a group address, or a publish address for beacon-mesh devices that ask for one), as
  // hexadecimal text.
  on("vanyx.m.device.ble.mesh.local.id.alloc", "2.0", [](Store& s, const CloudCall& call) {
    // Checked before the counter moves, so a refused call uses up no id. Accepted calls give
    // "8001", then "8002", whichever mesh they name.
    if (meshWorldText(call.postData, "meshId").empty()) return CloudReply::fail("PARAM_ERROR", "no mesh id");
    return CloudReply::ok(fmt::format("{:04x}", s.nextLocalId++));
  });
  on("vanyx.m.device.version.update", "4.2", [](Store&, const CloudCall&) { return CloudReply::ok(true); });
  // Mesh groups: creation, members, group addresses, and the DPs that reach the cloud for a group or a node.
  on("vanyx.m.device.group.add", "3.1", [](Store& s, const CloudCall& call) {
    const int64_t id = s.nextGroup++;
    // The lookup is there for its side effect, creating the group's empty member list. In this
    // call parentId names the mesh; in the relation calls below it is the group id.
    s.groupMembers[id];
    return CloudReply::ok(Value{{"id", id},
                                {"name", meshWorldText(call.postData, "name")},
                                {"localId", meshWorldText(call.postData, "localId")},
                                {"meshId", meshWorldText(call.postData, "parentId")},
                                {"category", meshWorldText(call.postData, "category")}});
  });
  // Does not look for duplicates: a device added twice is listed twice, and relation.delete then
  // removes both entries.
  on("vanyx.m.device.relation.add", "1.0", [](Store& s, const CloudCall& call) {
    s.groupMembers[meshWorldInt(call.postData, "parentId")].push_back(meshWorldText(call.postData, "bizId"));
    return CloudReply::ok(true);
  });
  // Replaces the whole membership, so a call without bizIds empties the group. Entries that are no
  // strings are skipped.
  on("vanyx.m.device.relations.selected.save", "1.0", [](Store& s, const CloudCall& call) {
    auto& members = s.groupMembers[meshWorldInt(call.postData, "parentId")];
    members.clear();
    for (const auto& id : meshWorldList(call.postData, "bizIds"))
      if (id.is_string()) members.push_back(id.get<std::string>());
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.relation.delete", "1.0", [](Store& s, const CloudCall& call) {
    auto& members = s.groupMembers[meshWorldInt(call.postData, "parentId")];
    const std::string id = meshWorldText(call.postData, "bizId");
    members.erase(std::remove(members.begin(), members.end(), id), members.end());
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.relation.entity.list", "1.0", [](Store& s, const CloudCall& call) {
    Value list = Value::array();
    for (const auto& id : s.groupMembers[meshWorldInt(call.postData, "parentId")]) list.push_back(Value{{"devId", id}});
    return CloudReply::ok(list);
  });
  // Acknowledged without touching the store: DPs sent this way do not change a node's stored dps.
  for (const char* api : {"s.m.dev.group.dp.publish", "vanyx.m.device.group.local.dp.report",
                          "vanyx.m.device.dp.publish", "vanyx.m.remote.control.bind.save.relation"})
    on(api, "1.0", [](Store&, const CloudCall&) { return CloudReply::ok(true); });
  on("vanyx.m.device.local.group.validate", "1.0", [](Store& s, const CloudCall& call) {
    // Every local id the device does not hold in the cloud is reported as one to remove.
    const std::string devId = meshWorldText(call.postData, "devId");
    Value list = Value::array();
    // If the device holds "8001", asking about "8001" and "8002" gives valid true and false. Ids
    // are compared as text, so the number 32769 becomes "32769" and does not match "8001".
    for (const auto& localId : meshWorldList(call.postData, "localIds")) {
      const std::string id = localId.is_string() ? localId.get<std::string>() : localId.dump();
      const auto held = s.localGroupIds.find(devId);
      list.push_back(Value{{"localId", id}, {"valid", held != s.localGroupIds.end() && held->second == id}});
    }
    return CloudReply::ok(list);
  });
  // The answer is keyed by device id. A device with no stored id still gets an entry, with a null
  // local_group_id.
  on("vanyx.m.device.property.batch.get", "1.0", [](Store& s, const CloudCall& call) {
    Value answer = Value::object();
    for (const auto& id : meshWorldList(call.postData, "devIds")) {
      if (!id.is_string()) continue;
      const auto held = s.localGroupIds.find(id.get<std::string>());
      answer[id.get<std::string>()] =
          Value{{"local_group_id", held == s.localGroupIds.end() ? Value() : Value(held->second)}};
    }
    return CloudReply::ok(answer);
  });
  // Writes the same map as the property save below, one id per device: the later save wins, and
  // the validation and the property read both see it.
  on("vanyx.m.sig.ir.local.id.relation.save", "1.0", [](Store& s, const CloudCall& call) {
    s.localGroupIds[meshWorldText(call.postData, "devId")] = meshWorldText(call.postData, "localId");
    return CloudReply::ok(true);
  });
  on("s.m.dev.property.save", "2.0", [](Store& s, const CloudCall& call) {
    s.localGroupIds[meshWorldText(call.postData, "devId")] = meshWorldText(call.postData, "value");
    return CloudReply::ok(true);
  });
  on("vanyx.m.product.info.get", "1.0", [](Store& s, const CloudCall& call) {
    for (const char* key : {"productId", "uuid"}) {
      if (auto it = s.products.find(meshWorldText(call.postData, key)); it != s.products.end())
        return CloudReply::ok(it->second);
    }
    return CloudReply::fail("PRODUCT_NOT_EXIST", "no such product");
  });
}

// Stores a ready node without a join; allocate() then steps over its address. Address 0x0100 gives
// device id sig-0100 and MAC dc2300000100. Use an address once: with two records of one id, the
// sub-device read answers the first. The caller gets a copy of the stored record.
Value WorldMesh::addNode(uint16_t address, const Bytes& deviceKey, std::string pcc, Value meta, Value schema) {
  const std::string nodeId = fmt::format("{:04x}", address);
  // A null schema becomes one read-write bool DP with id 1, which fits the dps below. Those dps
  // stay the same when the caller brings a schema.
  if (schema.is_null())
    schema = Value::array({Value{{"id", 1}, {"code", "switch_led"}, {"mode", "rw"}, {"type", "obj"},
                                 {"property", Value{{"type", "bool"}}}}});
  Value record{{"devId", "sig-" + nodeId},
               {"name", "Mesh light " + nodeId},
               {"productId", "meshprod"},
               {"meshId", kMeshId},
               {"nodeId", nodeId},
               {"devKey", vanyxsdk_hexString(deviceKey)},
               {"pcc", std::move(pcc)},
               {"meta", std::move(meta)},
               {"mac", fmt::format("dc23{:08x}", address)},
               {"ownerId", kHomeId},
               {"isOnline", true},
               {"schema", schema.dump()},
               {"dps", Value{{"1", false}}}};
  std::lock_guard lock(store_->mutex);
  store_->devices.push_back(record);
  return record;
}

std::vector<Value> WorldMesh::devices() const {
  std::lock_guard lock(store_->mutex);
  return store_->devices;
}

void WorldMesh::addProduct(const std::string& productIdOrUuid, Value product) {
  std::lock_guard lock(store_->mutex);
  store_->products[productIdOrUuid] = std::move(product);
}

void WorldMesh::setPairKey(const std::string& mac, const std::string& pairKey) {
  std::lock_guard lock(store_->mutex);
  store_->pairKeys[mac] = pairKey;
}

// While an answer is set the handler does not run, so a fixed answer to the join stores no node.
void WorldMesh::answerApi(const std::string& apiName, Value result) {
  std::lock_guard lock(store_->mutex);
  store_->answers[apiName] = std::move(result);
}
void WorldMesh::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[apiName] = code;
}
// Drops the failure and the fixed answer together; refusals set by failJoinOf stay.
void WorldMesh::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(apiName);
  store_->answers.erase(apiName);
}

void WorldMesh::failJoinOf(const std::string& nodeId, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failingJoins[nodeId] = code;
}

std::vector<std::string> WorldMesh::dismissedMeshes() const {
  std::lock_guard lock(store_->mutex);
  return store_->dismissed;
}
std::vector<std::string> WorldMesh::removedDevices() const {
  std::lock_guard lock(store_->mutex);
  return store_->removed;
}
// Holds one pending address: a second call before the next allocation replaces the first. Single
// and batch allocation both use it.
void WorldMesh::handOutAddressNext(uint32_t address) {
  std::lock_guard lock(store_->mutex);
  store_->forcedAddress = address;
}
// Uses find, so asking about an unknown group does not create it.
std::vector<std::string> WorldMesh::groupMembers(int64_t groupId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->groupMembers.find(groupId);
  return it == store_->groupMembers.end() ? std::vector<std::string>{} : it->second;
}

std::vector<uint32_t> WorldMesh::allocatedAddresses() const {
  std::lock_guard lock(store_->mutex);
  return store_->allocated;
}

}  // namespace vanyx::testbed
