#include "mesh/sig_manager/quick/quick_messages.h"

#include <fmt/format.h>

#include <cctype>

#include "foundation/byte_reader.h"
#include "foundation/hex.h"

namespace vanyx {

namespace {

constexpr size_t kQuickHeaderLength = 5;  // source address (2) + opcode (3)

std::string quickAddressText(uint16_t address) { return fmt::format("{:04x}", address); }

// A version character as text. Devices send two ASCII digits; a byte outside printable ASCII is shown as
// its hex digits, so a record never holds text that is not UTF-8 (it would fail when the record is stored).
std::string quickVersionCharacter(uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7f) return std::string(1, static_cast<char>(byte));
  return fmt::format("{:02x}", byte);
}

// Source address and opcode of a message of at least `minimum` bytes whose opcode is `opcode`.
std::optional<uint16_t> quickSourceWithOpcode(const Bytes& message, size_t minimum, uint32_t opcode) {
  if (message.size() < minimum || message.size() < kQuickHeaderLength) return std::nullopt;
  ByteReader reader(message);
  const auto source = reader.u16be();
  const auto op = reader.u24be();
  if (!source || !op || *op != opcode) return std::nullopt;
  return source;
}

}  // namespace

std::string quickRecoverFailedMessage(int64_t result) { return fmt::format("comfirm receive result: {}", result); }

std::string quickGroupRefusedMessage(uint8_t result) { return fmt::format("add group address errorCode:{:02x}", result); }

Bytes quickFetchLocalAddressParameters() { return {0xFF, 0xFF, 0x10, 0x00}; }

std::optional<Bytes> quickDistributeAddressParameters(std::string_view macHex, uint16_t unicastAddress) {
  // The hex reader skips stray characters; a MAC must be exactly twelve digits, or another device's bytes
  // could be sent.
  if (macHex.size() != 12) return std::nullopt;
  for (const char c : macHex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  Bytes out = vanyxsdk_dataFromHexString(macHex);
  out.push_back(static_cast<uint8_t>(unicastAddress & 0xFF));
  out.push_back(static_cast<uint8_t>(unicastAddress >> 8));
  out.push_back(0x01);
  return out;
}

Bytes quickRecoverParameters(uint8_t nid, uint16_t formerAddress) {
  return {0x01, nid, static_cast<uint8_t>(formerAddress & 0xFF), static_cast<uint8_t>(formerAddress >> 8)};
}

std::optional<Bytes> quickDistributeKeysParameters(const Bytes& netKey, const Bytes& keyIndex, const Bytes& flags,
                                                   const Bytes& ivIndex, const Bytes& appKey) {
  if (netKey.size() != 16 || keyIndex.size() != 2 || flags.size() != 1 || ivIndex.size() != 4 || appKey.size() != 16) {
    return std::nullopt;
  }
  Bytes out;
  out.reserve(44);
  vanyxsdk_appendBytes(out, netKey);
  vanyxsdk_appendBytes(out, keyIndex);
  vanyxsdk_appendBytes(out, flags);
  vanyxsdk_appendBytes(out, ivIndex);
  vanyxsdk_appendBytes(out, Bytes{0xFF, 0xFF, 0x00, 0x00, 0x00});
  vanyxsdk_appendBytes(out, appKey);
  return out;
}

Bytes quickSetGroupAddressParameters(uint16_t groupAddress) {
  return {0x86, 0x02, static_cast<uint8_t>(groupAddress >> 8), static_cast<uint8_t>(groupAddress & 0xFF)};
}

Bytes quickDelayUpdateTimeParameters(size_t batchSize) {
  const uint16_t delay = batchSize < 2 ? 500 : 2000;
  return {static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>(delay >> 8)};
}

std::optional<uint32_t> quickMessageOpcode(const Bytes& message) {
  if (message.size() < kQuickHeaderLength) return std::nullopt;
  ByteReader reader(message);
  reader.skip(2);
  return reader.u24be();
}

std::optional<QuickLocalAddressAnswer> parseQuickLocalAddressAnswer(const Bytes& message) {
  if (message.size() < 13) return std::nullopt;
  ByteReader reader(message);
  const auto source = reader.u16be();
  reader.skip(3);
  const auto mac = reader.bytes(6);
  if (!source || !mac) return std::nullopt;
  return QuickLocalAddressAnswer{quickAddressText(*source), vanyxsdk_hexString(*mac)};
}

std::string QuickAddressAck::categoryHex() const { return categoryExt ? fmt::format("{:04x}", *categoryExt) : "0000"; }

std::optional<QuickAddressAck> parseQuickAddressAck(const Bytes& message) {
  if (!quickSourceWithOpcode(message, 18, kQuickOpAddressAck)) return std::nullopt;
  ByteReader reader(message);
  reader.skip(kQuickHeaderLength);
  const auto nodeId = reader.u16le();
  const auto method = reader.u8();
  const auto product = reader.bytes(8);
  const auto version = reader.bytes(2);
  if (!nodeId || !method || !product || !version || *method > 1) return std::nullopt;
  QuickAddressAck ack;
  ack.nodeId = quickAddressText(*nodeId);
  ack.method = *method;
  ack.productId = vanyxsdk_hexString(*product);
  ack.versionHex = vanyxsdk_hexString(*version);
  ack.firmwareVersion = quickVersionCharacter((*version)[0]) + "." + quickVersionCharacter((*version)[1]);
  if (reader.remaining() >= 2) ack.categoryExt = reader.u16be();
  return ack;
}

std::optional<QuickConfirmStatus> parseQuickConfirmStatus(const Bytes& message) {
  const auto source = quickSourceWithOpcode(message, 5, kQuickOpConfirmStatus);
  if (!source) return std::nullopt;
  QuickConfirmStatus status;
  status.nodeId = quickAddressText(*source);
  if (message.size() >= kQuickHeaderLength + 2) status.recoverResult = message[kQuickHeaderLength + 1];
  return status;
}

std::optional<QuickGroupAddressStatus> parseQuickGroupAddressStatus(const Bytes& message) {
  const auto source = quickSourceWithOpcode(message, 8, kQuickOpGroupAddressStatus);
  if (!source) return std::nullopt;
  if (message[kQuickHeaderLength] != 0x86 || message[kQuickHeaderLength + 1] != 0x01) return std::nullopt;
  return QuickGroupAddressStatus{quickAddressText(*source), message[kQuickHeaderLength + 2]};
}

std::string quickVersionFromHex(std::string_view versionHex) {
  if (versionHex.empty() || versionHex.size() % 2 != 0) return {};
  for (const char c : versionHex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  }
  const Bytes bytes = vanyxsdk_dataFromHexString(versionHex);
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += '.';
    out += quickVersionCharacter(bytes[i]);
  }
  return out;
}

}  // namespace vanyx
