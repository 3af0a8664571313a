#include "pairing/ap/ap_security_level_flow.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "lan/socket_channel.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "pairing/pairing_utils.h"

namespace vanyx {

namespace {
constexpr int32_t kSLFlowAppEntryType = 37;
constexpr int32_t kSLFlowDeviceBroadcastType = 19;
constexpr std::string_view kSLFlowAppEntryVersion = "3.5";
constexpr Duration kSLFlowStepInterval = std::chrono::seconds(2);
constexpr size_t kSLFlowMessageKeyLength = 16;

#define VANYX_SL_LOG(...) \
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPSecurityLevelFlow> [psk3.0]" __VA_ARGS__)

std::string slFlowText(const Value& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}
}  // namespace

std::shared_ptr<VanyxAPSecurityLevelFlow> VanyxAPSecurityLevelFlow::initWithUUID(std::string uuid, Value SL) {
  return std::shared_ptr<VanyxAPSecurityLevelFlow>(new VanyxAPSecurityLevelFlow(std::move(uuid), std::move(SL)));
}

VanyxAPSecurityLevelFlow::VanyxAPSecurityLevelFlow(std::string uuid, Value SL)
    : SL_(std::move(SL)), uuid_(std::move(uuid)) {
  VANYX_SL_LOG(" flower init.(uuid:{} sl:{} {})", uuid_, SL_.dump(), static_cast<const void*>(this));
}

VanyxAPSecurityLevelFlow::~VanyxAPSecurityLevelFlow() { stopFlow(); }

TimerHandle VanyxAPSecurityLevelFlow::after(Duration delay, void (VanyxAPSecurityLevelFlow::*step)()) {
  std::weak_ptr<VanyxAPSecurityLevelFlow> weak = weak_from_this();
  return mainQueue()->after(delay, [weak, step] {
    if (auto self = weak.lock()) (self.get()->*step)();
  });
}

void VanyxAPSecurityLevelFlow::continuePSKConfigureWithTransfer(
    std::weak_ptr<VanyxAPSecurityLevelFlowDataTransfer> transfer, std::optional<std::string> token) {
  VANYX_SL_LOG(" continue psk stage2 {}", uuid_);
  if (quit_) return;
  transfer_ = std::move(transfer);
  token_ = std::move(token);
  isStage2Continue_ = true;
  VanyxSmartSocketChannel::sharedInstance().initUdpServerWithPort(vanyxsdk_apPairingSettings().appEntryPort);
  sendAppEntryBroadcastPackage();
}

void VanyxAPSecurityLevelFlow::sendAppEntryBroadcastPackage() {
  if (quit_ || isPreparePSKInfo_) return;
  const Value addresses = VanyxPairingUtils::getWLANAddressInfo();
  const std::string ip = slFlowText(addresses, "ip");
  const std::string dst = slFlowText(addresses, "dst");
  if (!ip.empty()) {
    VanyxSmartSocketChannel::sharedInstance().sendUdpRequestWithHost(
        dst, vanyxsdk_apPairingSettings().appEntryPort, kSLFlowAppEntryType, Value{{"ip", ip}, {"from", "app"}},
        std::string(kSLFlowAppEntryVersion), [ip, dst] { VANYX_SL_LOG("app entry src={}, dst={}", ip, dst); },
        [] { VANYX_SL_LOG("app entry fail"); });
  }
  announceTimer_ = after(kSLFlowStepInterval, &VanyxAPSecurityLevelFlow::sendAppEntryBroadcastPackage);
}

void VanyxAPSecurityLevelFlow::socketDidReceiveUdpData(VanyxSmartSocketChannel& /*channel*/,
                                                       const VanyxSmartSocketReadModel& model) {
  if (quit_ || model.type != kSLFlowDeviceBroadcastType || !isStage2Continue_ || isStage2Connecting_) return;
  const Value& body = model.body;
  if (slFlowText(body, "uuid") != uuid_) return;
  if (!body.contains("active") || !body["active"].is_number() || body["active"].get<double>() != 0) return;
  const std::string gwId = slFlowText(body, "gwId");
  if (gwId.empty()) return;
  VANYX_SL_LOG("stage2 rev device broadcast: {}", vanyxsdk_JSONString(vanyxsdk_redacted(body)).value_or(""));
  gwId_ = gwId;
  pskStage2ConnectDevice();
}

void VanyxAPSecurityLevelFlow::pskStage2ConnectDevice() {
  if (quit_ || !gwId_) return;
  if (!isStage2Connecting_) {
    isStage2Connecting_ = true;
    announceTimer_.cancel();
  }
  if (!VanyxSmartSocketChannel::sharedInstance().hasTcpClientWithDevId(*gwId_)) {
    VANYX_SL_LOG("will connect: {}", *gwId_);
    deviceCombiner_.connectToInactiveDevice(*gwId_);
    connectTimer_ = after(kSLFlowStepInterval, &VanyxAPSecurityLevelFlow::pskStage2ConnectDevice);
    return;
  }
  VANYX_SL_LOG("has connected: {}", *gwId_);
  connectTimer_.cancel();
  willFecthPSKInfoAndSend();
}

void VanyxAPSecurityLevelFlow::socketDidTcpConnected(VanyxSmartSocketChannel& /*channel*/, const std::string& devId) {
  if (quit_ || !gwId_ || devId != *gwId_ || isPreparePSKInfo_) return;
  VANYX_SL_LOG("stage2 did connected {}", devId);
  willFecthPSKInfoAndSend();
}

void VanyxAPSecurityLevelFlow::willFecthPSKInfoAndSend() {
  if (quit_ || isPreparePSKInfo_) return;
  isPreparePSKInfo_ = true;
  connectTimer_.cancel();
  announceTimer_.cancel();
  prepareTransferPSKInfo();
}

void VanyxAPSecurityLevelFlow::prepareTransferPSKInfo() {
  if (quit_) return;
  VANYX_SL_LOG("stage2 will fetch info: {} SL: {} {}", uuid_, SL_.dump(),
               vanyxsdk_redactSecret(token_.value_or("")));
  auto transfer = transfer_.lock();
  if (!transfer) return;  // a data source that has gone away never answers
  std::weak_ptr<VanyxAPSecurityLevelFlow> weak = weak_from_this();
  transfer->fetchPSKInfoWithSL(
      *this, SL_,
      [weak](const Value& pskInfo) {
        auto self = weak.lock();
        if (!self || self->quit_) return;
        Value info = Value::object();
        info["token"] = self->token_.value_or("");
        if (pskInfo.is_object()) {
          for (auto it = pskInfo.begin(); it != pskInfo.end(); ++it) info[it.key()] = it.value();
        }
        self->fetchInitKeyToEncodeInfo(std::move(info));
      },
      [weak](const VanyxError&) {
        auto self = weak.lock();
        if (!self || self->quit_) return;
        VANYX_SL_LOG("stage2 fetch psk info error.");
        self->retryConnectAndSend();
      });
}

void VanyxAPSecurityLevelFlow::fetchInitKeyToEncodeInfo(Value info) {
  if (quit_) return;
  auto transfer = transfer_.lock();
  if (!transfer) return;
  std::weak_ptr<VanyxAPSecurityLevelFlow> weak = weak_from_this();
  transfer->fetchInitKeyWithUUID(
      *this, uuid_,
      [weak, info = std::move(info)](const std::string& initKey) {
        auto self = weak.lock();
        if (!self || self->quit_) return;
        Bytes key = vanyxsdk_dataFromHexString(initKey);
        // The message key is the first 16 bytes the text spells; text that spells fewer is too short.
        if (initKey.size() < 2 * kSLFlowMessageKeyLength || key.size() < kSLFlowMessageKeyLength) {
          VANYX_SL_LOG("stage2 init key length err");
          return;
        }
        key.resize(kSLFlowMessageKeyLength);
        self->storeInitKey(initKey);
        self->sendPSKInfo(info, key);
      },
      [weak](const VanyxError&) {
        auto self = weak.lock();
        if (!self || self->quit_) return;
        VANYX_SL_LOG("stage2 fetch init key error.");
        self->retryConnectAndSend();
      });
}

void VanyxAPSecurityLevelFlow::storeInitKey(const std::string& initKeyHex) const {
  // A broadcast names its gwId itself: when that id is a device of ours with another uuid, the broadcast is
  // not from it, and its key material must stay as it is.
  const auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(*gwId_);
  if (cached && cached->uuid() != uuid_) {
    VANYX_SL_LOG("stage2 gwId {} belongs to another device, its key is kept", *gwId_);
    return;
  }
  VanyxSmartSocketChannel::sharedInstance().setHKDF(*gwId_, initKeyHex);
}

void VanyxAPSecurityLevelFlow::sendPSKInfo(const Value& info, const Bytes& key) {
  if (quit_ || !gwId_) return;
  std::weak_ptr<VanyxAPSecurityLevelFlow> weak = weak_from_this();
  deviceCombiner_.tcpRequestWithKeyData(
      *gwId_, kVanyxLanPairingSecurityLevel, info, key,
      [weak](const Value&) {
        if (auto self = weak.lock(); self && !self->quit_) VANYX_SL_LOG("stage2 send info success");
      },
      [weak](const VanyxError& error) {
        auto self = weak.lock();
        if (!self || self->quit_) return;
        VANYX_SL_LOG("stage2 send info fail.({} {})", error.code, error.message);
        self->retryConnectAndSend();
      });
}

void VanyxAPSecurityLevelFlow::retryConnectAndSend() {
  if (quit_) return;
  if (retryCount_ >= kMaxRetries) {
    VANYX_SL_LOG("no retry times");
    return;
  }
  ++retryCount_;
  VANYX_SL_LOG("retry connect and send: {}", retryCount_);
  isPreparePSKInfo_ = false;
  pskStage2ConnectDevice();
}

void VanyxAPSecurityLevelFlow::stopFlow() {
  if (!quit_) VANYX_SL_LOG(" stop SL flow");
  quit_ = true;
  announceTimer_.cancel();
  connectTimer_.cancel();
  SL_ = nullptr;
  uuid_.clear();
  token_.reset();
  gwId_.reset();
  isStage2Continue_ = isStage2Connecting_ = isPreparePSKInfo_ = false;
  retryCount_ = 0;
}

#undef VANYX_SL_LOG

}  // namespace vanyx
