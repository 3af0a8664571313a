// NetworkLayer: the Mesh Profile network layer of the phone. A sending network layer (one per outgoing
// message) turns lower transport PDUs into encrypted, obfuscated network PDUs, one sequence number each,
// and keeps the segments of a segmented message to a unicast node until the node acknowledges them,
// resending the missing ones on partial acknowledgements and on a timer. A receiving network layer (one
// per proxy connection) decodes the PDUs the node delivers, learns the node's address from its proxy
// configuration messages, and hands transport PDUs to its lower transport layer. NetworkMessage is one
// decoded PDU.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "mesh/sig/segment_ack_message.h"

namespace vanyx {

class LowerTransportLayer;
class MeshNodeWriter;
class MeshStateManager;

struct NetworkMessage {
  Bytes pdu;      // DST and lower transport PDU, decrypted
  Bytes ctlData;  // 01 for a control PDU, else 00
  Bytes ttl;
  Bytes src;
  Bytes dest;
  Bytes seq;
  Bytes ivIndex;  // the IV index the PDU was sealed under
};

class NetworkLayer : public std::enable_shared_from_this<NetworkLayer> {
 public:
  // Receiving.
  explicit NetworkLayer(std::shared_ptr<MeshStateManager> state);
  // Sending: the state manager of the mesh whose network key this is, when one is registered, is handed to
  // the lower transport layer.
  NetworkLayer(std::shared_ptr<LowerTransportLayer> lowerTransport, Bytes netKey);
  static std::shared_ptr<NetworkLayer> initWithStateManager(std::shared_ptr<MeshStateManager> state) {
    return std::make_shared<NetworkLayer>(std::move(state));
  }
  static std::shared_ptr<NetworkLayer> initWithLowerTransportLayer(std::shared_ptr<LowerTransportLayer> lower,
                                                                   Bytes netKey) {
    return std::make_shared<NetworkLayer>(std::move(lower), std::move(netKey));
  }

  // The network PDUs of the lower transport layer's message, in segment order; none when it cannot be sent
  // (no key, too long, or the sequence numbers of the key are used up).
  std::optional<std::vector<Bytes>> createPDU();
  // One network PDU of a lower transport PDU, consuming one sequence number of the transport's counter.
  std::optional<Bytes> creatNetworkPDU(const Bytes& lowerPdu, const LowerTransportLayer& transport) const;

  MeshIncomingResult incomingPDU(const Bytes& pdu);
  void handleProxyConfiguration(const Bytes& pdu);
  std::optional<NetworkMessage> decodePDU(const Bytes& pdu, bool isProxyConfiguration) const;
  void handleSegmentControlMessageAck(const SegmentAckMessage& ack);

  Bytes ivIndex() const;
  void setIvIndex(Bytes ivIndex);
  // The node this layer writes through; a sending layer binds it to the message's retransmissions.
  void setNode(std::weak_ptr<MeshNodeWriter> node);
  std::shared_ptr<LowerTransportLayer> lowerTransport() const { return lowerTransport_; }
  std::shared_ptr<MeshStateManager> stateManager() const { return stateManager_; }

  static uint32_t numberWithHexString(std::string_view hex);

  // The unacknowledged segments kept for (network key, destination, SeqZero): one slot per segment, empty
  // once acknowledged; none when nothing is kept.
  static std::optional<std::vector<Bytes>> pendingSegments(const Bytes& netKey, const Bytes& dst, uint32_t seqZero);
  static size_t pendingMessageCount();
  static void resetForTesting();

 private:
  Bytes networkKey() const;

  std::shared_ptr<MeshStateManager> stateManager_;
  std::shared_ptr<LowerTransportLayer> lowerTransport_;
  Bytes netKey_;
  mutable std::mutex mutex_;
  Bytes ivIndex_;
  std::weak_ptr<MeshNodeWriter> node_;
};

}  // namespace vanyx
