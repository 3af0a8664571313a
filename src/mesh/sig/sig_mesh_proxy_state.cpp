/*
 * Moves proxy PDUs between a mesh node's link and the network layer. Notifications enter through
 * handleRecivedData, which joins segments and passes a finished PDU to receivedIncomingData; that
 * routes it by type to proxy configuration, beacon handling or network decoding, and a decoded
 * message ends in the virtual didParsedMessage. Outgoing PDUs leave through writeProxyPdu, which
 * cuts those too long for one write. The mutex guards the reassembly buffer and the timeout
 * handler; the target, the message and the network layer are used without it.
 */
#include "mesh/sig/sig_mesh_proxy_state.h"

#include <charconv>

#include "cloud_api/smart_request.h"
#include "device/device_event_util.h"
#include "foundation/bytes.h"
#include "foundation/crypto/compare.h"
#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/mesh_bytes.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/network_layer.h"
#include "mesh/sig/sig_mesh_commander.h"

namespace vanyx {
namespace {

constexpr std::string_view kProxyStateLog = kVanyxSmartBLEMeshKitLogModule;

// Message types as they stand in the low six bits of a proxy PDU's first byte; the upper two bits
// carry the segmentation state.
constexpr uint8_t kTypeNetworkPdu = 0x00;
constexpr uint8_t kTypeBeacon = 0x01;
constexpr uint8_t kTypeProxyConfiguration = 0x02;

// Secure network beacon: type, flags, network ID (8), IV index (4), authentication value (8).
constexpr uint8_t kSecureNetworkBeaconType = 0x01;
// 1 + 1 + 8 + 4 + 8 bytes, so the IV index starts at offset 10 and the authentication value at
// offset 14.
constexpr size_t kSecureNetworkBeaconLength = 22;
// Flags bit 1: the mesh is in IV Update in Progress.
constexpr uint8_t kBeaconFlagIvUpdate = 0x02;

// The beacon key of a network key: k1(NetKey, s1("nkbk"), "id128" || 0x01).
Bytes meshBeaconKey(const Bytes& netKey) {
  VanyxSDKOpenSSLHelper helper;
  const std::string_view nkbk = "nkbk";
  const Bytes salt = helper.calculateSalt(Bytes(nkbk.begin(), nkbk.end()));
  const Bytes p{'i', 'd', '1', '2', '8', 0x01};
  return helper.calculateK1WithN(netKey, salt, p);
}

}  // namespace

// The network layer is built from the stateManager_ member, since the parameter has been moved
// from by then; this relies on stateManager_ being declared before networkLayer_.
VanyxSIGMeshProxyState::VanyxSIGMeshProxyState(std::weak_ptr<ProvisionedMeshNodeProtocol> target,
                                               std::shared_ptr<MeshStateManager> state, Bytes destinationAddress)
    : target_(std::move(target)),
      stateManager_(std::move(state)),
      networkLayer_(NetworkLayer::initWithStateManager(stateManager_)),
      destinationAddress_(std::move(destinationAddress)) {
  networkLayer_->setNode(target_);
}

VanyxSIGMeshProxyState::~VanyxSIGMeshProxyState() = default;

void VanyxSIGMeshProxyState::setTarget(std::weak_ptr<ProvisionedMeshNodeProtocol> target) {
  target_ = std::move(target);
  // The network layer holds its own reference to the node, so both must change together or it
  // would keep working with the old one.
  networkLayer_->setNode(target_);
}

// The base has nothing to send: its check answers false and the result is dropped. Sending states
// override this.
void VanyxSIGMeshProxyState::execute() { (void)checkMessageHandleable(); }

void VanyxSIGMeshProxyState::setTimeoutHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  timeoutHandler_ = std::move(handler);
}

std::function<void()> VanyxSIGMeshProxyState::timeoutHandler() const {
  std::lock_guard lock(mutex_);
  // Hands out a copy, so the caller can run the handler after the lock is released.
  return timeoutHandler_;
}

uint32_t VanyxSIGMeshProxyState::messageOpCode() const { return message_ ? message_->opCode() : 0; }

Bytes VanyxSIGMeshProxyState::segmentedData() const {
  std::lock_guard lock(mutex_);
  return segmentedData_;
}

// Takes one notification, which is either a whole proxy PDU or one segment of it. Empty input is
// ignored because the first byte is read right after.
void VanyxSIGMeshProxyState::handleRecivedData(const Bytes& data) {
  if (data.empty()) return;
  VANYX_LOGD(kProxyStateLog, "{} Charcateristic value updated: {}", descriptionReadableName(), vanyxsdk_hexString(data));
  // For example 0xC1 splits into sar 3 (last segment) and type 1 (beacon), while 0x01 is a whole
  // beacon in one piece.
  const uint8_t sar = data[0] >> 6;
  const uint8_t type = data[0] & 0x3F;
  Bytes complete;
  {
    std::lock_guard lock(mutex_);
    switch (sar) {
      case 0b00:
        complete = data;
        break;
      case 0b01:
        // A new first segment restarts the message, whatever was buffered.
        segmentedData_.assign(1, type);
        // The buffer opens with the bare type byte, so a joined message looks just like an
        // unsegmented one: 40 AA followed by C0 BB becomes 00 AA BB. Later segments are checked
        // against that same byte.
        segmentedData_.insert(segmentedData_.end(), data.begin() + 1, data.end());
        inSegments_ = true;
        break;
      case 0b10:
      case 0b11:
        if (!inSegments_ || segmentedData_.empty() || segmentedData_[0] != type) {
          // A continuation without its first segment, or of another message type.
          VANYX_LOGW(kProxyStateLog, "proxy segment without its first segment dropped");
          segmentedData_.clear();
          inSegments_ = false;
          return;
        }
        if (sar == 0b10) VANYX_LOGD(kProxyStateLog, "Segmented data cont");
        segmentedData_.insert(segmentedData_.end(), data.begin() + 1, data.end());
        if (sar == 0b11) {
          VANYX_LOGD(kProxyStateLog, "Segmented data end");
          // The exchange empties the buffer as it takes the message, so a stray continuation
          // arriving next is refused.
          complete = std::exchange(segmentedData_, {});
          inSegments_ = false;
          VANYX_LOGD(kProxyStateLog, "Reassembled data!: {})", vanyxsdk_hexString(complete));
        }
        break;
    }
    // The size includes the leading type byte. After the drop, the remaining continuations of the
    // same message are refused too, until a new first segment arrives.
    if (segmentedData_.size() > kMaxReassembledLength) {
      VANYX_LOGW(kProxyStateLog, "proxy message longer than {} bytes dropped", kMaxReassembledLength);
      segmentedData_.clear();
      inSegments_ = false;
      return;
    }
  }
  // Runs after the lock is released: the mutex is not recursive, and a handler further down may
  // call segmentedData or timeoutHandler, which take it again.
  if (!complete.empty()) receivedIncomingData(complete);
}

// Expects a complete PDU whose first byte is the bare type, with the segmentation bits already
// zero. The layers below get the body without that byte.
void VanyxSIGMeshProxyState::receivedIncomingData(const Bytes& data) {
  if (data.empty()) return;
  const uint8_t type = data[0];
  const Bytes body(data.begin() + 1, data.end());
  if (type == kTypeProxyConfiguration) {
    VANYX_LOGI(kProxyStateLog, "Proxy Configuration: {}", vanyxsdk_hexString(body));
    networkLayer_->handleProxyConfiguration(body);
    return;
  }
  if (type == kTypeBeacon) {
    VANYX_LOGD(kProxyStateLog, "[sigmesh-message] Secure beacon: {}", vanyxsdk_hexString(body));
    ivIndexUpdate(body);
    return;
  }
  VANYX_LOGD(kProxyStateLog, "Incoming DPU: {}", vanyxsdk_hexString(data));
  // Refreshed before each decode, because the index the mesh state answers can change between
  // PDUs, through a beacon or quick provisioning.
  networkLayer_->setIvIndex(stateManager_->receiveIvIndex());
  auto result = networkLayer_->incomingPDU(body);
  if (result.message) {
    didParsedMessage(result.message);
  } else {
    VANYX_LOGW(kProxyStateLog, "Ignoring non {} status message", descriptionReadableName());
  }
}

// The checks run from cheap to costly, and the mesh state is asked to take the index last, after
// the beacon has proved to be well formed, of this network and authentic.
MeshBeaconVerdict VanyxSIGMeshProxyState::ivIndexUpdate(const Bytes& beacon) {
  if (beacon.size() != kSecureNetworkBeaconLength || beacon[0] != kSecureNetworkBeaconType)
    return MeshBeaconVerdict::malformed;
  const Bytes netKey = stateManager_->netKey();
  VanyxSDKOpenSSLHelper helper;
  const Bytes networkId = helper.calculateK3WithN(netKey);
  const Bytes beaconId(beacon.begin() + 2, beacon.begin() + 10);
  if (networkId.size() != 8 || networkId != beaconId) return MeshBeaconVerdict::otherNetwork;
  // Anything in radio range can send a beacon: only one authenticated under this network's beacon key may
  // move the IV index.
  const Bytes cmac = helper.calculateCMAC(Bytes(beacon.begin() + 1, beacon.begin() + 14), meshBeaconKey(netKey));
  // The authentication value is the first 8 bytes of a CMAC over offsets 1 to 13: flags, network
  // ID and IV index, without the beacon type. The length test must come first, as the span reads 8
  // bytes of the result.
  if (cmac.size() < 8 ||
      !vanyxsdk_constantTimeEquals(std::span(cmac.data(), 8), std::span(beacon.data() + 14, 8))) {
    VANYX_LOGW(kProxyStateLog, "secure network beacon with a bad authentication value ignored");
    return MeshBeaconVerdict::badAuthentication;
  }
  // While quick provisioning runs the state answers the quick network's key and IV index; its beacons
  // never change the mesh's own IV index.
  if (stateManager_->quickActiving()) return MeshBeaconVerdict::quickNetwork;
  const uint32_t beaconIv = mesh_bytes::u32(Bytes(beacon.begin() + 10, beacon.begin() + 14));
  // Flags 0x02 or 0x03 give true; 0x01, the key refresh bit alone, gives false.
  const bool ivUpdate = (beacon[1] & kBeaconFlagIvUpdate) != 0;
  // Holding the network key is not enough to walk the index: the update procedure moves it one step per
  // state of at least 96 hours, a recovery at most once per 192 hours.
  const MeshBeaconVerdict verdict = stateManager_->takeBeaconIvIndex(beaconIv, ivUpdate);
  if (verdict == MeshBeaconVerdict::tooFarAhead || verdict == MeshBeaconVerdict::tooSoon ||
      verdict == MeshBeaconVerdict::recoveryTooSoon || verdict == MeshBeaconVerdict::lowerIvIndex) {
    VANYX_LOGW(kProxyStateLog, "secure network beacon with IV index {:08x} (update flag {}) ignored: {}", beaconIv,
               ivUpdate ? 1 : 0, static_cast<int>(verdict));
    return verdict;
  }
  // Takes the index from the mesh state and not from the beacon, so the network layer follows
  // whatever the state's rules settled on. The refusals above return before this and leave the
  // layer's index alone.
  networkLayer_->setIvIndex(stateManager_->receiveIvIndex());
  // A beacon that passes without moving the index is not reported, which keeps repeated beacons
  // from each causing a cloud request.
  if (meshBeaconMovedIvIndex(verdict)) {
    VANYX_LOGD(kProxyStateLog, " update ivIndex:{:08x}", beaconIv);
    reportIvIndexToIclould(beaconIv);
  }
  return verdict;
}

void VanyxSIGMeshProxyState::reportIvIndexToIclould(uint32_t ivIndex) {
  Value post = Value::object();
  post["meshId"] = stateManager_->meshId();
  post["ivIndex"] = uint64_t{ivIndex};
  // The request object may go: its call runs to its end.
  auto request = std::make_shared<VanyxSmartRequest>();
  // Both callbacks are empty: a failed report has no effect on the local index and is not retried
  // here.
  request->requestWithApiName(kVanyxSIGMeshIvIndexReportApi, post, kVanyxSIGMeshIvIndexReportApiVersion,
                              [](const Value&) {}, [](const VanyxError&) {});
}

void VanyxSIGMeshProxyState::sendFilterPayloads(const std::vector<Bytes>& payloads) {
  // The strong reference keeps the node alive for the whole loop; with the node already gone,
  // nothing is written.
  auto node = target();
  if (!node) return;
  // Cut to the write length like network PDUs: Add Addresses with two addresses is 23 bytes with its
  // header, longer than one write on a link of the default ATT MTU, and would otherwise never arrive.
  for (const auto& pdu : payloads) {
    if (!writeProxyPdu(*node, kTypeProxyConfiguration, pdu)) {
      VANYX_LOGW(kProxyStateLog, "{}: the node refused a filter PDU, {} not sent", descriptionReadableName(),
                 payloads.size());
      return;
    }
  }
}

// Example for a 40-byte network PDU and a write length of 20: the framed 41 bytes do not fit,
// count is (40 + 18) / 19 = 3, and the pieces carry 19, 19 and 2 bytes behind the headers 0x40,
// 0x80 and 0xC0.
bool VanyxSIGMeshProxyState::writeProxyPdu(ProvisionedMeshNodeProtocol& node, uint8_t type, const Bytes& pdu) {
  Bytes framed{type};
  vanyxsdk_appendBytes(framed, pdu);
  // The type byte counts towards the write length, so the comparison is on the framed size.
  if (framed.size() <= node.maximumWriteValueLength()) return node.writeData(framed);
  VANYX_LOGD(kProxyStateLog, "maximum write length is shorter than PDU, will Segment");
  const size_t count = (pdu.size() + kSegmentPayloadLength - 1) / kSegmentPayloadLength;
  for (size_t i = 0; i < count; ++i) {
    const size_t from = i * kSegmentPayloadLength;
    const size_t to = std::min(pdu.size(), from + kSegmentPayloadLength);
    // First, last and continuation markers sit in the top two bits, the same layout
    // handleRecivedData splits, so the type can be combined in with an OR.
    const uint8_t header = i == 0 ? 0x40 : i + 1 == count ? 0xC0 : 0x80;
    Bytes segment{static_cast<uint8_t>(header | type)};
    vanyxsdk_appendBytes(segment, pdu.begin() + static_cast<ptrdiff_t>(from), pdu.begin() + static_cast<ptrdiff_t>(to));
    VANYX_LOGD(kProxyStateLog, "Sending {} segment: {}", i, vanyxsdk_hexString(segment));
    if (!node.writeData(segment)) return false;
  }
  return true;
}

void VanyxSIGMeshProxyState::sendPayloads(const std::vector<Bytes>& payloads) {
  auto node = target();
  if (!node) return;
  VANYX_LOGD(kProxyStateLog, "{} Ready to send {} payloads", descriptionReadableName(), payloads.size());
  for (const auto& pdu : payloads) {
    VANYX_LOGD(kProxyStateLog, "after encode payload = {}", vanyxsdk_hexString(pdu));
    if (!writeProxyPdu(*node, kTypeNetworkPdu, pdu)) {
      // A message with a segment missing is no success: the node's disconnect ends what waits on it.
      VANYX_LOGW(kProxyStateLog, "{}: the node refused a network PDU, the message is not sent",
                 descriptionReadableName());
      return;
    }
  }
  // An empty list writes nothing and therefore records no success either.
  if (!payloads.empty()) VanyxSmartDeviceEventUtil::successEventWithPipelineType(kVanyxEventPipelineSigMesh);
}

// The base drops parsed messages; a state that wants them passed on overrides this.
void VanyxSIGMeshProxyState::didParsedMessage(const std::shared_ptr<StatusMessageProtocol>&) {}

// Turns hexadecimal text into decimal text: "1F" gives "31". Empty input stays empty, while text
// without a leading hex digit, or a value above 32 bits, gives "0". A 0x prefix is not understood,
// so "0x1F" also gives "0".
std::string VanyxSIGMeshProxyState::numberWithHexString(std::string_view hex) {
  if (hex.empty()) return "";
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  if (ec != std::errc()) return "0";
  return std::to_string(value);
}

// A null message or a node that has gone away is dropped silently. The message itself says whether
// it is a configuration one.
void VanyxSIGMeshDispatchParsedMessage(const std::shared_ptr<ProvisionedMeshNodeProtocol>& target,
                                       const std::shared_ptr<StatusMessageProtocol>& message) {
  if (!message || !target) return;
  if (message->isConfigMessage()) {
    target->receivedConfigStautsMessage(message);
  } else {
    target->receivedControlStautsMessage(message);
  }
}

std::shared_ptr<VanyxSIGMeshSessionState> VanyxSIGMeshSessionState::initWithTargetProxyNode(
    std::weak_ptr<ProvisionedMeshNodeProtocol> target, std::shared_ptr<MeshStateManager> state,
    Bytes destinationAddress, std::shared_ptr<VanyxSIGMeshCommondModel> message) {
  auto made = std::make_shared<VanyxSIGMeshSessionState>(std::move(target), std::move(state),
                                                         std::move(destinationAddress));
  made->setMessage(std::move(message));
  return made;
}

// Works by exclusion: the listed opcodes are refused and others pass, so 0x801B (subscription add)
// is refused and 0x8202 (Generic OnOff Set) is accepted. A session without a message reports
// opcode 0x00, which is on the list, so it is refused as well.
bool VanyxSIGMeshSessionState::checkMessageCanhandleable() const {
  switch (messageOpCode()) {
    case 0x00: case 0x03: case 0x8008: case 0x801B: case 0x801C: case 0x8024: case 0x803D: case 0x8047: case 0x8049:
      return false;
    default:
      return true;
  }
}

void VanyxSIGMeshSessionState::execute() {
  if (!checkMessageCanhandleable()) {
    VANYX_LOGW(kProxyStateLog, "Invaild opCode message.");
    return;
  }
  if (!message()) return;
  // This argument list selects the application-key overload; the device-key one takes an extra key
  // before the address. Without an application key it yields no PDUs and nothing is sent.
  auto pdus = VanyxSIGMeshCommander::assemblePayloadWithMeshState(*stateManager(), destinationAddress(), *message(),
                                                                  target());
  if (pdus) sendPayloads(*pdus);
}

void VanyxSIGMeshSessionState::didParsedMessage(const std::shared_ptr<StatusMessageProtocol>& message) {
  VanyxSIGMeshDispatchParsedMessage(target(), message);
}

}  // namespace vanyx
