// SimulatedMqttDevice: a cloud-connected device as the broker sees it. It holds its own MQTT session on the
// test broker, decodes the commands published to "smart/mb/out/<id>" with its local key in its payload
// version (2.0 to 2.3), and publishes reports to "smart/mb/in/<id>" in that version, with its own rising
// sequence number and session random value. It can answer every DP command with a report of the same DPs,
// and publish any payload again as it is (a replay). As a mesh gateway it answers group membership messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {
class DispatchQueue;
class MqttSession;
}  // namespace vanyx

namespace vanyx::testbed {

class TestBroker;

struct SimulatedMqttDeviceOptions {
  std::string devId;
  std::string localKey = "0123456789abcdef";
  double pv = 2.3;
  // The broker account the device signs in with (must be one of the broker's users).
  std::string userName;
  std::string password;
  // Answer each protocol-5 command with a protocol-4 report of the same DPs.
  bool echoDpCommands = false;
  // Answer a protocol-22 {"reqType": "sigQry"} with a protocol-23 message carrying the Wi-Fi signal.
  bool answerSignalQueries = false;
  // The mesh-gateway role: answer each group membership message (protocol 202, {"action", "gid", "cids"})
  // with a protocol-203 result {"gid", "action", "rets", "cids"}, one code per node, all `membershipResult`.
  // A mesh gateway's devId is the mesh id and its localKey the mesh's.
  bool answerGroupMembership = false;
  int64_t membershipResult = 0;
};

class SimulatedMqttDevice {
 public:
  // The Wi-Fi signal strength the device reports.
  static constexpr int64_t kSignal = -42;

  // One decoded command.
  struct Command {
    int64_t protocol = 0;
    Value data;    // the decoded data dictionary
    int64_t s = -1;
    int64_t r = 0;
    double time = 0;  // as the codec answers it (ms from 2.1, s in 2.0)
  };

  // Connects to the broker and subscribes its out-topic; throws when either fails within 30 s.
  SimulatedMqttDevice(const TestBroker& broker, SimulatedMqttDeviceOptions options);
  ~SimulatedMqttDevice();
  SimulatedMqttDevice(const SimulatedMqttDevice&) = delete;
  SimulatedMqttDevice& operator=(const SimulatedMqttDevice&) = delete;

  const SimulatedMqttDeviceOptions& options() const { return options_; }
  std::string inTopic() const { return "smart/mb/in/" + options_.devId; }
  std::string outTopic() const { return "smart/mb/out/" + options_.devId; }

  // The commands decoded so far, and how many payloads on the out-topic could not be decoded.
  std::vector<Command> commands() const;
  size_t undecodable() const;
  // Waits (bounded) until at least `count` commands were decoded.
  bool waitForCommands(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // Publishes a message in the device's version on its in-topic and answers the payload sent. `time` is in
  // seconds (now when none); s is the next sequence number unless given.
  Bytes publishReport(int64_t protocol, const Value& data, std::optional<double> time = std::nullopt,
                      std::optional<int64_t> s = std::nullopt);
  // A message as the cloud sends it about this device (a gateway's sub-device changes, group records...):
  // version 2.2 with a "type" member next to "protocol", "t" and "data". The device's version must be 2.2.
  Bytes publishCloudMessage(int64_t protocol, const std::string& type, const Value& data);
  // A DP report: protocol 4 with {"devId", "dps"}.
  Bytes reportDps(const Value& dps, std::optional<double> time = std::nullopt);
  // Publishes bytes unchanged on the in-topic (a replayed frame) and waits for the broker's acknowledgement.
  void publishRaw(const Bytes& payload);

  // Called with every decoded command, on the device's answer queue (a responder may publish from there).
  void setCommandHandler(std::function<void(const Command& command)> handler);

  // The device's session random value r (versions 2.2 and 2.3).
  int64_t random() const { return random_; }

  struct Receiver;

 private:
  void received(const Bytes& data, const std::string& topic);

  const SimulatedMqttDeviceOptions options_;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<DispatchQueue> echoQueue_;  // answers go out from here, never from the session's queue
  std::shared_ptr<MqttSession> session_;
  std::shared_ptr<Receiver> receiver_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Command> commands_;
  size_t undecodable_ = 0;
  int64_t nextS_ = 1;
  int64_t random_ = 0;
  std::function<void(const Command&)> commandHandler_;  // guarded by mutex_
};

}  // namespace vanyx::testbed
