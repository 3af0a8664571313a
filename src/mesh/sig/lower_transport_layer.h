// LowerTransportLayer: the Mesh Profile lower transport layer of the phone. On send it turns one upper
// transport PDU into an unsegmented PDU or up to 32 segments; on receive it decodes segment
// acknowledgements, hands unsegmented PDUs to the upper transport layer, reassembles segmented messages
// (dropping stale, foreign and duplicate segments), acknowledges those sent to the phone's own address, and
// checks every message against the mesh's replay list. LowerTransportPDUParams holds one outgoing message.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/bytes.h"
#include "mesh/sig/segment_ack_message.h"

namespace vanyx {

class MeshStateManager;
class MeshNodeWriter;
class SequenceNumber;
struct MeshReassemblyKey;

struct LowerTransportPDUParams {
  Bytes upperTransportData;
  Bytes ctl{0x00};
  Bytes ttl;
  Bytes ivIndex;
  std::shared_ptr<SequenceNumber> sequenceNumber;
  Bytes sourceAddress;
  Bytes destinationAddress;
  Bytes segmented{0x00};
  Bytes appKeyFlag{0x00};
  Bytes aid{0x00};
  Bytes szMIC{0x00};
  Bytes opcode;
  // Proxy configuration messages are sealed with the proxy nonce; every other PDU with the network nonce.
  bool isProxyConfiguration = false;

  // `segmented` is 01 when the data does not fit one PDU: more than 15 bytes for an access message, more
  // than 11 for a control message (whose network PDU carries an 8-byte NetMIC within the 29 bytes).
  static LowerTransportPDUParams initWithUpperTransportData(Bytes data, Bytes ttl, Bytes ctl, Bytes ivIndex,
                                                            std::shared_ptr<SequenceNumber> seq, Bytes src, Bytes dst,
                                                            Bytes micSize, Bytes afk, Bytes aid, Bytes opcode);
};

inline constexpr size_t kMeshMaxSegments = 32;

class LowerTransportLayer : public std::enable_shared_from_this<LowerTransportLayer> {
 public:
  // Receiving.
  explicit LowerTransportLayer(std::shared_ptr<MeshStateManager> state);
  // Sending.
  explicit LowerTransportLayer(LowerTransportPDUParams params);
  static std::shared_ptr<LowerTransportLayer> initWithStateManager(std::shared_ptr<MeshStateManager> state) {
    return std::make_shared<LowerTransportLayer>(std::move(state));
  }
  static std::shared_ptr<LowerTransportLayer> initWithParams(LowerTransportPDUParams params) {
    return std::make_shared<LowerTransportLayer>(std::move(params));
  }

  LowerTransportPDUParams params() const;
  void setParamsIvIndex(Bytes ivIndex);
  std::shared_ptr<MeshStateManager> meshStateManager() const;
  void setMeshStateManager(std::shared_ptr<MeshStateManager> state);
  // Where acknowledgements are written; while quick provisioning runs and none is set, the manager's
  // quick-provisioning node.
  std::shared_ptr<MeshNodeWriter> node() const;
  void setNode(std::weak_ptr<MeshNodeWriter> node);

  // The PDUs of `params`: one, or one per segment; empty when the message cannot be sent (more than 32
  // segments).
  std::vector<Bytes> createPDU() const;

  // `pdu` is the decrypted DST followed by the lower transport PDU. Answers the parsed message, a segment
  // acknowledgement, or nothing.
  MeshIncomingResult appendWithIncomingPDU(const Bytes& pdu, const Bytes& ctl, const Bytes& ttl, const Bytes& src,
                                           const Bytes& dst, const Bytes& ivIndex, const Bytes& seq);

  // The proxy PDU (header byte 00 and network PDU) of a segment acknowledgement to `dst`.
  std::optional<Bytes> acknowlegdeWithSeqZero(uint32_t seqZero, uint32_t blockAck, const Bytes& dst) const;
  // Writes a proxy PDU to the node, cut into SAR pieces when it is longer than one write.
  void acknowlegeSegmentWithAckData(const Bytes& data) const;
  // False when the node refused a piece (its link is down): the pieces after it are not written.
  [[nodiscard]] static bool writeProxyPDU(MeshNodeWriter& node, const Bytes& proxyPdu);

  // The reassembly table (every mesh of the process).
  static size_t reassemblyCount();
  // Drops every reassembly entry of a network key (its mesh's keys are being forgotten).
  static void removeReassemblyOfNetKey(const Bytes& netKey);
  static void resetForTesting();

 private:
  void sendPendingAcknowledgement(const MeshReassemblyKey& key);
  void acknowledge(uint32_t seqZero, uint32_t blockAck, const Bytes& sender);

  mutable std::mutex mutex_;
  LowerTransportPDUParams params_;
  std::shared_ptr<MeshStateManager> meshStateManager_;
  std::weak_ptr<MeshNodeWriter> node_;
};

}  // namespace vanyx
