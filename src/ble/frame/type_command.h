// Plain command frames and the commands they carry. TypeCommandStrategy checks a frame (4 serial bytes, 4
// acknowledgement bytes, a 2-byte command code, a 2-byte payload length L, L payload bytes and a CRC-16/MODBUS
// over everything before it, high byte first; numbers big-endian) and picks the command class by the code:
// DP reports and timed DP reports hand their payload to the DP report handling of a session manager, every
// other command does nothing when it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

class TypeCommand {
 public:
  virtual ~TypeCommand() = default;
  // Runs the command; the base command has no effect.
  virtual void excute() {}

  uint32_t type = 0;      // the frame's command code
  Bytes snData;           // its 4 serial bytes
  Bytes ackData;          // its 4 acknowledgement bytes
  Bytes dpData;           // its payload
  uint64_t mode = 0;      // report mode handed to the DP report handling
  uint64_t configType = 0;
  Bytes content;
};

// Codes 0x0003, 0x8001, 0x8004 and 0x8006: a DP report.
class HandleDpDataCommand : public TypeCommand {
 public:
  void excute() override;
};
// Codes 0x8003, 0x8005 and 0x8007: a DP report with times.
class HandleDpTimeCommand : public TypeCommand {
 public:
  void excute() override;
};
class SyncTimeCommand : public TypeCommand {};
class PublishDPCommand : public TypeCommand {};
class DelegateExcCommand : public TypeCommand {};

class TypeCommandStrategy {
 public:
  // The command of a whole frame, or none when the length field is missing, the frame is shorter than the
  // length announces or the CRC does not match.
  static std::shared_ptr<TypeCommand> CommandWithData(const Bytes& frame);
  // The command of the code at bytes 8-9 with the fields read from the frame; none when the frame holds fewer
  // than 12 + `length` bytes.
  static std::shared_ptr<TypeCommand> handleData(const Bytes& frame, uint32_t length);
};

// The DP report handling that the commands hand their payload to. Commands belong to no session, so the
// session layer (which sits above this one) installs handlers that give the payload to a session manager of
// its own; without them the commands have no effect.
struct VanyxBLETypeCommandHooks {
  std::function<void(const Bytes& klv, const Bytes& ackData, uint64_t type, const std::string& dpsTime,
                     uint64_t reportMode)>
      handleDpData;
  std::function<void(const std::string& hex, const Bytes& ackData, uint64_t commandType, uint64_t reportMode)>
      handleDPTimeRequest;
};

void vanyxInstallBLETypeCommandHooks(VanyxBLETypeCommandHooks hooks);
VanyxBLETypeCommandHooks vanyxBLETypeCommandHooks();

}  // namespace vanyx
