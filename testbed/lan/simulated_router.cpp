/*
 * Dresses a SimulatedLanDevice up as a router. The constructor maps the router's options onto the
 * device's and installs a callback that passes type-66 requests to a Script, which picks the
 * answer and keeps the request. The test changes the scripted answers and reads the requests from
 * its own thread while the callback runs on the device's, so both go through the Script's mutex.
 */
#include "testbed/lan/simulated_router.h"

namespace vanyx::testbed {

namespace {
constexpr uint32_t kSimulatedRouterBroadbandType = 66;
}  // namespace

// Owned jointly by the router and the callback held in the device, so the callback never depends
// on the router object itself.
struct SimulatedRouter::Script {
  mutable std::mutex mutex;
  Value connTypeData;
  Value connSettingData;
  std::vector<Value> requests;

  // The answer to one type-66 request: the connection types to the query, the set-up outcome to anything else.
  Value answer(const Value& body) {
    // Held until the return value is built, because data refers straight to a field that the
    // setters may replace.
    std::lock_guard lock(mutex);
    requests.push_back(body);
    const bool query = body.is_object() && body.value("reqType", "") == "broadbandConnType";
    const Value& data = query ? connTypeData : connSettingData;
    // The request is already recorded here, so one left unanswered still shows in
    // broadbandRequests().
    if (data.is_null()) return Value();
    return Value{{"reqType", query ? "broadbandConnType" : "broadbandConnSetting"}, {"data", data}};
  }
};

SimulatedRouter::SimulatedRouter(SimulatedRouterOptions options)
    : options_(std::move(options)), script_(std::make_shared<Script>()) {
  script_->connTypeData = options_.connTypeData;
  script_->connSettingData = options_.connSettingData;
  SimulatedLanDeviceOptions device;
  device.devId = options_.devId;
  device.host = options_.host;
  device.port = options_.port;
  device.version = options_.version;
  // An empty key means not paired: the device then keeps its own default localKey and also reads
  // requests under the activation key.
  device.unactivated = options_.localKey.empty();
  device.activationKey = options_.activationKey;
  if (!options_.localKey.empty()) device.localKey = options_.localKey;
  device.scriptedAnswer = [script = script_](uint32_t type, const Value& body) {
    return type == kSimulatedRouterBroadbandType ? script->answer(body) : Value();
  };
  device_ = std::make_unique<SimulatedLanDevice>(std::move(device));
}

SimulatedRouter::~SimulatedRouter() { stop(); }

bool SimulatedRouter::start() { return device_->start(); }

void SimulatedRouter::stop() { device_->stop(); }

void SimulatedRouter::announce(const std::string& toHost, uint16_t toPort, const Value& extra) {
  Value body{{"token", true}, {"extend", {{"gwType", "router"}}}};
  // Entries replace by top-level key, so an extra that brings its own "extend" must repeat
  // "gwType" to stay a router.
  if (extra.is_object()) body.update(extra);
  device_->sendDiscovery(0, toHost, toPort, "", 0, body);
}

void SimulatedRouter::setConnTypeData(Value data) {
  std::lock_guard lock(script_->mutex);
  script_->connTypeData = std::move(data);
}

void SimulatedRouter::setConnSettingData(Value data) {
  std::lock_guard lock(script_->mutex);
  script_->connSettingData = std::move(data);
}

std::vector<Value> SimulatedRouter::broadbandRequests() const {
  std::lock_guard lock(script_->mutex);
  return script_->requests;
}

}  // namespace vanyx::testbed
