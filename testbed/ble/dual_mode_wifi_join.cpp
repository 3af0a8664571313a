#include "testbed/ble/dual_mode_wifi_join.h"

#include "foundation/dispatch.h"
#include "testbed/cloud/world_pairing.h"

namespace vanyx::testbed {

std::shared_ptr<DualModeWifiJoin> DualModeWifiJoin::create(WorldPairing& pairing, Options options) {
  return std::shared_ptr<DualModeWifiJoin>(new DualModeWifiJoin(pairing, std::move(options)));
}

DualModeWifiJoin::DualModeWifiJoin(WorldPairing& pairing, Options options)
    : pairing_(pairing), options_(std::move(options)), delayed_(globalQueue()) {}

DualModeWifiJoin::~DualModeWifiJoin() = default;

std::function<void(const Value&)> DualModeWifiJoin::credentialsHandler() {
  std::weak_ptr<DualModeWifiJoin> weak = weak_from_this();
  return [weak](const Value& credentials) {
    if (auto self = weak.lock()) self->received(credentials);
  };
}

void DualModeWifiJoin::received(const Value& credentials) {
  auto text = [&credentials](const char* key) {
    if (!credentials.is_object()) return std::string();
    auto it = credentials.find(key);
    return it != credentials.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string token = text("token");
  std::string verdict;
  if (text("ssid") != options_.ssid) verdict = "refused ssid";
  // The secured generations name the password "pwd", the classic one "passwd".
  else if ((credentials.contains("pwd") ? text("pwd") : text("passwd")) != options_.password) verdict = "refused password";
  else if (token.size() != 14) verdict = "refused token";
  else verdict = "accepted " + token.substr(2, 8);
  {
    std::lock_guard lock(mutex_);
    checks_.push_back(verdict);
  }
  if (verdict.rfind("accepted", 0) != 0 || options_.neverRegister) return;
  Value record = options_.record;
  record["isOnline"] = false;
  pairing_.registerDevice(token.substr(2, 8), record);
  {
    std::lock_guard lock(mutex_);
    registered_ = true;
  }
  if (options_.stayOffline) return;
  std::weak_ptr<DualModeWifiJoin> weak = weak_from_this();
  delayed_.perform("online",
                   std::chrono::duration_cast<Duration>(std::chrono::duration<double>(options_.onlineDelaySeconds)),
                   [weak] {
                     if (auto self = weak.lock()) self->goOnline();
                   });
}

void DualModeWifiJoin::goOnline() {
  const std::string devId = options_.record.value("devId", "");
  std::shared_ptr<SimulatedMqttDevice> mqtt;
  if (options_.broker) {
    SimulatedMqttDeviceOptions mqttOptions = options_.mqtt;
    mqttOptions.devId = devId;
    mqttOptions.localKey = options_.record.value("localKey", mqttOptions.localKey);
    mqtt = std::make_shared<SimulatedMqttDevice>(*options_.broker, mqttOptions);
  }
  pairing_.updateDevice(devId, Value{{"isOnline", true}});
  std::lock_guard lock(mutex_);
  mqtt_ = std::move(mqtt);
  online_ = true;
}

std::vector<std::string> DualModeWifiJoin::checks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}
bool DualModeWifiJoin::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}
bool DualModeWifiJoin::online() const {
  std::lock_guard lock(mutex_);
  return online_;
}
std::shared_ptr<SimulatedMqttDevice> DualModeWifiJoin::mqttDevice() const {
  std::lock_guard lock(mutex_);
  return mqtt_;
}

}  // namespace vanyx::testbed
