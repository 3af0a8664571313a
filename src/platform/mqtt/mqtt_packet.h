// MQTT 3.1.1 control packets and their wire coding. The decoder is strict: it refuses anything malformed,
// oversized or not allowed for the packet type, so that bad input never turns into a half-read packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

enum class MqttPacketType : uint8_t {
  Connect = 1,
  Connack = 2,
  Publish = 3,
  Puback = 4,
  Pubrec = 5,
  Pubrel = 6,
  Pubcomp = 7,
  Subscribe = 8,
  Suback = 9,
  Unsubscribe = 10,
  Unsuback = 11,
  Pingreq = 12,
  Pingresp = 13,
  Disconnect = 14,
};

// The highest remaining length the four-byte length field can carry.
inline constexpr size_t kMqttMaxRemainingLength = 268'435'455;
// The CONNACK answer that accepts a connection; 1 to 5 refuse it.
inline constexpr uint8_t kMqttConnackAccepted = 0;
// The SUBACK answer for a refused subscription.
inline constexpr uint8_t kMqttSubackFailure = 0x80;

struct MqttWill {
  std::string topic;
  Bytes message;
  uint8_t qos = 0;
  bool retain = false;
};

// One control packet. Only the fields of its type are meaningful.
struct MqttPacket {
  MqttPacketType type = MqttPacketType::Pingreq;
  uint16_t messageId = 0;  // PUBLISH (QoS > 0), acknowledgements, (UN)SUBSCRIBE, (UN)SUBACK

  // PUBLISH
  std::string topic;
  Bytes payload;
  uint8_t qos = 0;
  bool dup = false;
  bool retain = false;

  // CONNECT
  uint8_t protocolLevel = 4;
  std::string clientId;
  std::optional<std::string> userName;
  std::optional<Bytes> password;
  uint16_t keepAlive = 0;
  bool cleanSession = true;
  std::optional<MqttWill> will;

  // CONNACK
  bool sessionPresent = false;
  uint8_t returnCode = 0;

  // SUBSCRIBE: (filter, requested QoS); UNSUBSCRIBE: filters with QoS 0
  std::vector<std::pair<std::string, uint8_t>> subscriptions;
  // SUBACK: one granted QoS (0, 1, 2) or 0x80 per requested filter
  std::vector<uint8_t> grantedQos;
};

std::string_view mqttPacketTypeName(MqttPacketType type);

// Encodes a packet. Fails (error in the "MQTT" domain) when it cannot be coded: strings longer than 65535
// bytes, a packet over the length limit, a missing message id, a QoS above 2, a topic with wildcards.
std::optional<VanyxError> mqttEncode(const MqttPacket& packet, Bytes& out);

// Splits a byte stream into packets. Feed bytes as they arrive, then call next() until it answers none.
class MqttDecoder {
 public:
  explicit MqttDecoder(size_t maxPacketSize = kMqttMaxRemainingLength + 5) : maxPacketSize_(maxPacketSize) {}

  void feed(const uint8_t* data, size_t size);
  void feed(const Bytes& data) { feed(data.data(), data.size()); }

  // The next whole packet, none when more bytes are needed, or an error for malformed or oversized input.
  // After an error the decoder stays failed: the stream cannot be resynchronised.
  struct Result {
    std::optional<MqttPacket> packet;
    std::optional<VanyxError> error;
  };
  Result next();

  size_t bufferedBytes() const { return buffer_.size() - offset_; }

 private:
  size_t maxPacketSize_;
  Bytes buffer_;
  size_t offset_ = 0;
  std::optional<VanyxError> failed_;
};

// Decodes exactly one packet that fills `data` completely (fixed header included).
MqttDecoder::Result mqttDecodeOne(const uint8_t* data, size_t size);

}  // namespace vanyx
