// The simulated Security device's reports with acknowledgement headers, its transparent data and the
// receiving side of acknowledged sub-package transfers, and the reset under a given key; written from the
// protocol description with framing of its own.
#include <cstring>

#include "testbed/ble/security_ble_device.h"
#include "testbed/ble/ble_subpackets.h"

namespace vanyx::testbed {

namespace {

constexpr uint16_t kSecXferIoTAck = 0x8019;
constexpr uint16_t kSecXferAppIn = 0x801C;
constexpr uint16_t kSecXferIoT = 0x801A;
constexpr uint16_t kSecXferApp = 0x801B;
constexpr uint16_t kSecXferWifi = 0x801E;
constexpr uint16_t kSecXferResetWithKey = 0x0014;
// The cloud's activation answer, written to a device activated over BLE alone: sub-packages without a head.
constexpr uint16_t kSecXferActiveInfo = 0x001B;

// Writes the high byte first and keeps the low 16 bits of v, so 0x0102 becomes 01 02.
void secXferPut16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Reads two digits at a time and drops an odd last digit, so "0A1" gives the single byte 0A. A
// pair without a hex digit, such as "zz", makes std::stoi throw.
Bytes secXferFromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// 0x8002 is not in the set, so transferAnswer leaves that type to the generic answer.
bool secXferIsReportAck(uint16_t type) {
  return type == 0x8001 || (type >= 0x8003 && type <= 0x8009) || type == 0x000A;
}

}  // namespace

void SecurityBleDevice::sendFlaggedReport(uint16_t type, uint8_t flag, uint8_t mode, const Bytes& dpData) {
  // The serial is fixed at 0x2A, so repeated reports carry the same one; sendNodeReport uses 0x2B.
  Bytes payload{0x00, 0x00, 0x00, 0x2A, 0x00, flag, mode};
  payload.insert(payload.end(), dpData.begin(), dpData.end());
  sendReport(type, payload);
}

void SecurityBleDevice::sendNodeReport(uint16_t type, uint8_t nodeType, const Bytes& nodeInfo, uint8_t flag,
                                       uint8_t mode, const Bytes& dpData) {
  // The node information's length travels in one byte, so nodeInfo must not exceed 255 bytes.
  Bytes payload{0x00, 0x00, 0x00, 0x2B, 0x00, nodeType, static_cast<uint8_t>(nodeInfo.size())};
  payload.insert(payload.end(), nodeInfo.begin(), nodeInfo.end());
  payload.push_back(flag);
  payload.push_back(mode);
  payload.insert(payload.end(), dpData.begin(), dpData.end());
  sendReport(type, payload);
}

Bytes SecurityBleDevice::timedDpData(bool asciiForm, uint64_t time, bool littleEndian, const Bytes& dpData) {
  Bytes out;
  if (asciiForm) {
    out.push_back(0x00);
    std::string digits = std::to_string(time);
    // Pads on the left to 13 digits, so 1700000000 becomes 0001700000000 and the copy below has 13
    // digits to take. The size test keeps the unsigned subtraction from wrapping; of a longer
    // number the first 13 digits are sent.
    digits.insert(digits.begin(), digits.size() < 13 ? 13 - digits.size() : 0, '0');
    out.insert(out.end(), digits.begin(), digits.begin() + 13);
  } else {
    out.push_back(0x01);
    // Form 01 carries the low 32 bits of the time: 0x01020304 goes out as 01 02 03 04, or as 04 03
    // 02 01 when little-endian.
    const auto v = static_cast<uint32_t>(time);
    const Bytes big{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    if (littleEndian) {
      out.insert(out.end(), big.rbegin(), big.rend());
    } else {
      out.insert(out.end(), big.begin(), big.end());
    }
  }
  out.insert(out.end(), dpData.begin(), dpData.end());
  return out;
}

void SecurityBleDevice::sendIoTData(uint16_t maxPackage, const Bytes& rest) {
  Bytes payload;
  secXferPut16(payload, maxPackage);
  payload.insert(payload.end(), rest.begin(), rest.end());
  sendReport(kSecXferIoTAck, payload);
}

void SecurityBleDevice::sendAppTransparentData(const Bytes& message) {
  Bytes payload{0x00, 0x00};
  payload.insert(payload.end(), message.begin(), message.end());
  sendReport(kSecXferAppIn, payload);
}

void SecurityBleDevice::sendAppTransparentSubpackaged(const Bytes& message, size_t subpackageSize) {
  // atoi stops at the dot, so "4.8" gives 4, which the next line shifts into the high nibble as
  // 0x40. An empty version counts as 4.
  const uint8_t version = static_cast<uint8_t>((profile_.pv.empty() ? 4 : std::atoi(profile_.pv.c_str())) & 0x0F);
  std::vector<Bytes> parts = bleSubpackets(message, static_cast<uint8_t>(version << 4), subpackageSize);
  // The head goes in after the cut, so its two bytes come on top of what subpackageSize allowed
  // for.
  for (auto& part : parts) part.insert(part.begin(), {0x00, 0x03});
  {
    // The inner block must end before sendNextAppSubpackage runs, because that method locks the
    // same non-recursive mutex. A new message replaces whatever was left of the previous one.
    std::lock_guard lock(secMutex_);
    appSubpackages_ = parts;
    appSubpackagesSent_ = 0;
    appNextDue_ = true;
  }
  sendNextAppSubpackage();
}

void SecurityBleDevice::sendNextAppSubpackage() {
  Bytes next;
  {
    std::lock_guard lock(secMutex_);
    // The due flag is used up by each send, so one acknowledgement releases at most one
    // sub-package. With three parts, the first leaves at once and the other two each wait for a
    // status 1; after the last part, a further acknowledgement sends nothing.
    if (!appNextDue_ || appSubpackagesSent_ >= appSubpackages_.size()) return;
    appNextDue_ = false;
    next = appSubpackages_[appSubpackagesSent_++];
  }
  sendReport(kSecXferAppIn, next);
}

size_t SecurityBleDevice::appTransparentAcks() const {
  std::lock_guard lock(secMutex_);
  return appTransparentAcks_;
}

// One script serves the sub-packages of all types in order of arrival, and a new script replaces
// the entries not yet used.
void SecurityBleDevice::setSplitAnswers(std::vector<std::optional<uint8_t>> script) {
  std::lock_guard lock(secMutex_);
  splitScript_ = std::move(script);
}

std::vector<Bytes> SecurityBleDevice::receivedPayloads(uint16_t type) const {
  std::lock_guard lock(secMutex_);
  auto it = receivedPayloads_.find(type);
  return it == receivedPayloads_.end() ? std::vector<Bytes>{} : it->second;
}

size_t SecurityBleDevice::receivedPayloadCount(uint16_t type) const {
  std::lock_guard lock(secMutex_);
  auto it = receivedPayloads_.find(type);
  return it == receivedPayloads_.end() ? 0 : it->second.size();
}

size_t SecurityBleDevice::receivedSubpackages(uint16_t type) const {
  std::lock_guard lock(secMutex_);
  auto it = receivedSubpackages_.find(type);
  return it == receivedSubpackages_.end() ? 0 : it->second;
}

void SecurityBleDevice::expectResetKey(const std::string& keyHex, const std::string& ivHex) {
  std::lock_guard lock(secMutex_);
  resetKeyHex_ = keyHex;
  resetIv_ = secXferFromHex(ivHex);
  // Pads a short IV with zeros and cuts a long one, since transferAnswer compares it with exactly
  // 16 bytes of the frame.
  resetIv_.resize(16, 0);
}

size_t SecurityBleDevice::resetsWithKey() const {
  std::lock_guard lock(secMutex_);
  return resetsWithKey_;
}

size_t SecurityBleDevice::resetsWithExpectedIv() const {
  std::lock_guard lock(secMutex_);
  return resetsWithExpectedIv_;
}

void SecurityBleDevice::setResetAnswer(std::optional<Bytes> answer) {
  std::lock_guard lock(secMutex_);
  resetAnswer_ = std::move(answer);
}

// Called with the lock held.
std::optional<Bytes> SecurityBleDevice::resetKeyOfFlag(uint8_t flag) const {
  // The expected key is offered under flags 1, 11 and 16 alone; transferAnswer tests the same
  // three when it counts keyed resets, so both lists must change together.
  if (resetKeyHex_.empty() || (flag != 1 && flag != 11 && flag != 16)) return std::nullopt;
  return secXferFromHex(resetKeyHex_);
}

// Called with the lock held: one sub-package in the device's own framing; the payload once it is whole.
std::optional<Bytes> SecurityBleDevice::takeSplitSubpackage(uint16_t type, const Bytes& subpackage) {
  // Counted before the reader judges the sub-package, so repeats and rejected ones count too.
  ++receivedSubpackages_[type];
  // A repeat of the sub-package taken last is in already; one out of order drops the payload so far.
  auto& reader = splitReceiving_.try_emplace(type, BleSubpacketReader::Repeats::ignored).first->second;
  // Each type keeps its own reader between calls, so transfers of different types can interleave
  // without mixing their parts.
  if (reader.take(subpackage) != BleSubpacketReader::Outcome::whole) return std::nullopt;
  return reader.takeFrame();
}

// Called with the lock held.
std::optional<std::optional<Bytes>> SecurityBleDevice::transferAnswer(const SecurityDeviceCommand& command,
                                                                        const Bytes& frame) {
  // Two kinds of "none" leave this method: std::nullopt leaves the outer optional empty and asks
  // for the generic answer, while an empty std::optional<Bytes> fills the outer one and means
  // silence. Swapping them would make the device answer acknowledgements.
  const uint16_t type = command.type;
  const Bytes& payload = command.payload;
  // Acknowledgements of the device's own reports and data expect no answer.
  if (secXferIsReportAck(type) || type == kSecXferIoTAck) return std::optional<Bytes>{};
  if (type == kSecXferAppIn) {
    ++appTransparentAcks_;
    // The status follows the two-byte head, so 00 03 01 releases the next sub-package, while 00 03
    // 00 is only counted. The flag is merely set here, because sending takes the lock that is
    // already held.
    if (payload.size() >= 3 && payload[2] == 0x01) appNextDue_ = true;
    return std::optional<Bytes>{};
  }
  if (type == kSecXferResetWithKey) {
    const bool keyed = !resetKeyHex_.empty() && (command.flag == 1 || command.flag == 11 || command.flag == 16);
    if (keyed) {
      ++resetsWithKey_;
      // Bytes 1 to 16 of the raw frame are compared with the expected IV. A reset with another IV
      // still counts as keyed and gets the same answer.
      if (frame.size() >= 17 && Bytes(frame.begin() + 1, frame.begin() + 17) == resetIv_) ++resetsWithExpectedIv_;
    }
    return resetAnswer_;
  }
  if (type != kSecXferIoT && type != kSecXferApp && type != kSecXferWifi && type != kSecXferActiveInfo) return std::nullopt;
  Bytes head;
  Bytes body = payload;
  // 0x801A and 0x001B carry no head, so their whole payload goes to the reader. For the other two,
  // any head but 00 00 marks a sub-package.
  if (type != kSecXferIoT && type != kSecXferActiveInfo) {
    if (payload.size() < 2) return std::optional<Bytes>{};
    head.assign(payload.begin(), payload.begin() + 2);
    body.assign(payload.begin() + 2, payload.end());
    if (head == Bytes{0x00, 0x00}) {
      receivedPayloads_[type].push_back(body);
      // A whole Wi-Fi transport frame is answered; a whole app transparent frame is not.
      return type == kSecXferWifi ? std::optional<Bytes>(Bytes{0x00}) : std::optional<Bytes>{};
    }
  }
  const auto whole = takeSplitSubpackage(type, body);
  if (whole) receivedPayloads_[type].push_back(*whole);
  uint8_t status = whole ? 0x00 : 0x01;
  // The script changes only the answer: the sub-package has already been taken, and a completed
  // payload is recorded even when the scripted entry is a failure status or silence.
  if (!splitScript_.empty()) {
    const auto scripted = splitScript_.front();
    splitScript_.erase(splitScript_.begin());
    if (!scripted) return std::optional<Bytes>{};
    status = *scripted;
  }
  // Only 0x801B gets its head back in front of the status, as in 00 03 01; the other types get the
  // status byte alone.
  Bytes answerBytes = type == kSecXferApp ? head : Bytes{};
  answerBytes.push_back(status);
  return std::optional<Bytes>(answerBytes);
}

}  // namespace vanyx::testbed
