// VanyxCoreMQResponse: one decoded incoming MQTT message as VanyxCoreMQModel returns it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxCoreMQResponse {
 public:
  // Protocol number; 0 when the message carried none.
  int64_t protocol() const { return protocol_; }
  void setProtocol(int64_t v) { protocol_ = v; }
  // The message's "type" entry, when it had one.
  const std::string& type() const { return type_; }
  void setType(std::string v) { type_ = std::move(v); }
  // The message's data: a dictionary for JSON messages; for data-channel frames the payload bytes as a
  // binary value (Value::binary); null when the message had none.
  const Value& data() const { return data_; }
  void setData(Value v) { data_ = std::move(v); }
  // The device id taken from the data or, failing that, from the topic.
  const std::string& devId() const { return devId_; }
  void setDevId(std::string v) { devId_ = std::move(v); }
  // The same id as devId whenever the codec fills one; the channel delivers this field as the device id.
  const std::string& gwId() const { return gwId_; }
  void setGwId(std::string v) { gwId_ = std::move(v); }
  // Sequence number s: -1 from the version decoder when the message carried none, 0 for data-channel frames.
  int64_t s() const { return s_; }
  void setS(int64_t v) { s_ = v; }
  // Random value r; 0 when the message carried none.
  int64_t r() const { return r_; }
  void setR(int64_t v) { r_ = v; }
  // Message time: "t" x 1000 (milliseconds) for versions 2.1 to 2.3, "t" as sent for 2.0, 0 otherwise.
  double time() const { return time_; }
  void setTime(double v) { time_ = v; }

 private:
  int64_t protocol_ = 0;
  std::string type_;
  Value data_;
  std::string devId_;
  std::string gwId_;
  int64_t s_ = 0;
  int64_t r_ = 0;
  double time_ = 0;
};

}  // namespace vanyx
