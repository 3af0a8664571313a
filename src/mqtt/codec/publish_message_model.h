// VanyxSmartPublishMessageModel: one outgoing device message, filled by the publisher and handed to the MQTT
// channel, which encodes it with VanyxCoreMQModel and publishes it on "smart/mb/out/" + devId.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/value.h"

namespace vanyx {

// A plain value: every field is read and written by one party at a time (publisher, then channel queue).
class VanyxSmartPublishMessageModel {
 public:
  // The target device's id.
  const std::string& devId() const { return devId_; }
  void setDevId(std::string v) { devId_ = std::move(v); }
  // Message time in seconds since 1970 (the publisher sets the server-corrected time in whole seconds).
  double time() const { return time_; }
  void setTime(double v) { time_ = v; }
  // Protocol number of the message.
  int64_t protocol() const { return protocol_; }
  void setProtocol(int64_t v) { protocol_ = v; }
  // Payload version: the device's protocol version unchanged; the codec accepts exactly 2.0 to 2.3.
  double pv() const { return pv_; }
  void setPv(double v) { pv_ = v; }
  // The message body, a JSON object.
  const Value& body() const { return body_; }
  void setBody(Value v) { body_ = std::move(v); }
  // The device's local key (the AES-128 key of the payload). Never log it in the clear.
  const std::string& localKey() const { return localKey_; }
  void setLocalKey(std::string v) { localKey_ = std::move(v); }
  // Anti-replay counters: the sequence number s (versions 2.1 to 2.3) and the random value r (2.2, 2.3).
  int64_t publishS() const { return publishS_; }
  void setPublishS(int64_t v) { publishS_ = v; }
  int64_t publishR() const { return publishR_; }
  void setPublishR(int64_t v) { publishR_ = v; }

 private:
  std::string devId_;
  double time_ = 0;
  int64_t protocol_ = 0;
  double pv_ = 0;
  Value body_;
  std::string localKey_;
  int64_t publishS_ = 0;
  int64_t publishR_ = 0;
};

}  // namespace vanyx
