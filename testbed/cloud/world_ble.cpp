/*
 * Answers the BLE side of the test cloud from one mutex-guarded store, which a test fills through
 * the setters and reads back through the recorded calls. One constructor installs only the batch
 * bind-status handler; the other runs it first and then adds the pairing handlers, which look a
 * device up by uuid, mac or device id and file its record in the homes and pairing worlds. The
 * chip check is installed by a separate call, and its final step needs the key and random stored
 * by the step before it. Handlers hold the store weakly, so those that need it answer SERVICE_BUSY
 * once the world object is gone.
 */
#include "testbed/cloud/world_ble.h"

#include <map>
#include <mutex>
#include <optional>

#include <openssl/rand.h>

#include "foundation/base64.h"
#include "foundation/hex.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/pki/chip_pki.h"
#include "testbed/cloud/world_pairing.h"

namespace vanyx::testbed {

// The mutex here is not recursive: code that already holds it, such as a pairing answer, must not
// call a WorldBle method, which would lock it again.
struct WorldBle::Store {
  mutable std::mutex mutex;
  // Holds only what setBindState wrote; a registration or activation does not touch it.
  std::map<std::string, BindState> states;
  // Concerns the bind-status batch alone; the pairing APIs take their failures from `failures`.
  std::optional<std::string> failCode;
  Value extra = Value::array();
  std::vector<Value> batches;
  // ---- pairing ----
  std::map<std::string, PairingDevice> devices;  // by uuid (or mac)
  // Keyed by name without version, so one entry covers all versions of an API installed by the
  // pairing constructor.
  std::map<std::string, Value> answers;          // API name -> replacing result
  // One failure per API name: a second failWith for the same name replaces the first, even when it
  // is for another id.
  std::map<std::string, std::pair<std::string, std::string>> failures;  // API name -> (code, id)
  std::map<std::string, std::vector<Value>> calls;
  Value extProps = Value::array();
  std::map<std::string, Value> qrResets;  // short URL -> the reset-key answer
  Value authProperties = Value::array();
  std::string envSecket = "env-secket-01";
  // Not owned, and null when the world was built without the pairing APIs.
  WorldHomes* homes = nullptr;
  WorldPairing* pairing = nullptr;
  // The chip check: per device (uuid or mac) the public key of its validated certificate and the random sent.
  std::map<std::string, std::pair<Bytes, Bytes>> chipDevices;

  // The pointer leads into the map, so use it only while the mutex is held; a later
  // addPairingDevice with the same key overwrites what it points to.
  const PairingDevice* byId(const std::string& id) const {
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
  }
  // A linear scan, because the map is keyed by uuid or mac; if two devices share a device id, the
  // one with the smaller key is found.
  const PairingDevice* byDevId(const std::string& devId) const {
    for (const auto& [id, device] : devices) {
      if (device.devId == devId) return &device;
    }
    return nullptr;
  }
};

namespace {

// Reads a field as text whether it was sent as a string or an integer, so 42 and "42" both give
// "42". A missing key, another type or a value that is no object gives an empty string, which
// callers treat as "not sent".
std::string bleWorldText(const Value& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return {};
  const Value& v = object[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return {};
}

// The record a registration puts into the home.
Value bleWorldRecord(const WorldBle::PairingDevice& device, int64_t gid) {
  Value record = WorldHomes::sampleDevice(device.devId, device.productId);
  record["name"] = device.name;
  record["uuid"] = device.uuid;
  record["localKey"] = device.localKey;
  record["secKey"] = device.secKey;
  record["capability"] = device.capability;
  record["ownerId"] = std::to_string(gid);
  record["communication"] = {{"communicationModes", {{{"type", 3}, {"pv", 2.2}}}}, {"communicationNode", device.devId}};
  // Merged last, so a test's `extra` can override any field set above, including the name, keys
  // and capability.
  for (auto it = device.extra.begin(); it != device.extra.end(); ++it) record[it.key()] = it.value();
  return record;
}

// What is wrong with a plug-and-play activation's post data (empty: nothing): the device's identity, the
// token, and "modules" and "options" as the JSON text the cloud reads.
std::string bleWorldPlugPlayPostProblem(const WorldBle::PairingDevice& device, const Value& post) {
  // The checks stop at the first mismatch and return that field's name, which the activation
  // handler sends back as the message of its PARAM_ILLEGAL failure.
  if (bleWorldText(post, "devId") != device.devId) return "devId";
  if (bleWorldText(post, "token").size() != 8) return "token";
  for (const char* key : {"productKey", "firmwareKey", "softVer", "protocolVer", "encryptedAuthKey"}) {
    if (bleWorldText(post, key).empty()) return key;
  }
  if (!post.contains("devAttribute") || !post["devAttribute"].is_number()) return "devAttribute";
  // Parsing with exceptions off turns bad text into a value that is no array, so it ends as
  // "modules" instead of throwing. A real JSON array sent in place of text fails too, since
  // bleWorldText gives an empty string for it.
  const Value modules = Value::parse(bleWorldText(post, "modules"), nullptr, false);
  if (!modules.is_array() || modules.size() != 1 || !modules[0].is_object() || !modules[0].contains("otaChannel") ||
      !modules[0].contains("online")) {
    return "modules";
  }
  const Value options = Value::parse(bleWorldText(post, "options"), nullptr, false);
  if (!options.is_object() || !options.contains("isFK") || !options.contains("otaChannel") || !options.contains("share")) {
    return "options";
  }
  return {};
}

}  // namespace

WorldBle::WorldBle(TestCloud& cloud, WorldHomes& homes, WorldPairing& pairing) : WorldBle(cloud) {
  // Set before any pairing handler is installed. The bind-status handler that the delegated
  // constructor has already installed does not read these two pointers, so no lock is taken.
  store_->homes = &homes;
  store_->pairing = &pairing;
  std::weak_ptr<Store> weak = store_;
  using Answer = std::function<CloudReply(Store&, const CloudCall&)>;
  // Wraps each pairing API in the same steps: record the call, apply a set failure, apply a
  // replacing result, and only then run the API's own answer. The outer lambda may capture by
  // reference because it is used only inside this constructor; the inner one outlives it and so
  // copies what it needs.
  auto on = [&](const std::string& api, const std::string& version, Answer answer) {
    cloud.on(api, version, [weak, api, version, answer](const CloudCall& call) {
      auto s = weak.lock();
      if (!s) return CloudReply::fail("SERVICE_BUSY", "world gone");
      // Held until the reply is built, so `answer` can use device pointers freely. It is also held
      // while the homes and pairing worlds are called, so these must not call back into this
      // object.
      std::unique_lock lock(s->mutex);
      // Post data that is no object is recorded as an empty one, so that the version and home can
      // still be added.
      Value recorded = call.postData.is_object() ? call.postData : Value::object();
      recorded["_version"] = version;
      if (auto gid = call.query.find("gid"); gid != call.query.end()) recorded["_gid"] = gid->second;
      // Recorded before any failure is considered, so callsOf also counts refused calls. Versions
      // of one API share a list and are told apart by "_version".
      s->calls[api].push_back(recorded);
      if (auto failure = s->failures.find(api); failure != s->failures.end()) {
        const auto& [code, id] = failure->second;
        const Value& post = call.postData;
        // A failure set for an id matches the "devId" or "uuid" field of the request; calls for
        // other devices go on to the normal answer.
        if (id.empty() || bleWorldText(post, "devId") == id || bleWorldText(post, "uuid") == id) {
          return CloudReply::fail(code, "refused by the test cloud");
        }
      }
      // Comes after the failure check, so a failure wins while both are set for the same API.
      if (auto replaced = s->answers.find(api); replaced != s->answers.end()) return CloudReply::ok(replaced->second);
      return answer(*s, call);
    });
  };
  // Serves the pairing key and the reset key from one lookup. The uuid is tried first and the mac
  // only when the uuid is missing or empty; both search the same map.
  auto keyAnswer = [](Store& s, const CloudCall& call, bool reset) {
    std::string id = bleWorldText(call.postData, "uuid");
    if (id.empty()) id = bleWorldText(call.postData, "mac");
    const PairingDevice* device = s.byId(id);
    if (!device) return CloudReply::fail("DEVICE_NOT_EXIST", "unknown device");
    return CloudReply::ok(reset ? device->resetKey : device->key);
  };
  on("vanyx.m.device.auth.key.get", "2.0", [keyAnswer](Store& s, const CloudCall& c) { return keyAnswer(s, c, false); });
  on("m.vanyx.device.auth.key.get", "3.0", [keyAnswer](Store& s, const CloudCall& c) { return keyAnswer(s, c, false); });
  on("m.vanyx.device.reset.key.get", "1.0", [keyAnswer](Store& s, const CloudCall& c) { return keyAnswer(s, c, true); });
  // The reset key of a QR code, by its short URL (the product id comes as "encryptedValue").
  on("m.vanyx.device.reset.key.get", "2.0", [](Store& s, const CloudCall& call) {
    // Version 2.0 looks in the QR table, not among the devices, but shares its API name with 1.0,
    // so failWith and answerWith act on both.
    auto it = s.qrResets.find(bleWorldText(call.postData, "shortUrl"));
    if (it == s.qrResets.end()) return CloudReply::fail("DEVICE_NOT_EXIST", "unknown QR code");
    return CloudReply::ok(it->second);
  });
  on("m.vanyx.device.keys.get.create", "1.0", [](Store& s, const CloudCall& call) {
    const PairingDevice* device = s.byDevId(bleWorldText(call.postData, "devId"));
    if (!device) return CloudReply::fail("NOT_EXISTS", "unknown device");
    return CloudReply::ok(Value{{"localKey", device->localKey}, {"secKey", device->secKey}, {"sign", device->sign}});
  });
  auto registration = [](Store& s, const CloudCall& call) {
    std::string id = bleWorldText(call.postData, "uuid");
    if (id.empty()) id = bleWorldText(call.postData, "mac");
    const PairingDevice* device = s.byId(id);
    if (!device) return CloudReply::fail("DEVICE_NOT_EXIST", "unknown device");
    auto gid = call.query.find("gid");
    // A missing or non-numeric "gid" gives home 0. The record then carries ownerId "0" and is not
    // put in any home, while "gid" 12 gives ownerId "12" and files the device in home 12.
    const int64_t home = gid == call.query.end() ? 0 : std::strtoll(gid->second.c_str(), nullptr, 10);
    const Value record = bleWorldRecord(*device, home);
    // The record joins the home now, as the cloud lists a registered device at once.
    if (s.homes && home != 0) s.homes->addDevice(home, record);
    // Done even without a home, so the pairing world learns of the device whether or not it was
    // filed in one.
    if (s.pairing) s.pairing->addKnownDevice(record);
    return CloudReply::ok(Value{{"devId", device->devId}});
  };
  on("vanyx.m.device.register", "1.0", registration);
  on("vanyx.m.device.register", "3.0", registration);
  auto activation = [](Store& s, const CloudCall& call) {
    // Activation finds the device by its device id alone, unlike registration, and does not
    // require that a registration came first.
    const PairingDevice* device = s.byDevId(bleWorldText(call.postData, "devId"));
    if (!device) return CloudReply::fail("NOT_EXISTS", "unknown device");
    // The activation binds the device to the user's home, as a registration does.
    auto gid = call.query.find("gid");
    const int64_t home = gid == call.query.end() ? 0 : std::strtoll(gid->second.c_str(), nullptr, 10);
    const Value record = bleWorldRecord(*device, home);
    if (s.homes && home != 0) s.homes->addDevice(home, record);
    if (s.pairing) s.pairing->addKnownDevice(record);
    return CloudReply::ok(Value{{"devId", device->devId},
                                {"localKey", device->localKey},
                                {"secKey", device->secKey},
                                {"sign", device->sign},
                                {"uuid", device->uuid},
                                {"beaconKey", device->beaconKey}});
  };
  on("vanyx.m.device.active", "2.0", activation);
  on("vanyx.m.device.active", "4.1", activation);
  on("vanyx.m.device.meta.save", "1.0", [](Store&, const CloudCall&) { return CloudReply::ok(true); });
  // Both names answer the same stored value, but their calls are recorded under separate names.
  on("vanyx.m.device.auth.property.get", "2.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.authProperties); });
  on("m.vanyx.device.auth.property.get", "3.0", [](Store& s, const CloudCall&) { return CloudReply::ok(s.authProperties); });
  // Plug-and-play activation: the post data as the device reported itself, checked; the device is created in
  // the home with its keys and answered with them, or (for a device already active) answered "WIFI_ACTIVE".
  on("vanyx.m.dm.device.active", "1.0", [](Store& s, const CloudCall& call) {
    const Value& post = call.postData;
    const PairingDevice* device = s.byId(bleWorldText(post, "uuid"));
    if (!device) return CloudReply::fail("DEVICE_NOT_EXIST", "unknown device");
    // Checked before anything is filed, so a refused activation leaves the homes and pairing
    // worlds unchanged.
    if (const std::string problem = bleWorldPlugPlayPostProblem(*device, post); !problem.empty()) {
      return CloudReply::fail("PARAM_ILLEGAL", problem);
    }
    auto gid = call.query.find("gid");
    const int64_t home = gid == call.query.end() ? 0 : std::strtoll(gid->second.c_str(), nullptr, 10);
    Value record = bleWorldRecord(*device, home);
    // Added on top of the shared record, after `extra` was merged, so the device's own sign wins
    // here. The other registration and activation paths return or omit the sign without writing it
    // to the record.
    record["sign"] = device->sign;
    if (s.homes && home != 0) s.homes->addDevice(home, record);
    if (s.pairing) s.pairing->addKnownDevice(record);
    // The result code is passed through as the test set it; the device has been filed above
    // whichever code is answered.
    return CloudReply::ok(Value{{"resultCode", device->plugPlayResultCode},
                                {"devId", device->devId},
                                {"uuid", device->uuid},
                                {"localKey", device->localKey},
                                {"secKey", device->secKey},
                                {"sign", device->sign}});
  });
  on("vanyx.m.env.get", "1.0", [](Store& s, const CloudCall&) { return CloudReply::ok(Value{{"secket", s.envSecket}}); });
  on("vanyx.m.device.versions.update", "1.0", [](Store&, const CloudCall&) { return CloudReply::ok(true); });
  on("vanyx.m.device.ext.prop.batch.get", "1.1", [](Store& s, const CloudCall&) { return CloudReply::ok(s.extProps); });
  // Removal and factory reset of a BLE device (told apart by "resetFactory" in the recorded post data).
  on("vanyx.m.device.reset", "3.0", [](Store&, const CloudCall&) { return CloudReply::ok(true); });
}

// These handlers are installed directly on the cloud, so failWith and answerWith do not affect
// them, and their recorded calls hold the post data without "_version" and "_gid". They share
// ownership of `pki`, which therefore lives as long as they do.
void WorldBle::installChipCheck(TestCloud& cloud, std::shared_ptr<ChipPki> pki) {
  std::weak_ptr<Store> weak = store_;
  // Takes and releases the mutex itself, so a handler must call it before locking the store. If
  // the world is gone, it records nothing.
  auto record = [weak](const std::string& api, const CloudCall& call) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->calls[api].push_back(call.postData.is_object() ? call.postData : Value::object());
    }
  };
  auto idOf = [](const Value& post) {
    std::string id = bleWorldText(post, "uuid");
    return id.empty() ? bleWorldText(post, "mac") : id;
  };
  // Needs only `pki`, so this call and the next one are still answered after the world object is
  // gone.
  cloud.on("vanyx.device.sec.servercert.fetch", "1.0", [pki, record](const CloudCall& call) {
    record("vanyx.device.sec.servercert.fetch", call);
    return CloudReply::ok(Value{{"publicKey", vanyxsdk_hexString(pki->serverPublicKey())},
                                {"caSignature", vanyxsdk_hexString(pki->caSignatureOfServerKey())}});
  });
  cloud.on("vanyx.device.sec.random.encrypt", "1.0", [pki, record](const CloudCall& call) {
    record("vanyx.device.sec.random.encrypt", call);
    // The device's random arrives as hex and is signed as raw bytes; the reply is a signature,
    // although its field is called "encryptedVal".
    const Bytes random = vanyxsdk_dataFromHexString(bleWorldText(call.postData, "random"));
    return CloudReply::ok(Value{{"encryptedVal", vanyxsdk_hexString(pki->signWithServerKey(random))}});
  });
  cloud.on("vanyx.m.device.sec.devcert.validate", "2.0", [weak, pki, record, idOf](const CloudCall& call) {
    record("vanyx.m.device.sec.devcert.validate", call);
    auto s = weak.lock();
    if (!s) return CloudReply::fail("SERVICE_BUSY", "world gone");
    const auto certificate = vanyxsdk_base64Decode(bleWorldText(call.postData, "devCert"));
    Bytes publicKey;
    // A certificate that does not decode or is not trusted gives a successful reply with an empty
    // string, not a cloud failure, and stores nothing, so an earlier entry for the device stays.
    if (!certificate || !pki->certificateIsTrusted(*certificate, &publicKey)) return CloudReply::ok(Value(""));
    // Sixteen bytes, so the answer is 32 hex digits.
    Bytes random(16);
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    std::lock_guard lock(s->mutex);
    // Remembers the certificate's key with the random for the proof call. Validating the same
    // device again replaces both, so a proof made over the earlier random no longer passes.
    s->chipDevices[idOf(call.postData)] = {publicKey, random};
    return CloudReply::ok(Value(vanyxsdk_hexString(random)));
  });
  cloud.on("vanyx.m.device.sec.devcert.ppk.validate", "2.0", [weak, record, idOf](const CloudCall& call) {
    record("vanyx.m.device.sec.devcert.ppk.validate", call);
    auto s = weak.lock();
    if (!s) return CloudReply::fail("SERVICE_BUSY", "world gone");
    // Copied out so that the signature is verified without holding the mutex.
    std::pair<Bytes, Bytes> expected;
    {
      std::lock_guard lock(s->mutex);
      auto it = s->chipDevices.find(idOf(call.postData));
      // A proof for a device with no validated certificate is answered false, as a normal result.
      if (it == s->chipDevices.end()) return CloudReply::ok(false);
      expected = it->second;
    }
    const Bytes random = vanyxsdk_dataFromHexString(bleWorldText(call.postData, "random"));
    const Bytes proof = vanyxsdk_dataFromHexString(bleWorldText(call.postData, "encryptedRandom"));
    // Both must hold: the random sent back equals the one handed out for this device, and the
    // proof verifies over it with the key from its certificate.
    return CloudReply::ok(random == expected.second && ChipPki::verifyWithPublicKey(expected.first, random, proof));
  });
}

void WorldBle::addPairingDevice(PairingDevice device) {
  std::lock_guard lock(store_->mutex);
  // The key is copied first, so it does not depend on the device being moved from. Adding the same
  // uuid again replaces the device, but records already filed in a home keep their old values.
  const std::string id = device.uuid;
  store_->devices[id] = std::move(device);
}

void WorldBle::answerWith(const std::string& apiName, Value result) {
  std::lock_guard lock(store_->mutex);
  store_->answers[apiName] = std::move(result);
}

void WorldBle::failWith(const std::string& apiName, const std::string& code, const std::string& id) {
  std::lock_guard lock(store_->mutex);
  store_->failures[apiName] = {code, id};
}

// Clears the replacing result and the failure together; QR answers, properties and recorded calls
// stay.
void WorldBle::restore(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->answers.erase(apiName);
  store_->failures.erase(apiName);
}

void WorldBle::setQRResetAnswer(const std::string& shortUrl, Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->qrResets[shortUrl] = std::move(answer);
}

void WorldBle::setExtProps(Value records) {
  std::lock_guard lock(store_->mutex);
  store_->extProps = std::move(records);
}

void WorldBle::setAuthProperties(Value answer) {
  std::lock_guard lock(store_->mutex);
  store_->authProperties = std::move(answer);
}

// Returns a copy, so later calls do not change it. Bind-status batches are not listed here;
// bindStatusBatches has them.
std::vector<Value> WorldBle::callsOf(const std::string& apiName) const {
  std::lock_guard lock(store_->mutex);
  auto it = store_->calls.find(apiName);
  return it == store_->calls.end() ? std::vector<Value>{} : it->second;
}

WorldBle::WorldBle(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  std::weak_ptr<Store> weak = store_;
  cloud.on("m.vanyx.device.bind.status.get.batch", "1.0", [weak](const CloudCall& call) {
    auto s = weak.lock();
    if (!s) return CloudReply::fail("SERVICE_BUSY", "world gone");
    // The request list travels as JSON text under "data".
    Value requests = Value::array();
    if (call.postData.is_object() && call.postData.contains("data") && call.postData["data"].is_string()) {
      requests = Value::parse(call.postData["data"].get<std::string>(), nullptr, false);
    }
    if (!requests.is_array()) return CloudReply::fail("PARAM_ILLEGAL", "data is no list");
    std::lock_guard lock(s->mutex);
    // Stored before the failure check, so a batch answered with the set failure still shows up in
    // bindStatusBatches.
    s->batches.push_back(requests);
    if (s->failCode) return CloudReply::fail(*s->failCode, "bind status unavailable");
    Value results = Value::array();
    for (const auto& request : requests) {
      if (!request.is_object()) continue;
      const bool byMac = request.contains("mac");
      // The answer names the device by the same field the request used, and "mac" wins if both are
      // present.
      const std::string id = request.value(byMac ? "mac" : "uuid", "");
      auto it = s->states.find(id);
      const BindState state = it == s->states.end() ? BindState::bound : it->second;
      if (state == BindState::leftOut) continue;
      Value result{{byMac ? "mac" : "uuid", id}};
      // Released gives success true and deviceBind false; bound gives true for both;
      // permissionDenied gives false for both, plus the reason. So a uuid "u1" with no state set
      // is answered as bound, with success and deviceBind true.
      result["success"] = state != BindState::permissionDenied;
      result["deviceBind"] = state == BindState::bound;
      if (state == BindState::permissionDenied) result["failReason"] = "PERMISSION_DENIED";
      results.push_back(std::move(result));
    }
    // Appended after the matched results, and sent even when the request list is empty.
    for (const auto& extra : s->extra) results.push_back(extra);
    return CloudReply::ok(results);
  });
}

void WorldBle::setBindState(const std::string& uuidOrMac, BindState state) {
  std::lock_guard lock(store_->mutex);
  store_->states[uuidOrMac] = state;
}

void WorldBle::failBindStatus(const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failCode = code;
}

void WorldBle::restoreBindStatus() {
  std::lock_guard lock(store_->mutex);
  store_->failCode.reset();
}

void WorldBle::addExtraBindResult(Value result) {
  std::lock_guard lock(store_->mutex);
  store_->extra.push_back(std::move(result));
}

std::vector<Value> WorldBle::bindStatusBatches() const {
  std::lock_guard lock(store_->mutex);
  return store_->batches;
}

}  // namespace vanyx::testbed
