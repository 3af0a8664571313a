// An acknowledged sub-packet transfer: a payload longer than one command may carry is cut into sized
// sub-packets, each sent as the payload of a device command of one type, and the device answers each with a
// status byte (0 all received, 1 send the next, 2 start again from the first). The senders of long payloads
// (pairing information, transparent data, Wi-Fi transport data) share this engine; they differ in where the
// status sits in the answer, which context cuts the payload and how a failure ends for their caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ble/frame/transmitter.h"
#include "ble/core/config_protocol.h"
#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

// Statuses of the device's answer to one sub-packet.
inline constexpr uint8_t kVanyxBLEAckedStatusComplete = 0;
inline constexpr uint8_t kVanyxBLEAckedStatusNext = 1;
inline constexpr uint8_t kVanyxBLEAckedStatusRestart = 2;
// How long the device has to answer one sub-packet, in seconds.
inline constexpr double kVanyxBLEAckedAnswerSeconds = 10;
// Restarts on status 2 before a transfer fails, unless the setting says otherwise.
inline constexpr uint32_t kVanyxBLEDefaultAckedRestartLimit = 3;

uint32_t vanyxBLEAckedTransferRestartLimit();
void vanyxBLESetAckedTransferRestartLimit(uint32_t restarts);

struct VanyxBLEAckedTransferPlan {
  VanyxBLEDevicePtr device;
  // Sends every sub-packet (the device's session manager).
  std::shared_ptr<VanyxBLEConfigProtocol> config;
  uint64_t type = 0;
  Bytes data;
  // Put in front of every sub-packet.
  Bytes head;
  uint32_t packageSize = 20;
  uint8_t version = 0;
  // Offset of the status byte in the device's answer.
  size_t statusAt = 0;
  // The prefix of the progress log lines.
  std::string logTag;
};

// The plan of a device's active-information payload: its session manager sends, cut at `packageMaxSize`
// (`defaultSize` when none is given) for the device's protocol version. No plan when the device has no
// session manager.
std::optional<VanyxBLEAckedTransferPlan> vanyxBLEActiveInfoTransferPlan(const VanyxBLEDevicePtr& device, const Bytes& data,
                                                                        uint64_t type, int64_t packageMaxSize,
                                                                        uint32_t defaultSize, std::string logTag);

enum class VanyxBLEAckedTransferEnd {
  Complete,           // the device answered 0
  EncoderError,       // the payload cannot be cut with this package size
  Failed,             // another status, no answer in time, or the command failed
  EndedUnconfirmed,   // the device asked for more after the last sub-packet
  RestartsExhausted,  // the device asked to start again more often than the limit allows
};

struct VanyxBLEAckedTransferOutcome {
  VanyxBLEAckedTransferEnd end = VanyxBLEAckedTransferEnd::Failed;
  // The command's own error, when a sub-packet failed or timed out.
  std::optional<VanyxError> error;
};

using VanyxBLEAckedTransferDone = std::function<void(const VanyxBLEAckedTransferOutcome&)>;

// Runs one transfer. `context` is reset at the start and at every restart and is held until `done`, which
// runs exactly once: on the thread that delivered the deciding answer (the main queue for device answers
// and time-outs), or on the calling thread when the first sub-packet cannot be made.
void vanyxBLERunAckedTransfer(VanyxBLEAckedTransferPlan plan, std::shared_ptr<VanyxSecTrsmitrContext> context,
                              VanyxBLEAckedTransferDone done);

}  // namespace vanyx
