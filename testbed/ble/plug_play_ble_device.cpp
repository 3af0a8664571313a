/*
 * Answers the plug-and-play commands on top of the dual-mode Security device and passes the other
 * ones to that base class. Each command goes through two steps: variantAnswer chooses the reply
 * while the base's lock is held, and afterVariantAnswer does the work that calls back into the
 * base, such as installing keys. A completed activation answer travels between the two in
 * wholeAnswer_. Accepted Wi-Fi information from either route ends in takeWifiInfo, which records
 * it and starts the join handler. ppMutex_ guards this class's own state.
 */
#include "testbed/ble/plug_play_ble_device.h"

#include <algorithm>

#include "foundation/dispatch.h"

namespace vanyx::testbed {

namespace {

constexpr uint16_t kPlugDevQuery = 0x001A;
constexpr uint16_t kPlugDevActiveInfo = 0x001B;
constexpr uint16_t kPlugDevWifiInfo = 0x001C;
constexpr uint16_t kPlugDevTransparent = 0x801B;

// "1.2.3" as one byte per part (the record's version digits).
void plugDevVersion(Bytes& out, const std::string& version, size_t count) {
  std::vector<uint8_t> parts;
  size_t start = 0;
  // Takes at most count parts, so "1.2.3" with a count of 2 gives 1 and 2. A shorter version is
  // filled with zeros in front: "4.8" with a count of 3 gives 0, 4, 8. Each part must begin with a
  // number, as std::stoi throws otherwise.
  while (start <= version.size() && parts.size() < count) {
    // Without another dot, find gives npos and min turns it into the text's length; start then
    // lands one past the end and stops the loop.
    const size_t dot = std::min(version.find('.', start), version.size());
    parts.push_back(static_cast<uint8_t>(std::stoi(version.substr(start, dot - start))));
    start = dot + 1;
  }
  while (parts.size() < count) parts.insert(parts.begin(), 0);
  out.insert(out.end(), parts.begin(), parts.end());
}

// Writes exactly width bytes, which keeps later fields at fixed offsets. "keyabcd1" in 16 bytes is
// followed by 8 zeros; longer text is cut, and text that fills the field has no zero after it.
void plugDevText(Bytes& out, const std::string& text, size_t width) {
  Bytes field(width, 0);
  std::copy_n(text.begin(), std::min(text.size(), width), field.begin());
  out.insert(out.end(), field.begin(), field.end());
}

// The equal size together with the presence of each key means that an extra key is refused as well
// as a missing one. The types of the values are not looked at.
bool plugDevHasKeys(const Value& info, std::initializer_list<const char*> keys) {
  if (!info.is_object() || info.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!info.contains(key)) return false;
  }
  return true;
}

}  // namespace

// The fields up to the device id take 88 bytes whatever the texts hold; then come the uuid with
// its length, the option byte and the counted priorities, so the record has 91 bytes plus the uuid
// and priorities. Adding or resizing a field moves all that follow it.
Bytes PlugPlayBleDevice::recordBytes(const PlugPlayRecord& r, const SecurityDeviceKeys& keys) {
  Bytes out{0x01};
  plugDevVersion(out, r.protocolVer, 2);
  // Numbers go out high byte first: the attribute 0x0105 becomes 00 00 01 05, and a packet size of
  // 40 becomes 00 28 below.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(r.devAttribute >> shift));
  plugDevVersion(out, r.baselineVer, 2);
  plugDevVersion(out, r.softVer, 3);
  plugDevVersion(out, r.cadVer, 3);
  plugDevVersion(out, r.cdVer, 3);
  plugDevVersion(out, r.moduleSoftVer, 3);
  out.push_back(r.moduleOtaChannel);
  out.push_back(r.moduleOnline ? 0x01 : 0x00);
  out.push_back(r.isFK ? 0x01 : 0x00);
  out.push_back(r.otaChannel);
  out.push_back(0x01);  // takes a schema
  out.push_back(static_cast<uint8_t>(r.packetMaxSize >> 8));
  out.push_back(static_cast<uint8_t>(r.packetMaxSize));
  out.insert(out.end(), {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});  // hid
  plugDevText(out, r.productKey, 16);
  plugDevText(out, r.firmwareKey, 16);
  plugDevText(out, r.devId.empty() ? keys.devId : r.devId, 22);
  const std::string uuid = r.uuid.empty() ? keys.uuid : r.uuid;
  // The length takes one byte, so the uuid must not be longer than 255 bytes.
  out.push_back(static_cast<uint8_t>(uuid.size()));
  out.insert(out.end(), uuid.begin(), uuid.end());
  out.push_back(0x00);  // no option field
  out.push_back(static_cast<uint8_t>(r.priorities.size()));
  out.insert(out.end(), r.priorities.begin(), r.priorities.end());
  return out;
}

std::shared_ptr<PlugPlayBleDevice> PlugPlayBleDevice::create(VirtualAir& air, SecurityDeviceProfile profile,
                                                             SecurityDeviceKeys keys, PlugPlayBehaviour behaviour) {
  VirtualPeripheralConfig config;
  config.maximumMtu = profile.maximumMtu;
  auto device = createAs<PlugPlayBleDevice>(air, config);
  {
    std::lock_guard lock(device->ppMutex_);
    device->behaviour_ = behaviour;
    // Copied before keys is moved into setUp below. The record keeps using these first keys, even
    // after an activation answer has installed others.
    device->recordKeys_ = keys;
  }
  device->setBehaviour(behaviour.dualMode);
  device->setUp(std::move(profile), std::move(keys));
  return device;
}

std::vector<Value> PlugPlayBleDevice::activeAnswers() const {
  std::lock_guard lock(ppMutex_);
  return activeAnswers_;
}
size_t PlugPlayBleDevice::activeInfoSubpackets() const {
  std::lock_guard lock(ppMutex_);
  return activeSubpackets_;
}
std::vector<Value> PlugPlayBleDevice::wifiInfos() const {
  std::lock_guard lock(ppMutex_);
  return wifiInfos_;
}
size_t PlugPlayBleDevice::malformedWifiInfos() const {
  std::lock_guard lock(ppMutex_);
  return malformedWifiInfos_;
}

// Called with the Security device's lock held: only this class's own state is touched.
std::optional<std::optional<Bytes>> PlugPlayBleDevice::variantAnswer(const SecurityDeviceCommand& command) {
  std::lock_guard lock(ppMutex_);
  if (command.type == kPlugDevQuery) {
    // 40 bytes end within the product key field, well before the 88 bytes a record's fixed part
    // needs.
    if (behaviour_.shortRecord) return std::optional<Bytes>(Bytes(40, 0x01));
    return std::optional<Bytes>(recordBytes(behaviour_.record, recordKeys_));
  }
  if (command.type == kPlugDevActiveInfo) {
    ++activeSubpackets_;
    const auto outcome = activeReader_.take(command.payload);
    // Only parked here, since installing the keys means calling the base, whose lock is held;
    // afterVariantAnswer picks it up. This happens whatever status the behaviour sends back, or if
    // it sends none.
    if (outcome == BleSubpacketReader::Outcome::whole) wholeAnswer_ = activeReader_.takeFrame();
    // The empty inner optional sits in a filled outer one: the command was handled, without an
    // answer. A plain std::nullopt would empty the outer optional instead.
    if (behaviour_.silentActiveInfo) return std::optional<Bytes>{};
    // Any outcome but a whole frame gives 1, a rejected sub-packet included.
    uint8_t status = outcome == BleSubpacketReader::Outcome::whole ? 0x00 : 0x01;
    if (behaviour_.activeInfoStatus) status = *behaviour_.activeInfoStatus;
    return std::optional<Bytes>(Bytes{status});
  }
  if (command.type == kPlugDevWifiInfo) {
    const Bytes& payload = command.payload;
    Value info;
    if (!payload.empty() && payload.back() == 0x00) {
      info = Value::parse(std::string(payload.begin(), payload.end() - 1), nullptr, false);
    }
    // A payload without the final zero byte leaves info null, and unparsable text gives a
    // discarded value; neither is an object, so both count as malformed. The reply stays the
    // configured one.
    if (!plugDevHasKeys(info, {"ssid", "pwd", "region", "env"})) ++malformedWifiInfos_;
    return std::optional<Bytes>(Bytes{behaviour_.wifiInfoAnswer});
  }
  return SecurityDualModeBleDevice::variantAnswer(command);
}

void PlugPlayBleDevice::afterVariantAnswer(const SecurityDeviceCommand& command) {
  if (command.type == kPlugDevActiveInfo) {
    std::optional<Bytes> whole;
    {
      std::lock_guard lock(ppMutex_);
      // Emptying the slot makes each activation answer count once; after a sub-packet that
      // completes nothing, the slot is empty and the method returns.
      whole = std::exchange(wholeAnswer_, std::nullopt);
    }
    if (!whole) return;
    Value answer;
    if (!whole->empty() && whole->back() == 0x00) {
      answer = Value::parse(std::string(whole->begin(), whole->end() - 1), nullptr, false);
    }
    // Text that doesn't parse is stored as null, so activeAnswers still shows that a whole answer
    // came.
    if (answer.is_discarded()) answer = Value();
    if (answer.is_object()) {
      // Answered under the key both sides shared; the keys inside count from now on.
      installCloudKeys(answer.value("localKey", ""), answer.value("secKey", ""), answer.value("sign", ""));
    }
    // Locked only after installCloudKeys. variantAnswer takes ppMutex_ under the base's lock, so
    // calling the base with ppMutex_ held could take the two in the opposite order.
    std::lock_guard lock(ppMutex_);
    activeAnswers_.push_back(answer);
    return;
  }
  if (command.type == kPlugDevWifiInfo) {
    const Bytes& payload = command.payload;
    if (payload.empty() || payload.back() != 0x00) return;
    const Value info = Value::parse(std::string(payload.begin(), payload.end() - 1), nullptr, false);
    uint8_t answer = 0;
    {
      std::lock_guard lock(ppMutex_);
      answer = behaviour_.wifiInfoAnswer;
    }
    // Nothing is counted here, since variantAnswer has already counted a malformed payload; a
    // non-zero configured answer means the device refused the information and doesn't join.
    if (answer == 0x00 && plugDevHasKeys(info, {"ssid", "pwd", "region", "env"})) takeWifiInfo(info);
    return;
  }
  if (command.type == kPlugDevTransparent) {
    // The dual-mode pairing's own credentials (00 01) are the base device's.
    SecurityDualModeBleDevice::afterVariantAnswer(command);
    const auto payloads = transparentCredentials();
    std::vector<Bytes> fresh;
    {
      std::lock_guard lock(ppMutex_);
      // The base hands out its whole list each time, and transparentTaken_ says how many entries
      // were handled before. With 3 taken and 5 present, entries 3 and 4 are new.
      for (size_t i = transparentTaken_; i < payloads.size(); ++i) fresh.push_back(payloads[i]);
      transparentTaken_ = payloads.size();
    }
    for (const Bytes& p : fresh) {
      if (p.size() < 2 || p[0] != 0x00 || p[1] != 0x02) continue;
      // 00 02 and the JSON text, without a zero byte.
      Value info;
      // A payload ending in a zero byte, as command 28 requires, fails this test and is counted as
      // malformed below.
      if (p.back() == '}') {
        info = Value::parse(std::string(p.begin() + 2, p.end()), nullptr, false);
      }
      if (plugDevHasKeys(info, {"ssid", "pwd", "region", "env", "reg"}) && info["reg"].is_object()) {
        takeWifiInfo(info);
      } else {
        std::lock_guard lock(ppMutex_);
        ++malformedWifiInfos_;
      }
    }
    return;
  }
  SecurityDualModeBleDevice::afterVariantAnswer(command);
}

// The information is recorded before the handler starts, so the handler finds it in wifiInfos().
// It runs on the global queue with its own copies and no lock held, which lets it call this device
// freely.
void PlugPlayBleDevice::takeWifiInfo(const Value& info) {
  std::function<void(const Value&)> joined;
  {
    std::lock_guard lock(ppMutex_);
    wifiInfos_.push_back(info);
    joined = behaviour_.onWifiJoined;
  }
  if (joined) globalQueue()->async([joined, info] { joined(info); });
}

}  // namespace vanyx::testbed
