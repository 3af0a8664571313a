#include "mesh/sig/access_message_parser.h"

#include <fmt/format.h>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/sig_mesh_model_status_utils.h"

namespace vanyx {
namespace {


// Two bytes sent least significant first, held most significant first.
Bytes parserLe16(const Bytes& p, size_t at) { return Bytes{p[at + 1], p[at]}; }

uint32_t parserStatus(uint8_t b) { return VanyxSmartSIGMeshModelStatusUtils::statusCodeWithReceiveData(b); }

void parserShortPayload(std::string_view what, const Bytes& payload) {
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "{} payload {} of {} bytes is too short, dropped", what, vanyxsdk_hexString(payload),
             payload.size());
}

// A 2-byte SIG or a 4-byte vendor model identifier at `at`.
Bytes parserSigModel(const Bytes& p, size_t at) { return parserLe16(p, at); }
Bytes parserVendorModel(const Bytes& p, size_t at) {
  Bytes model = parserLe16(p, at);
  const Bytes id = parserLe16(p, at + 2);
  model.insert(model.end(), id.begin(), id.end());
  return model;
}

}  // namespace

std::shared_ptr<AppKeyStatusMessage> AppKeyStatusMessage::initWithPayload(const Bytes& p, const Bytes& src) {
  if (p.size() < 4) return parserShortPayload("AppKey Status", p), nullptr;
  auto m = std::shared_ptr<AppKeyStatusMessage>(new AppKeyStatusMessage(src));
  m->statusCode = parserStatus(p[0]);
  const uint32_t packed = p[1] | p[2] << 8 | p[3] << 16;
  const uint32_t net = packed & 0xFFF, app = (packed >> 12) & 0xFFF;
  m->netKeyIndex = Bytes{static_cast<uint8_t>(net >> 8), static_cast<uint8_t>(net)};
  m->appKeyIndex = Bytes{static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)};
  return m;
}

CompositionElement::CompositionElement(const Bytes& data) {
  if (data.size() < 4) return;
  sigModelCount = data[2];
  vendorModelCount = data[3];
  for (int32_t i = 0; i < sigModelCount; ++i) {
    const size_t at = 4 + 2 * static_cast<size_t>(i);
    if (at + 2 > data.size()) break;
    sigModels.push_back(parserSigModel(data, at));
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "app model: {}", vanyxsdk_hexString(sigModels.back()));
  }
  for (int32_t j = 0; j < vendorModelCount; ++j) {
    const size_t at = 4 + 2 * static_cast<size_t>(sigModelCount) + 4 * static_cast<size_t>(j);
    if (at + 4 > data.size()) break;
    vendorModels.push_back(parserVendorModel(data, at));
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "vendor model: {}", vanyxsdk_hexString(vendorModels.back()));
  }
  allModels = sigModels;
  allModels.insert(allModels.end(), vendorModels.begin(), vendorModels.end());
}

std::shared_ptr<CompositionStatusMessage> CompositionStatusMessage::initWithPayload(const Bytes& p,
                                                                                    const Bytes& src) {
  if (p.size() < 11) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "aPayload {} lenth is {} too short", vanyxsdk_hexString(p), p.size());
    return nullptr;
  }
  auto m = std::shared_ptr<CompositionStatusMessage>(new CompositionStatusMessage(src));
  m->page = Bytes{p[0]};
  m->companyIdentifier = parserLe16(p, 1);
  m->productIdentifier = parserLe16(p, 3);
  m->productVersion = parserLe16(p, 5);
  m->replayProtectionCount = parserLe16(p, 7);
  m->features = parserLe16(p, 9);
  size_t at = 11;
  while (p.size() - at >= 4) {
    const size_t length = 4 + 2 * size_t{p[at + 2]} + 4 * size_t{p[at + 3]};
    if (p.size() - at < length) break;
    CompositionElement element(Bytes(p.begin() + static_cast<ptrdiff_t>(at),
                                     p.begin() + static_cast<ptrdiff_t>(at + length)));
    if (!element.allSigAndVendorModels().empty()) m->elements.push_back(std::move(element));
    at += length;
  }
  return m;
}

std::shared_ptr<ModelAppStatusMessage> ModelAppStatusMessage::initWithPayload(const Bytes& p, const Bytes& src) {
  if (p.size() < 7) return parserShortPayload("Model App Status", p), nullptr;
  auto m = std::shared_ptr<ModelAppStatusMessage>(new ModelAppStatusMessage(src));
  m->statusCode = parserStatus(p[0]);
  m->elementAddress = parserLe16(p, 1);
  m->appKeyIndex = parserLe16(p, 3);
  m->modelIdentifier = p.size() == 9 ? parserVendorModel(p, 5) : parserSigModel(p, 5);
  return m;
}

std::shared_ptr<ModelPublicationStatusMessage> ModelPublicationStatusMessage::initWithPayload(const Bytes& p,
                                                                                              const Bytes& src) {
  // 12 bytes carry a SIG model identifier; any other length a vendor one, which needs 14.
  if (p.size() < 12 || p.size() == 13) return parserShortPayload("Model Publication Status", p), nullptr;
  auto m = std::shared_ptr<ModelPublicationStatusMessage>(new ModelPublicationStatusMessage(src));
  m->statusCode = parserStatus(p[0]);
  m->elementAddress = parserLe16(p, 1);
  m->publishAddress = parserLe16(p, 3);
  const uint32_t index = p[5] | p[6] << 8;
  const uint32_t appKey = index & 0xFFF;
  m->appKeyIndex = Bytes{static_cast<uint8_t>(appKey >> 8), static_cast<uint8_t>(appKey)};
  m->credentialFlag = (index >> 12) & 1;
  m->publishTTL = Bytes{p[7]};
  m->publishPeriod = Bytes{p[8]};
  m->publishRetransmitCount = Bytes{static_cast<uint8_t>(p[9] & 0x07)};
  m->publishRetransmitInterval = Bytes{static_cast<uint8_t>(p[9] >> 3)};
  m->modelIdentifier = p.size() == 12 ? parserSigModel(p, 10) : parserVendorModel(p, 10);
  return m;
}

std::shared_ptr<ModelSubscriptionStatusMessage> ModelSubscriptionStatusMessage::initWithPayload(const Bytes& p,
                                                                                                const Bytes& src) {
  // 7 bytes carry a SIG model identifier; any other length a vendor one, which needs 9.
  if (p.size() < 7 || p.size() == 8) return parserShortPayload("Model Subscription Status", p), nullptr;
  auto m = std::shared_ptr<ModelSubscriptionStatusMessage>(new ModelSubscriptionStatusMessage(src));
  m->statusCode = parserStatus(p[0]);
  m->elementAddress = parserLe16(p, 1);
  m->subscriptionAddress = parserLe16(p, 3);
  m->modelIdentifier = p.size() == 7 ? parserSigModel(p, 5) : parserVendorModel(p, 5);
  return m;
}

std::shared_ptr<NetworkTransmitStatusMessage> NetworkTransmitStatusMessage::initWithPayload(const Bytes&,
                                                                                            const Bytes& src) {
  // The source is kept, as its sibling classes keep it.
  return std::shared_ptr<NetworkTransmitStatusMessage>(new NetworkTransmitStatusMessage(src));
}

std::shared_ptr<NodeIdentifyStatusMessage> NodeIdentifyStatusMessage::initWithPayload(const Bytes&,
                                                                                      const Bytes& src) {
  return std::shared_ptr<NodeIdentifyStatusMessage>(new NodeIdentifyStatusMessage(src));
}

std::shared_ptr<NodeResetStatusMessage> NodeResetStatusMessage::initWithPayload(const Bytes&, const Bytes& src) {
  return std::shared_ptr<NodeResetStatusMessage>(new NodeResetStatusMessage(src));
}

std::shared_ptr<VendorModelSubscriptionListMessage> VendorModelSubscriptionListMessage::initWithPayload(
    const Bytes& p, const Bytes& src) {
  auto m = std::shared_ptr<VendorModelSubscriptionListMessage>(new VendorModelSubscriptionListMessage(src));
  if (!p.empty()) m->statusCode = VanyxSmartSIGMeshModelStatusUtils::statusCodeWithReceiveData(p[0]);
  if (p.size() >= 3) m->elementAddress = Bytes(p.begin() + 1, p.begin() + 3);
  if (p.size() >= 7) m->modelIdentifier = Bytes(p.begin() + 3, p.begin() + 7);
  for (size_t at = 7; at + 2 <= p.size(); at += 2) m->subscriptionList.push_back(fmt::format("{:02x}{:02x}", p[at + 1], p[at]));
  return m;
}

std::shared_ptr<VanyxControlStatusMessage> VanyxControlStatusMessage::initWithPayload(const Bytes& payload,
                                                                                      const Bytes& src,
                                                                                      const Bytes& opCode) {
  auto m = std::shared_ptr<VanyxControlStatusMessage>(new VanyxControlStatusMessage(src));
  m->opCode = opCode;
  m->payload = payload;
  return m;
}

Bytes ConvertStatusCode(uint32_t opcode) { return vanyxsdk_dataFromHexString(fmt::format("{:02x}", opcode)); }

std::shared_ptr<StatusMessageProtocol> AccessMessageParser::parseData(const Bytes& payload, const Bytes& opcode,
                                                                      const Bytes& sourceAddress) const {
  if (opcode == ConvertStatusCode(0x02)) return CompositionStatusMessage::initWithPayload(payload, sourceAddress);
  if (opcode == ConvertStatusCode(0x8003)) return AppKeyStatusMessage::initWithPayload(payload, sourceAddress);
  if (opcode == ConvertStatusCode(0x803E)) return ModelAppStatusMessage::initWithPayload(payload, sourceAddress);
  if (opcode == ConvertStatusCode(0x802C))
    return VendorModelSubscriptionListMessage::initWithPayload(payload, sourceAddress);
  if (opcode == ConvertStatusCode(0x8019))
    return ModelPublicationStatusMessage::initWithPayload(payload, sourceAddress);
  if (opcode == ConvertStatusCode(0x801F))
    return ModelSubscriptionStatusMessage::initWithPayload(payload, sourceAddress);
  if (opcode == ConvertStatusCode(0x804A)) return NodeResetStatusMessage::initWithPayload(payload, sourceAddress);
  if (opcode == ConvertStatusCode(0x8025))
    return NetworkTransmitStatusMessage::initWithPayload(payload, sourceAddress);
  if (opcode == ConvertStatusCode(0x8048)) return NodeIdentifyStatusMessage::initWithPayload(payload, sourceAddress);
  return VanyxControlStatusMessage::initWithPayload(payload, sourceAddress, opcode);
}

}  // namespace vanyx
