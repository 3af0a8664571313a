// A simulated Security-generation device that carries a plug-in communication module (NB-IoT, Wi-Fi or
// Cat.1), built on the simulated Security device (give its profile capability bit 4 for the extension
// module). It answers the module information query (config type 0x50, empty payload) with the record the
// test chose, or stays silent; gathers the activation payload (0x51) from its acknowledged sub-packets and
// reads it byte for byte (module type, command kind, length, JSON text of strings); and sends records by
// itself. Records are built here in their own layout: flag, module type, entry count, then entries of type,
// 2-byte big-endian length and value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/value.h"
#include "testbed/ble/ble_subpackets.h"
#include "testbed/ble/security_ble_device.h"

namespace vanyx::testbed {

struct ExtModuleEntry {
  uint8_t type = 0;
  Bytes value;
};
// A module information record; `count` overrides the entry count (none: the number of entries).
Bytes extModuleRecordOf(uint8_t flag, uint8_t moduleType, const std::vector<ExtModuleEntry>& entries,
                      std::optional<uint8_t> count = std::nullopt);
// The usual record of a module: plug state, bind state and, when set, the auto-report flag.
Bytes extModuleRecord(uint8_t moduleType, uint8_t plugState, uint8_t bindState = 1, uint8_t autoReport = 0);

// One activation payload the device gathered.
struct ExtModuleActivation {
  uint8_t moduleType = 0;
  uint8_t kind = 0;
  Value params;            // the JSON object read from the text
  bool wellFormed = false;  // length as announced, an object of strings, nothing left over
  Bytes raw;
};

struct ExtModuleBehaviour {
  // The answer to the query; none: silent.
  std::optional<Bytes> queryAnswer;
  // The status the last sub-packet of an activation payload is answered with (0 taken); none: silent.
  std::optional<uint8_t> activationStatus = 0x00;
};

class ExtModuleBleDevice : public SecurityBleDevice {
 public:
  static std::shared_ptr<ExtModuleBleDevice> create(VirtualAir& air, SecurityDeviceProfile profile,
                                                    SecurityDeviceKeys keys, ExtModuleBehaviour behaviour);
  void setBehaviour(ExtModuleBehaviour behaviour);
  ExtModuleBehaviour behaviour() const;

  // Queries received, and the activation payloads gathered, oldest first.
  size_t queries() const;
  std::vector<ExtModuleActivation> activations() const;
  // Sends a record by itself.
  void sendModuleRecord(const Bytes& record);

 protected:
  std::optional<std::optional<Bytes>> variantAnswer(const SecurityDeviceCommand& command) override;

 private:
  static ExtModuleActivation readActivation(const Bytes& payload);

  mutable std::mutex extMutex_;
  ExtModuleBehaviour behaviour_;
  size_t queries_ = 0;
  BleSubpacketReader reader_{BleSubpacketReader::Repeats::ignored};
  std::vector<ExtModuleActivation> activations_;
};

}  // namespace vanyx::testbed
