#include "testbed/ble/security_dual_mode_ble_device.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "foundation/dispatch.h"

namespace vanyx::testbed {

namespace {

constexpr uint16_t kDualDevCredentials = 0x0021;
constexpr uint16_t kDualDevGateway = 0x0040;
constexpr uint16_t kDualDevTransparent = 0x801B;
constexpr uint16_t kDualDevWifiTransport = 0x801E;
constexpr uint16_t kDualDevWiredBit = 1u << 9;
constexpr uint8_t kDualDevSubList = 3;
constexpr uint8_t kDualDevSubState = 4;
constexpr uint8_t kDualDevSubLog = 5;
constexpr uint16_t kDualDevNetworkError = 0x0022;

// The JSON object inside a credential payload (whatever head or terminating zero surrounds it).
Value dualDevCredentialJson(const Bytes& payload) {
  const auto open = std::find(payload.begin(), payload.end(), static_cast<uint8_t>('{'));
  const auto close = std::find(payload.rbegin(), payload.rend(), static_cast<uint8_t>('}'));
  if (open == payload.end() || close == payload.rend() || close.base() <= open) return Value();
  return Value::parse(std::string(open, close.base()), nullptr, false);
}

// Advertisement capability word and flags of each kind.
std::pair<uint16_t, uint8_t> dualDevAdvert(DualModeAdvertKind kind) {
  switch (kind) {
    case DualModeAdvertKind::wifi6: return {0x0004, 0x00};
    case DualModeAdvertKind::wifi7: return {0x0004, 0x08};
    case DualModeAdvertKind::wifi11: return {0x0004, 0x18};
    case DualModeAdvertKind::wifi9: return {0x0040, 0x00};
    case DualModeAdvertKind::zigbee8: return {0x0010, 0x00};
  }
  return {0x0004, 0x00};
}

// Wi-Fi transport data in one frame: head 00 00, the sub-command, then the JSON text.
Bytes dualDevTransport(uint8_t subCommand, const Value& body) {
  const std::string text = body.dump();
  Bytes out{0x00, 0x00, 0x00, subCommand};
  vanyxsdk_appendBytes(out, text);
  return out;
}

std::vector<Bytes> dualDevPayloads(const std::vector<SecurityDeviceCommand>& commands) {
  std::vector<Bytes> out;
  for (const auto& c : commands) out.push_back(c.payload);
  return out;
}

}  // namespace

SecurityDeviceProfile SecurityDualModeBleDevice::dualModeProfile(DualModeAdvertKind kind, bool wired,
                                                                 std::optional<uint8_t> securityLevel) {
  SecurityDeviceProfile profile;
  profile.name = "dual";
  profile.pv = "4.8";
  profile.bound = false;
  profile.advertVersion = 4;
  const auto [capability, flags] = dualDevAdvert(kind);
  profile.advertCapability = static_cast<uint16_t>(capability | (wired ? kDualDevWiredBit : 0));
  profile.advertFlags = flags;
  // Lists networks and reports configuration states.
  profile.featureBits = 0x03;
  if (securityLevel) {
    profile.securityLevel = securityLevel;
    profile.capability |= 1u << 8;  // a security-level device
  }
  if (kind == DualModeAdvertKind::zigbee8) profile.zigbeeMac = Bytes{0x84, 0x2E, 0x14, 0xFF, 0xFE, 0x01, 0x02, 0x03};
  return profile;
}

std::shared_ptr<SecurityDualModeBleDevice> SecurityDualModeBleDevice::create(VirtualAir& air,
                                                                           SecurityDeviceProfile profile,
                                                                           SecurityDeviceKeys keys,
                                                                           DualModeBehaviour behaviour) {
  VirtualPeripheralConfig config;
  config.maximumMtu = profile.maximumMtu;
  auto device = createAs<SecurityDualModeBleDevice>(air, config);
  device->setBehaviour(std::move(behaviour));
  device->setUp(std::move(profile), std::move(keys));
  return device;
}

void SecurityDualModeBleDevice::setBehaviour(DualModeBehaviour behaviour) {
  std::lock_guard lock(dualMutex_);
  behaviour_ = std::move(behaviour);
}

std::vector<Bytes> SecurityDualModeBleDevice::credentials() const {
  return dualDevPayloads(commandsOfType(kDualDevCredentials));
}
std::vector<Bytes> SecurityDualModeBleDevice::transparentCredentials() const {
  return receivedPayloads(kDualDevTransparent);
}
std::vector<Bytes> SecurityDualModeBleDevice::wifiTransportRequests() const {
  return receivedPayloads(kDualDevWifiTransport);
}
std::vector<Bytes> SecurityDualModeBleDevice::gatewayParameters() const {
  return dualDevPayloads(commandsOfType(kDualDevGateway));
}

// A device that was only pre-activated has no session key yet: it reports under the key of the phone's last
// command, as its answers go.
uint8_t SecurityDualModeBleDevice::reportFlag() const {
  const auto seen = commands();
  return seen.empty() ? uint8_t{5} : seen.back().flag;
}

void SecurityDualModeBleDevice::reportNetworkError(uint8_t code) {
  sendFrameUnder(reportFlag(), kDualDevNetworkError, Bytes{code});
}

void SecurityDualModeBleDevice::reportConfigState(const Value& state) {
  sendFrameUnder(reportFlag(), kDualDevWifiTransport, dualDevTransport(kDualDevSubState, state));
}

void SecurityDualModeBleDevice::joinWifi() {
  // Activated over BLE only: the device counts as bound once it registered through Wi-Fi, not before.
  setBound(false);
  dropConnection();
  readvertise();
}

std::optional<std::optional<Bytes>> SecurityDualModeBleDevice::variantAnswer(const SecurityDeviceCommand& command) {
  std::lock_guard lock(dualMutex_);
  auto oneByte = [](const std::optional<uint8_t>& answer) {
    return answer ? std::optional<Bytes>(Bytes{*answer}) : std::optional<Bytes>{};
  };
  if (command.type == kDualDevCredentials) return oneByte(behaviour_.credentialAnswer);
  if (command.type == kDualDevGateway) return oneByte(behaviour_.gatewayAnswer);
  return std::nullopt;
}

void SecurityDualModeBleDevice::afterVariantAnswer(const SecurityDeviceCommand& command) {
  DualModeBehaviour behaviour;
  {
    std::lock_guard lock(dualMutex_);
    behaviour = behaviour_;
  }
  bool join = false;
  std::optional<Bytes> given;
  if (command.type == kDualDevCredentials) {
    join = behaviour.joinWifiAfterCredentials;
    given = command.payload;
  }
  if (command.type == kDualDevTransparent) {
    // A sub-packaged payload counts once it is whole.
    const auto payloads = transparentCredentials();
    std::lock_guard lock(dualMutex_);
    if (payloads.size() > transparentSeen_) given = payloads.back();
    join = payloads.size() > transparentSeen_ && behaviour.joinWifiAfterCredentials;
    transparentSeen_ = payloads.size();
  }
  if (given && behaviour.onCredentials) {
    const Value credentials = dualDevCredentialJson(*given);
    auto handler = behaviour.onCredentials;
    globalQueue()->async([handler, credentials] { handler(credentials); });
  }
  if (command.type == kDualDevWifiTransport) {
    const auto requests = wifiTransportRequests();
    size_t from = 0;
    {
      std::lock_guard lock(dualMutex_);
      from = wifiTransportSeen_;
      wifiTransportSeen_ = requests.size();
    }
    for (size_t i = from; i < requests.size(); ++i) {
      const Bytes& request = requests[i];
      if (request.size() < 2 || request[0] != 0x00) continue;
      if (request[1] == kDualDevSubState && behaviour.configState) {
        sendFrameUnder(command.flag, kDualDevWifiTransport, dualDevTransport(kDualDevSubState, *behaviour.configState));
      } else if (request[1] == kDualDevSubLog && behaviour.deviceLog) {
        Bytes log{0x00, 0x00, 0x00, kDualDevSubLog, static_cast<uint8_t>(behaviour.deviceLog->size() >> 8),
                  static_cast<uint8_t>(behaviour.deviceLog->size() & 0xFF)};
        log.insert(log.end(), behaviour.deviceLog->begin(), behaviour.deviceLog->end());
        sendFrameUnder(command.flag, kDualDevWifiTransport, log);
      } else if (request[1] == kDualDevSubList && behaviour.networks) {
        sendFrameUnder(command.flag, kDualDevWifiTransport,
                       dualDevTransport(kDualDevSubList, Value{{"wifi_list", *behaviour.networks}}));
      }
    }
  }
  if (!join) return;
  // Off the radio's delivery path: the link goes down after the answer has left.
  std::weak_ptr<SecurityDualModeBleDevice> weak =
      std::static_pointer_cast<SecurityDualModeBleDevice>(shared_from_this());
  globalQueue()->async([weak] {
    if (auto device = weak.lock()) device->joinWifi();
  });
}

}  // namespace vanyx::testbed
