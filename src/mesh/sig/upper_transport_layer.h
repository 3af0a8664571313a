// UpperTransportLayer: encrypts an access message under an application or a device key (with a 4-byte
// TransMIC) on send; on receive picks the key from the AKF bit, checks the AID, decrypts and authenticates
// the message and hands its parameters to the access message parser. UpperTransportParams holds one
// message's upper transport fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/bytes.h"
#include "mesh/sig/segment_ack_message.h"
#include "mesh/sig/transport_nonce.h"

namespace vanyx {

class MeshStateManager;
class SequenceNumber;

// The longest access message (opcode and parameters): 32 segments of 12 bytes less the 4-byte TransMIC.
inline constexpr size_t kMeshMaxAccessPayload = 380;

struct UpperTransportParams {
  Bytes opcode;
  Bytes payload;
  Bytes ivIndex;
  Bytes key;
  Bytes ttl;
  std::shared_ptr<SequenceNumber> sequenceNumber;
  Bytes sourceAddress;
  Bytes destinationAddress;
  TransportNonce nonce;
  bool ctl = false;
  bool afk = false;
  Bytes aid;
  std::optional<Bytes> vendorOpCode;
  std::optional<Bytes> vendorPayload;

  static UpperTransportParams initWithPayload(Bytes payload, Bytes opcode, Bytes ivIndex, Bytes key, Bytes ttl,
                                              std::shared_ptr<SequenceNumber> seq, Bytes src, Bytes dst,
                                              TransportNonce nonce, bool ctl, bool afk, Bytes aid);
};

class UpperTransportLayer {
 public:
  // Sending.
  explicit UpperTransportLayer(UpperTransportParams params) : params_(std::move(params)) {}
  // The encrypted payload and its TransMIC; an empty byte string for a virtual destination (not supported);
  // none for an unassigned destination, a payload of more than 380 bytes or a cipher failure.
  std::optional<Bytes> encrypt() const;
  // The control message path: the payload as it is.
  Bytes rawData() const { return params_.payload; }

  // Receiving: none when no key is known for the message, the AID is not that of the application key, or
  // the TransMIC does not authenticate it (a layer that exists has authenticated its message). A control
  // PDU is not encrypted above the network layer; `controlOpcode` is its opcode.
  static std::optional<UpperTransportLayer> initWithIncomingPDU(const Bytes& pdu, bool ctl, bool akf, const Bytes& aid,
                                                                const Bytes& seq, const Bytes& src, const Bytes& dst,
                                                                int szMIC, const Bytes& ivIndex,
                                                                const std::shared_ptr<MeshStateManager>& state,
                                                                uint8_t controlOpcode = 0);
  // The parsed message, a segment acknowledgement, or nothing.
  MeshIncomingResult assembleMessage() const;

  const Bytes& decryptedPayload() const { return decryptedPayload_; }
  const Bytes& pdu() const { return pdu_; }
  const UpperTransportParams& params() const { return params_; }

 private:
  UpperTransportLayer() = default;
  UpperTransportParams params_;
  Bytes decryptedPayload_;
  Bytes pdu_;
};

}  // namespace vanyx
