// Errors of the MQTT client, in its session error domain "MQTT".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error.h"

namespace vanyx {

inline constexpr std::string_view kMqttErrorDomain = "MQTT";

enum MqttErrorCode : int64_t {
  // 1 to 5: the broker refused the connection with this CONNACK return code.
  MqttErrorRefusedProtocolVersion = 1,
  MqttErrorRefusedIdentifierRejected = 2,
  MqttErrorRefusedServerUnavailable = 3,
  MqttErrorRefusedBadUserNameOrPassword = 4,
  MqttErrorRefusedNotAuthorized = 5,
  // Bytes from the peer that are not a well-formed packet.
  MqttErrorMalformedPacket = 100,
  // A packet that is well formed but not allowed at this point (a second CONNACK, a QoS 2 PUBLISH, ...).
  MqttErrorProtocolViolation = 101,
  // A packet that the peer would exceed our size limit with.
  MqttErrorPacketTooLarge = 102,
  // A packet we were asked to send cannot be coded (bad topic, oversized, QoS out of range).
  MqttErrorInvalidArgument = 103,
  // No CONNACK within the connect time-out.
  MqttErrorConnectTimeout = 104,
  // No PINGRESP within the keep-alive interval after a PINGREQ.
  MqttErrorKeepAliveTimeout = 105,
  // The operation needs a connected session.
  MqttErrorNotConnected = 106,
  // The session ended before the operation completed.
  MqttErrorSessionEnded = 107,
  // All 65535 message ids are waiting for an acknowledgement.
  MqttErrorNoMessageId = 108,
  // connect() on a session that already ran a connection attempt.
  MqttErrorSessionUsed = 109,
};

inline VanyxError mqttError(int64_t code, std::string message) {
  return VanyxError(std::string(kMqttErrorDomain), code, std::move(message));
}

}  // namespace vanyx
