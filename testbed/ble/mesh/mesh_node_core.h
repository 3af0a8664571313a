// MeshNodeCore: the node side of the Bluetooth Mesh Profile for tests, written from the Mesh Profile and
// independently of the SDK's mesh layers: network PDU encode and decode (k2 keys, CCM, privacy
// obfuscation), lower transport segmentation, reassembly and block acknowledgements, upper transport
// encryption under the application key or the node's device key, its own sequence counter and replay list,
// and the proxy bearer's SAR framing. Its crypto is built on the foundation's AES, CCM and CMAC primitives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx::testbed {

struct MeshCoreNetworkKeys {
  uint8_t nid = 0;
  Bytes encryptionKey;
  Bytes privacyKey;
};

// The Mesh Profile's security toolbox, on its own.
struct MeshCoreCrypto {
  static Bytes s1(const Bytes& m);
  static Bytes k1(const Bytes& n, const Bytes& salt, const Bytes& p);
  static MeshCoreNetworkKeys k2(const Bytes& netKey);
  static Bytes k3(const Bytes& netKey);
  static uint8_t k4(const Bytes& appKey);
  static Bytes e(const Bytes& key, const Bytes& block);
  static Bytes identityKey(const Bytes& netKey);
  // The 8-byte node identity hash of an address under a random.
  static Bytes nodeIdentityHash(const Bytes& netKey, const Bytes& random8, uint16_t address);
};

class MeshNodeCore {
 public:
  struct Config {
    Bytes netKey;
    Bytes appKey;
    Bytes deviceKey;
    uint16_t address = 0x0001;
    uint32_t ivIndex = 0;
    uint32_t seq = 1;
    uint8_t ttl = 5;
    uint16_t elementCount = 1;  // the node takes messages to its address and the next elementCount - 1
  };

  // What the node took in: an access message it could decrypt, or a control message.
  struct Received {
    uint16_t src = 0;
    uint16_t dst = 0;
    uint32_t seq = 0;  // SEQ, or SeqAuth of a segmented message
    uint8_t ttl = 0;
    bool ctl = false;
    bool appKey = false;
    bool segmented = false;
    Bytes access;        // opcode and parameters
    uint8_t opcode = 0;  // control opcode
    Bytes parameters;    // control parameters
  };

  explicit MeshNodeCore(Config config);

  uint16_t address() const { return config_.address; }
  uint32_t seq() const { return seq_; }
  void setSeq(uint32_t seq) { seq_ = seq; }
  void setIvIndex(uint32_t iv) { config_.ivIndex = iv; }
  // The application key a Config AppKey Add gave the node.
  void setAppKey(Bytes appKey) { config_.appKey = std::move(appKey); }

  // One network PDU with the node's next SEQ (or a given one, for sample data).
  Bytes encodeNetworkPdu(bool ctl, uint8_t ttl, uint16_t src, uint16_t dst, const Bytes& transportPdu,
                         std::optional<uint32_t> seq = std::nullopt, bool proxyNonce = false);
  struct Decoded {
    bool ctl = false;
    uint8_t ttl = 0;
    uint32_t seq = 0;
    uint16_t src = 0;
    uint16_t dst = 0;
    Bytes transportPdu;
  };
  std::optional<Decoded> decodeNetworkPdu(const Bytes& pdu, bool proxyNonce = false) const;

  // Access and control messages from the node to `dst`: the network PDUs, segmented when needed. A
  // segmented message to a unicast address is kept until acknowledged.
  std::vector<Bytes> sendAccess(uint16_t dst, const Bytes& access, bool useAppKey, bool szMIC = false,
                                std::optional<uint8_t> ttl = std::nullopt);
  // An unsegmented access message from one of the node's element addresses (a switch element's status);
  // a message that needs segments leaves from the primary address.
  std::vector<Bytes> sendAccessFrom(uint16_t src, uint16_t dst, const Bytes& access, bool useAppKey);
  std::vector<Bytes> sendControl(uint16_t dst, uint8_t opcode, const Bytes& parameters,
                                 std::optional<uint8_t> ttl = std::nullopt);
  // The upper transport PDU (ciphertext and TransMIC) of an access message, for sample data.
  Bytes sealAccess(const Bytes& access, bool useAppKey, uint32_t seq, uint16_t src, uint16_t dst, bool szMIC) const;

  // Takes one network PDU addressed to the node (or to a group it listens to). Acknowledgements the node
  // sends in return, and resends its peers' acknowledgements ask for, are queued in outgoing().
  void receiveNetworkPdu(const Bytes& pdu);
  // A proxy PDU as written to the node's Data In (SAR pieces are joined); network PDUs go on to
  // receiveNetworkPdu, proxy configuration messages to proxyConfigurations().
  void receiveProxyPdu(const Bytes& piece);

  std::vector<Received> takeReceived();
  std::vector<Bytes> takeOutgoing();
  std::vector<Received> takeProxyConfigurations();

  // A block acknowledgement of what has arrived so far of the segmented message SeqZero from `src` (the
  // Mesh Profile's acknowledgement timer, run by the test).
  std::optional<Bytes> acknowledgeNow(uint16_t src, uint16_t seqZero);
  // Whether the segmented message SeqZero from `src` has begun arriving and is not complete.
  bool isIncomplete(uint16_t src, uint16_t seqZero) const;
  // Groups the node takes messages for.
  void subscribe(uint16_t group) { groups_.push_back(group); }
  // Whether the node still waits for acknowledgements of a segmented message it sent.
  bool hasUnacknowledgedSegments() const { return !outgoingSegments_.empty(); }
  size_t droppedReplays() const { return droppedReplays_; }

 private:
  struct Incoming {
    uint8_t segN = 0;
    uint32_t seqAuth = 0;
    bool ctl = false;
    bool szMIC = false;
    uint8_t header = 0;
    uint16_t dst = 0;
    uint8_t ttl = 0;
    std::map<uint8_t, Bytes> segments;
    bool complete = false;
  };
  struct Outgoing {
    uint16_t dst = 0;
    bool ctl = false;
    std::vector<Bytes> segments;  // lower transport PDUs; empty once acknowledged
  };

  uint32_t nextSeq() { return seq_++; }
  std::vector<Bytes> segmentAndSend(uint16_t dst, bool ctl, uint8_t header, bool szMIC, const Bytes& upper, uint8_t ttl);
  Bytes ackPdu(uint16_t to, uint16_t seqZero, uint32_t blockAck);
  bool acceptReplay(uint16_t src, uint32_t seq) const;
  void deliverUpper(uint16_t src, uint16_t dst, uint8_t ttl, bool ctl, uint8_t header, bool szMIC, bool segmented,
                    uint32_t seq, const Bytes& upper);
  bool isForMe(uint16_t dst) const;

  Config config_;
  MeshCoreNetworkKeys keys_;
  uint32_t seq_;
  std::map<uint16_t, uint64_t> replay_;  // src -> last IV << 24 | SEQ accepted
  std::map<std::pair<uint16_t, uint16_t>, Incoming> incoming_;
  std::map<uint16_t, Outgoing> outgoingSegments_;  // by SeqZero
  std::vector<uint16_t> groups_;
  std::vector<Received> received_;
  std::vector<Received> proxyConfigurations_;
  std::vector<Bytes> outgoing_;
  Bytes proxyBuffer_;
  size_t droppedReplays_ = 0;
};

}  // namespace vanyx::testbed
