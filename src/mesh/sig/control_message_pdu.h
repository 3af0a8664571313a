// ControlMessagePDU: the network PDUs of one transport control message (segment acknowledgements, and the
// proxy configuration messages of the proxy filter).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx {

class MeshNodeWriter;
class SequenceNumber;

class ControlMessagePDU {
 public:
  ControlMessagePDU(Bytes payload, Bytes opcode, Bytes netKey, std::shared_ptr<SequenceNumber> seq, Bytes ivIndex,
                    Bytes src, Bytes dst, Bytes ttl);
  static ControlMessagePDU initWithPayload(Bytes payload, Bytes opcode, Bytes netKey,
                                           std::shared_ptr<SequenceNumber> seq, Bytes ivIndex, Bytes src, Bytes dst,
                                           Bytes ttl) {
    return ControlMessagePDU(std::move(payload), std::move(opcode), std::move(netKey), std::move(seq),
                             std::move(ivIndex), std::move(src), std::move(dst), std::move(ttl));
  }

  void setTtl(Bytes ttl) { ttl_ = std::move(ttl); }
  // A proxy configuration message is sealed with the proxy nonce.
  void setProxyConfiguration(bool v) { proxyConfiguration_ = v; }
  // The node a segmented message's retransmissions are written through.
  void setNode(std::weak_ptr<MeshNodeWriter> node) { node_ = std::move(node); }

  const Bytes& opcode() const { return opcode_; }
  const Bytes& payload() const { return payload_; }
  const Bytes& ttl() const { return ttl_; }

  std::optional<std::vector<Bytes>> assembleNetworkPDU() const;

 private:
  Bytes payload_;
  Bytes opcode_;
  Bytes key_;
  std::shared_ptr<SequenceNumber> seq_;
  Bytes ivIndex_;
  Bytes src_;
  Bytes dst_;
  Bytes ttl_;
  bool proxyConfiguration_ = false;
  std::weak_ptr<MeshNodeWriter> node_;
};

}  // namespace vanyx
