#include "pairing/drivers/elink_pairinger.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/locked_value.h"
#include "foundation/never_destroyed.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "pairing/pairing_utils.h"

namespace vanyx {

namespace {

constexpr auto kELinkInterval = std::chrono::seconds(2);

VanyxLockedValue<VanyxELinkSettings>& elinkSettingsSlot() {
  static NeverDestroyed<VanyxLockedValue<VanyxELinkSettings>> slot;
  return *slot;
}

}  // namespace

VanyxELinkSettings VanyxELinkPairinger::settings() {
  return elinkSettingsSlot().get();
}

void VanyxELinkPairinger::setSettings(VanyxELinkSettings settings) {
  elinkSettingsSlot().set(std::move(settings));
}

void VanyxELinkPairinger::pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                                   std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) {
  VanyxCorePairinger::pairingWithConfiguration(config, std::move(logTrack));
  if (auto track = logTrackDelegate()) track->logTrackStartWithAttribute(logTrackAttributes({{"token", registerString_}}));
  VanyxSmartSocketChannel::sharedInstance().addDelegate(
      std::static_pointer_cast<VanyxELinkPairinger>(shared_from_this()));
  quit_ = false;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "start E_link configure");
  getDeviceIp();
}

void VanyxELinkPairinger::stopPairing() {
  VanyxCorePairinger::stopPairing();
  quit_ = true;
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  if (port_ != 0) channel.closeUdpServerWithPort(port_);
  channel.removeDelegate(std::static_pointer_cast<VanyxELinkPairinger>(shared_from_this()));
}

void VanyxELinkPairinger::getDeviceIp() {
  if (quit_) return;
  const std::string ip = VanyxPairingUtils::getWLANAddressInfo().value("ip", "");
  VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, " -- get ip : {}", ip);
  auto weak = weakSelf<VanyxELinkPairinger>();
  if (ip.empty()) {
    delayed_.perform("elinkAddress", kELinkInterval, [weak] {
      if (auto self = weak.lock()) self->getDeviceIp();
    });
    return;
  }
  port_ = settings().port;
  VanyxSmartSocketChannel::sharedInstance().initUdpServerWithPort(port_);
  hostIp_.clear();
  if (std::count(ip.begin(), ip.end(), '.') == 3) {
    hostIp_ = ip.substr(0, ip.rfind('.')) + ".255";
    VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, " ---  real ip : {}", hostIp_);
  }
  sendSinglecastPackage();
  sendBroadcastPackage();
}

void VanyxELinkPairinger::sendSinglecastPackage() {
  if (quit_) return;
  sendRequest(hostIp_, kVanyxELinkRequestType, requestBody());
  auto weak = weakSelf<VanyxELinkPairinger>();
  delayed_.perform("elinkSinglecast", kELinkInterval, [weak] {
    if (auto self = weak.lock()) self->sendSinglecastPackage();
  });
}

void VanyxELinkPairinger::sendBroadcastPackage() {
  if (quit_) return;
  sendRequest(settings().limitedBroadcastHost, kVanyxELinkRequestType, requestBody());
  auto weak = weakSelf<VanyxELinkPairinger>();
  delayed_.perform("elinkBroadcast", kELinkInterval, [weak] {
    if (auto self = weak.lock()) self->sendBroadcastPackage();
  });
}

void VanyxELinkPairinger::sendAPConfigureUdpRequestWithType(int32_t type, const Value& body) {
  sendRequest(hostIp_, type, body);
  quit_ = true;
}

void VanyxELinkPairinger::sendRequest(const std::string& host, int32_t type, const Value& body) {
  VanyxSmartSocketChannel::sharedInstance().sendUdpRequestWithHost(host, port_, type, body, nullptr, nullptr);
}

Value VanyxELinkPairinger::requestBody() const {
  return Value{{"ssid", ""}, {"passwd", ""}, {"token", registerString_}};
}

void VanyxELinkPairinger::socketDidReceiveUdpData(VanyxSmartSocketChannel& /*channel*/,
                                                  const VanyxSmartSocketReadModel& model) {
  if (static_cast<int32_t>(model.type) != kVanyxELinkAnswerType) return;
  VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, "elink udp answer, {}", model.type);
  const Value& body = model.body;
  if (body.is_object() && body.contains("token") && body["token"].is_string() &&
      body["token"].get<std::string>() == registerString_) {
    quit_ = true;
  }
}

}  // namespace vanyx
