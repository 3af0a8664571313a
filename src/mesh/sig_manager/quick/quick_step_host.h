// What a quick-provisioning step needs of the quick link that runs it: the batch, sending one quick message,
// the per-device reports, the mesh it joins, and the start of the next step. The quick node implements it;
// a step holds it weakly and does nothing once it is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

struct VanyxSmartSIGMeshDiscoverDeviceInfo;

// MAC text → record: the devices of the running batch (the records are shared with the activator).
using QuickBatchMap = std::map<std::string, std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>>;

class QuickStepHost {
 public:
  virtual ~QuickStepHost() = default;
  // The running batch, read on the main queue.
  virtual QuickBatchMap quickBatch() const = 0;
  // The number of devices the activator was waiting for when it made the link.
  virtual int64_t unactivatedCount() const = 0;
  // Sends one quick message (opcode such as kQuickOpDistributeAddress) to a 4-hex-digit destination.
  virtual void sendQuickMessage(std::string_view destination, uint32_t opcode, const Bytes& parameters) = 0;
  // Step 0 found a device at its current address.
  virtual void receiveDeviceAddress(const std::string& address, const std::string& mac) = 0;
  // One device failed (an empty MAC fails none).
  virtual void quickError(const std::string& mac, int64_t code, const std::string& message) = 0;
  // The node id ("%04x") of the mesh's device with this MAC, when the mesh already has it.
  virtual std::optional<std::string> formerNodeIdOfMac(const std::string& mac) const = 0;
  // The mesh's real keys for the key message (never the quick defaults that carry it).
  struct RealKeys {
    Bytes netKey, keyIndex, flags, ivIndex, appKey;
  };
  virtual RealKeys realMeshKeys() const = 0;
  // The NID of the network key in use (first byte of k2 with P = 00).
  virtual uint8_t currentNid() const = 0;

  // Asks the cloud for a local group id of the mesh; `done` gets it, or none on failure (main queue).
  virtual void requestGroupLocalId(std::function<void(std::optional<int64_t> localId)> done) = 0;

  // The next steps of the chain.
  virtual void sendNodeIds() = 0;
  virtual void destributeKeyData() = 0;
  virtual void comfirmReceiveProvisionData() = 0;
  virtual void addGroupAddress() = 0;
  virtual void sendDelayUpdateTime() = 0;
  virtual void quickNodeSuccess() = 0;
};

}  // namespace vanyx
