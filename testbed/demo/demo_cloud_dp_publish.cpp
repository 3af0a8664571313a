#include "testbed/demo/demo_cloud_dp_publish.h"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>

#include "foundation/clock.h"
#include "foundation/json.h"
#include "mqtt/codec/core_mq_model.h"
#include "testbed/cloud/cloud_publisher.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

namespace {

constexpr int64_t kDpCommandProtocol = 5;

std::string textIn(const Value& post, const char* key) {
  auto it = post.find(key);
  return it != post.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

struct DemoCloudDpPublish::State {
  // A light the cloud commands over the broker: its local key and protocol version.
  struct MqttRoad {
    std::string localKey;
    double pv = 2.3;
  };

  State(const TestBroker& broker, const std::string& userName, const std::string& password,
        std::function<void(const std::string&)> note)
      : publisher(broker, userName, password), note(std::move(note)) {}

  // Answers one call: the DPs go to the named device's road, or the call fails.
  CloudReply deliver(const CloudCall& call) {
    const Value post = call.postData.is_object() ? call.postData : Value::object();
    const std::string devId = textIn(post, "devId");
    // The session that carries the device's commands: its gateway's for a sub-device.
    std::string target = textIn(post, "gwId");
    if (target.empty()) target = devId;
    // The SDK sends the DPs as JSON text.
    Value dps = post.value("dps", Value());
    if (dps.is_string()) dps = vanyxsdk_objectFromJSONString(dps.get<std::string>()).value_or(Value());
    if (devId.empty() || !dps.is_object()) return CloudReply::fail("PARAM_ERROR", "no device id or DPs");
    std::optional<MqttRoad> road;
    int64_t s = 0;
    {
      std::lock_guard lock(mutex);
      if (auto it = roads.find(target); it != roads.end()) road = it->second;
      s = nextS++;
    }
    if (!road) {
      note(fmt::format("the cloud has no road to {}: it answers the HTTP DP publish of {} with an error", devId,
                       dps.dump()));
      return CloudReply::fail(kNoRoadCode, "the cloud cannot reach the device");
    }
    const Value body{{"devId", devId}, {"dps", dps}};
    const auto time = static_cast<double>(static_cast<int64_t>(Clock::wallSecondsSince1970()));
    auto payload = VanyxCoreMQModel::encodePayload(road->pv, target, body, Value(road->localKey), kDpCommandProtocol,
                                                   time, s, 0);
    if (!payload) return CloudReply::fail("SYSTEM_ERROR", "the command cannot be encoded");
    try {
      publisher.publishRaw("smart/mb/out/" + target, *payload);
    } catch (const std::exception& e) {
      note(fmt::format("the cloud could not hand the HTTP DP publish for {} to the broker: {}", devId, e.what()));
      return CloudReply::fail(kNoRoadCode, "the device's MQTT road is down");
    }
    note(fmt::format("the cloud took an HTTP DP publish for {}: {}; it sent the DPs to {} over MQTT", devId,
                     dps.dump(), target));
    return CloudReply::ok(true);
  }

  CloudPublisher publisher;
  std::function<void(const std::string&)> note;
  std::mutex mutex;
  std::map<std::string, MqttRoad> roads;  // guarded by mutex
  int64_t nextS = 1;                       // guarded by mutex
};

DemoCloudDpPublish::DemoCloudDpPublish(TestCloud& cloud, const TestBroker& broker, const std::string& userName,
                                       const std::string& password, std::function<void(const std::string&)> note)
    : state_(std::make_shared<State>(broker, userName, password, std::move(note))) {
  std::weak_ptr<State> weak = state_;
  cloud.on("vanyx.m.device.dp.publish", "1.0", [weak](const CloudCall& call) {
    auto state = weak.lock();
    if (!state) return CloudReply::fail("SERVICE_BUSY", "the world is gone");
    return state->deliver(call);
  });
}

DemoCloudDpPublish::~DemoCloudDpPublish() = default;

void DemoCloudDpPublish::addMqttRoad(const std::string& devId, const std::string& localKey, double pv) {
  std::lock_guard lock(state_->mutex);
  state_->roads[devId] = State::MqttRoad{localKey, pv};
}

}  // namespace vanyx::testbed
