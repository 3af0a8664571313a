#include "testbed/pairing/simulated_ap_plus_device.h"

#include <openssl/evp.h>

#include <mutex>

namespace vanyx::testbed {

namespace {

constexpr uint32_t kApPlusDeviceTypeConfig = 20;
constexpr uint32_t kApPlusDeviceTypeReset = 29;
constexpr uint32_t kApPlusDeviceTypeReport = 30;
constexpr uint32_t kApPlusDeviceTypeLan = 66;
constexpr int kApPlusDevicePskRounds = 1024;

Bytes apPlusDeviceJson(const Value& v) {
  const std::string text = v.dump();
  return Bytes(text.begin(), text.end());
}

Value apPlusDeviceReport(const char* reqType, const Value& data) { return Value{{"reqType", reqType}, {"data", data}}; }

}  // namespace

struct SimulatedApPlusDevice::State {
  mutable std::mutex mutex;
  Value state;
  Value configuration;
  std::vector<std::pair<std::string, Value>> queries;
  std::vector<Value> lanRequests;
};

SimulatedApPlusDevice::SimulatedApPlusDevice(SimulatedApPlusDeviceOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  state_->state = options_.stateBefore;
  SimulatedHotspotDeviceOptions hotspot;
  hotspot.uuid = options_.uuid;
  hotspot.apConfigType = options_.apConfigType;
  hotspot.sl = options_.sl;
  hotspot.combosFlag = options_.combosFlag;
  hotspot.version = options_.version;
  hotspot.host = options_.host;
  hotspot.sendKey = options_.sendKey;
  hotspot.servesAgain = true;
  hotspot.tls.host = options_.host;
  if (!options_.pin.empty()) {
    hotspot.tls.psk = derivePsk(options_.pin, options_.uuid, options_.pskLength);
    hotspot.tls.identity = options_.uuid;
  }
  const SimulatedApPlusDeviceOptions o = options_;
  std::weak_ptr<State> weakState = state_;
  hotspot.answerHook = [o, weakState](uint32_t type, const Value& body,
                                      std::vector<std::pair<uint32_t, Bytes>>& answers) {
    auto state = weakState.lock();
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    if (type == kApPlusDeviceTypeConfig) {
      state->configuration = body;
      state->state = o.stateAfter;
      return true;
    }
    if (type == kApPlusDeviceTypeReset) return true;
    if (type != kApPlusDeviceTypeReport || !body.is_object()) return false;
    const std::string reqType = body.value("reqType", "");
    state->queries.emplace_back(reqType, body);
    if (reqType == "query_dev") {
      const Value info{{"ip", o.host},          {"version", o.version},       {"uuid", o.uuid},
                       {"productKey", o.productKey}, {"CombosFlag", o.combosFlag}, {"apConfigType", o.apConfigType},
                       {"active", o.active}};
      Value data = info;
      if (!o.sl.is_null()) data["sl"] = o.sl;
      answers.emplace_back(kApPlusDeviceTypeReport, apPlusDeviceJson(apPlusDeviceReport("query_dev_rpt", data)));
    } else if (reqType == "query_netcfg_stat" && o.answerState) {
      answers.emplace_back(kApPlusDeviceTypeReport,
                           apPlusDeviceJson(apPlusDeviceReport("netcfg_stat_rpt", state->state)));
    } else if (reqType == "get_wifi_list" && o.answerWifiList && !o.wifiList.is_null()) {
      answers.emplace_back(kApPlusDeviceTypeReport,
                           apPlusDeviceJson(apPlusDeviceReport("wifi_list_rpt", Value{{"wifi_list", o.wifiList}})));
    } else if (reqType == "get_wifi_list" && o.answerWifiList) {
      // Written as such devices write it: the backslash of the name is not escaped, so this is no JSON.
      const std::string text =
          R"({"reqType":"wifi_list_rpt","data":{"wifi_list":[{"ssid":"Cafe\Bar","rssi":-48,"sec":4}]}})";
      answers.emplace_back(kApPlusDeviceTypeReport, Bytes(text.begin(), text.end()));
    }
    return true;
  };
  hotspot_ = std::make_unique<SimulatedHotspotDevice>(std::move(hotspot));
}

SimulatedApPlusDevice::~SimulatedApPlusDevice() { stop(); }

bool SimulatedApPlusDevice::start() { return hotspot_->start(); }

void SimulatedApPlusDevice::stop() {
  hotspot_->stop();
  if (lan_) lan_->stop();
}

std::string SimulatedApPlusDevice::tlsPortText() const { return hotspot_->tlsPortText(); }
const SimulatedApPlusDeviceOptions& SimulatedApPlusDevice::options() const { return options_; }
SimulatedHotspotDevice& SimulatedApPlusDevice::hotspot() { return *hotspot_; }

Bytes SimulatedApPlusDevice::derivePsk(const std::string& pin, const std::string& uuid, size_t length) {
  if (pin.empty()) return {};
  Bytes key(length);
  const auto* salt = reinterpret_cast<const unsigned char*>(uuid.data());
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt, static_cast<int>(uuid.size()),
                        kApPlusDevicePskRounds, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1) {
    return {};
  }
  return key;
}

void SimulatedApPlusDevice::setState(const Value& state) {
  std::lock_guard lock(state_->mutex);
  state_->state = state;
}

void SimulatedApPlusDevice::announce(const std::string& toHost, uint16_t toPort) {
  Value extra{{"productKey", options_.productKey}};
  hotspot_->announce(toHost, toPort, extra);
}

std::vector<SimulatedHotspotDevice::Message> SimulatedApPlusDevice::tlsReceived(uint32_t type) const {
  return hotspot_->tlsReceived(type);
}

std::vector<Value> SimulatedApPlusDevice::tlsQueries(const std::string& reqType) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Value> found;
  for (const auto& [name, body] : state_->queries) {
    if (name == reqType) found.push_back(body);
  }
  return found;
}

int SimulatedApPlusDevice::sessionsServed() const { return hotspot_->sessionsServed(); }
bool SimulatedApPlusDevice::sessionOpen() const { return hotspot_->sessionOpen(); }

Value SimulatedApPlusDevice::configuration() const {
  std::lock_guard lock(state_->mutex);
  return state_->configuration;
}

bool SimulatedApPlusDevice::joinRouter() {
  SimulatedLanDeviceOptions lan;
  lan.devId = options_.uuid;
  lan.version = options_.version;
  lan.localKey = options_.lanKey;
  lan.host = options_.lanHost;
  lan.broadcastKey = options_.broadcastKey;
  lan.unactivated = true;
  const SimulatedApPlusDeviceOptions o = options_;
  std::weak_ptr<State> weakState = state_;
  lan.answerBody = [o, weakState](uint32_t type, const Value& body) -> Value {
    auto state = weakState.lock();
    if (!state || type != kApPlusDeviceTypeLan || !body.is_object()) return Value();
    {
      std::lock_guard lock(state->mutex);
      state->lanRequests.push_back(body);
    }
    const std::string reqType = body.value("reqType", "");
    if (reqType == "query_netcfg_stat") return apPlusDeviceReport("netcfg_stat_rpt", o.lanState);
    if (reqType == "dev_log_collect") return apPlusDeviceReport("dev_log_rpt", Value{{"log_data", o.logData}});
    if (reqType == "dev_reset") return apPlusDeviceReport("dev_reset", Value{{"ret", 0}});
    return Value();
  };
  lan_ = std::make_unique<SimulatedLanDevice>(std::move(lan));
  return lan_->start();
}

SimulatedLanDevice* SimulatedApPlusDevice::lan() { return lan_.get(); }

void SimulatedApPlusDevice::broadcastOnLan(const std::string& toHost, uint16_t toPort, const Value& extra) {
  if (!lan_) return;
  Value body{{"uuid", options_.uuid}};
  if (extra.is_object()) body.update(extra);
  lan_->sendDiscovery(19, toHost, toPort, "", 0, body);
}

std::vector<Value> SimulatedApPlusDevice::lanRequests(const std::string& reqType) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Value> found;
  for (const auto& body : state_->lanRequests) {
    if (body.value("reqType", "") == reqType) found.push_back(body);
  }
  return found;
}

}  // namespace vanyx::testbed
