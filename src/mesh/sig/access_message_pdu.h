// The sending half of the access layer. AccessMessagePDU pushes one access message (opcode and parameters)
// down the stack under an application or a device key and answers its network PDUs; SetFilterTypeMessage
// builds the two proxy configuration messages the phone sends its proxy node; VanyxSafeRange cuts a byte
// string into pieces of a fixed size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx {

class MeshNodeWriter;
class MeshStateManager;
class SequenceNumber;

class VanyxSafeRange {
 public:
  VanyxSafeRange(int32_t from, int32_t to) : from_(from), to_(to) {}
  int32_t from() const { return from_; }
  int32_t to() const { return to_; }
  bool operator==(const VanyxSafeRange&) const = default;
  // The half-open ranges of consecutive pieces of `size` bytes, the last one shorter; none for a size below 1.
  static std::vector<VanyxSafeRange> calculateDataRanges(const Bytes& data, int32_t size);

 private:
  int32_t from_;
  int32_t to_;
};

class AccessMessagePDU {
 public:
  static AccessMessagePDU initWithPayloadAppKey(Bytes payload, Bytes opcode, Bytes appKey, Bytes netKey,
                                                std::shared_ptr<SequenceNumber> seq, Bytes ivIndex, Bytes src, Bytes dst,
                                                Bytes ttl);
  static AccessMessagePDU initWithPayloadDeviceKey(Bytes payload, Bytes opcode, Bytes deviceKey, Bytes netKey,
                                                   std::shared_ptr<SequenceNumber> seq, Bytes ivIndex, Bytes src,
                                                   Bytes dst, Bytes ttl);

  const Bytes& opcode() const { return opcode_; }
  const Bytes& payload() const { return payload_; }
  bool isAppKey() const { return isAppKey_; }
  const Bytes& dst() const { return dst_; }
  // The node a segmented message's retransmissions are written through (the node that writes the PDUs).
  void setNode(std::weak_ptr<MeshNodeWriter> node) { node_ = std::move(node); }

  // The network PDUs of the message; none when it cannot be sent.
  std::optional<std::vector<Bytes>> assembleNetworkPDU() const;

 private:
  AccessMessagePDU() = default;
  Bytes opcode_;
  Bytes payload_;
  Bytes key_;
  Bytes netKey_;
  bool isAppKey_ = false;
  Bytes ivIndex_;
  Bytes ttl_;
  Bytes src_;
  Bytes dst_;
  std::shared_ptr<SequenceNumber> seq_;
  std::weak_ptr<MeshNodeWriter> node_;
};

class SetFilterTypeMessage {
 public:
  // Set Filter Type (opcode 00) with the accept-list filter (00).
  static std::optional<std::vector<Bytes>> assemblePayloadWithMeshState(MeshStateManager& state, const Bytes& dst);
  // Add Addresses to Filter (opcode 01) with a run of 2-byte addresses.
  static std::optional<std::vector<Bytes>> assemblePayloadWithMeshState(MeshStateManager& state, const Bytes& dst,
                                                                        const Bytes& addresses);
  static std::optional<std::vector<Bytes>> createDataWithMeshState(MeshStateManager& state, const Bytes& dst,
                                                                   const Bytes& opcode, const Bytes& payload);
};

}  // namespace vanyx
