// The SIG mesh layers and the node core against the Bluetooth Mesh Profile's sample data, in both
// directions: what the layers build equals the sample, and decoding the sample gives its message.
#include <gtest/gtest.h>

#include "foundation/user_default.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/access_message_pdu.h"
#include "mesh/sig/control_message_pdu.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/network_layer.h"
#include "mesh/sig/transport_nonce.h"
#include "mesh/mesh_test_support.h"
#include "testbed/ble/mesh/mesh_node_core.h"

namespace vanyx::mesh_test {
namespace {

using testbed::MeshCoreCrypto;
using testbed::MeshNodeCore;

const Bytes kNetKey = H("7dd7364cd842ad18c17c2b820c84c3d6");
const Bytes kDevKey = H("9d6dd0e96eb25dc19a40ed9914f8f03f");
const Bytes kIvIndex = H("12345678");

// Message #1: an unsegmented control message (TTL 0, network nonce) from 0x1201 to 0xfffd.
const Bytes kMessage1 = H("68eca487516765b5e5bfdacbaf6cb7fb6bff871f035444ce83a670df");
// Message #6: Config AppKey Add from 0x0003 to 0x1201 under the device key, in two segments.
const Bytes kMessage6Access = H("005634126351a8f2f6682d87a87fec9357e0a69f");
// Twenty access bytes and a 4-byte TransMIC make 24 sealed bytes, hence two segments of 12. Both
// PDUs are 29 bytes long: 9 of network header, 4 of segment header, 12 of data and a 4-byte
// NetMIC.
const std::vector<Bytes> kMessage6 = {H("68cab5c5348a230afba8c63d4e686364979deaf4fd40961145939cda0e"),
                                      H("681615b5dd4a846cae0c032bf0746f44f1b8cc8ce5edc57e55beed49c0")};
// Message #16: Config AppKey Status from 0x1201 to 0x0003 under the device key.
const Bytes kMessage16 = H("68e80e5da5af0e6b9be7f5a642f2f98680e61c3a8b47f228");

class MeshSampleDataTest : public MeshLayersTest {
 protected:
  // The counter of the sample's network key, seeded in the settings store.
  std::shared_ptr<SequenceNumber> counterAt(uint32_t seq) {
    // The value has to be stored before the counter is created, since initWithNetkey gets the key
    // and no start value. The first PDU built then carries seq itself, not seq + 1.
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(seq), vanyxsdk_hexString(kNetKey));
    return SequenceNumber::initWithNetkey(kNetKey);
  }

  // A phone at `own` that knows the device key of `peer`.
  std::shared_ptr<NetworkLayer> receiver(const Bytes& own, const Bytes& peer) {
    auto state = MeshStateManager::create();
    state->setNetKey(kNetKey);
    state->setIvIndex(kIvIndex);
    state->setSourceAddress(own);
    // The sample's access messages are sealed with the device key, and this entry ties that key to
    // the peer's address.
    state->setProvisionedNodes({MeshNodeEntry(peer, kDevKey)});
    auto layer = NetworkLayer::initWithStateManager(state);
    layer->setIvIndex(kIvIndex);
    layer->setNode(writer_);
    // The fixture holds a reference too, so the state outlives this function whether or not the
    // layer keeps one.
    states_.push_back(state);
    return layer;
  }

  MeshNodeCore core(uint16_t address) {
    MeshNodeCore::Config config;
    config.netKey = kNetKey;
    config.deviceKey = kDevKey;
    config.appKey = H("6351a8f2f6682d87a87fec9357e0a69f");
    config.address = address;
    config.ivIndex = 0x12345678;
    return MeshNodeCore(config);
  }

  std::shared_ptr<RecordingNodeWriter> writer_ = std::make_shared<RecordingNodeWriter>();
  std::vector<std::shared_ptr<MeshStateManager>> states_;
};

TEST_F(MeshSampleDataTest, Nonces) {
  // The second byte packs CTL and TTL: CTL 1 in the top bit with TTL 0 gives 0x80. SEQ 000001,
  // source 1201, two zero bytes and the IV index follow, 13 bytes in all.
  EXPECT_EQ(TransportNonce::initNetworkNonceWithIVIndex(kIvIndex, H("01"), H("00"), H("000001"), H("1201")).data(),
            H("00800000011201000012345678"));
  EXPECT_EQ(TransportNonce::initDeviceNonceWithIVIndex(kIvIndex, true, false, H("3129ab"), H("0003"), H("1201")).data(),
            H("02003129ab0003120112345678"));
  EXPECT_EQ(TransportNonce::initAppNonceWithIVIndex(H("00000000"), false, false, H("00002a"), H("0001"), H("0005"))
                .data(),
            H("0100 00002a 0001 0005 00000000"));
  // Only the second byte matters here. It becomes 0x80, the ASZMIC bit, when both flags are true;
  // the cases above, with just the first flag or neither, leave it 00.
  EXPECT_EQ(TransportNonce::initAppNonceWithIVIndex(kIvIndex, true, true, H("00002a"), H("0001"), H("0005")).data()[1],
            0x80);
  EXPECT_EQ(TransportNonce::initProxyNonceWithIVIndex(H("00000000"), H("00002a"), H("0001")).data(),
            H("0300 00002a 0001 0000 00000000"));
}

TEST_F(MeshSampleDataTest, IdentitiesOfTheSampleNetwork) {
  auto state = MeshStateManager::create();
  state->setNetKey(kNetKey);
  EXPECT_EQ(MeshCoreCrypto::k3(kNetKey), H("3ecaff672f673370"));
  // The leading 00 marks a network identity, and the eight bytes after it are the k3 value checked
  // above. A change of one bit in the last byte must be refused.
  EXPECT_TRUE(state->verifyNetworkIdentity(H("00 3ecaff672f673370")));
  EXPECT_FALSE(state->verifyNetworkIdentity(H("00 3ecaff672f673371")));

  EXPECT_EQ(MeshCoreCrypto::identityKey(kNetKey), H("84396c435ac48560b5965385253e210c"));
  const Bytes serviceData = H("01 00861765aefcc57b 34ae608fbbc1f2c6");
  EXPECT_EQ(MeshCoreCrypto::nodeIdentityHash(kNetKey, H("34ae608fbbc1f2c6"), 0x1201), H("00861765aefcc57b"));
  // After the type byte 01 come the 8-byte hash and the 8-byte random value it was made with. The
  // address is not in the advert, so the caller has to offer one, and 1202 yields a different
  // hash.
  EXPECT_TRUE(state->verifyNodeIdentity(serviceData, H("1201")));
  EXPECT_FALSE(state->verifyNodeIdentity(serviceData, H("1202")));
}

TEST_F(MeshSampleDataTest, Message1ControlBuiltAndDecoded) {
  // Ten parameter bytes and the opcode fit one unsegmented PDU: 9 header bytes, 11 of transport
  // and the 8-byte NetMIC of a control message make the 28 bytes of the sample.
  ControlMessagePDU control(H("4b50057e400000010000"), H("03"), kNetKey, counterAt(1), kIvIndex, H("1201"), H("fffd"),
                            H("00"));
  const auto pdus = control.assembleNetworkPDU();
  ASSERT_TRUE(pdus);
  EXPECT_EQ(*pdus, std::vector<Bytes>{kMessage1});

  const auto decoded = receiver(H("0003"), H("1201"))->decodePDU(kMessage1, false);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->ctlData, H("01"));
  EXPECT_EQ(decoded->ttl, H("00"));
  EXPECT_EQ(decoded->seq, H("000001"));
  EXPECT_EQ(decoded->src, H("1201"));
  EXPECT_EQ(decoded->dest, H("fffd"));
  // The layer's pdu starts with the destination, which is encrypted together with the transport
  // PDU. The node core's transportPdu below starts at the opcode instead.
  EXPECT_EQ(decoded->pdu, H("fffd034b50057e400000010000"));

  auto node = core(0x0003);
  // The source is an argument of its own, so a core configured as 0x0003 can still build the PDU
  // of 0x1201.
  EXPECT_EQ(node.encodeNetworkPdu(true, 0, 0x1201, 0xfffd, H("034b50057e400000010000"), 1), kMessage1);
  const auto byCore = node.decodeNetworkPdu(kMessage1);
  ASSERT_TRUE(byCore);
  EXPECT_EQ(byCore->transportPdu, H("034b50057e400000010000"));
}

TEST_F(MeshSampleDataTest, Message6SegmentedAppKeyAddBuiltAndDecoded) {
  const auto seq = counterAt(0x3129ab);
  // Payload and opcode are passed separately, so the first access byte, the opcode 00, is cut off
  // here. The node core's calls below take the access message whole.
  auto message = AccessMessagePDU::initWithPayloadDeviceKey(
      Bytes(kMessage6Access.begin() + 1, kMessage6Access.end()), H("00"), kDevKey, kNetKey, seq, kIvIndex, H("0003"),
      H("1201"), H("04"));
  const auto pdus = message.assembleNetworkPDU();
  ASSERT_TRUE(pdus);
  EXPECT_EQ(*pdus, kMessage6);
  EXPECT_EQ(seq->count(), 0x3129adu);  // one sequence number a segment

  // The node core builds the same, and reads the segment headers of the sample.
  auto node = core(0x0003);
  // Without the same starting SEQ the bytes could not match, because the nonces contain it. The
  // two segments go out with 0x3129ab and 0x3129ac.
  node.setSeq(0x3129ab);
  EXPECT_EQ(node.sealAccess(kMessage6Access, false, 0x3129ab, 0x0003, 0x1201, false),
            H("ee9dddfd2169326d23f3afdfcfdc18c52fdef772e0e17308"));
  EXPECT_EQ(node.sendAccess(0x1201, kMessage6Access, false, false, 4), kMessage6);
  auto target = core(0x1201);
  const auto first = target.decodeNetworkPdu(kMessage6[0]);
  const auto second = target.decodeNetworkPdu(kMessage6[1]);
  ASSERT_TRUE(first && second);
  // 80 is the SEG bit with no application key. The next three bytes hold SZMIC, SeqZero, SegO and
  // SegN: 0x3129ab & 0x1fff is 0x09ab, shifted left by 10 it is 0x26ac00, and SegN 1 makes
  // 0x26ac01. SegO 1 adds 0x20 in the second segment.
  EXPECT_EQ(Bytes(first->transportPdu.begin(), first->transportPdu.begin() + 4), H("8026ac01"));
  EXPECT_EQ(Bytes(second->transportPdu.begin(), second->transportPdu.begin() + 4), H("8026ac21"));

  // The phone at 0x1201 reassembles it and acknowledges both segments (SeqZero 0x09ab, BlockAck 3).
  auto layer = receiver(H("1201"), H("0003"));
  EXPECT_TRUE(layer->incomingPDU(kMessage6[0]).empty());
  const auto result = layer->incomingPDU(kMessage6[1]);
  auto control = std::dynamic_pointer_cast<VanyxControlStatusMessage>(result.message);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->opCode, H("00"));
  EXPECT_EQ(control->payload, Bytes(kMessage6Access.begin() + 1, kMessage6Access.end()));
  EXPECT_EQ(control->sourceAddress(), H("0003"));

  auto provisioner = core(0x0003);
  for (const auto& write : writer_->takeWrites()) provisioner.receiveProxyPdu(write);
  const auto acks = provisioner.takeReceived();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_TRUE(acks[0].ctl);
  EXPECT_EQ(acks[0].opcode, 0x00);
  // SeqZero sits two bits up in its field, so 0x09ab becomes 26ac. The block mask 3 has bits 0 and
  // 1 set, one for either segment.
  EXPECT_EQ(acks[0].parameters, H("26ac 00000003"));
  EXPECT_EQ(acks[0].src, 0x1201);

  // And the node core decodes the sample as the same access message.
  target.receiveNetworkPdu(kMessage6[0]);
  target.receiveNetworkPdu(kMessage6[1]);
  const auto got = target.takeReceived();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].access, kMessage6Access);
  // A segmented message is known by the SEQ of its first segment, although the second one
  // travelled with 0x3129ac.
  EXPECT_EQ(got[0].seq, 0x3129abu);
}

TEST_F(MeshSampleDataTest, Message16AppKeyStatusBuiltAndDecoded) {
  auto message = AccessMessagePDU::initWithPayloadDeviceKey(H("00563412"), H("8003"), kDevKey, kNetKey, counterAt(6),
                                                            kIvIndex, H("1201"), H("0003"), H("0b"));
  const auto pdus = message.assembleNetworkPDU();
  ASSERT_TRUE(pdus);
  EXPECT_EQ(*pdus, std::vector<Bytes>{kMessage16});

  const auto result = receiver(H("0003"), H("1201"))->incomingPDU(kMessage16);
  auto status = std::dynamic_pointer_cast<AppKeyStatusMessage>(result.message);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->statusCode, 0u);
  // The two 12-bit indexes are packed low byte first into 56 34 12. The first takes 56 and the low
  // half of 34, giving 0x456; the second takes the high half of 34 and 12, giving 0x123.
  EXPECT_EQ(status->netKeyIndex, H("0456"));
  EXPECT_EQ(status->appKeyIndex, H("0123"));
  EXPECT_EQ(status->vendorOpCode(), H("8003"));

  auto node = core(0x1201);
  node.setSeq(6);
  EXPECT_EQ(node.sendAccess(0x0003, H("800300563412"), false, false, 0x0b), std::vector<Bytes>{kMessage16});
}

}  // namespace
}  // namespace vanyx::mesh_test
