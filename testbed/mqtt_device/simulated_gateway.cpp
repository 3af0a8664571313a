#include "testbed/mqtt_device/simulated_gateway.h"

#include "foundation/value.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx::testbed {

namespace {

bool isRequest(const SimulatedMqttDevice::Command& command, int64_t protocol, const char* reqType) {
  return command.protocol == protocol && command.data.is_object() &&
         command.data.value("reqType", Value()) == Value(reqType);
}

}  // namespace

SimulatedGateway::SimulatedGateway(SimulatedMqttDevice& device) : device_(device) {
  device_.setCommandHandler([this](const SimulatedMqttDevice::Command& command) {
    if (!isRequest(command, 64, "subdevCommType")) return;
    ++queries_;
    const Value data = command.data.value("data", Value::object());
    if (!data.is_object() || !data.contains("cid") || !data["cid"].is_string()) return;
    const std::string cid = data["cid"].get<std::string>();
    std::string answerCid;
    int64_t type = 0;
    SimulatedMqttDevice* from = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = types_.find(cid);
      if (silent_ || it == types_.end()) return;
      type = it->second;
      answerCid = answerCid_.value_or(cid);
      from = answerFrom_ ? answerFrom_ : &device_;
    }
    from->publishReport(65, Value{{"reqType", "subdevCommType"}, {"data", {{"cid", answerCid}, {"type", type}}}});
  });
}

SimulatedGateway::~SimulatedGateway() { device_.setCommandHandler(nullptr); }

void SimulatedGateway::setSubDeviceType(const std::string& cid, int64_t type) {
  std::lock_guard lock(mutex_);
  types_[cid] = type;
}

void SimulatedGateway::setSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void SimulatedGateway::setAnswerCid(std::optional<std::string> cid) {
  std::lock_guard lock(mutex_);
  answerCid_ = std::move(cid);
}

void SimulatedGateway::setAnswerFrom(SimulatedMqttDevice* other) {
  std::lock_guard lock(mutex_);
  answerFrom_ = other;
}

SimulatedSignalResponder::SimulatedSignalResponder(SimulatedMqttDevice& device) : device_(device) {
  device_.setCommandHandler([this](const SimulatedMqttDevice::Command& command) {
    if (!isRequest(command, 22, "sigQry")) return;
    ++queries_;
    std::optional<int64_t> signal;
    {
      std::lock_guard lock(mutex_);
      signal = signal_;
    }
    if (signal) device_.publishReport(23, Value{{"reqType", "sigQry"}, {"data", {{"signal", *signal}}}});
  });
}

SimulatedSignalResponder::~SimulatedSignalResponder() { device_.setCommandHandler(nullptr); }

void SimulatedSignalResponder::setSignal(std::optional<int64_t> signal) {
  std::lock_guard lock(mutex_);
  signal_ = signal;
}

}  // namespace vanyx::testbed
