#include "platform/mqtt/mqtt_packet.h"

#include <span>

#include "foundation/byte_reader.h"
#include "platform/mqtt/mqtt_error.h"

namespace vanyx {

namespace {

constexpr std::string_view kProtocolName = "MQTT";
constexpr uint8_t kProtocolLevel = 4;

VanyxError malformed(std::string message) { return mqttError(MqttErrorMalformedPacket, std::move(message)); }
VanyxError badArgument(std::string message) { return mqttError(MqttErrorInvalidArgument, std::move(message)); }

// Well-formed UTF-8 without U+0000, surrogates or overlong forms, as every MQTT string must be.
bool isValidMqttUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // continuation bytes missing
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool hasWildcard(std::string_view topic) { return topic.find_first_of("+#") != std::string_view::npos; }

// A subscription filter: '#' only as the last whole level, '+' only as a whole level.
bool isValidFilter(std::string_view filter) {
  if (filter.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t end = filter.find('/', start);
    std::string_view level = filter.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (level.find_first_of("+#") != std::string_view::npos) {
      if (level.size() != 1) return false;
      if (level == "#" && end != std::string_view::npos) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

void putU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void putString(Bytes& out, std::string_view s) {
  putU16(out, static_cast<uint16_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

void putBinary(Bytes& out, const Bytes& b) {
  putU16(out, static_cast<uint16_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

std::optional<VanyxError> checkString(std::string_view s, const char* what) {
  if (s.size() > 0xFFFF) return badArgument(std::string(what) + " longer than 65535 bytes");
  if (!isValidMqttUtf8(s)) return badArgument(std::string(what) + " is not valid UTF-8");
  return std::nullopt;
}

std::optional<std::string> readString(ByteReader& r) {
  auto length = r.u16be();
  if (!length) return std::nullopt;
  return r.string(*length);
}

}  // namespace

std::string_view mqttPacketTypeName(MqttPacketType type) {
  static constexpr std::string_view kNames[] = {"RESERVED", "CONNECT",  "CONNACK",     "PUBLISH",  "PUBACK",
                                                "PUBREC",   "PUBREL",   "PUBCOMP",     "SUBSCRIBE", "SUBACK",
                                                "UNSUBSCRIBE", "UNSUBACK", "PINGREQ",  "PINGRESP", "DISCONNECT"};
  auto index = static_cast<size_t>(type);
  return index < std::size(kNames) ? kNames[index] : "RESERVED";
}

std::optional<VanyxError> mqttEncode(const MqttPacket& p, Bytes& out) {
  uint8_t flags = 0;
  Bytes body;
  switch (p.type) {
    case MqttPacketType::Connect: {
      if (auto e = checkString(p.clientId, "client id")) return e;
      if (p.password && !p.userName) return badArgument("a password needs a user name");
      putString(body, kProtocolName);
      body.push_back(p.protocolLevel);
      uint8_t connectFlags = p.cleanSession ? 0x02 : 0;
      if (p.will) {
        if (auto e = checkString(p.will->topic, "will topic")) return e;
        if (p.will->topic.empty() || hasWildcard(p.will->topic)) return badArgument("bad will topic");
        if (p.will->qos > 2) return badArgument("will QoS above 2");
        if (p.will->message.size() > 0xFFFF) return badArgument("will message longer than 65535 bytes");
        connectFlags |= 0x04 | static_cast<uint8_t>(p.will->qos << 3) | (p.will->retain ? 0x20 : 0);
      }
      if (p.password) {
        if (p.password->size() > 0xFFFF) return badArgument("password longer than 65535 bytes");
        connectFlags |= 0x40;
      }
      if (p.userName) {
        if (auto e = checkString(*p.userName, "user name")) return e;
        connectFlags |= 0x80;
      }
      body.push_back(connectFlags);
      putU16(body, p.keepAlive);
      putString(body, p.clientId);
      if (p.will) {
        putString(body, p.will->topic);
        putBinary(body, p.will->message);
      }
      if (p.userName) putString(body, *p.userName);
      if (p.password) putBinary(body, *p.password);
      break;
    }
    case MqttPacketType::Connack:
      if (p.returnCode > 5) return badArgument("CONNACK return code above 5");
      body = {static_cast<uint8_t>(p.sessionPresent ? 1 : 0), p.returnCode};
      break;
    case MqttPacketType::Publish: {
      if (p.qos > 2) return badArgument("QoS above 2");
      if (auto e = checkString(p.topic, "topic")) return e;
      if (p.topic.empty() || hasWildcard(p.topic)) return badArgument("topic empty or with wildcards");
      if (p.qos > 0 && p.messageId == 0) return badArgument("PUBLISH with QoS needs a message id");
      flags = static_cast<uint8_t>((p.dup && p.qos > 0 ? 0x08 : 0) | (p.qos << 1) | (p.retain ? 1 : 0));
      body.reserve(2 + p.topic.size() + 2 + p.payload.size());
      putString(body, p.topic);
      if (p.qos > 0) putU16(body, p.messageId);
      body.insert(body.end(), p.payload.begin(), p.payload.end());
      break;
    }
    case MqttPacketType::Pubrel:
      flags = 0x02;
      [[fallthrough]];
    case MqttPacketType::Puback:
    case MqttPacketType::Pubrec:
    case MqttPacketType::Pubcomp:
    case MqttPacketType::Unsuback:
      if (p.messageId == 0) return badArgument("acknowledgement needs a message id");
      putU16(body, p.messageId);
      break;
    case MqttPacketType::Subscribe:
    case MqttPacketType::Unsubscribe: {
      bool subscribe = p.type == MqttPacketType::Subscribe;
      flags = 0x02;
      if (p.messageId == 0) return badArgument("(UN)SUBSCRIBE needs a message id");
      if (p.subscriptions.empty()) return badArgument("(UN)SUBSCRIBE needs a topic filter");
      putU16(body, p.messageId);
      for (const auto& [filter, qos] : p.subscriptions) {
        if (auto e = checkString(filter, "topic filter")) return e;
        if (!isValidFilter(filter)) return badArgument("bad topic filter");
        if (subscribe && qos > 2) return badArgument("requested QoS above 2");
        putString(body, filter);
        if (subscribe) body.push_back(qos);
      }
      break;
    }
    case MqttPacketType::Suback:
      if (p.messageId == 0 || p.grantedQos.empty()) return badArgument("SUBACK needs a message id and codes");
      putU16(body, p.messageId);
      for (uint8_t code : p.grantedQos) {
        if (code > 2 && code != kMqttSubackFailure) return badArgument("bad SUBACK code");
        body.push_back(code);
      }
      break;
    case MqttPacketType::Pingreq:
    case MqttPacketType::Pingresp:
    case MqttPacketType::Disconnect:
      break;
    default:
      return badArgument("unknown packet type");
  }
  if (body.size() > kMqttMaxRemainingLength) return badArgument("packet too large");
  out.clear();
  out.reserve(body.size() + 5);
  out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(p.type) << 4 | flags));
  size_t length = body.size();
  do {
    uint8_t digit = length % 128;
    length /= 128;
    out.push_back(length > 0 ? (digit | 0x80) : digit);
  } while (length > 0);
  out.insert(out.end(), body.begin(), body.end());
  return std::nullopt;
}

namespace {

// Decodes the variable header and payload of a packet whose fixed header was already read.
std::optional<VanyxError> decodeBody(uint8_t first, std::span<const uint8_t> bodyBytes, MqttPacket& p) {
  auto type = static_cast<MqttPacketType>(first >> 4);
  uint8_t flags = first & 0x0F;
  p.type = type;
  ByteReader r(bodyBytes);
  auto requireFlags = [&](uint8_t expected) -> std::optional<VanyxError> {
    if (flags != expected) return malformed(fmt::format("{} with fixed header flags {:#x}", mqttPacketTypeName(type), flags));
    return std::nullopt;
  };
  auto readMessageId = [&]() -> std::optional<VanyxError> {
    auto id = r.u16be();
    if (!id) return malformed(fmt::format("{} truncated", mqttPacketTypeName(type)));
    if (*id == 0) return malformed(fmt::format("{} with message id 0", mqttPacketTypeName(type)));
    p.messageId = *id;
    return std::nullopt;
  };
  auto readUtf8 = [&]() -> std::optional<std::string> {
    auto s = readString(r);
    if (!s || !isValidMqttUtf8(*s)) return std::nullopt;
    return s;
  };

  switch (type) {
    case MqttPacketType::Connect: {
      if (auto e = requireFlags(0)) return e;
      auto name = readString(r);
      auto level = r.u8();
      auto connectFlags = r.u8();
      auto keepAlive = r.u16be();
      if (!name || !level || !connectFlags || !keepAlive) return malformed("CONNECT truncated");
      if (*name != kProtocolName || *level != kProtocolLevel) return malformed("CONNECT of another protocol");
      if (*connectFlags & 0x01) return malformed("CONNECT reserved flag set");
      bool hasWill = *connectFlags & 0x04;
      uint8_t willQos = (*connectFlags >> 3) & 0x03;
      bool willRetain = *connectFlags & 0x20;
      bool hasPassword = *connectFlags & 0x40;
      bool hasUser = *connectFlags & 0x80;
      if (willQos > 2 || (!hasWill && (willQos != 0 || willRetain))) return malformed("CONNECT bad will flags");
      if (hasPassword && !hasUser) return malformed("CONNECT password without user name");
      p.protocolLevel = *level;
      p.cleanSession = *connectFlags & 0x02;
      p.keepAlive = *keepAlive;
      auto clientId = readUtf8();
      if (!clientId) return malformed("CONNECT bad client id");
      p.clientId = std::move(*clientId);
      if (hasWill) {
        MqttWill will;
        auto topic = readUtf8();
        auto length = r.u16be();
        auto message = length ? r.bytes(*length) : std::nullopt;
        if (!topic || !message || topic->empty() || hasWildcard(*topic)) return malformed("CONNECT bad will");
        will.topic = std::move(*topic);
        will.message = std::move(*message);
        will.qos = willQos;
        will.retain = willRetain;
        p.will = std::move(will);
      }
      if (hasUser) {
        auto user = readUtf8();
        if (!user) return malformed("CONNECT bad user name");
        p.userName = std::move(*user);
      }
      if (hasPassword) {
        auto length = r.u16be();
        auto password = length ? r.bytes(*length) : std::nullopt;
        if (!password) return malformed("CONNECT truncated password");
        p.password = std::move(*password);
      }
      break;
    }
    case MqttPacketType::Connack: {
      if (auto e = requireFlags(0)) return e;
      auto ack = r.u8();
      auto code = r.u8();
      if (!code) return malformed("CONNACK truncated");
      if (*ack & 0xFE) return malformed("CONNACK reserved flags set");
      if (*code > 5) return malformed("CONNACK with unknown return code");
      p.sessionPresent = *ack & 0x01;
      p.returnCode = *code;
      break;
    }
    case MqttPacketType::Publish: {
      p.dup = flags & 0x08;
      p.qos = (flags >> 1) & 0x03;
      p.retain = flags & 0x01;
      if (p.qos == 3) return malformed("PUBLISH with QoS 3");
      if (p.qos == 0 && p.dup) return malformed("PUBLISH QoS 0 with DUP");
      auto topic = readUtf8();
      if (!topic) return malformed("PUBLISH bad topic");
      if (topic->empty() || hasWildcard(*topic)) return malformed("PUBLISH topic empty or with wildcards");
      p.topic = std::move(*topic);
      if (p.qos > 0) {
        if (auto e = readMessageId()) return e;
      }
      auto rest = r.rest();
      p.payload.assign(rest->begin(), rest->end());
      return std::nullopt;  // the payload takes the rest
    }
    case MqttPacketType::Pubrel:
      if (auto e = requireFlags(0x02)) return e;
      if (auto e = readMessageId()) return e;
      break;
    case MqttPacketType::Puback:
    case MqttPacketType::Pubrec:
    case MqttPacketType::Pubcomp:
    case MqttPacketType::Unsuback:
      if (auto e = requireFlags(0)) return e;
      if (auto e = readMessageId()) return e;
      break;
    case MqttPacketType::Subscribe:
    case MqttPacketType::Unsubscribe: {
      bool subscribe = type == MqttPacketType::Subscribe;
      if (auto e = requireFlags(0x02)) return e;
      if (auto e = readMessageId()) return e;
      while (!r.atEnd()) {
        auto filter = readUtf8();
        if (!filter || !isValidFilter(*filter)) return malformed("bad topic filter");
        uint8_t qos = 0;
        if (subscribe) {
          auto requested = r.u8();
          if (!requested || *requested > 2) return malformed("SUBSCRIBE bad requested QoS");
          qos = *requested;
        }
        p.subscriptions.emplace_back(std::move(*filter), qos);
      }
      if (p.subscriptions.empty()) return malformed("(UN)SUBSCRIBE without a topic filter");
      break;
    }
    case MqttPacketType::Suback: {
      if (auto e = requireFlags(0)) return e;
      if (auto e = readMessageId()) return e;
      while (!r.atEnd()) {
        uint8_t code = *r.u8();
        if (code > 2 && code != kMqttSubackFailure) return malformed("SUBACK with unknown return code");
        p.grantedQos.push_back(code);
      }
      if (p.grantedQos.empty()) return malformed("SUBACK without return codes");
      break;
    }
    case MqttPacketType::Pingreq:
    case MqttPacketType::Pingresp:
    case MqttPacketType::Disconnect:
      if (auto e = requireFlags(0)) return e;
      break;
    default:
      return malformed(fmt::format("reserved packet type {}", first >> 4));
  }
  if (!r.ok()) return malformed(fmt::format("{} truncated", mqttPacketTypeName(type)));
  if (!r.atEnd()) return malformed(fmt::format("{} with {} unexpected bytes", mqttPacketTypeName(type), r.remaining()));
  return std::nullopt;
}

struct FixedHeader {
  size_t headerSize = 0;
  size_t remainingLength = 0;
};

// Reads the fixed header at `data`. None when more bytes are needed.
std::optional<FixedHeader> readFixedHeader(const uint8_t* data, size_t size, std::optional<VanyxError>& error) {
  if (size < 2) return std::nullopt;
  size_t length = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (1 + i >= size) return std::nullopt;
    uint8_t digit = data[1 + i];
    length |= static_cast<size_t>(digit & 0x7F) << (7 * i);
    if ((digit & 0x80) == 0) return FixedHeader{2 + i, length};
  }
  error = malformed("remaining length longer than four bytes");
  return std::nullopt;
}

}  // namespace

void MqttDecoder::feed(const uint8_t* data, size_t size) {
  if (failed_ || size == 0) return;
  if (offset_ > 0 && offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

MqttDecoder::Result MqttDecoder::next() {
  if (failed_) return {std::nullopt, failed_};
  const uint8_t* data = buffer_.data() + offset_;
  size_t available = buffer_.size() - offset_;
  std::optional<VanyxError> error;
  auto header = readFixedHeader(data, available, error);
  if (error) {
    failed_ = error;
    return {std::nullopt, failed_};
  }
  if (!header) return {};
  if (header->remainingLength > maxPacketSize_ || header->headerSize + header->remainingLength > maxPacketSize_) {
    failed_ = mqttError(MqttErrorPacketTooLarge,
                        fmt::format("packet of {} bytes over the limit of {}", header->remainingLength, maxPacketSize_));
    return {std::nullopt, failed_};
  }
  size_t total = header->headerSize + header->remainingLength;
  if (available < total) return {};
  MqttPacket packet;
  if (auto e = decodeBody(data[0], std::span<const uint8_t>(data + header->headerSize, header->remainingLength), packet)) {
    failed_ = e;
    return {std::nullopt, failed_};
  }
  offset_ += total;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > 64 * 1024 && offset_ * 2 > buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(offset_));
    offset_ = 0;
  }
  return {std::move(packet), std::nullopt};
}

MqttDecoder::Result mqttDecodeOne(const uint8_t* data, size_t size) {
  std::optional<VanyxError> error;
  auto header = readFixedHeader(data, size, error);
  if (error) return {std::nullopt, error};
  if (!header || header->headerSize + header->remainingLength > size)
    return {std::nullopt, malformed("packet truncated")};
  if (header->headerSize + header->remainingLength < size) return {std::nullopt, malformed("bytes after the packet")};
  MqttPacket packet;
  if (auto e = decodeBody(data[0], std::span<const uint8_t>(data + header->headerSize, header->remainingLength), packet))
    return {std::nullopt, e};
  return {std::move(packet), std::nullopt};
}

}  // namespace vanyx
