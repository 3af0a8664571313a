/*
 * Checks the MQTT 3.1.1 packet codec in both directions: exact wire bytes, round trips, length
 * boundaries, and the refusal of malformed, truncated, oversized or unsendable input. Small
 * helpers build packets, encode them and compare the decoded result field by field. Decoding is
 * driven in two ways, as one complete frame through mqttDecodeOne and as a byte stream through
 * MqttDecoder. The two differ on an incomplete packet: the first reports an error, the second
 * returns neither packet nor error and waits for more bytes.
 */
#include "platform/mqtt/mqtt_packet.h"
#include <fmt/format.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "platform/mqtt/mqtt_error.h"

namespace vanyx {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// encode the caller therefore goes on with whatever is in out. The message is read only when the
// expectation fails, which is when error is set.
Bytes encoded(const MqttPacket& packet) {
  Bytes out;
  auto error = mqttEncode(packet, out);
  EXPECT_FALSE(error) << error->message;
  return out;
}

// Takes ints so that hex values and character literals mix in one list. Each keeps only its low 8
// bits.
Bytes raw(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Checks nothing, so that tests can also build packets the encoder has to refuse, such as QoS 3 or
// QoS 1 with message id 0.
MqttPacket publish(std::string topic, std::string payload, uint8_t qos, uint16_t id) {
  MqttPacket p;
  p.type = MqttPacketType::Publish;
  p.topic = std::move(topic);
  p.payload.assign(payload.begin(), payload.end());
  p.qos = qos;
  p.messageId = id;
  return p;
}

// Covers each of the 14 MQTT 3.1.1 packet types with valid packets, PUBLISH twice. A packet added
// here also goes through the round-trip and truncation tests, so it must be encodable.
std::vector<MqttPacket> samplePackets() {
  std::vector<MqttPacket> packets;
  MqttPacket connect;
  connect.type = MqttPacketType::Connect;
  connect.clientId = "client-1";
  connect.userName = "alice";
  connect.password = Bytes{'s', 'e', 'c'};
  connect.keepAlive = 60;
  connect.will = MqttWill{"last/will", Bytes{'x'}, 1, true};
  packets.push_back(connect);
  MqttPacket connack;
  connack.type = MqttPacketType::Connack;
  connack.sessionPresent = true;
  // The highest return code the protocol defines; the malformed cases use 6.
  connack.returnCode = 5;
  packets.push_back(connack);
  packets.push_back(publish("a/b", "hello", 1, 7));
  // The topic is 4 bytes in UTF-8, so the body is 2 + 4 + 300 = 306 bytes. That is above 127 and
  // needs a two-byte remaining length.
  MqttPacket retained = publish("a/\xC3\xA9", std::string(300, 'z'), 0, 0);
  retained.retain = true;
  packets.push_back(retained);
  for (auto type : {MqttPacketType::Puback, MqttPacketType::Pubrec, MqttPacketType::Pubrel, MqttPacketType::Pubcomp,
                    MqttPacketType::Unsuback}) {
    MqttPacket ack;
    ack.type = type;
    // The two bytes differ, so an id whose byte order is swapped in only one direction does not
    // compare equal.
    ack.messageId = 0xBEEF;
    packets.push_back(ack);
  }
  MqttPacket subscribe;
  subscribe.type = MqttPacketType::Subscribe;
  subscribe.messageId = 3;
  subscribe.subscriptions = {{"smart/+/in/#", 1}, {"x", 0}};
  packets.push_back(subscribe);
  MqttPacket suback;
  suback.type = MqttPacketType::Suback;
  suback.messageId = 3;
  suback.grantedQos = {1, kMqttSubackFailure};
  packets.push_back(suback);
  MqttPacket unsubscribe;
  unsubscribe.type = MqttPacketType::Unsubscribe;
  unsubscribe.messageId = 4;
  // UNSUBSCRIBE carries no QoS on the wire, so a value other than 0 could not survive the round
  // trip.
  unsubscribe.subscriptions = {{"smart/+/in/#", 0}};
  packets.push_back(unsubscribe);
  for (auto type : {MqttPacketType::Pingreq, MqttPacketType::Pingresp, MqttPacketType::Disconnect}) {
    MqttPacket empty;
    empty.type = type;
    packets.push_back(empty);
  }
  return packets;
}

// Compares the common fields for every type, so a field that a packet type does not carry must
// come back with its default value.
void expectSame(const MqttPacket& a, const MqttPacket& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.messageId, b.messageId);
  EXPECT_EQ(a.topic, b.topic);
  EXPECT_EQ(a.payload, b.payload);
  EXPECT_EQ(a.qos, b.qos);
  EXPECT_EQ(a.retain, b.retain);
  EXPECT_EQ(a.subscriptions, b.subscriptions);
  EXPECT_EQ(a.grantedQos, b.grantedQos);
  if (a.type == MqttPacketType::Connect) {
    EXPECT_EQ(a.clientId, b.clientId);
    EXPECT_EQ(a.userName, b.userName);
    EXPECT_EQ(a.password, b.password);
    EXPECT_EQ(a.keepAlive, b.keepAlive);
    // Returns from this helper only, not from the calling test. A Connect passed as a must have a
    // will, because a.will is dereferenced below.
    ASSERT_TRUE(b.will);
    EXPECT_EQ(a.will->topic, b.will->topic);
    EXPECT_EQ(a.will->qos, b.will->qos);
  }
  if (a.type == MqttPacketType::Connack) {
    EXPECT_EQ(a.sessionPresent, b.sessionPresent);
    EXPECT_EQ(a.returnCode, b.returnCode);
  }
}

TEST(MqttPacket, WireBytesOfKnownPackets) {
  // 32 is PUBLISH with QoS 1, 09 the remaining length (2 + 3 + 2 + 2), 0003 the topic length, then
  // "a/b", message id 000a and "hi".
  EXPECT_EQ(vanyxsdk_hexString(encoded(publish("a/b", "hi", 1, 10))), "32090003612f62000a6869");
  MqttPacket connect;
  connect.type = MqttPacketType::Connect;
  connect.clientId = "c";
  connect.userName = "u";
  connect.password = Bytes{'p'};
  connect.keepAlive = 60;
  // The length 13 is 19 bytes: 10 of variable header and three 3-byte strings. The flags c2 are
  // user name (80), password (40) and clean session (02); 003c is the keep-alive of 60.
  EXPECT_EQ(vanyxsdk_hexString(encoded(connect)), "101300044d51545404c2003c000163000175000170");
  MqttPacket ping;
  ping.type = MqttPacketType::Pingreq;
  EXPECT_EQ(vanyxsdk_hexString(encoded(ping)), "c000");
}

TEST(MqttPacket, EveryTypeRoundTripsWholeAndByteByByte) {
  auto packets = samplePackets();
  Bytes stream;
  for (const MqttPacket& p : packets) {
    Bytes frame = encoded(p);
    auto one = mqttDecodeOne(frame.data(), frame.size());
    ASSERT_TRUE(one.packet) << mqttPacketTypeName(p.type) << ": " << one.error->message;
    expectSame(p, *one.packet);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  MqttDecoder decoder;
  std::vector<MqttPacket> decoded;
  // Feeding single bytes puts a break at every position, also inside the length field and between
  // two packets.
  for (uint8_t byte : stream) {
    decoder.feed(&byte, 1);
    while (true) {
      auto result = decoder.next();
      ASSERT_FALSE(result.error) << result.error->message;
      // Neither a packet nor an error means that the buffered bytes do not yet form a whole
      // packet.
      if (!result.packet) break;
      decoded.push_back(std::move(*result.packet));
    }
  }
  // Must stop the test on a mismatch, because the loop below indexes decoded by the size of
  // packets.
  ASSERT_EQ(decoded.size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) expectSame(packets[i], decoded[i]);
  EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(MqttPacket, RemainingLengthUsesOneToFourBytes) {
  // Each length byte holds 7 bits, so the steps are at bodies of 128, 16384 and 2097152 bytes. A
  // payload of 124 gives a body of 127 and one length byte; 125 gives 128 and two.
  for (auto [payloadSize, headerSize] : std::vector<std::pair<size_t, size_t>>{
           {0, 2}, {124, 2}, {125, 3}, {16'380, 3}, {16'381, 4}, {2'097'148, 4}, {2'097'149, 5}}) {
    Bytes frame = encoded(publish("t", std::string(payloadSize, 'p'), 0, 0));  // body = 3 + payload
    EXPECT_EQ(frame.size() - (3 + payloadSize), headerSize) << payloadSize;
    auto decoded = mqttDecodeOne(frame.data(), frame.size());
    ASSERT_TRUE(decoded.packet);
    EXPECT_EQ(decoded.packet->payload.size(), payloadSize);
  }
}

// Each row breaks a rule of the format. For example, 0x36 is a PUBLISH with both QoS bits set, and
// the connect flags 0x42 announce a password without a user name.
TEST(MqttPacket, MalformedInputIsRefusedWithAnError) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"reserved type 0", raw({0x00, 0x00})},
      {"reserved type 15", raw({0xF0, 0x00})},
      {"PUBACK with flags", raw({0x41, 0x02, 0x00, 0x01})},
      {"PUBACK message id 0", raw({0x40, 0x02, 0x00, 0x00})},
      {"PUBACK too long", raw({0x40, 0x03, 0x00, 0x01, 0x00})},
      {"PUBACK too short", raw({0x40, 0x01, 0x00})},
      {"SUBSCRIBE without flag 0x2", raw({0x80, 0x06, 0x00, 0x01, 0x00, 0x01, 'a', 0x00})},
      {"SUBSCRIBE without topics", raw({0x82, 0x02, 0x00, 0x01})},
      {"SUBSCRIBE QoS 3", raw({0x82, 0x06, 0x00, 0x01, 0x00, 0x01, 'a', 0x03})},
      {"SUBSCRIBE bad wildcard", raw({0x82, 0x07, 0x00, 0x01, 0x00, 0x02, 'a', '#', 0x00})},
      {"PUBLISH QoS 3", raw({0x36, 0x05, 0x00, 0x01, 'a', 0x00, 0x01})},
      {"PUBLISH QoS 0 with DUP", raw({0x38, 0x03, 0x00, 0x01, 'a'})},
      {"PUBLISH topic with wildcard", raw({0x30, 0x03, 0x00, 0x01, '+'})},
      {"PUBLISH empty topic", raw({0x30, 0x02, 0x00, 0x00})},
      {"PUBLISH topic with NUL", raw({0x30, 0x04, 0x00, 0x02, 'a', 0x00})},
      {"PUBLISH topic not UTF-8", raw({0x30, 0x04, 0x00, 0x02, 0xC3, 0x28})},
      {"PUBLISH topic overlong UTF-8", raw({0x30, 0x04, 0x00, 0x02, 0xC0, 0xAF})},
      {"PUBLISH topic length past the end", raw({0x30, 0x03, 0x00, 0x09, 'a'})},
      {"PUBLISH QoS 1 message id 0", raw({0x32, 0x05, 0x00, 0x01, 'a', 0x00, 0x00})},
      {"CONNACK return code 6", raw({0x20, 0x02, 0x00, 0x06})},
      {"CONNACK reserved flags", raw({0x20, 0x02, 0x02, 0x00})},
      {"SUBACK code 3", raw({0x90, 0x03, 0x00, 0x01, 0x03})},
      {"SUBACK without codes", raw({0x90, 0x02, 0x00, 0x01})},
      {"PINGRESP with a body", raw({0xD0, 0x01, 0x00})},
      {"CONNECT of another protocol", raw({0x10, 0x0C, 0x00, 0x04, 'M', 'Q', 'T', 'X', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x00})},
      {"CONNECT password without user", raw({0x10, 0x0E, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x42, 0x00, 0x3C, 0x00,
                                             0x00, 0x00, 0x00})},
      {"remaining length of five bytes", raw({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto one = mqttDecodeOne(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(one.packet);
    ASSERT_TRUE(one.error);
    EXPECT_EQ(one.error->domain, kMqttErrorDomain);

    // In a stream, the packet before the bad one is still delivered; then the decoder stays failed.
    MqttDecoder decoder;
    decoder.feed(raw({0xD0, 0x00}));
    decoder.feed(c.bytes);
    auto first = decoder.next();
    ASSERT_TRUE(first.packet);
    EXPECT_EQ(first.packet->type, MqttPacketType::Pingresp);
    auto second = decoder.next();
    EXPECT_FALSE(second.packet);
    ASSERT_TRUE(second.error) << "accepted";
    // After a broken frame the start of the next one is unknown, so even a valid PINGRESP must not
    // be delivered.
    decoder.feed(raw({0xD0, 0x00}));
    EXPECT_TRUE(decoder.next().error) << "recovered after an error";
  }
}

TEST(MqttPacket, TruncatedPacketsWaitInAStreamAndFailAlone) {
  for (const MqttPacket& p : samplePackets()) {
    Bytes frame = encoded(p);
    // Stops one byte short of the whole frame; cut 0 covers empty input.
    for (size_t cut = 0; cut < frame.size(); ++cut) {
      SCOPED_TRACE(fmt::format("{} cut at {}", mqttPacketTypeName(p.type), cut));
      EXPECT_TRUE(mqttDecodeOne(frame.data(), cut).error);
      MqttDecoder decoder;
      decoder.feed(frame.data(), cut);
      auto result = decoder.next();
      EXPECT_FALSE(result.packet);
      EXPECT_FALSE(result.error);
    }
  }
}

TEST(MqttPacket, OversizedPacketIsRefusedBeforeItsBytesArrive) {
  MqttDecoder decoder(1024);
  // The low 7 bits of the length bytes give 0 + 0 * 128 + 1 * 16384. No body byte is fed, so the
  // refusal has to come from the header alone.
  decoder.feed(raw({0x30, 0x80, 0x80, 0x01}));  // announces 16384 bytes
  auto result = decoder.next();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, MqttErrorPacketTooLarge);

  MqttDecoder fits(1024);
  // 3 header bytes, 3 bytes of topic field and 1000 of payload make 1006, within the limit of
  // 1024.
  Bytes frame = encoded(publish("t", std::string(1000, 'x'), 0, 0));
  fits.feed(frame);
  EXPECT_TRUE(fits.next().packet);
}

TEST(MqttPacket, EncoderRefusesWhatCannotBeSent) {
  MqttPacket wildcard = publish("a/#", "x", 0, 0);
  MqttPacket noId = publish("a", "x", 1, 0);
  MqttPacket qos3 = publish("a", "x", 3, 1);
  // A topic has a 16-bit length prefix, so 65535 bytes is the most that can be written.
  MqttPacket longTopic = publish(std::string(70'000, 'a'), "x", 0, 0);
  MqttPacket badFilter;
  badFilter.type = MqttPacketType::Subscribe;
  badFilter.messageId = 1;
  // A '#' must fill a whole topic level, which "b#" does not.
  badFilter.subscriptions = {{"a/b#", 0}};
  MqttPacket passwordOnly;
  passwordOnly.type = MqttPacketType::Connect;
  passwordOnly.password = Bytes{'p'};
  for (const MqttPacket* p : {&wildcard, &noId, &qos3, &longTopic, &badFilter, &passwordOnly}) {
    Bytes out;
    auto error = mqttEncode(*p, out);
    ASSERT_TRUE(error) << mqttPacketTypeName(p->type);
    EXPECT_EQ(error->code, MqttErrorInvalidArgument);
  }
}

}  // namespace
}  // namespace vanyx
