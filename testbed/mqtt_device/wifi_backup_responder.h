// WifiBackupResponder: the Wi-Fi backup side of a SimulatedMqttDevice. It answers the protocol-22 backup
// requests with protocol-23 messages: "wifiSecure" with a P-256 key of its own (the shared secret is kept
// for the sealed request that follows), the sealed requests after checking their HMAC and decrypting them,
// the others with the configured resCode. Written with OpenSSL alone, from the message formats.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx::testbed {

class WifiBackupResponder {
 public:
  enum class Answer {
    Normal,
    Silent,         // answers nothing (a test may send the held answer later)
    UnknownTId,     // answers with a transaction id nobody asked for
    BadKey,         // "wifiSecure" answered with a point that is not on the curve
    AsOtherDevice,  // the answer comes from another device's session
  };

  // One request as the device saw it.
  struct Received {
    std::string reqType;
    Value message;
    std::optional<Value> unsealed;  // the decrypted payload of a sealed request
    bool hmacValid = false;
    std::string iv;
  };

  // Installs itself as the device's command handler; the device must outlive the responder's use.
  explicit WifiBackupResponder(SimulatedMqttDevice& device);
  // Removes itself from the device: commands that arrive later are not answered.
  ~WifiBackupResponder();
  WifiBackupResponder(const WifiBackupResponder&) = delete;
  WifiBackupResponder& operator=(const WifiBackupResponder&) = delete;

  void setResCode(int64_t resCode);
  // `other` answers in AsOtherDevice mode.
  void setAnswer(Answer answer, SimulatedMqttDevice* other = nullptr);

  std::vector<Received> received() const;
  bool waitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Publishes the answer that Silent mode held back (the last one); false when none is held.
  bool sendHeldAnswer();

 private:
  void handle(const SimulatedMqttDevice::Command& command);
  Value answerFor(const std::string& reqType, const Value& request);
  void publish(const Value& answer);

  SimulatedMqttDevice& device_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Received> received_;
  int64_t resCode_ = 0;
  Answer answer_ = Answer::Normal;
  SimulatedMqttDevice* other_ = nullptr;
  Bytes sharedSecret_;
  std::optional<Value> held_;
};

}  // namespace vanyx::testbed
