#include "mesh/beacon/service/beacon_adv_service.h"

#include <algorithm>

#include "foundation/crypto/xxtea.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/random.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/text_util.h"
#include "mesh/sig/mesh_beacon_crc8.h"
#include "mesh/sig/mesh_settings.h"
#include "platform/bluetooth/ble_radio.h"

namespace vanyx {

namespace {

constexpr double kFirstSendDelay = 0.3;
constexpr uint32_t kSerialRange = 65535;  // serials run 0 to 65534
constexpr size_t kPlaintextLength = 16;
constexpr size_t kMacLength = 6;

std::optional<Bytes> macBytes(const std::string& mac) {
  if (mac.size() != 2 * kMacLength) return std::nullopt;
  for (char c : mac) {
    if (vanyxsdk_hexDigitValue(c) < 0) return std::nullopt;
  }
  return vanyxsdk_dataFromHexString(mac);
}

uint8_t flashByte(int64_t duration) {
  if (duration < 0) return 3;
  return static_cast<uint8_t>(std::min<int64_t>(duration, 255));
}

template <typename T>
void runOnMain(T task) {
  vanyxsdk_dispatch_async_on_main_thread(std::move(task));
}

template <typename R, typename F>
R readOnMain(F read) {
  R out{};
  vanyxsdk_dispatch_sync_on_main_thread([&] { out = read(); });
  return out;
}

}  // namespace

std::optional<Bytes> vanyxBeaconMeshControlPlaintext(VanyxBeaconMeshControl control, const std::string& mac, uint16_t sn,
                                                     int64_t flashDuration) {
  const auto m = macBytes(mac);
  if (!m) return std::nullopt;
  Bytes plain;
  plain.reserve(kPlaintextLength);
  const uint8_t last = (*m)[5];
  if (control == VanyxBeaconMeshControl::reset) {
    plain = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    plain.insert(plain.end(), m->begin(), m->end());
  } else {
    const uint8_t kind = control == VanyxBeaconMeshControl::off      ? 0x00
                         : control == VanyxBeaconMeshControl::on     ? 0x01
                         : control == VanyxBeaconMeshControl::toggle ? 0x02
                                                                     : 0x03;
    plain = {kind, control == VanyxBeaconMeshControl::flash ? flashByte(flashDuration) : uint8_t{0x02}};
    // The tenth filler byte is 0x11: the devices expect it so.
    plain.insert(plain.end(), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x11});
  }
  plain.push_back(last);
  plain.push_back(static_cast<uint8_t>(sn >> 8));
  plain.push_back(static_cast<uint8_t>(sn));
  plain.push_back(control == VanyxBeaconMeshControl::reset ? kVanyxBeaconMeshResetCommand : kVanyxBeaconMeshControlCommand);
  return plain;
}

std::optional<Bytes> vanyxBeaconMeshControlMessage(const std::string& mac, uint16_t sn, uint8_t command,
                                                   const Bytes& plaintext, const Bytes& key) {
  const auto m = macBytes(mac);
  if (!m || plaintext.size() != kPlaintextLength || key.size() != 16) return std::nullopt;
  Bytes cipher = plaintext;
  if (vanyx_xxtea_u8(cipher.data(), static_cast<int32_t>(kPlaintextLength), key.data()) != kPlaintextLength) {
    return std::nullopt;
  }
  Bytes message = *m;
  message.push_back(static_cast<uint8_t>(sn >> 8));
  message.push_back(static_cast<uint8_t>(sn));
  message.push_back(command);
  message.insert(message.end(), cipher.begin(), cipher.end());
  uint32_t sum = 0;
  for (uint8_t b : message) sum += b;
  message.push_back(static_cast<uint8_t>(sum));
  return message;
}

VanyxBeaconAdvService& VanyxBeaconAdvService::sharedInstance() {
  static NeverDestroyed<VanyxBeaconAdvService> instance;
  return *instance;
}

VanyxBeaconAdvService::VanyxBeaconAdvService() : steps_(mainQueue()) {
  startOver();
  auto& center = NotificationCenter::defaultCenter();
  // The service lives for the process: the observers may capture it.
  meshWillStart_ = center.addObserver(std::string(kVanyxBeaconMeshWillStart), mainQueue(),
                                      [this](const Notification&) { willSomeActivatorStart(); });
  beaconWillActivate_ = center.addObserver(std::string(kVanyxBeaconWillActivator), mainQueue(),
                                           [this](const Notification&) { willSomeActivatorStart(); });
  homeChanged_ = center.addObserver(std::string(kVanyxVPNotificationHomeIdDidChanged), mainQueue(),
                                    [this](const Notification&) { homeDidChanged(); });
}

void VanyxBeaconAdvService::startOver() {
  // The service's own advertiser has no delegate: nothing it reports changes what the service does.
  perManager_ = installedBleRadio()->makePeripheralManager({}, mainQueue());
  beaconAdvs_.clear();
  advRunning_ = false;
  advDuration_ = 1.0;
  sn_ = drawSerialOtherThan(std::nullopt);
  firstSend_ = true;
  hasSendProxyed_ = false;
}

void VanyxBeaconAdvService::resetForTesting() {
  vanyxsdk_dispatch_sync_on_main_thread([this] {
    steps_.cancelAll();
    ++generation_;
    if (perManager_) perManager_->stopAdvertising();
    startOver();
  });
}

uint16_t VanyxBeaconAdvService::drawSerialOtherThan(std::optional<uint16_t> previous) const {
  uint16_t next;
  do {
    next = static_cast<uint16_t>(vanyxsdk_randomUInt32() % kSerialRange);
  } while (previous && next == *previous);
  return next;
}

void VanyxBeaconAdvService::on(const std::string& mac) {
  runOnMain([this, mac] { command(VanyxBeaconMeshControl::on, mac, 0); });
}
void VanyxBeaconAdvService::off(const std::string& mac) {
  runOnMain([this, mac] { command(VanyxBeaconMeshControl::off, mac, 0); });
}
void VanyxBeaconAdvService::reverse(const std::string& mac) {
  runOnMain([this, mac] { command(VanyxBeaconMeshControl::toggle, mac, 0); });
}
void VanyxBeaconAdvService::flash(const std::string& mac, int64_t duration) {
  runOnMain([this, mac, duration] { command(VanyxBeaconMeshControl::flash, mac, duration); });
}
void VanyxBeaconAdvService::reset(const std::string& mac) {
  runOnMain([this, mac] { command(VanyxBeaconMeshControl::reset, mac, 0); });
}

void VanyxBeaconAdvService::setAdvDuration(double seconds) {
  runOnMain([this, seconds] { advDuration_ = seconds > 0 ? seconds : 1.0; });
}

void VanyxBeaconAdvService::sendBeaconAdv(const std::optional<BleAdvertisementData>& advert) {
  if (!advert) return;
  runOnMain([this, advert = *advert] { enqueue(advert); });
}

double VanyxBeaconAdvService::advDuration() const {
  return readOnMain<double>([this] { return advDuration_; });
}
size_t VanyxBeaconAdvService::queuedAdvertCount() const {
  return readOnMain<size_t>([this] { return beaconAdvs_.size(); });
}
bool VanyxBeaconAdvService::advRunning() const {
  return readOnMain<bool>([this] { return advRunning_; });
}
bool VanyxBeaconAdvService::hasSendProxyed() const {
  return readOnMain<bool>([this] { return hasSendProxyed_; });
}
uint16_t VanyxBeaconAdvService::nextSerial() const {
  return readOnMain<uint16_t>([this] { return sn_; });
}

void VanyxBeaconAdvService::command(VanyxBeaconMeshControl control, const std::string& mac, int64_t flashDuration) {
  const uint16_t sn = sn_;
  const auto plain = vanyxBeaconMeshControlPlaintext(control, mac, sn, flashDuration);
  if (!plain) {
    // A MAC of another form would not give a 16-byte plaintext the device can read.
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[Beacon Mesh]: No control advert for MAC {}: not 12 hex digits", mac);
    return;
  }
  const uint8_t commandByte = control == VanyxBeaconMeshControl::reset ? kVanyxBeaconMeshResetCommand : kVanyxBeaconMeshControlCommand;
  const auto message = vanyxBeaconMeshControlMessage(mac, sn, commandByte, *plain,
                                                     VanyxSIGMeshSettings::sharedInstance().quickActiveNetKey());
  if (!message) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "[Beacon Mesh]: No control advert: the control key is not 16 bytes");
    return;
  }
  // The event counts adverts that go out, so it follows the message rather than the plaintext.
  sendEvent(control, mac, flashDuration);
  sn_ = drawSerialOtherThan(sn);
  BleAdvertisementData advert;
  advert.serviceUuids = *vanyxFrameServiceUuids(*message);
  enqueue(advert);
}

void VanyxBeaconAdvService::sendEvent(VanyxBeaconMeshControl control, const std::string& mac, int64_t flashDuration) {
  static constexpr const char* kParams[] = {"00", "01", "02"};
  Value attributes = Value::object();
  attributes["mac"] = mac;
  if (control == VanyxBeaconMeshControl::reset) {
    attributes["cmd"] = "02";
    attributes["params"] = mac;
  } else {
    attributes["cmd"] = "01";
    attributes["params"] = control == VanyxBeaconMeshControl::flash
                               ? "03" + vanyxsdk_hexString(Bytes{flashByte(flashDuration)})
                               : std::string(kParams[static_cast<int>(control)]);
  }
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBeaconMeshControlEventId, attributes);
}

void VanyxBeaconAdvService::enqueue(const BleAdvertisementData& advert) {
  beaconAdvs_.push_back(advert);
  if (!advRunning_) {
    _sendBeaconAdv(advert);
    advRunning_ = true;
  }
}

void VanyxBeaconAdvService::_sendBeaconAdv(const BleAdvertisementData& advert) {
  const uint64_t generation = generation_;
  const double startDelay = firstSend_ ? kFirstSendDelay : 0.0;
  auto start = [this, advert, generation] {
    if (generation != generation_) return;
    perManager_->stopAdvertising();
    BleAdvertisingPayload payload;
    payload.serviceUuids = advert.serviceUuids;
    perManager_->startAdvertising(payload);
  };
  if (startDelay > 0) {
    steps_.perform("start", secondsToDuration(startDelay), std::move(start));
  } else {
    start();
  }
  steps_.perform("end", secondsToDuration(advDuration_ + startDelay),
                 [this, advert, generation] { endStep(advert, generation); });
  firstSend_ = false;
}

void VanyxBeaconAdvService::endStep(const BleAdvertisementData& advert, uint64_t generation) {
  if (generation != generation_) return;
  std::erase(beaconAdvs_, advert);
  if (!beaconAdvs_.empty()) {
    _sendBeaconAdv(beaconAdvs_.front());
    return;
  }
  advRunning_ = false;
  perManager_->stopAdvertising();
}

void VanyxBeaconAdvService::willSomeActivatorStart() {
  // A pairing needs the air: the queue goes, and so do the steps already planned, which would otherwise
  // still put a dropped advert on air and, ending, start a second cycle beside the next one.
  steps_.cancelAll();
  ++generation_;
  beaconAdvs_.clear();
  advRunning_ = false;
  perManager_->stopAdvertising();
}

void VanyxBeaconAdvService::homeDidChanged() {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "Home Changed.Proxy has been not send!");
  hasSendProxyed_ = false;
}

}  // namespace vanyx
