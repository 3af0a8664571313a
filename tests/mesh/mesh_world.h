// A phone and a Mesh Profile node core in one mesh: the phone's receiving layers over its mesh state, the
// node connection the phone writes through, and helpers that carry PDUs between the two.
#pragma once

#include <memory>
#include <vector>

#include "mesh/mesh_test_support.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/access_message_pdu.h"
#include "mesh/sig/control_message_pdu.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "testbed/ble/mesh/mesh_node_core.h"

namespace vanyx::mesh_test {

inline const Bytes kWorldNetKey = H("f7a2a44f8e8a8029064f173ddc1e2b00");
inline const Bytes kWorldAppKey = H("3216d1509884b533248541792b877f98");
inline const Bytes kWorldDevKey = H("9d6dd0e96eb25dc19a40ed9914f8f03f");
inline constexpr uint16_t kPhone = 0x7001;
inline constexpr uint16_t kNode = 0x0005;

inline Bytes addr(uint16_t a) { return Bytes{static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)}; }

// An access message of `size` bytes in a valid opcode form: 05, 82 04, or a vendor opcode CD D0 07.
inline Bytes accessOfSize(size_t size) {
  if (size == 1) return H("05");
  if (size == 2) return H("8204");
  Bytes access = H("cdd007");
  for (size_t i = 3; i < size; ++i) access.push_back(static_cast<uint8_t>(i * 7));
  return access;
}
inline size_t opcodeLengthOf(const Bytes& access) { return access[0] < 0x80 ? 1 : access[0] < 0xC0 ? 2 : 3; }

class MeshWorldTest : public MeshLayersTest {
 protected:
  MeshWorldTest() {
    manager_ = VanyxSmartSIGMeshManager::create("mesh-1");
    VanyxSmartBleMeshSIGMesh::addSIGMeshManager(manager_, "mesh-1");
    state_ = manager_->meshState();
    state_->setNetKey(kWorldNetKey);
    state_->setAppKeys({{"VanyxAppKey", kWorldAppKey}});
    state_->setIvIndex(H("00000001"));
    state_->setSourceAddress(addr(kPhone));
    state_->setProvisionedNodes({MeshNodeEntry(addr(kNode), kWorldDevKey)});
    phone_ = NetworkLayer::initWithStateManager(state_);
    phone_->setIvIndex(state_->ivIndex());
    phone_->setNode(writer_);
    node_ = std::make_unique<testbed::MeshNodeCore>(coreConfig(kNode));
    writer_->setSink([this](const Bytes& piece) {
      if (deliverWrites_) node_->receiveProxyPdu(piece);
    });
  }

  static testbed::MeshNodeCore::Config coreConfig(uint16_t address) {
    testbed::MeshNodeCore::Config config;
    config.netKey = kWorldNetKey;
    config.appKey = kWorldAppKey;
    config.deviceKey = kWorldDevKey;
    config.address = address;
    config.ivIndex = 1;
    config.seq = 100;
    return config;
  }

  // The network PDUs of an access message from the phone to `dst`.
  std::vector<Bytes> phoneAccess(const Bytes& access, bool appKey = true, uint16_t dst = kNode) {
    const size_t op = opcodeLengthOf(access);
    const Bytes opcode(access.begin(), access.begin() + static_cast<ptrdiff_t>(op));
    const Bytes payload(access.begin() + static_cast<ptrdiff_t>(op), access.end());
    auto message = appKey ? AccessMessagePDU::initWithPayloadAppKey(payload, opcode, kWorldAppKey, state_->netKey(),
                                                                    state_->seq(), state_->ivIndex(),
                                                                    state_->sourceAddress(), addr(dst), state_->ttl())
                          : AccessMessagePDU::initWithPayloadDeviceKey(payload, opcode, kWorldDevKey, state_->netKey(),
                                                                       state_->seq(), state_->ivIndex(),
                                                                       state_->sourceAddress(), addr(dst),
                                                                       state_->ttl());
    message.setNode(writer_);
    return message.assembleNetworkPDU().value_or(std::vector<Bytes>{});
  }

  // Writes network PDUs as the proxy state does: a network PDU proxy header, cut to the write length.
  void write(const std::vector<Bytes>& pdus) {
    for (const auto& pdu : pdus) {
      Bytes proxy{0x00};
      proxy.insert(proxy.end(), pdu.begin(), pdu.end());
      EXPECT_TRUE(LowerTransportLayer::writeProxyPDU(*writer_, proxy));
    }
  }

  // Hands network PDUs to the phone; answers the messages it yields.
  std::vector<std::shared_ptr<StatusMessageProtocol>> toPhone(const std::vector<Bytes>& pdus) {
    std::vector<std::shared_ptr<StatusMessageProtocol>> messages;
    for (const auto& pdu : pdus)
      if (auto result = phone_->incomingPDU(pdu); result.message) messages.push_back(result.message);
    return messages;
  }
  // What the node core queued (acknowledgements, resends) to the phone.
  std::vector<std::shared_ptr<StatusMessageProtocol>> pumpNode() { return toPhone(node_->takeOutgoing()); }

  static Bytes wholeAccess(const StatusMessageProtocol& message) {
    Bytes access = message.vendorOpCode().value_or(Bytes{});
    const Bytes rest = message.vendorPayload().value_or(Bytes{});
    access.insert(access.end(), rest.begin(), rest.end());
    return access;
  }

  std::shared_ptr<VanyxSmartSIGMeshManager> manager_;
  std::shared_ptr<MeshStateManager> state_;
  std::shared_ptr<NetworkLayer> phone_;
  std::shared_ptr<RecordingNodeWriter> writer_ = std::make_shared<RecordingNodeWriter>();
  std::unique_ptr<testbed::MeshNodeCore> node_;
  bool deliverWrites_ = true;
};

}  // namespace vanyx::mesh_test
