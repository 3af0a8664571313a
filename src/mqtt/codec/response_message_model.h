// VanyxSmartResponseMessageModel: a decoded message as the MQTT channel hands it to its delegates.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/value.h"
#include "mqtt/codec/core_mq_response.h"

namespace vanyx {

class VanyxSmartResponseMessageModel {
 public:
  // The model a delegate receives for `response`: devId from the response's gwId (its devId is not
  // copied), message from data, and protocol, type, s, r and time unchanged.
  static VanyxSmartResponseMessageModel fromResponse(const VanyxCoreMQResponse& response);

  const std::string& devId() const { return devId_; }
  void setDevId(std::string v) { devId_ = std::move(v); }
  // The decoded data (a dictionary, or the payload bytes of a data-channel frame).
  const Value& message() const { return message_; }
  void setMessage(Value v) { message_ = std::move(v); }
  int64_t protocol() const { return protocol_; }
  void setProtocol(int64_t v) { protocol_ = v; }
  const std::string& type() const { return type_; }
  void setType(std::string v) { type_ = std::move(v); }
  // -1 when the message carried no s, 0 for data-channel frames.
  int64_t responseS() const { return responseS_; }
  void setResponseS(int64_t v) { responseS_ = v; }
  int64_t responseR() const { return responseR_; }
  void setResponseR(int64_t v) { responseR_ = v; }
  double time() const { return time_; }
  void setTime(double v) { time_ = v; }

  // The text form for logs: a header with the protocol, then one tab-indented "key: value" line per field in
  // key order ("0_type" ... "5_message"); a missing type, devId or message is written as empty text, and the
  // message (a dictionary) as compact JSON.
  std::string description() const;

 private:
  std::string devId_;
  Value message_;
  int64_t protocol_ = 0;
  std::string type_;
  int64_t responseS_ = 0;
  int64_t responseR_ = 0;
  double time_ = 0;
};

}  // namespace vanyx
