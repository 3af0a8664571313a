#include "pairing/drivers/wired_gateway_pairinger.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "lan/socket_channel.h"

namespace vanyx {

namespace {

constexpr auto kWiredTurnDelay = std::chrono::seconds(2);
constexpr std::string_view kWiredDiscoveryEvent = "huink_fhe94jaio458o4hv017pakuxh2sqlq1a";
constexpr size_t kWiredInitKeyHexLength = 32;
constexpr size_t kWiredKeyBytes = 16;

VanyxError wiredBindError(std::string_view why) { return VanyxError("com.vanyx.www", 1501, std::string(why)); }

std::string wiredRecordText(const std::string& gwId, const char* key) {
  const Value table = VanyxSmartSocketChannel::sharedInstance().inactiveDevices();
  auto it = table.find(gwId);
  if (it == table.end() || !it->is_object() || !it->contains(key) || !(*it)[key].is_string()) return {};
  return (*it)[key].get<std::string>();
}

}  // namespace

void VanyxWiredGatewayPairinger::pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                                          std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) {
  VanyxCorePairinger::pairingWithConfiguration(config, std::move(logTrack));
  if (auto track = logTrackDelegate()) {
    track->logTrackStartWithAttribute(
        logTrackAttributes({{"token", registerString_}, {"pid", config.productId}, {"uuid", config.gwId}}));
  }
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxWiredGatewayPairinger: start {}", config.gwId);
  hasActivate_ = false;
  productId_ = config.productId;
  gwId_ = config.gwId;
  searchAfterDelay();
}

void VanyxWiredGatewayPairinger::stopPairing() {
  VanyxCorePairinger::stopPairing();
  if (!gwId_.empty()) {
    auto& channel = VanyxSmartSocketChannel::sharedInstance();
    channel.removeInactiveDevice(gwId_);
    channel.closeTcpClientWithDevId(gwId_);
  }
  gwId_.clear();
}

std::optional<std::string> VanyxWiredGatewayPairinger::findGateway() const {
  const std::string& configured = config_.gwId;
  if (!productId_.empty()) return combiner_.getInactiveDeviceWithDevice(configured, productId_);
  if (configured.empty()) return combiner_.getZigbeeInactiveDevice();
  // A configured gateway is the only one this run binds: never a stranger's with the user's token.
  if (combiner_.isNeedTokenInactiveDevice(configured)) return configured;
  return std::nullopt;
}

void VanyxWiredGatewayPairinger::searchDevice() {
  if (!isRunning_) return;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxWiredGatewayPairinger: start searchDevice : {}", gwId_);
  const auto found = findGateway();
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxWiredGatewayPairinger: inactive devices : {}",
             VanyxSmartSocketChannel::sharedInstance().inactiveDevices().size());
  gwId_ = found.value_or("");
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxWiredGatewayPairinger: real searchDevice : {}", gwId_);
  if (!combiner_.isNeedTokenInactiveDevice(gwId_)) {
    deviceActive(token_);
    return;
  }
  if (!VanyxSmartSocketChannel::sharedInstance().hasTcpClientWithDevId(gwId_)) {
    combiner_.connectToInactiveDevice(gwId_);
    searchAfterDelay();
    return;
  }
  if (combiner_.getSLFromGwId(gwId_)) {
    if (logTrack_) logTrack_->type = "wifi_config_gateway_2";
    postDiscoveryEvent(gwId_);
  }
  step_ = "tcp_connect";
  trackStep(step_, "begin");
  activateDevice(gwId_);
}

void VanyxWiredGatewayPairinger::postDiscoveryEvent(const std::string& gwId) {
  if (std::find(discoveryDevices_.begin(), discoveryDevices_.end(), gwId) != discoveryDevices_.end()) return;
  discoveryDevices_.push_back(gwId);
  const std::string ip = wiredRecordText(gwId, "ip");
  std::string third;
  if (std::count(ip.begin(), ip.end(), '.') == 3) {
    const auto first = ip.find('.');
    const auto second = ip.find('.', first + 1);
    third = ip.substr(second + 1, ip.find('.', second + 1) - second - 1);
  }
  VanyxSDKLogUtils::vanyxsdk_eventWithType(
      kWiredDiscoveryEvent, Value{{"token", token_},
                                  {"type", logTrack_ ? logTrack_->type : std::string()},
                                  {"ip", third},
                                  {"uuid", gwId},
                                  {"pid", wiredRecordText(gwId, "productKey")},
                                  {"lpv", wiredRecordText(gwId, "lpv")}});
}

void VanyxWiredGatewayPairinger::trackStep(const std::string& step, const std::string& trackType) {
  if (auto track = logTrackDelegate()) track->logTrackFullLinkWithAttribute(logTrackAttributes(), {{"step", step}}, trackType);
}

void VanyxWiredGatewayPairinger::activateDevice(const std::string& gwId) {
  if (!isRunning_) return;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxWiredGatewayPairinger: activateDevice {}", gwId);
  if (!combiner_.isNeedTokenInactiveDevice(gwId)) return;
  auto weak = weakSelf<VanyxWiredGatewayPairinger>();
  auto followUp = [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->delayed_.perform("wiredFollowUp", kWiredTurnDelay, [weak] {
      if (auto again = weak.lock()) again->deviceActive(again->token_);
    });
  };
  if (hasActivate_) {
    followUp();
    return;
  }
  bindToken(
      gwId, config_.token, config_.localKey,
      [weak, gwId, followUp](const Value&) {
        auto self = weak.lock();
        if (!self) return;
        VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxWiredGatewayPairinger: bindToken success");
        self->step_ = "bind";
        self->trackStep("bind", "track");
        self->hasActivate_ = true;
        self->trackStep("token", "track");
        followUp();
        self->gwId_ = gwId;
      },
      [weak](const VanyxError&) {
        if (auto self = weak.lock()) self->searchAfterDelay();
      });
}

void VanyxWiredGatewayPairinger::bindToken(const std::string& gwId, const std::string& token,
                                           const std::string& localKey, VanyxSuccessDict success,
                                           VanyxFailureError failure) {
  if (token.empty()) {
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxWiredGatewayPairinger: token is illegal.");
    failure(wiredBindError("token is illegal"));
    return;
  }
  const double version = std::atof(combiner_.getLpvFromGwId(gwId).value_or("").c_str());
  if (version <= 3.4 + 1e-9) {
    combiner_.tcpRequest(gwId, kVanyxLanPairingBindGateway, Value{{"token", token}}, localKey, std::move(success),
                         std::move(failure));
    return;
  }
  auto front = delegateFor(VanyxPairingHandlerOp::fetchInitKeyWithUUID);
  if (!front) return;
  auto weak = weakSelf<VanyxWiredGatewayPairinger>();
  front->fetchInitKeyWithUUID(
      gwId,
      [weak, gwId, token, success, failure](const std::string& initKey) {
        auto self = weak.lock();
        if (!self) return;
        if (initKey.size() < kWiredInitKeyHexLength) {
          failure(wiredBindError("initial key too short"));
          return;
        }
        self->sendBindInfo(gwId, token, initKey, success, failure);
      },
      failure);
}

void VanyxWiredGatewayPairinger::sendBindInfo(const std::string& gwId, const std::string& token,
                                              const std::string& initKey, VanyxSuccessDict success,
                                              VanyxFailureError failure) {
  // Only the gateway of this run gets its key recorded: never over another device's entry.
  if (gwId == gwId_) VanyxSmartSocketChannel::sharedInstance().setHKDF(gwId, initKey);
  Bytes keyData = vanyxsdk_dataFromHexString(initKey);
  keyData.resize(std::min(keyData.size(), kWiredKeyBytes));
  const auto securityLevel = combiner_.getSLFromGwId(gwId);
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxWiredGatewayPairinger: will fetch info {}, SL: {}", gwId,
             securityLevel ? securityLevel->dump() : std::string("none"));
  auto weak = weakSelf<VanyxWiredGatewayPairinger>();
  auto send = [weak, gwId, token, keyData, success, failure](int32_t type, const Value& pskInfo) {
    auto self = weak.lock();
    if (!self) return;
    Value body = {{"token", token}};
    if (pskInfo.is_object()) body.update(pskInfo);
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "VanyxWiredGatewayPairinger: will send info {}, type {}", gwId, type);
    self->combiner_.tcpRequestWithKeyData(gwId, type, body, keyData, success, failure);
  };
  auto front = delegateFor(VanyxPairingHandlerOp::fetchPSKInfoWithSL);
  if (securityLevel && front) {
    front->fetchPSKInfoWithSL(
        *securityLevel, [send](const Value& pskInfo) { send(kVanyxLanPairingSecurityLevel, pskInfo); }, failure);
    return;
  }
  send(kVanyxLanPairingBindGateway, Value());
}

}  // namespace vanyx
