/*
 * Holds a pretend cloud's homes, rooms, devices, groups and products in one store and answers API
 * calls from it, so what one call or test setter writes shows up in the next read. The constructor
 * registers the handlers on the test cloud; the batch product calls come only with
 * installProductBatch. A call enters through answerCall or replyCall, which lock the store, look
 * for an injected failure and then run the handler's lambda. The public methods that touch the
 * store take the same non-recursive mutex, so a lambda must work on the Store it is given and not
 * call back into WorldHomes.
 */
#include "testbed/cloud/world_homes.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vanyx::testbed {

namespace {

// The first key that holds an integer or text decides, and "gid" is tried first. A value of
// another type falls through: {"gid": null, "homeId": 7} gives 7. Text goes through atoll, so
// "1001" gives 1001 and text without leading digits gives 0, the same as naming no home.
int64_t homeOf(const CloudCall& call) {
  if (!call.postData.is_object()) return 0;
  for (const char* key : {"gid", "homeId"}) {
    auto it = call.postData.find(key);
    if (it == call.postData.end()) continue;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_string()) return std::atoll(it->get<std::string>().c_str());
  }
  return 0;
}

// A number sent as a JSON number or as decimal text.
int64_t numberIn(const Value& post, const char* key) {
  // The key must be known to exist before the const operator[] below, which does not insert a
  // missing key and has no defined result for one.
  if (!post.is_object() || !post.contains(key)) return 0;
  const Value& v = post[key];
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) return std::atoll(v.get<std::string>().c_str());
  return 0;
}

// An id as text, whether it came as text or as a number.
std::string idText(const Value& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Failures are filed under the names the handlers were registered with, so a wire name is mapped
// first: "halvine.m.room.add" becomes "vanyx.m.room.add". Names without that prefix, such as the
// "m.wenra." ones, pass unchanged.
std::string sdkName(std::string name) {
  if (name.rfind("halvine.", 0) == 0) name.replace(0, 8, "vanyx.");
  return name;
}

}  // namespace

// Owned jointly by WorldHomes and the registered handlers, so it lives until the last of them is
// gone. The mutex guards the whole content. answerCall and replyCall take it themselves; the other
// helpers expect the caller to hold it.
struct WorldHomes::Store {
  // The lists start as empty arrays or objects, so that a home with nothing set still answers JSON
  // of the right shape. An empty `record` marks an entry that a setter such as addRoom created
  // before addHome was called; the home list and the home edits treat it as no home.
  struct Home {
    Value record = Value::object();
    Value rooms = Value::array();
    Value devices = Value::array();
    Value localDevices = Value::array();
    Value groups = Value::array();
    Value meshes = Value::object();
    // Decides which room an item is in: the room records hold no members, and an entry's "roomId"
    // of 0 means no room.
    Value sortList = Value::array();
    // Answered just as setRelations stored it; the room calls work on sortList and leave this
    // alone.
    Value relations = Value::object();
    Value deviceExt = Value::array();
  };
  std::mutex mutex;
  // Kept ordered because adding a home takes the last key as the highest id in use.
  std::map<int64_t, Home> homes;
  Value products = Value::array();
  Value ruleDevices = Value::array();
  Value sharedDevices = Value::array();
  Value sharedGroups = Value::array();
  Value productExt = Value::array();
  // While empty, signUpload makes the answer; otherwise this value is returned as it is, for both
  // versions of the sign call.
  Value uploadSign = Value::object();
  std::map<std::string, std::string> failing;  // SDK API name -> error code
  std::string storageHost;                     // "<host>:<port>" of the cloud's object storage
  // Counts up with each signed address so that no two signatures are alike: sig1, sig2 and so on.
  int64_t uploads = 0;

  // Answers under the lock with the reply `answer` makes (room and relation calls name no home).
  CloudReply replyCall(const std::string& apiName, const std::function<CloudReply(Store&, const CloudCall&)>& answer,
                       const CloudCall& call) {
    std::lock_guard lock(mutex);
    // Tested before the handler runs, so a call made to fail leaves the store unchanged.
    if (auto it = failing.find(apiName); it != failing.end()) return CloudReply::fail(it->second, apiName + " failed");
    return answer(*this, call);
  }

  // The home holding the room, and the room's record in it.
  std::pair<Home*, Value*> findRoom(int64_t roomId) {
    // Searches every home, because the room calls carry only the room's id. The two pointers are
    // both set or both null, so testing one is enough. They point into the store and hold only
    // under the lock and until the room list changes.
    for (auto& [gid, home] : homes) {
      for (auto& room : home.rooms) {
        if (room.value("id", int64_t{0}) == roomId) return {&home, &room};
      }
    }
    return {nullptr, nullptr};
  }

  // The placement entry of a device or group in its home's order list, made when missing.
  static Value& placement(Home& home, const std::string& bizId, int64_t bizType) {
    // An entry is matched by id and type together, so a device and a group with the same id keep
    // separate places. Ids are compared as text, which makes 12 and "12" the same item.
    for (auto& entry : home.sortList) {
      if (idText(entry.value("bizId", Value())) == bizId && entry.value("bizType", int64_t{0}) == bizType) return entry;
    }
    home.sortList.push_back({{"bizId", bizId}, {"bizType", bizType}, {"roomId", 0}, {"displayOrder", 0}, {"homeDisplayOrder", 0}});
    // The reference points into the JSON array. A later call that adds an entry can move the
    // array's elements, so fetch a reference anew for each item instead of keeping it across
    // calls.
    return home.sortList.back();
  }

  static bool inRoom(const Value& entry, int64_t roomId) { return entry.value("roomId", int64_t{0}) == roomId; }

  // Puts the item last in the room (unless it is there already).
  static void placeLast(Home& home, const std::string& bizId, int64_t bizType, int64_t roomId) {
    // Uses the highest order rather than the number of items, since items that left the room leave
    // gaps. With orders 1 and 4 present the new item gets 5; in an empty room it gets 1.
    int64_t last = 0;
    for (const auto& entry : home.sortList) {
      if (inRoom(entry, roomId)) last = std::max(last, entry.value("displayOrder", int64_t{0}));
    }
    Value& entry = placement(home, bizId, bizType);
    // An item saved again to its own room keeps its order instead of moving to the end.
    if (inRoom(entry, roomId)) return;
    entry["roomId"] = roomId;
    entry["displayOrder"] = last + 1;
  }

  // The room's items as the relation calls answer them, in display order.
  static Value roomRelations(const Home& home, int64_t roomId) {
    std::vector<Value> items;
    for (const auto& entry : home.sortList) {
      if (!inRoom(entry, roomId)) continue;
      // These three keys are read without defaults, so an entry given to setSortList that names a
      // room must carry all of them, with an integer "displayOrder".
      items.push_back({{"id", idText(entry["bizId"])}, {"type", entry["bizType"]}, {"displayOrder", entry["displayOrder"]}});
    }
    // The stable sort keeps items of equal order in their sortList sequence, so the answer is the
    // same from call to call.
    std::stable_sort(items.begin(), items.end(), [](const Value& a, const Value& b) {
      return a["displayOrder"].get<int64_t>() < b["displayOrder"].get<int64_t>();
    });
    return Value(items);
  }

  // The signed upload address of a file on the cloud's own storage endpoint.
  Value signUpload(const CloudCall& call) {
    // For biz "icon" and file "a.png", the first call gives the path /storage/icon/a.png with
    // sig=sig1, the same sig1 in the "x-vanyx-sign" header, and the cloud key "icon/a.png".
    const std::string fileName = call.postData.value("uploadFileName", std::string("file"));
    const std::string biz = call.postData.value("biz", std::string("biz"));
    const std::string sign = "sig" + std::to_string(++uploads);
    return {{"url", "https://" + storageHost + "/storage/" + biz + "/" + fileName + "?sig=" + sign},
            {"headers", {{"Content-Type", "image/png"}, {"x-vanyx-sign", sign}}},
            {"cloudKey", biz + "/" + fileName}};
  }

  // Answers under the lock; `answer` sees the home of the call (an empty one when unknown).
  CloudReply answerCall(const std::string& apiName, const std::function<Value(Store&, Home&, const CloudCall&)>& answer,
                        const CloudCall& call) {
    std::lock_guard lock(mutex);
    if (auto it = failing.find(apiName); it != failing.end()) return CloudReply::fail(it->second, apiName + " failed");
    // Stands in for an unknown home so that handlers need no null check. Anything a handler writes
    // to it is lost on return, so one that must refuse unknown homes tests for an empty record.
    Home none;
    // find() rather than operator[], so that asking for an unknown home does not create it.
    auto home = homes.find(homeOf(call));
    return CloudReply::ok(answer(*this, home == homes.end() ? none : home->second, call));
  }

  // The result follows the order of `products`, not of the ids asked for, and an id asked for
  // twice yields its product twice. Ids are compared as JSON values, so the text "12" does not
  // match the number 12. Anything but an array gives an empty list.
  Value productsFor(const Value& ids) const {
    Value out = Value::array();
    for (const auto& p : products) {
      if (!ids.is_array()) break;
      for (const auto& id : ids) {
        if (p.value("id", Value()) == id) out.push_back(p);
      }
    }
    return out;
  }
};

WorldHomes::WorldHomes(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  // Set before any handler is registered, since signUpload builds its addresses from it.
  store_->storageHost = cloud.apiHost();
  // Registers an API whose answer is a plain value and which fails only by injection. The lambda
  // captures the store and not `this`, so it outlives the WorldHomes object. The name it passes on
  // has no version, so one failApi entry hits every version of that API.
  auto on = [&](const char* api, const char* version, std::function<Value(Store&, Store::Home&, const CloudCall&)> answer) {
    cloud.on(api, version, [store = store_, name = std::string(api), answer = std::move(answer)](const CloudCall& call) {
      return store->answerCall(name, answer, call);
    });
  };
  using Home = Store::Home;
  // Stage 1.
  on("m.wenra.location.get", "3.4", [](Store&, Home& h, const CloudCall&) {
    // An unknown home answers null, not an empty object.
    if (h.record.empty()) return Value();
    Value out = h.record;
    // Rooms are joined in at read time, so the room calls edit one list only. A "rooms" value
    // inside the record given to addHome is replaced here.
    out["rooms"] = h.rooms;
    return out;
  });
  on("m.wenra.my.group.device.group.list", "4.3", [](Store&, Home& h, const CloudCall&) { return h.groups; });
  on("m.wenra.my.group.device.list", "2.2", [](Store&, Home& h, const CloudCall&) { return h.devices; });
  on("vanyx.m.my.rule.device.list", "1.0", [](Store& s, Home&, const CloudCall&) { return s.ruleDevices; });
  on("m.wenra.device.ref.info.my.list", "7.2", [](Store& s, Home&, const CloudCall&) { return s.products; });
  on("vanyx.m.my.shared.device.list", "3.2", [](Store& s, Home&, const CloudCall&) { return s.sharedDevices; });
  on("vanyx.m.my.shared.device.group.list", "3.0", [](Store& s, Home&, const CloudCall&) { return s.sharedGroups; });
  on("vanyx.m.my.shared.device.group.list", "1.0", [](Store& s, Home&, const CloudCall&) { return s.sharedGroups; });
  on("m.wenra.my.group.mesh.list", "3.1", [](Store&, Home& h, const CloudCall&) { return h.meshes; });
  on("m.wenra.my.group.device.sort.list", "2.1", [](Store&, Home& h, const CloudCall&) { return h.sortList; });
  // Stage 2.
  on("m.wenra.my.group.device.relation.list", "3.2", [](Store&, Home& h, const CloudCall&) { return h.relations; });
  on("m.wenra.device.ext.prop.list", "1.2", [](Store&, Home& h, const CloudCall&) { return h.deviceExt; });
  on("m.wenra.product.ext.prop.list", "1.1", [](Store& s, Home&, const CloudCall&) { return s.productExt; });
  // Local devices, mesh relations, products, upload.
  on("m.wenra.app.smart.local.device.list", "1.1", [](Store& s, Home& h, const CloudCall&) {
    return Value{{"deviceList", h.localDevices}, {"productList", s.products}, {"productExtList", s.productExt}};
  });
  on("vanyx.m.mesh.relation.list", "1.0", [](Store&, Home&, const CloudCall&) { return Value::object(); });
  on("vanyx.m.device.ref.info.list", "5.4", [](Store& s, Home&, const CloudCall& call) {
    return s.productsFor(call.postData.value("productIds", Value::array()));
  });
  on("vanyx.m.product.standard.config.list", "1.0", [](Store&, Home&, const CloudCall&) { return Value::array(); });
  on("vanyx.m.device.product.ref.list", "1.0", [](Store&, Home&, const CloudCall&) { return Value::array(); });
  on("vanyx.m.storage.upload.sign", "2.0", [](Store& s, Home&, const CloudCall& call) {
    return s.uploadSign.empty() ? s.signUpload(call) : s.uploadSign;
  });
  on("vanyx.m.storage.upload.sign", "3.0", [](Store& s, Home&, const CloudCall& call) {
    return s.uploadSign.empty() ? s.signUpload(call) : s.uploadSign;
  });
  // One device's record (a device sync) and a gateway's sub-devices (devices whose "parentId" is the gateway).
  auto anyDevice = [](Store& s, const std::string& devId) -> const Value* {
    // A device call names no home, so all are searched. The pointer leads into the store and must
    // be used before the lock is released.
    for (const auto& [gid, home] : s.homes) {
      for (const auto& device : home.devices) {
        if (idText(device.value("devId", Value())) == devId) return &device;
      }
    }
    return nullptr;
  };
  // Goes through replyCall because a missing device has to answer an error, which the `on` helper
  // cannot express.
  cloud.on("vanyx.m.device.get", "4.1", [store = store_, anyDevice](const CloudCall& call) {
    return store->replyCall("vanyx.m.device.get", [&](Store& s, const CloudCall& c) {
      const Value* device = anyDevice(s, idText(c.postData.value("devId", Value(""))));
      return device ? CloudReply::ok(*device) : CloudReply::fail("DEVICE_NOT_EXIST", "no such device");
    }, call);
  });
  on("vanyx.m.device.sub.list", "2.0", [](Store& s, Home&, const CloudCall& call) {
    // The gateway's id arrives as "meshId" and is compared as text with "parentId" across all
    // homes, so the call needs no home id.
    const std::string gwId = idText(call.postData.value("meshId", Value("")));
    Value out = Value::array();
    for (const auto& [gid, home] : s.homes) {
      for (const auto& device : home.devices) {
        if (idText(device.value("parentId", Value(""))) == gwId) out.push_back(device);
      }
    }
    return out;
  });
  installRoomApis(cloud);
  // The user's home list, as the home manager reads and edits it.
  on("m.wenra.group.location.list", "7.0", [](Store& s, Home&, const CloudCall&) {
    Value out = Value::array();
    for (const auto& [gid, home] : s.homes) {
      // Leaves out entries that exist only because a setter named their id.
      if (!home.record.empty()) out.push_back(home.record);
    }
    return out;
  });
  on("m.wenra.group.location.add", "6.0", [](Store& s, Home&, const CloudCall& call) {
    // One above the highest id in use: homes 5 and 1200 give 1201, and an empty world gives 1001.
    const int64_t gid = (s.homes.empty() ? 1000 : s.homes.rbegin()->first) + 1;
    Value record = call.postData;
    // Written after the copy of the posted data, so it overrides any "gid" the caller sent.
    record["gid"] = gid;
    // The size is taken before the home is inserted, so the first home gets order 0.
    record["displayOrder"] = static_cast<int64_t>(s.homes.size());
    s.homes[gid].record = record;
    return Value{{"gid", gid}, {"displayOrder", record["displayOrder"]}};
  });
  on("vanyx.m.location.sort", "1.0", [](Store& s, Home&, const CloudCall& call) {
    Value out = Value::array();
    int64_t order = 0;
    for (const auto& gid : call.postData.value("gids", Value::array())) {
      auto it = gid.is_number_integer() ? s.homes.find(gid.get<int64_t>()) : s.homes.end();
      // Unknown or non-integer ids use up no number. With homes 1001 and 1002, sorting [1002, 9,
      // 1001] gives 1002 order 0 and 1001 order 1.
      if (it == s.homes.end()) continue;
      it->second.record["displayOrder"] = order;
      out.push_back({{"id", it->first}, {"displayOrder", order++}});
    }
    return out;
  });
  on("vanyx.m.group.member.process", "1.0", [](Store&, Home& h, const CloudCall& call) {
    if (h.record.empty()) return Value(false);
    // Without a true "action" the record stays as it was, and the call still answers true.
    if (call.postData.value("action", false)) h.record["dealStatus"] = 2;
    return Value(true);
  });
}

void WorldHomes::addHome(Value home) {
  std::lock_guard lock(store_->mutex);
  // Read before the move below empties `home`. Only the record is replaced, so rooms, devices and
  // groups added earlier under this id stay.
  const int64_t gid = home.value("gid", int64_t{0});
  store_->homes[gid].record = std::move(home);
}

// Generates the setters that append to one list of a home. operator[] creates a home not seen
// before, so they may be called before addHome, which then fills in the record.
#define VANYX_WORLD_HOME_APPEND(Method, field)            \
  void WorldHomes::Method(int64_t homeId, Value value) {  \
    std::lock_guard lock(store_->mutex);                  \
    store_->homes[homeId].field.push_back(std::move(value)); \
  }
VANYX_WORLD_HOME_APPEND(addRoom, rooms)
VANYX_WORLD_HOME_APPEND(addDevice, devices)
VANYX_WORLD_HOME_APPEND(addLocalDevice, localDevices)
VANYX_WORLD_HOME_APPEND(addGroup, groups)
VANYX_WORLD_HOME_APPEND(addDeviceExt, deviceExt)
#undef VANYX_WORLD_HOME_APPEND

std::optional<Value> WorldHomes::device(const std::string& devId) const {
  // Returns a copy, so the caller can use it after the lock is gone and does not see later
  // changes. Homes are searched in ascending id order and the first match wins.
  std::lock_guard lock(store_->mutex);
  for (const auto& [gid, home] : store_->homes) {
    for (const auto& device : home.devices) {
      if (idText(device.value("devId", Value())) == devId) return device;
    }
  }
  return std::nullopt;
}

// Group ids are compared as text, so a group stored with a numeric "id" is found by its decimal
// form.
std::optional<Value> WorldHomes::group(const std::string& groupId) const {
  std::lock_guard lock(store_->mutex);
  for (const auto& [gid, home] : store_->homes) {
    for (const auto& group : home.groups) {
      if (idText(group.value("id", Value())) == groupId) return group;
    }
  }
  return std::nullopt;
}

Value WorldHomes::groups(int64_t homeId) const {
  std::lock_guard lock(store_->mutex);
  // Looks up without inserting, so asking for an unknown home gives an empty array and adds
  // nothing to the world.
  auto it = store_->homes.find(homeId);
  return it == store_->homes.end() ? Value::array() : it->second.groups;
}

void WorldHomes::setMeshes(int64_t homeId, Value meshes) {
  std::lock_guard lock(store_->mutex);
  store_->homes[homeId].meshes = std::move(meshes);
}

// Replaces the whole list, and with it every room placement that earlier calls made in this home.
void WorldHomes::setSortList(int64_t homeId, Value sortList) {
  std::lock_guard lock(store_->mutex);
  store_->homes[homeId].sortList = std::move(sortList);
}

void WorldHomes::setRelations(int64_t homeId, Value relations) {
  std::lock_guard lock(store_->mutex);
  store_->homes[homeId].relations = std::move(relations);
}

void WorldHomes::addProduct(Value product) {
  std::lock_guard lock(store_->mutex);
  store_->products.push_back(std::move(product));
}

void WorldHomes::addRuleDevice(Value device) {
  std::lock_guard lock(store_->mutex);
  store_->ruleDevices.push_back(std::move(device));
}

void WorldHomes::addSharedDevice(Value device) {
  std::lock_guard lock(store_->mutex);
  store_->sharedDevices.push_back(std::move(device));
}

void WorldHomes::addSharedGroup(Value group) {
  std::lock_guard lock(store_->mutex);
  store_->sharedGroups.push_back(std::move(group));
}

void WorldHomes::installProductBatch(TestCloud& cloud) {
  // Same as the constructor's helper, but for calls that concern no home.
  auto on = [&](const char* api, const char* version, std::function<Value(Store&, const CloudCall&)> answer) {
    cloud.on(api, version, [store = store_, name = std::string(api), answer = std::move(answer)](const CloudCall& call) {
      // This adapter drops the home argument. It may hold `answer` by reference because answerCall
      // uses it only for the length of the call.
      return store->answerCall(name, [&answer](Store& s, Store::Home&, const CloudCall& c) { return answer(s, c); }, call);
    });
  };
  // "productIds" is the JSON text of [{"pid", "ver"}]; the product of each id is answered (whatever its
  // version), with no extensions, panels or firmware-module records.
  on("vanyx.m.device.ref.info.list", "6.1", [](Store& s, const CloudCall& call) {
    // Parsing with exceptions off turns bad text into a discarded value, which is not an array and
    // so leads to an empty answer. [{"pid": "p1", "ver": "1.0.0"}] yields the id list ["p1"].
    Value asked = Value::parse(call.postData.value("productIds", std::string("[]")), nullptr, false);
    Value ids = Value::array();
    if (asked.is_array()) {
      for (const auto& entry : asked) {
        if (entry.is_object() && entry.contains("pid")) ids.push_back(entry["pid"]);
      }
    }
    return s.productsFor(ids);
  });
  for (const auto& [api, version] : {std::pair{"vanyx.m.product.ext.prop.batch.get", "1.0"},
                                     std::pair{"vanyx.m.product.ui.info.batch.get", "1.1"},
                                     std::pair{"vanyx.m.device.ext.prop.batch.get", "1.1"}}) {
    on(api, version, [](Store&, const CloudCall&) { return Value::array(); });
  }
}

// Takes the device out of the device list of every home. Its placement, its extension record and
// any local device entry stay, as they live in other lists.
void WorldHomes::removeDevice(const std::string& devId) {
  std::lock_guard lock(store_->mutex);
  for (auto& [gid, home] : store_->homes) {
    auto& list = home.devices;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Value& d) { return idText(d.value("devId", Value())) == devId; }),
               list.end());
  }
}

void WorldHomes::removeSharedDevice(const std::string& devId) {
  std::lock_guard lock(store_->mutex);
  auto& list = store_->sharedDevices;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Value& d) { return d.value("devId", Value()) == devId; }),
             list.end());
}

// Shared groups belong to no home, so the homes' own group lists are left alone.
void WorldHomes::removeSharedGroup(const std::string& groupId) {
  std::lock_guard lock(store_->mutex);
  auto& list = store_->sharedGroups;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Value& g) { return idText(g.value("id", Value())) == groupId; }),
             list.end());
}

void WorldHomes::addProductExt(Value extension) {
  std::lock_guard lock(store_->mutex);
  store_->productExt.push_back(std::move(extension));
}

// An empty or null answer goes back to the addresses made by signUpload, whose counter carries on
// from where it was.
void WorldHomes::setUploadSignAnswer(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->uploadSign = std::move(answer);
}

// Accepts either name form and takes effect with the next call. A second failure for the same API
// replaces the code of the first.
void WorldHomes::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[sdkName(apiName)] = code;
}

// Does nothing when the API was not failing.
void WorldHomes::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(sdkName(apiName));
}

Value WorldHomes::sampleProduct(const std::string& productId, const std::string& productVer) {
  // The schema is JSON text inside the product's JSON, hence a string and not nested values. Its
  // ids 20 and 22 are the data points sampleDevice fills in, and that brightness of 500 lies
  // within the 10 to 1000 given here.
  const std::string schema =
      R"([{"mode":"rw","code":"switch_led","name":"Switch","property":{"type":"bool"},"id":20,"type":"obj"},)"
      R"({"mode":"rw","code":"bright_value","name":"Brightness","property":{"min":10,"max":1000,"scale":0,"step":1,"type":"value"},"id":22,"type":"obj"}])";
  return {{"id", productId},
          {"productVer", productVer},
          {"category", "dj"},
          {"name", "Colour light"},
          {"capability", 1},
          {"schemaInfo", {{"schema", schema}}}};
}

// Give it the same product id as sampleProduct, or a lookup by the device's "productId" will not
// find that product.
Value WorldHomes::sampleDevice(const std::string& devId, const std::string& productId, const std::string& productVer) {
  return {{"devId", devId},
          {"name", "light " + devId},
          {"productId", productId},
          {"productVer", productVer},
          {"localKey", "0123456789abcdef"},
          {"pv", "2.2"},
          {"isOnline", true},
          {"activeTime", 1712831204},
          {"dps", {{"20", true}, {"22", 500}}},
          {"communication", {{"communicationModes", {{{"type", 0}, {"pv", 2.2}}}}, {"communicationNode", devId}, {"mqttTopicAttr", 1}}}};
}

// Rooms, the placement of devices and groups in them, and home edits: world state, so that a later home
// build sees every accepted edit (rooms in the home record's "rooms", placements in the order list).
void WorldHomes::installRoomApis(TestCloud& cloud) {
  using Home = Store::Home;
  // Differs from the constructor's helper in that the answer builds the whole reply and can
  // therefore return an error of its own.
  auto reply = [&](const char* api, const char* version, std::function<CloudReply(Store&, const CloudCall&)> answer) {
    cloud.on(api, version, [store = store_, name = std::string(api), answer = std::move(answer)](const CloudCall& call) {
      return store->replyCall(name, answer, call);
    });
  };
  auto noRoom = [] { return CloudReply::fail("ROOM_NOT_EXIST", "no such room"); };
  // Calls on one room, found by "roomId" or "parentId".
  auto onRoom = [&](const char* api, const char* version, const char* key,
                    std::function<Value(Store&, Home&, Value& room, const CloudCall&)> answer) {
    // Everything is captured by value because the handler outlives this function. The room is
    // resolved first, so `answer` gets references that exist and can work without checks.
    reply(api, version, [key = std::string(key), answer = std::move(answer), noRoom](Store& s, const CloudCall& call) {
      auto [home, room] = s.findRoom(numberIn(call.postData, key.c_str()));
      if (!home) return noRoom();
      return CloudReply::ok(answer(s, *home, *room, call));
    });
  };
  // The item list arrives as JSON text in "bizs". A missing or malformed one becomes an empty
  // list, which for the selected save below means clearing the room.
  auto bizs = [](const CloudCall& call) {
    auto text = call.postData.value("bizs", std::string("[]"));
    auto list = Value::parse(text, nullptr, false);
    return list.is_array() ? list : Value::array();
  };

  reply("vanyx.m.room.list", "3.0", [](Store& s, const CloudCall& call) {
    auto it = s.homes.find(homeOf(call));
    // An unknown home has an empty room list here, while adding a room to it is an error.
    return CloudReply::ok(it == s.homes.end() ? Value::array() : it->second.rooms);
  });
  reply("vanyx.m.room.add", "3.0", [](Store& s, const CloudCall& call) {
    auto it = s.homes.find(homeOf(call));
    if (it == s.homes.end() || it->second.record.empty()) return CloudReply::fail("HOME_NOT_EXIST", "no such home");
    // Room ids must be unique over all homes, since findRoom goes by id alone. The id is one above
    // the highest in use but at least 600: rooms 12 and 640 give 641, and room 12 alone gives 600.
    int64_t id = 600;
    for (const auto& [gid, home] : s.homes) {
      for (const auto& room : home.rooms) id = std::max(id, room.value("id", int64_t{0}) + 1);
    }
    Value room{{"id", id},
               {"name", call.postData.value("name", std::string())},
               {"displayOrder", static_cast<int64_t>(it->second.rooms.size())},
               {"background", call.postData.value("background", std::string())}};
    it->second.rooms.push_back(room);
    return CloudReply::ok(room);
  });
  onRoom("vanyx.m.room.update", "1.0", "roomId", [](Store&, Home&, Value& room, const CloudCall& call) {
    room["name"] = call.postData.value("name", std::string());
    return Value(true);
  });
  onRoom("vanyx.m.room.background.update", "1.0", "roomId", [](Store&, Home&, Value& room, const CloudCall& call) {
    room["iconUrl"] = call.postData.value("background", std::string());
    return Value(true);
  });
  onRoom("vanyx.m.room.dismiss", "2.0", "roomId", [](Store&, Home& home, Value& room, const CloudCall&) {
    // Copied out because `room` refers into the array that is erased from below and is no longer
    // valid during and after that.
    const int64_t roomId = room.value("id", int64_t{0});
    for (auto& entry : home.sortList) {
      // Items of the room stay in the order list and only lose their room, so the devices and
      // groups remain in the home.
      if (Store::inRoom(entry, roomId)) entry["roomId"] = 0;
    }
    auto& rooms = home.rooms.get_ref<Value::array_t&>();
    std::erase_if(rooms, [roomId](const Value& r) { return r.value("id", int64_t{0}) == roomId; });
    return Value(true);
  });
  reply("vanyx.m.room.sort", "1.0", [](Store& s, const CloudCall& call) {
    Value out = Value::array();
    int64_t order = 0;
    for (const auto& id : call.postData.value("ids", Value::array())) {
      auto [home, room] = s.findRoom(id.is_number_integer() ? id.get<int64_t>() : 0);
      // Ids that match no room are skipped without using a number, so the orders stay gapless from
      // 0.
      if (!room) continue;
      (*room)["displayOrder"] = order;
      out.push_back({{"id", (*room)["id"]}, {"displayOrder", order++}});
    }
    return CloudReply::ok(out);
  });
  onRoom("vanyx.m.device.relation.save", "1.0", "parentId", [](Store&, Home& home, Value& room, const CloudCall& call) {
    Store::placeLast(home, idText(call.postData["bizId"]), call.postData.value("bizType", int64_t{0}), room["id"].get<int64_t>());
    return Value(true);
  });
  onRoom("vanyx.m.device.relation.delete", "1.0", "parentId", [](Store&, Home& home, Value& room, const CloudCall& call) {
    Value& entry = Store::placement(home, idText(call.postData["bizId"]), call.postData.value("bizType", int64_t{0}));
    // The check keeps an item that has since moved to another room where it is. An item with no
    // entry gets a new one with room 0 and so passes through unchanged.
    if (Store::inRoom(entry, room["id"].get<int64_t>())) entry["roomId"] = 0;
    return Value(true);
  });
  onRoom("vanyx.m.device.relation.entity.list", "1.0", "parentId", [](Store&, Home& home, Value& room, const CloudCall&) {
    return Store::roomRelations(home, room["id"].get<int64_t>());
  });
  onRoom("vanyx.m.device.relation.sort", "1.0", "parentId", [bizs](Store&, Home& home, Value& room, const CloudCall& call) {
    const int64_t roomId = room["id"].get<int64_t>();
    int64_t order = 0;
    for (const auto& item : bizs(call)) {
      Value& entry = Store::placement(home, idText(item["id"]), item.value("type", int64_t{0}));
      // Only items already in the room are renumbered, from 1: with a and b in the room, [b, x, a]
      // gives b 1 and a 2 when x is elsewhere.
      if (Store::inRoom(entry, roomId)) entry["displayOrder"] = ++order;
    }
    return Store::roomRelations(home, roomId);
  });
  onRoom("vanyx.m.device.relations.selected.save", "2.0", "parentId",
         [bizs](Store&, Home& home, Value& room, const CloudCall& call) {
           const int64_t roomId = room["id"].get<int64_t>();
           // Clears the room first, so that items missing from the new list end up in no room.
           // With a and b inside, saving [b, c] puts a in no room, b at 1 and c at 2, even if c
           // was in another room.
           for (auto& entry : home.sortList) {
             if (Store::inRoom(entry, roomId)) entry["roomId"] = 0;
           }
           int64_t order = 0;
           for (const auto& item : bizs(call)) {
             Value& entry = Store::placement(home, idText(item["id"]), item.value("type", int64_t{0}));
             entry["roomId"] = roomId;
             entry["displayOrder"] = ++order;
           }
           return Store::roomRelations(home, roomId);
         });
  onRoom("m.wenra.group.room.relation.save", "2.0", "roomId", [bizs](Store&, Home& home, Value& room, const CloudCall& call) {
    const int64_t roomId = room["id"].get<int64_t>();
    // Adds to the room without removing anything: with a at 1 and b at 2, saving [b, c] leaves
    // both and puts c at 3.
    for (const auto& item : bizs(call)) Store::placeLast(home, idText(item["id"]), item.value("type", int64_t{0}), roomId);
    return Store::roomRelations(home, roomId);
  });

  // Home edits.
  auto updateHome = [](Store& s, const CloudCall& call) {
    auto it = s.homes.find(homeOf(call));
    if (it == s.homes.end() || it->second.record.empty()) return CloudReply::fail("HOME_NOT_EXIST", "no such home");
    // Copies only these keys and only when sent, so other fields keep their values and an edit
    // cannot change the record's "gid".
    for (const char* key : {"name", "geoName", "lat", "lon"}) {
      if (call.postData.contains(key)) it->second.record[key] = call.postData[key];
    }
    return CloudReply::ok(true);
  };
  reply("vanyx.m.location.update", "2.0", updateHome);
  reply("vanyx.m.location.update", "3.0", updateHome);
  reply("vanyx.m.location.dismiss", "2.0", [](Store& s, const CloudCall& call) {
    // Erases the home with its rooms, devices and placements; a count of 0 means there was no such
    // id. Dismissing the highest home frees its id: after 1002 goes and 1001 remains, the next
    // added home is 1002 again.
    if (!s.homes.erase(homeOf(call))) return CloudReply::fail("HOME_NOT_EXIST", "no such home");
    return CloudReply::ok(true);
  });
}

}  // namespace vanyx::testbed
