#include "mesh/sig/upper_transport_layer.h"

#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/mesh_key_cache.h"
#include "mesh/sig/mesh_state_manager.h"

namespace vanyx {
namespace {


// The whole opcode by the Mesh Profile forms.
size_t upperOpcodeLength(uint8_t first) { return first < 0x80 ? 1 : first < 0xC0 ? 2 : 3; }

}  // namespace

SegmentAckMessage SegmentAckMessage::initWithParams(const UpperTransportParams& params, uint32_t sequenceZero) {
  SegmentAckMessage ack;
  ack.dst = params.destinationAddress;
  ack.src = params.sourceAddress;
  ack.sequenceZero = sequenceZero & 0x1FFF;
  ack.blockAck = params.payload;
  return ack;
}

UpperTransportParams UpperTransportParams::initWithPayload(Bytes payload, Bytes opcode, Bytes ivIndex, Bytes key,
                                                           Bytes ttl, std::shared_ptr<SequenceNumber> seq, Bytes src,
                                                           Bytes dst, TransportNonce nonce, bool ctl, bool afk,
                                                           Bytes aid) {
  UpperTransportParams p;
  p.payload = std::move(payload);
  p.opcode = std::move(opcode);
  p.ivIndex = std::move(ivIndex);
  p.key = std::move(key);
  p.ttl = std::move(ttl);
  p.sequenceNumber = std::move(seq);
  p.sourceAddress = std::move(src);
  p.destinationAddress = std::move(dst);
  p.nonce = std::move(nonce);
  p.ctl = ctl;
  p.afk = afk;
  p.aid = std::move(aid);
  return p;
}

std::optional<Bytes> UpperTransportLayer::encrypt() const {
  switch (MeshAddressTypes::convertTypeFromData(params_.destinationAddress)) {
    case MeshAddressTypes::Unassigned:
      return std::nullopt;
    case MeshAddressTypes::Virtual:
      return Bytes{};
    default:
      break;
  }
  if (params_.payload.empty() || params_.payload.size() > kMeshMaxAccessPayload) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "access message of {} bytes cannot be sent", params_.payload.size());
    return std::nullopt;
  }
  const Bytes sealed = VanyxSDKOpenSSLHelper().calculateCCM(
      params_.payload, params_.key, params_.nonce.data(), static_cast<uint8_t>(params_.payload.size() % 256), 4);
  if (sealed.empty()) return std::nullopt;
  return sealed;
}

std::optional<UpperTransportLayer> UpperTransportLayer::initWithIncomingPDU(
    const Bytes& pdu, bool ctl, bool akf, const Bytes& aid, const Bytes& seq, const Bytes& src, const Bytes& dst,
    int szMIC, const Bytes& ivIndex, const std::shared_ptr<MeshStateManager>& state, uint8_t controlOpcode) {
  if (!state) return std::nullopt;
  UpperTransportLayer layer;
  layer.pdu_ = pdu;
  UpperTransportParams& p = layer.params_;
  p.ivIndex = ivIndex;
  p.ttl = Bytes{0x04};
  p.sourceAddress = src;
  p.destinationAddress = dst;
  p.afk = akf;
  p.aid = aid;
  if (ctl) {
    // Control messages are authenticated by the network layer alone.
    p.ctl = true;
    p.opcode = Bytes{static_cast<uint8_t>(controlOpcode & 0x7F)};
    p.payload = pdu;
    p.key = state->netKey();
    return layer;
  }
  VanyxSDKOpenSSLHelper helper;
  std::optional<Bytes> key;
  if (akf) {
    key = state->firstAppKey();
    if (!key) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "no application key for a message from {}", vanyxsdk_hexString(src));
      return std::nullopt;
    }
    if (const auto expected = MeshKeyCache::aid(*key); !expected || aid != Bytes{*expected}) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "AID {} of a message from {} is not the application key's, dropped", vanyxsdk_hexString(aid),
                 vanyxsdk_hexString(src));
      return std::nullopt;
    }
    p.nonce = TransportNonce::initAppNonceWithIVIndex(ivIndex, true, szMIC == 1, seq, src, dst);
  } else {
    key = state->deviceKeyForUnicast(src);
    if (!key) return std::nullopt;
    p.nonce = TransportNonce::initDeviceNonceWithIVIndex(ivIndex, true, szMIC == 1, seq, src, dst);
  }
  const size_t micSize = szMIC == 1 ? 8 : 4;
  if (pdu.size() <= micSize) return std::nullopt;
  const Bytes cipher(pdu.begin(), pdu.end() - static_cast<ptrdiff_t>(micSize));
  const Bytes mic(pdu.end() - static_cast<ptrdiff_t>(micSize), pdu.end());
  layer.decryptedPayload_ = helper.calculateDecryptedCCM(cipher, *key, p.nonce.data(), 0, mic);
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "pduData:{} key:{} nonce:{} mic:{} seq:{}", vanyxsdk_hexString(pdu),
             vanyxsdk_redactSecret(vanyxsdk_hexString(*key)), vanyxsdk_hexString(p.nonce.data()),
             vanyxsdk_hexString(mic), vanyxsdk_hexString(seq));
  if (layer.decryptedPayload_.empty()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "decryption failure, decryptedPayload length is zero.");
    return std::nullopt;
  }
  const Bytes& plain = layer.decryptedPayload_;
  const size_t whole = upperOpcodeLength(plain[0]);
  if (plain.size() < whole) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "access message {} shorter than its opcode, dropped", vanyxsdk_hexString(plain));
    return std::nullopt;
  }
  p.opcode = Bytes(plain.begin(), plain.begin() + (plain[0] < 0x80 ? 1 : 2));
  p.vendorOpCode = Bytes(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(whole));
  p.vendorPayload = Bytes(plain.begin() + static_cast<ptrdiff_t>(whole), plain.end());
  p.payload = plain;
  p.key = *key;
  p.sequenceNumber = state->seq();
  return layer;
}

MeshIncomingResult UpperTransportLayer::assembleMessage() const {
  MeshIncomingResult result;
  if (params_.ctl) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "Assemble control message 0x{}, 0x{}", vanyxsdk_hexString(params_.opcode),
               vanyxsdk_hexString(params_.payload));
    // A segment acknowledgement is told by its opcode, 0x00, and carries exactly 6 parameter bytes.
    if (params_.opcode == Bytes{0x00} && pdu_.size() == 6) {
      UpperTransportParams ackParams = params_;
      ackParams.payload = Bytes(pdu_.begin() + 2, pdu_.end());
      result.ack = SegmentAckMessage::initWithParams(ackParams, ((pdu_[0] & 0x7F) << 6) | (pdu_[1] >> 2));
    }
    return result;
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "opcode: {}", vanyxsdk_hexString(params_.opcode));
  const Bytes parameters(decryptedPayload_.begin() + static_cast<ptrdiff_t>(params_.opcode.size()),
                         decryptedPayload_.end());
  auto message = AccessMessageParser().parseData(parameters, params_.opcode, params_.sourceAddress);
  if (!message) return result;
  if (params_.vendorOpCode) message->setVendorOpCode(*params_.vendorOpCode);
  if (params_.vendorPayload) message->setVendorPayload(*params_.vendorPayload);
  result.message = std::move(message);
  return result;
}

}  // namespace vanyx
