/*
 * Sends a control message through the same three layers as an access message, but without
 * encryption at the upper transport layer: the network layer's seal is its only protection. The
 * settings made through the setters are read when assembleNetworkPDU runs, so they have to come
 * first.
 */
#include "mesh/sig/control_message_pdu.h"

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/network_layer.h"
#include "mesh/sig/upper_transport_layer.h"

namespace vanyx {

ControlMessagePDU::ControlMessagePDU(Bytes payload, Bytes opcode, Bytes netKey, std::shared_ptr<SequenceNumber> seq,
                                     Bytes ivIndex, Bytes src, Bytes dst, Bytes ttl)
    : payload_(std::move(payload)),
      opcode_(std::move(opcode)),
      key_(std::move(netKey)),
      seq_(std::move(seq)),
      ivIndex_(std::move(ivIndex)),
      src_(std::move(src)),
      dst_(std::move(dst)),
      ttl_(std::move(ttl)) {}

std::optional<std::vector<Bytes>> ControlMessagePDU::assembleNetworkPDU() const {
  // The flags mark a control message (true) that uses no application key (false). With nothing to
  // encrypt at this layer, the nonce stays default-constructed and the payload is taken below with
  // rawData() instead of encrypt().
  const UpperTransportParams upperParams = UpperTransportParams::initWithPayload(
      payload_, opcode_, ivIndex_, key_, ttl_, seq_, src_, dst_, TransportNonce(), true, false, Bytes{0x00});
  const UpperTransportLayer upper(upperParams);
  auto params = LowerTransportPDUParams::initWithUpperTransportData(upper.rawData(), ttl_, Bytes{0x01}, ivIndex_, seq_,
                                                                    src_, dst_, Bytes{0x00}, Bytes{0x00}, Bytes{0x00},
                                                                    opcode_);
  // The factory has no parameter for this flag, so it is set on the finished parameters, before
  // they are moved into the lower layer.
  params.isProxyConfiguration = proxyConfiguration_;
  auto lower = LowerTransportLayer::initWithParams(std::move(params));
  // key_ holds the network key here, unlike in AccessMessagePDU, where key_ is the application or
  // device key.
  auto network = NetworkLayer::initWithLowerTransportLayer(lower, key_);
  network->setNode(node_);
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "createcControlPDU netkey:{}  ivIndex:{}",
             vanyxsdk_redactSecret(vanyxsdk_hexString(key_)), vanyxsdk_hexString(ivIndex_));
  return network->createPDU();
}

}  // namespace vanyx
