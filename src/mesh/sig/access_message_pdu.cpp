/*
 * Carries an access message down the stack in one pass: opcode and parameters are joined, sealed
 * by the upper transport layer, framed or segmented by the lower one and handed to the network
 * layer with the network key. The two factories fill the same fields and differ in the flag that
 * says which kind of key is held; that flag picks the nonce, the AID and the AKF value. The
 * sequence counter is shared with the layers below, not copied. Proxy filter messages skip the
 * access path and go out as control messages built from the mesh state's current values.
 */
#include "mesh/sig/access_message_pdu.h"

#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "mesh/sig/control_message_pdu.h"
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/mesh_key_cache.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/network_layer.h"
#include "mesh/sig/upper_transport_layer.h"

namespace vanyx {
namespace {
}

std::vector<VanyxSafeRange> VanyxSafeRange::calculateDataRanges(const Bytes& data, int32_t size) {
  std::vector<VanyxSafeRange> ranges;
  // A size of 0 would never advance the loop below, and a negative one would turn huge when cast
  // to size_t.
  if (size < 1) return ranges;
  for (size_t at = 0; at < data.size(); at += static_cast<size_t>(size)) {
    // 30 bytes in pieces of 12 give [0,12), [12,24) and [24,30); empty data gives no range at all.
    const size_t end = std::min(data.size(), at + static_cast<size_t>(size));
    ranges.emplace_back(static_cast<int32_t>(at), static_cast<int32_t>(end));
  }
  return ranges;
}

AccessMessagePDU AccessMessagePDU::initWithPayloadAppKey(Bytes payload, Bytes opcode, Bytes appKey, Bytes netKey,
                                                         std::shared_ptr<SequenceNumber> seq, Bytes ivIndex, Bytes src,
                                                         Bytes dst, Bytes ttl) {
  AccessMessagePDU m;
  m.payload_ = std::move(payload);
  m.opcode_ = std::move(opcode);
  m.key_ = std::move(appKey);
  m.netKey_ = std::move(netKey);
  m.seq_ = std::move(seq);
  m.ivIndex_ = std::move(ivIndex);
  m.src_ = std::move(src);
  m.dst_ = std::move(dst);
  m.ttl_ = std::move(ttl);
  m.isAppKey_ = true;
  return m;
}

AccessMessagePDU AccessMessagePDU::initWithPayloadDeviceKey(Bytes payload, Bytes opcode, Bytes deviceKey,
                                                            Bytes netKey, std::shared_ptr<SequenceNumber> seq,
                                                            Bytes ivIndex, Bytes src, Bytes dst, Bytes ttl) {
  // The device key travels in the appKey parameter and lands in key_, so only the flag set
  // afterwards tells the two kinds of message apart.
  AccessMessagePDU m = initWithPayloadAppKey(std::move(payload), std::move(opcode), std::move(deviceKey),
                                             std::move(netKey), std::move(seq), std::move(ivIndex), std::move(src),
                                             std::move(dst), std::move(ttl));
  m.isAppKey_ = false;
  return m;
}

std::optional<std::vector<Bytes>> AccessMessagePDU::assembleNetworkPDU() const {
  if (!seq_) return std::nullopt;
  // The nonce is built from this reading, while createPDU in the lower layer later takes SeqZero
  // from the same counter. A receiver rebuilds the nonce from SeqZero, so the two have to agree.
  const Bytes seq = seq_->sequenceData();
  // Device-key messages configure the node: their payloads carry the mesh's keys (AppKey Add, NetKey Add),
  // which the log shows only redacted.
  const std::string shown =
      isAppKey_ ? vanyxsdk_hexString(payload_) : vanyxsdk_redactSecret(vanyxsdk_hexString(payload_));
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, " before encode \uff1a{} {} src:{},dst {} seq:{} netkey:{}",
             vanyxsdk_hexString(opcode_), shown, vanyxsdk_hexString(src_), vanyxsdk_hexString(dst_),
             vanyxsdk_hexString(seq), vanyxsdk_redactSecret(vanyxsdk_hexString(netKey_)));
  const uint32_t kind = MeshAddressTypes::convertTypeFromData(dst_);
  // Nothing can be sent to the unassigned address under either kind of key; the warning is logged
  // for application messages alone.
  if (kind == MeshAddressTypes::Unassigned) {
    if (isAppKey_) VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "Unassigned cannot be used for Application messages");
    return std::nullopt;
  }
  const bool segmented = payload_.size() > 12;
  // Device-key messages take the device nonce whatever the destination, as every node expects.
  const TransportNonce nonce =
      isAppKey_ ? TransportNonce::initAppNonceWithIVIndex(ivIndex_, segmented, false, seq, src_, dst_)
                : TransportNonce::initDeviceNonceWithIVIndex(ivIndex_, segmented, false, seq, src_, dst_);
  // The AID tells the receiver which application key to try. Device-key messages have none and use
  // 0, so an empty optional here means that no AID came from the application key, and the message
  // is given up.
  const auto appAid = isAppKey_ ? MeshKeyCache::aid(key_) : std::optional<uint8_t>(0);
  if (!appAid) return std::nullopt;
  const Bytes aid{*appAid};
  // The opcode leads the parameters, and both are encrypted together as one access payload.
  Bytes access = opcode_;
  access.insert(access.end(), payload_.begin(), payload_.end());
  const UpperTransportLayer upper(UpperTransportParams::initWithPayload(access, opcode_, ivIndex_, key_, ttl_, seq_,
                                                                        src_, dst_, nonce, false, isAppKey_, aid));
  const auto encrypted = upper.encrypt();
  if (!encrypted || encrypted->empty()) return std::nullopt;
  // The last three byte flags say: not a control message (ctl 0), short MIC (micSize 0), and AKF 1
  // for an application key or 0 for a device key. The factory decides from the encrypted length,
  // MIC included, whether to segment.
  auto lower = LowerTransportLayer::initWithParams(LowerTransportPDUParams::initWithUpperTransportData(
      *encrypted, ttl_, Bytes{0x00}, ivIndex_, seq_, src_, dst_, Bytes{0x00},
      Bytes{static_cast<uint8_t>(isAppKey_ ? 1 : 0)}, aid, opcode_));
  auto network = NetworkLayer::initWithLowerTransportLayer(lower, netKey_);
  network->setNode(node_);
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "createAccessPDU netkey:{}  ivIndex:{}", vanyxsdk_redactSecret(vanyxsdk_hexString(netKey_)),
             vanyxsdk_hexString(ivIndex_));
  return network->createPDU();
}

std::optional<std::vector<Bytes>> SetFilterTypeMessage::assemblePayloadWithMeshState(MeshStateManager& state,
                                                                                     const Bytes& dst) {
  return createDataWithMeshState(state, dst, Bytes{0x00}, Bytes{0x00});
}

std::optional<std::vector<Bytes>> SetFilterTypeMessage::assemblePayloadWithMeshState(MeshStateManager& state,
                                                                                     const Bytes& dst,
                                                                                     const Bytes& addresses) {
  return createDataWithMeshState(state, dst, Bytes{0x01}, addresses);
}

std::optional<std::vector<Bytes>> SetFilterTypeMessage::createDataWithMeshState(MeshStateManager& state,
                                                                                const Bytes& dst, const Bytes& opcode,
                                                                                const Bytes& payload) {
  ControlMessagePDU control(payload, opcode, state.netKey(), state.seq(), state.ivIndex(), state.sourceAddress(), dst,
                            state.ttl());
  // Replaces the mesh's usual TTL given to the constructor: a proxy configuration message is meant
  // for the directly connected proxy and carries TTL 0. Both setters have to run before
  // assembleNetworkPDU, which reads their values.
  control.setTtl(Bytes{0x00});
  control.setProxyConfiguration(true);
  return control.assembleNetworkPDU();
}

}  // namespace vanyx
