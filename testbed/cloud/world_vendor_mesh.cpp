#include "testbed/cloud/world_vendor_mesh.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace vanyx::testbed {

namespace {

std::string vendorMeshWorldText(const Value& post, const char* key) {
  if (!post.is_object() || !post.contains(key) || post[key].is_null()) return {};
  const Value& v = post[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

WorldVendorMesh::WorldVendorMesh(TestCloud& cloud) {
  auto store = store_;
  // Every handler answers a configured failure first.
  auto on = [&cloud, store](const std::string& api, const std::string& version,
                            std::function<CloudReply(Store&, const CloudCall&)> handler) {
    cloud.on(api, version, [store, api, handler](const CloudCall& call) {
      std::lock_guard lock(store->mutex);
      if (auto it = store->failing.find(api); it != store->failing.end())
        return CloudReply::fail(it->second, "failed by the test");
      if (auto it = store->failingOnce.find(api); it != store->failingOnce.end()) {
        const std::string code = it->second;
        store->failingOnce.erase(it);
        return CloudReply::fail(code, "failed by the test");
      }
      return handler(*store, call);
    });
  };
  on("vanyx.m.product.name.get", "1.0", [](Store& s, const CloudCall& call) {
    auto it = s.names.find(vendorMeshWorldText(call.postData, "productId"));
    if (it == s.names.end()) return CloudReply::fail("PRODUCT_NOT_EXISTS", "no such product");
    return CloudReply::ok(it->second);
  });
  on("vanyx.m.device.ble.mesh.create", "1.0", [](Store& s, const CloudCall& call) {
    const std::string name = vendorMeshWorldText(call.postData, "meshName");
    if (name.empty() || vendorMeshWorldText(call.postData, "code") != name || !call.query.count("gid"))
      return CloudReply::fail("PARAM_ILLEGAL", "mesh name, code and home wanted");
    const std::string meshId = fmt::format("vmesh{:04d}", s.nextMesh++);
    Value record{{"meshId", meshId}, {"name", name}, {"code", name}, {"password", fmt::format("pw{}", meshId)},
                 {"localKey", "0123456789abcdef"}};
    s.meshes[meshId] = record;
    return CloudReply::ok(record);
  });
  on("vanyx.m.device.ble.mesh.name.update", "1.0", [](Store& s, const CloudCall& call) {
    auto it = s.meshes.find(vendorMeshWorldText(call.postData, "meshId"));
    if (it == s.meshes.end()) return CloudReply::fail("MESH_NOT_EXISTS", "no such mesh");
    it->second["name"] = vendorMeshWorldText(call.postData, "name");
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.ble.mesh.dismiss", "1.0", [](Store& s, const CloudCall& call) {
    const std::string meshId = vendorMeshWorldText(call.postData, "meshId");
    if (!s.meshes.erase(meshId)) return CloudReply::fail("MESH_NOT_EXISTS", "no such mesh");
    s.subDevices.erase(meshId);
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.ble.mesh.join", "2.0", [](Store& s, const CloudCall& call) {
    if (s.joinError) return CloudReply::ok(Value{{"errorCode", s.joinError->first}, {"errorMsg", s.joinError->second}});
    const std::string meshId = vendorMeshWorldText(call.postData, "meshId");
    for (const char* key : {"uuid", "nodeId", "productKey", "ver", "encryptedAuthKey"})
      if (vendorMeshWorldText(call.postData, key).empty()) return CloudReply::fail("PARAM_ILLEGAL", key);
    if (!call.query.count("gid")) return CloudReply::fail("PARAM_ILLEGAL", "gid");
    const std::string productId = vendorMeshWorldText(call.postData, "productKey");
    const std::string devId = fmt::format("vdev{:04d}", s.nextDevice++);
    auto name = s.names.find(productId);
    Value device{{"devId", devId},
                 {"name", name == s.names.end() ? "mesh device" : name->second},
                 {"productId", productId},
                 {"productVer", "1.0.0"},
                 {"nodeId", vendorMeshWorldText(call.postData, "nodeId")},
                 {"uuid", vendorMeshWorldText(call.postData, "uuid")},
                 {"meshId", meshId},
                 // The record names the home it was joined into, as the cloud's device records do.
                 {"ownerId", std::strtoll(call.query.at("gid").c_str(), nullptr, 10)}};
    s.subDevices[meshId].push_back(device);
    return CloudReply::ok(Value{{"devId", devId}, {"name", device["name"]}});
  });
  on("vanyx.m.device.ble.mesh.leave", "1.0", [](Store& s, const CloudCall& call) {
    auto& list = s.subDevices[vendorMeshWorldText(call.postData, "meshId")];
    const std::string devId = vendorMeshWorldText(call.postData, "devId");
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Value& d) { return d.value("devId", "") == devId; }),
               list.end());
    if (list.size() == before) return CloudReply::fail("DEVICE_NOT_EXISTS", "no such device");
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.sub.name.update", "1.0", [](Store& s, const CloudCall& call) {
    const std::string devId = vendorMeshWorldText(call.postData, "devId");
    for (auto& device : s.subDevices[vendorMeshWorldText(call.postData, "meshId")])
      if (device.value("devId", "") == devId) {
        device["name"] = vendorMeshWorldText(call.postData, "name");
        return CloudReply::ok(true);
      }
    return CloudReply::fail("DEVICE_NOT_EXISTS", "no such device");
  });
  on("vanyx.m.device.ble.mesh.node.alloc", "1.0", [](Store& s, const CloudCall& call) {
    if (vendorMeshWorldText(call.postData, "meshId").empty()) return CloudReply::fail("PARAM_ILLEGAL", "meshId");
    const uint32_t address = s.nextAddress;
    s.nextAddress += s.addressStep;
    return CloudReply::ok(address);
  });
  on("vanyx.m.device.sub.list", "2.0", [](Store& s, const CloudCall& call) {
    Value list = Value::array();
    for (const auto& device : s.subDevices[vendorMeshWorldText(call.postData, "meshId")]) list.push_back(device);
    return CloudReply::ok(list);
  });
  on("vanyx.m.device.ref.info.list", "4.0", [](Store& s, const CloudCall& call) {
    if (!call.postData.is_object() || call.postData.value("zigbeeGroup", Value()) != Value(true))
      return CloudReply::fail("PARAM_ILLEGAL", "zigbeeGroup");
    Value list = Value::array();
    for (const auto& id : call.postData.value("productIds", Value::array()))
      if (auto it = s.productRecords.find(id.is_string() ? id.get<std::string>() : ""); it != s.productRecords.end())
        list.push_back(it->second);
    return CloudReply::ok(list);
  });
  // A joined device's record as the device refresh fetches it: the sub-device, then its product batch.
  on("vanyx.m.device.sub.get", "2.1", [](Store& s, const CloudCall& call) {
    const std::string devId = vendorMeshWorldText(call.postData, "devId");
    for (const auto& device : s.subDevices[vendorMeshWorldText(call.postData, "meshId")])
      if (device.value("devId", "") == devId) return CloudReply::ok(device);
    return CloudReply::fail("DEVICE_NOT_EXISTS", "no such device");
  });
  on("vanyx.m.device.ref.info.list", "6.1", [](Store& s, const CloudCall& call) {
    Value asked = Value::parse(call.postData.value("productIds", std::string("[]")), nullptr, false);
    Value list = Value::array();
    for (const auto& entry : asked.is_array() ? asked : Value::array())
      if (entry.is_object() && entry.contains("pid"))
        if (auto it = s.productRecords.find(vendorMeshWorldText(entry, "pid")); it != s.productRecords.end())
          list.push_back(it->second);
    return CloudReply::ok(list);
  });
  for (const auto& [api, version] : {std::pair{"vanyx.m.product.ext.prop.batch.get", "1.0"},
                                     std::pair{"vanyx.m.product.ui.info.batch.get", "1.1"}})
    on(api, version, [](Store&, const CloudCall&) { return CloudReply::ok(Value::array()); });
  on("vanyx.m.device.group.add", "3.1", [](Store& s, const CloudCall& call) {
    for (const char* key : {"name", "localId", "parentId", "category", "groupType"})
      if (vendorMeshWorldText(call.postData, key).empty()) return CloudReply::fail("PARAM_ILLEGAL", key);
    if (vendorMeshWorldText(call.postData, "parentType") != "3") return CloudReply::fail("PARAM_ILLEGAL", "parentType");
    const int64_t id = s.nextGroup++;
    s.groupMembers[id];
    return CloudReply::ok(Value{{"id", id}, {"name", vendorMeshWorldText(call.postData, "name")}});
  });
  on("vanyx.m.device.group.dismiss", "1.0", [](Store& s, const CloudCall& call) {
    const std::string text = vendorMeshWorldText(call.postData, "groupId");
    if (!s.groupMembers.erase(std::strtoll(text.c_str(), nullptr, 10)))
      return CloudReply::fail("GROUP_NOT_EXISTS", "no such group");
    return CloudReply::ok(true);
  });
  // The member calls name the group as parent type 5 and devices as business type 6.
  auto members = [](Store& s, const CloudCall& call) -> std::vector<std::string>* {
    if (vendorMeshWorldText(call.postData, "parentType") != "5") return nullptr;
    const std::string bizType = vendorMeshWorldText(call.postData, "bizType");
    if (!bizType.empty() && bizType != "6") return nullptr;
    auto it = s.groupMembers.find(std::strtoll(vendorMeshWorldText(call.postData, "parentId").c_str(), nullptr, 10));
    return it == s.groupMembers.end() ? nullptr : &it->second;
  };
  on("vanyx.m.device.relation.add", "1.0", [members](Store& s, const CloudCall& call) {
    auto* list = members(s, call);
    const std::string id = vendorMeshWorldText(call.postData, "bizId");
    if (!list || id.empty()) return CloudReply::fail("PARAM_ILLEGAL", "group or device");
    if (std::find(list->begin(), list->end(), id) == list->end()) list->push_back(id);
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.relation.delete", "1.0", [members](Store& s, const CloudCall& call) {
    auto* list = members(s, call);
    if (!list) return CloudReply::fail("PARAM_ILLEGAL", "group");
    const std::string id = vendorMeshWorldText(call.postData, "bizId");
    list->erase(std::remove(list->begin(), list->end(), id), list->end());
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.relations.selected.save", "1.0", [members](Store& s, const CloudCall& call) {
    auto* list = members(s, call);
    if (!list || !call.postData.contains("bizIds")) return CloudReply::fail("PARAM_ILLEGAL", "group or devices");
    list->clear();
    Value ids = call.postData["bizIds"];
    if (ids.is_string()) ids = Value::parse(ids.get<std::string>(), nullptr, false);
    for (const auto& id : ids.is_array() ? ids : Value::array())
      if (id.is_string()) list->push_back(id.get<std::string>());
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.relation.entity.list", "1.0", [members](Store& s, const CloudCall& call) {
    auto* list = members(s, call);
    if (!list) return CloudReply::fail("PARAM_ILLEGAL", "group");
    Value devices = Value::array();
    for (const auto& id : *list) {
      Value entry{{"id", id}};
      for (const auto& [meshId, subs] : s.subDevices)
        for (const auto& device : subs)
          if (device.value("devId", "") == id) entry["name"] = device.value("name", "");
      devices.push_back(entry);
    }
    return CloudReply::ok(Value{{"6", devices}});
  });
  on("vanyx.m.device.ble.mesh.local.id.alloc", "2.0", [](Store& s, const CloudCall& call) {
    if (vendorMeshWorldText(call.postData, "meshId").empty()) return CloudReply::fail("PARAM_ILLEGAL", "meshId");
    if (vendorMeshWorldText(call.postData, "type") != "0") return CloudReply::fail("PARAM_ILLEGAL", "type");
    return CloudReply::ok(fmt::format("{:04x}", s.nextLocalId++));
  });
  on("s.m.gw.location.update", "2.0", [](Store&, const CloudCall& call) {
    for (const char* key : {"lat", "lon", "gwId"})
      if (vendorMeshWorldText(call.postData, key).empty()) return CloudReply::fail("PARAM_ILLEGAL", key);
    return CloudReply::ok(true);
  });
}

void WorldVendorMesh::addProduct(const std::string& productId, const std::string& name) {
  std::lock_guard lock(store_->mutex);
  store_->names[productId] = name;
}

void WorldVendorMesh::addProductRecord(const std::string& productId, Value record) {
  std::lock_guard lock(store_->mutex);
  record["id"] = productId;
  store_->productRecords[productId] = std::move(record);
}

void WorldVendorMesh::addSubDevice(const std::string& meshId, Value device) {
  std::lock_guard lock(store_->mutex);
  store_->subDevices[meshId].push_back(std::move(device));
}

void WorldVendorMesh::failJoinInResult(const std::string& code, const std::string& message) {
  std::lock_guard lock(store_->mutex);
  store_->joinError = {code, message};
}

void WorldVendorMesh::failApiOnce(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failingOnce[apiName] = code;
}

void WorldVendorMesh::setNodeAddresses(uint32_t first, uint32_t step) {
  std::lock_guard lock(store_->mutex);
  store_->nextAddress = first;
  store_->addressStep = step;
}

void WorldVendorMesh::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[apiName] = code;
}

std::map<std::string, Value> WorldVendorMesh::meshes() const {
  std::lock_guard lock(store_->mutex);
  return store_->meshes;
}

std::map<int64_t, std::vector<std::string>> WorldVendorMesh::groupMembers() const {
  std::lock_guard lock(store_->mutex);
  return store_->groupMembers;
}

std::vector<Value> WorldVendorMesh::subDevices(const std::string& meshId) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->subDevices.find(meshId);
  return it == store_->subDevices.end() ? std::vector<Value>{} : it->second;
}

}  // namespace vanyx::testbed
