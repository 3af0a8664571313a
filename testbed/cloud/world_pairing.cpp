/*
 * Plays the cloud's side of pairing from one shared store: a token is issued, a test registers
 * devices under it, the token's device list shows them, and a bind gives a device its owner and
 * puts it into WorldHomes. The handlers share ownership of the store and run under its mutex,
 * after a check for a failure the test has set. A device needs a record in the store before a bind
 * has an effect. Removal goes through Store::forget, whether the cloud call or the test asks for
 * it, so records, token lists and homes change together.
 */
#include "testbed/cloud/world_pairing.h"

#include <map>
#include <mutex>
#include <algorithm>
#include <optional>

#include "foundation/random.h"

namespace vanyx::testbed {

namespace {

// The array holds 62 characters and a terminating zero, so sizeof - 2 is 61, the index of the last
// character; a larger bound could put the zero into the text.
std::string randomText(size_t length) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  for (size_t i = 0; i < length; ++i) out += kAlphabet[vanyxsdk_randomIntBetween(0, sizeof(kAlphabet) - 2)];
  return out;
}

std::string textMember(const Value& dict, const char* key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  if (it == dict.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Takes an integer or numeric text; a missing member, a fraction or another kind of value gives 0.
int64_t intMember(const Value& dict, const char* key) {
  if (!dict.is_object()) return 0;
  auto it = dict.find(key);
  if (it == dict.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) return std::atoll(it->get<std::string>().c_str());
  return 0;
}

std::string devIdOf(const Value& record) {
  std::string id = textMember(record, "devId");
  return id.empty() ? textMember(record, "id") : id;
}
}  // namespace

// Its methods take no lock: callers already hold the mutex, and locking it again on the same
// thread would hang.
struct WorldPairing::Store {
  struct IssuedToken {
    Token token;
    int64_t homeId = 0;
  };
  std::mutex mutex;
  std::vector<IssuedToken> tokens;
  std::map<std::string, std::vector<std::string>> registered;  // token -> device ids, in order
  std::map<std::string, Value> failedDevices;                  // token -> array of entries
  std::map<std::string, Value> devices;                        // device id -> record
  std::map<std::string, Value> subDevices;                     // gateway id -> array of records
  // A history of the binds that took effect; a later removal does not shorten it.
  std::vector<std::pair<int64_t, std::string>> bindings;
  std::vector<std::string> removals;
  Value subBindResult = Value::object();
  std::optional<std::pair<std::string, std::string>> qrTokenError;
  std::map<std::string, std::string> initKeys;
  Value productInfo = Value::object();
  Value securityConfig = Value::object();
  Value securityConfigs = Value::object();
  Value qrParse = Value::object();
  std::map<std::string, std::string> failing;  // SDK API name -> error code
  // Not owned: the WorldHomes must live as long as calls can bind or remove devices, even after
  // the WorldPairing is gone. It is called with the mutex held.
  WorldHomes* homes = nullptr;

  // Tokens stay for the life of the store, so renewal and tokenHome() find old ones too. Callers
  // pass home 0 when no home was named.
  Token issue(int64_t homeId) {
    Token t{randomText(8), randomText(4)};
    tokens.push_back({t, homeId});
    return t;
  }
  static Value tokenAnswer(const Token& t) {
    return Value{{"token", t.token}, {"secret", t.secret}, {"region", "EU"}, {"expireTime", 600}};
  }
  // The cloud forgets the device: no token lists it, no read answers it, no home holds it.
  void forget(const std::string& devId) {
    devices.erase(devId);
    // A device can be registered under several tokens, so its id leaves each list. An id left
    // behind would make the token's device list create an empty record for it.
    for (auto& [token, list] : registered) list.erase(std::remove(list.begin(), list.end(), devId), list.end());
    if (homes) homes->removeDevice(devId);
  }
  // An unknown device is skipped, and the bind APIs still answer true. For home 7301 the owner
  // becomes "owner-7301".
  void bind(int64_t homeId, const std::string& devId) {
    auto it = devices.find(devId);
    if (it == devices.end()) return;
    // Written before addDevice, so the record handed to the home already names its owner.
    it->second["ownerId"] = "owner-" + std::to_string(homeId);
    bindings.emplace_back(homeId, devId);
    if (homes) homes->addDevice(homeId, it->second);
  }
};

WorldPairing::WorldPairing(TestCloud& cloud, WorldHomes& homes) : store_(std::make_shared<Store>()) {
  store_->homes = &homes;
  using Answer = std::function<CloudReply(Store&, const CloudCall&)>;
  auto on = [&](const char* api, const char* version, Answer answer) {
    cloud.on(api, version, [store = store_, name = std::string(api), answer = std::move(answer)](const CloudCall& call) {
      std::lock_guard lock(store->mutex);
      // Looked up by name without the version, and before the handler runs, so a failed call
      // issues no token and removes no device.
      if (auto it = store->failing.find(name); it != store->failing.end()) {
        return CloudReply::fail(it->second, name + " failed");
      }
      return answer(*store, call);
    });
  };
  // Tokens.
  on("s.m.gw.token.create", "1.0", [](Store& s, const CloudCall& call) {
    // The home comes from the query here and in version 1.0 of the QR token; version 2.0 of that
    // call reads it from the post data. Without a gid the token belongs to home 0.
    auto it = call.query.find("gid");
    const int64_t gid = it == call.query.end() ? 0 : std::atoll(it->second.c_str());
    return CloudReply::ok(Store::tokenAnswer(s.issue(gid)));
  });
  on("vanyx.m.device.token.create", "2.0",
     [](Store& s, const CloudCall&) { return CloudReply::ok(Store::tokenAnswer(s.issue(0))); });
  // A mesh gateway's token: the node's options and the mesh's home are wanted.
  on("vanyx.m.device.token.create", "1.0", [](Store& s, const CloudCall& call) {
    const Value options = call.postData.is_object() ? call.postData.value("options", Value()) : Value();
    // The checks come before issue(), so a refused call leaves no token behind. The error message
    // names the first missing option in this order.
    for (const char* key : {"meshId", "nodeId", "encryptedAuthKey", "uuid", "productKey", "ver"})
      if (textMember(options, key).empty()) return CloudReply::fail("PARAM_ILLEGAL", key);
    auto it = call.query.find("gid");
    if (it == call.query.end() || textMember(call.postData, "timeZone").empty())
      return CloudReply::fail("PARAM_ILLEGAL", "gid and timeZone wanted");
    return CloudReply::ok(Store::tokenAnswer(s.issue(std::atoll(it->second.c_str()))));
  });
  on("vanyx.m.device.qrcode.token.create", "1.0", [](Store& s, const CloudCall& call) {
    auto it = call.query.find("gid");
    const int64_t gid = it == call.query.end() ? 0 : std::atoll(it->second.c_str());
    return CloudReply::ok(Store::tokenAnswer(s.issue(gid)));
  });
  on("m.vanyx.device.qrcode.token.create", "2.0", [](Store& s, const CloudCall& call) {
    Value answer = Store::tokenAnswer(s.issue(intMember(call.postData, "gid")));
    // The error sits inside a successful answer, beside a token that was issued all the same, so a
    // client has to look at errorCode and not just at the envelope.
    if (s.qrTokenError) {
      answer["errorCode"] = s.qrTokenError->first;
      answer["errorMsg"] = s.qrTokenError->second;
    }
    return CloudReply::ok(answer);
  });
  on("m.vanyx.device.active.token.renewal", "1.0", [](Store& s, const CloudCall& call) {
    const std::string token = textMember(call.postData, "token");
    for (const auto& t : s.tokens) {
      if (t.token.token == token) return CloudReply::ok(true);
    }
    return CloudReply::ok(false);
  });
  // The devices of a token.
  on("vanyx.m.device.list.token", "5.0", [](Store& s, const CloudCall& call) {
    const std::string token = textMember(call.postData, "token");
    Value success = Value::array();
    // Devices come in order of registration. A token without registrations gives empty lists, not
    // a failure.
    for (const auto& devId : s.registered[token]) {
      Value entry = s.devices[devId];
      entry["id"] = devId;
      success.push_back(entry);
    }
    Value failed = s.failedDevices.count(token) ? s.failedDevices[token] : Value::array();
    return CloudReply::ok(Value{{"successDevices", success}, {"errorDevices", failed}});
  });
  on("s.m.gw.get", "1.0", [](Store& s, const CloudCall& call) {
    auto it = s.devices.find(textMember(call.postData, "gwId"));
    if (it == s.devices.end()) return CloudReply::fail("NOT_EXISTS", "no such device");
    return CloudReply::ok(it->second);
  });
  on("s.m.gw.reset", "1.0", [](Store&, const CloudCall&) { return CloudReply::ok(true); });
  // Binds.
  on("vanyx.m.device.user.group.bind", "1.0", [](Store& s, const CloudCall& call) {
    s.bind(intMember(call.postData, "groupId"), textMember(call.postData, "devId"));
    return CloudReply::ok(true);
  });
  on("vanyx.m.devs.user.group.bind", "1.0", [](Store& s, const CloudCall& call) {
    const int64_t gid = intMember(call.postData, "groupId");
    for (const auto& id : call.postData.value("devList", Value::array())) {
      if (id.is_string()) s.bind(gid, id.get<std::string>());
    }
    return CloudReply::ok(true);
  });
  on("vanyx.m.device.reset", "3.0", [](Store& s, const CloudCall& call) {
    const std::string devId = textMember(call.postData, "devId");
    // Notes the call even for an unknown device. The test's own removeDevice skips this step, so
    // removals() shows what was removed through the API.
    s.removals.push_back(devId);
    s.forget(devId);
    return CloudReply::ok(true);
  });
  // Single-purpose answers.
  on("vanyx.m.device.sub.bind.result", "1.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.subBindResult); });
  on("vanyx.m.product.info.get", "1.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.productInfo); });
  on("vanyx.m.device.init.key.get", "1.0", [](Store& s, const CloudCall& call) {
    auto it = s.initKeys.find(textMember(call.postData, "identity"));
    if (it == s.initKeys.end()) return CloudReply::fail("NOT_EXISTS", "unknown device");
    return CloudReply::ok(Value{{"initKey", it->second}});
  });
  on("vanyx.m.device.security.config", "1.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.securityConfig); });
  on("vanyx.m.device.security.config.all", "1.0",
     [](Store& s, const CloudCall&) { return CloudReply::ok(s.securityConfigs); });
  on("vanyx.m.qrcode.parse", "4.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.qrParse); });
  // Device reads.
  on("vanyx.m.device.get", "4.1", [](Store& s, const CloudCall& call) {
    auto it = s.devices.find(textMember(call.postData, "devId"));
    if (it == s.devices.end()) return CloudReply::fail("NOT_EXISTS", "no such device");
    return CloudReply::ok(it->second);
  });
  on("vanyx.m.device.ext.prop.batch.get", "1.1", [](Store&, const CloudCall&) { return CloudReply::ok(Value::array()); });
  // Here meshId carries the gateway id that addSubDevice was given.
  on("vanyx.m.device.sub.get", "2.1", [](Store& s, const CloudCall& call) {
    const std::string devId = textMember(call.postData, "devId");
    for (const auto& record : s.subDevices[textMember(call.postData, "meshId")]) {
      if (devIdOf(record) == devId) return CloudReply::ok(record);
    }
    return CloudReply::fail("NOT_EXISTS", "no such sub-device");
  });
  on("vanyx.m.device.sub.list", "2.1", [](Store& s, const CloudCall& call) {
    auto& list = s.subDevices[textMember(call.postData, "meshId")];
    // The lookup creates a null entry for an unknown gateway, which is answered as an empty array.
    return CloudReply::ok(list.is_array() ? list : Value::array());
  });
  on("s.m.gw.location.update", "2.0", [](Store&, const CloudCall&) { return CloudReply::ok(true); });
}

WorldPairing::Token WorldPairing::issueToken(int64_t homeId) {
  std::lock_guard lock(store_->mutex);
  return store_->issue(homeId);
}

std::vector<WorldPairing::Token> WorldPairing::issuedTokens() const {
  std::lock_guard lock(store_->mutex);
  std::vector<Token> out;
  for (const auto& t : store_->tokens) out.push_back(t.token);
  return out;
}

// Writes devId into the record even when it came as id, so later reads show it. Registering again
// replaces the record but keeps the device's single place in the token's list. The token need not
// have been issued.
void WorldPairing::registerDevice(const std::string& token, Value record) {
  std::lock_guard lock(store_->mutex);
  const std::string devId = devIdOf(record);
  record["devId"] = devId;
  store_->devices[devId] = std::move(record);
  auto& list = store_->registered[token];
  if (std::find(list.begin(), list.end(), devId) == list.end()) list.push_back(devId);
}

void WorldPairing::registerFailedDevice(const std::string& token, Value entry) {
  std::lock_guard lock(store_->mutex);
  auto& list = store_->failedDevices[token];
  if (!list.is_array()) list = Value::array();
  list.push_back(std::move(entry));
}

// Members of the patch replace those of the record and the others stay, so {"name": "b"} changes
// the name alone. An unknown id gets a record made of the patch, and hasDevice() is true from then
// on.
void WorldPairing::updateDevice(const std::string& devId, const Value& patch) {
  std::lock_guard lock(store_->mutex);
  store_->devices[devId].update(patch);
}

void WorldPairing::removeDevice(const std::string& devId) {
  std::lock_guard lock(store_->mutex);
  store_->forget(devId);
}

bool WorldPairing::hasDevice(const std::string& devId) const {
  std::lock_guard lock(store_->mutex);
  return store_->devices.count(devId) > 0;
}

// Tells an unknown token (none) from one issued without a home (0).
std::optional<int64_t> WorldPairing::tokenHome(const std::string& token) const {
  std::lock_guard lock(store_->mutex);
  for (const auto& t : store_->tokens) {
    if (t.token.token == token) return t.homeId;
  }
  return std::nullopt;
}

std::vector<std::string> WorldPairing::removals() const {
  std::lock_guard lock(store_->mutex);
  return store_->removals;
}

// Makes the device known to the device reads and to binds without adding it to a token's list.
// Unlike registerDevice, it stores the record as given and writes no devId into it.
void WorldPairing::addKnownDevice(Value record) {
  std::lock_guard lock(store_->mutex);
  const std::string devId = devIdOf(record);
  store_->devices[devId] = std::move(record);
}

void WorldPairing::addSubDevice(const std::string& gwId, Value record) {
  std::lock_guard lock(store_->mutex);
  auto& list = store_->subDevices[gwId];
  if (!list.is_array()) list = Value::array();
  list.push_back(std::move(record));
}

std::vector<std::pair<int64_t, std::string>> WorldPairing::bindings() const {
  std::lock_guard lock(store_->mutex);
  return store_->bindings;
}

void WorldPairing::setSubBindResult(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->subBindResult = std::move(answer);
}

// Applies to each later QR token call of version 2.0; no method here clears it.
void WorldPairing::setQrTokenResultError(std::string code, std::string message) {
  std::lock_guard lock(store_->mutex);
  store_->qrTokenError = std::make_pair(std::move(code), std::move(message));
}

void WorldPairing::setInitKey(const std::string& uuid, std::string initKey) {
  std::lock_guard lock(store_->mutex);
  store_->initKeys[uuid] = std::move(initKey);
}

void WorldPairing::setProductInfo(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->productInfo = std::move(answer);
}

void WorldPairing::setSecurityConfig(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->securityConfig = std::move(answer);
}

void WorldPairing::setSecurityConfigs(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->securityConfigs = std::move(answer);
}

void WorldPairing::setQrParseAnswer(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->qrParse = std::move(answer);
}

// The name goes through sdkApiName because the handlers look failures up under the name they were
// installed with. restoreApi has to convert it the same way to find the entry.
void WorldPairing::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[sdkApiName(apiName)] = code;
}

void WorldPairing::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(sdkApiName(apiName));
}
}  // namespace vanyx::testbed
