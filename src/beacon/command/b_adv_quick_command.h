// VanyxBAdvQuickCommand: one quick-beacon (version 2) command, phone to device: a 26-byte frame (header,
// source, destination, 16-bit serial, sub-command, check, 16-byte payload, CRC-8) advertised in thirteen
// 16-bit service UUIDs. In encrypted mode the payload is the XXTEA ciphertext of the plaintext XORed with
// the home's beacon key; in raw mode the caller gives the 24 bytes after the header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "beacon/command/beacon_adv_command.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxBAdvQuickCommand : public VanyxBeaconAdvCommand {
 public:
  VanyxBAdvQuickCommand() = default;
  VanyxBAdvQuickCommand(bool isActivation, std::string headerCmd, uint8_t subCmd, std::string src, std::string dst);

  // Encrypted mode: the plaintext (at most 16 bytes, zero-filled to 16) and its XXTEA key (16 characters
  // or 32 hex digits). The frame is built on first use.
  void fillWithEncryptPlainPayload(Bytes plainPayload, std::string encryptKey);
  // Raw mode: the frame is the header, `body` and the CRC, built at once; only a 24-byte body makes a
  // frame that can be advertised.
  void fillWithPayload(const Bytes& body);

  // Forgets an encrypted-mode frame so that the next use builds it again (with the serial set since); a
  // raw-mode frame, whose serial the caller wrote, stays.
  void invalidateFrame();

  // The header byte: set-network flag, header command, 0, ttl ("11" when empty).
  uint8_t buildHeader() const;
  // CRC-8 of (header & 0xFC) followed by `payload`: the two ttl bits do not count.
  static uint8_t buildCrcWithHeader(uint8_t header, const Bytes& payload);
  // Builds the frame in encrypted mode when it is not built yet; none when it cannot be built (a plaintext
  // over 16 bytes, a key or beacon key that is not 16 bytes, or a cipher failure).
  const std::optional<Bytes>& quickBeaconAdvData();

  // The thirteen service UUIDs of the frame; none unless the frame is exactly 26 bytes.
  std::optional<BleAdvertisementData> assembledAdverstingDict() override;
  bool isValidCommand() const override { return true; }

  // Whether an answer with these fields belongs to this command: the flags and header commands agree; then
  // with the flag, the destinations when both are given; without it the sub-commands, and for sub-command
  // 1 also the management codes.
  bool equalWithActivation(bool activation, std::string_view headerCommand, uint8_t subCommand,
                           uint8_t subCommandManage, std::string_view dstAddr) const;
  bool equalWithActivation(bool activation, std::string_view headerCommand, uint8_t subCommand,
                           std::string_view dstAddr) const {
    return equalWithActivation(activation, headerCommand, subCommand, 0, dstAddr);
  }

  // A copy of `data` with each byte XORed with the key byte at its position (bytes past the key unchanged).
  static Bytes xor_EncodeData(const Bytes& data, const Bytes& key);

  bool isActivation = false;
  std::string headerCmd;       // four base-2 digits
  std::string ttl;             // base-2 digits; empty sends "11"
  std::string src_addr;        // 4 hex digits
  std::string dst_addr;        // 4 hex digits
  uint16_t sn = 0;             // set from the node serial just before the frame is built
  uint8_t sub_cmd = 0;
  uint8_t sub_cmd_manage = 0;  // management code of a group management command; matched, not sent
  std::string beaconKey;       // the home's beacon key (32 hex digits)
  Bytes encryptPlainPayload;
  std::string encrptyKey;
  std::optional<Bytes> advData;  // the built frame

 private:
  bool built_ = false;
  bool raw_ = false;
};

}  // namespace vanyx
