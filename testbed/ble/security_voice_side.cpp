#include "testbed/ble/security_voice_side.h"

#include <algorithm>

namespace vanyx::testbed {

namespace {

constexpr uint16_t kVoiceSideControl = 0x0030;
constexpr uint16_t kVoiceSideAudio = 0x0031;
constexpr uint16_t kVoiceSideResult = 0x0032;
constexpr uint16_t kVoiceSideAlarm = 0x0033;
constexpr uint16_t kVoiceSideTokenRequest = 0x0034;
constexpr uint16_t kVoiceSideTokenReport = 0x0035;
constexpr uint16_t kVoiceSideMD5 = 0x0036;
constexpr uint16_t kVoiceSideCommon = 0x0037;
constexpr uint16_t kVoiceSideControl2 = 0x0090;
constexpr uint16_t kVoiceSideAudio2 = 0x0091;
constexpr uint16_t kVoiceSideResult2 = 0x0092;

uint16_t voiceSideControlType(VoiceFamily f) { return f == VoiceFamily::first ? kVoiceSideControl : kVoiceSideControl2; }
uint16_t voiceSideAudioType(VoiceFamily f) { return f == VoiceFamily::first ? kVoiceSideAudio : kVoiceSideAudio2; }
uint16_t voiceSideResultType(VoiceFamily f) { return f == VoiceFamily::first ? kVoiceSideResult : kVoiceSideResult2; }

void voiceSidePut(Bytes& out, uint64_t v, size_t width) {
  for (size_t i = width; i > 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * (i - 1))));
}

// A cursor over the device's view of a payload: every read checks what is left.
class VoiceSideCursor {
 public:
  explicit VoiceSideCursor(const Bytes& b) : b_(b) {}
  bool ok() const { return ok_; }
  size_t left() const { return ok_ ? b_.size() - at_ : 0; }
  uint64_t number(size_t width) {
    if (!ok_ || b_.size() - at_ < width) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | b_[at_++];
    return v;
  }
  int64_t signed16() { return static_cast<int16_t>(static_cast<uint16_t>(number(2))); }
  std::string text(size_t lengthWidth) {
    const size_t n = number(lengthWidth);
    const Bytes b = bytesOf(n);
    return std::string(b.begin(), b.end());
  }
  Bytes bytes(size_t n) { return bytesOf(n); }

 private:
  Bytes bytesOf(size_t n) {
    if (!ok_ || b_.size() - at_ < n) {
      ok_ = false;
      last_.clear();
      return last_;
    }
    last_.assign(b_.begin() + static_cast<std::ptrdiff_t>(at_), b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return last_;
  }
  const Bytes& b_;
  size_t at_ = 0;
  bool ok_ = true;
  Bytes last_;
};

std::string voiceSideHex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    out.push_back(digits[x >> 4]);
    out.push_back(digits[x & 0x0F]);
  }
  return out;
}

Value voiceSideWeather(VoiceSideCursor& c) {
  Value w;
  const size_t bodyLength = c.number(2);
  const bool bodyFits = c.left() == bodyLength;
  w["mainTitle"] = c.text(1);
  w["subTitle"] = c.text(1);
  w["temperatureUnit"] = c.number(1);
  const size_t days = c.number(1);
  const size_t currentLength = c.number(2);
  const size_t before = c.left();
  Value current;
  current["flag"] = c.number(1);
  current["weatherType"] = c.number(2);
  current["currentTemperature"] = c.signed16();
  current["lowTemperature"] = c.signed16();
  current["highTemperature"] = c.signed16();
  current["ttsContent"] = c.text(1);
  current["descriptionContent"] = c.text(1);
  bool lengthsMatch = bodyFits && before - c.left() == currentLength;
  w["current"] = current;
  w["days"] = Value::array();
  for (size_t i = 0; i < days && c.ok(); ++i) {
    const size_t dayLength = c.number(1);
    const size_t start = c.left();
    Value d;
    d["weatherType"] = c.number(2);
    d["lowTemperature"] = c.signed16();
    d["highTemperature"] = c.signed16();
    d["date"] = c.text(1);
    d["day"] = c.text(1);
    d["descriptionContent"] = c.text(1);
    lengthsMatch = lengthsMatch && start - c.left() == dayLength;
    w["days"].push_back(d);
  }
  w["valid"] = c.ok() && lengthsMatch && c.left() == 0;
  return w;
}

Value voiceSideToDo(VoiceSideCursor& c) {
  Value t;
  const size_t bodyLength = c.number(2);
  const bool bodyFits = c.left() == bodyLength;
  t["mainTitle"] = c.text(1);
  t["subTitle"] = c.text(1);
  const size_t items = c.number(1);
  t["items"] = Value::array();
  for (size_t i = 0; i < items && c.ok(); ++i) {
    Value item;
    item["left"] = c.text(1);
    item["right"] = c.text(1);
    t["items"].push_back(item);
  }
  t["valid"] = c.ok() && bodyFits && c.left() == 0;
  return t;
}

// The reply of a result-byte command: 00, the fill, the result at `resultAt`.
std::optional<Bytes> voiceSideResultReply(SecurityVoiceSide::Reply reply, size_t resultAt, uint8_t second) {
  if (reply == SecurityVoiceSide::Reply::silence) return std::nullopt;
  Bytes out(resultAt + 1, 0x00);
  if (resultAt > 1) out[1] = second;
  if (reply == SecurityVoiceSide::Reply::wrongVersion) out[0] = 0x01;
  if (reply == SecurityVoiceSide::Reply::refusal) out[resultAt] = 0x01;
  return out;
}

}  // namespace

VoiceControlRead readVoiceControl(const Bytes& p) {
  VoiceControlRead r;
  if (p.size() < 3) {
    r.kind = "unknown";
    return r;
  }
  r.version = p[0];
  const uint8_t flag = p[1];
  const uint8_t code = p[2];
  auto dialogAt = [&](size_t at) -> std::optional<int32_t> {
    if (p.size() < at + 4) return std::nullopt;
    const uint32_t bits = (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) | p[at + 3];
    return static_cast<int32_t>(bits);
  };
  if (code == 0x01 && flag == 0x01) {
    r.kind = "start-ack";
    r.dialogId = dialogAt(3);
    if (p.size() > 7) r.value = p[7];
    r.exactLength = p.size() == 8;
  } else if (code == 0x02 && flag == 0x00) {
    r.kind = "provide";
    r.dialogId = dialogAt(3);
    r.exactLength = p.size() == 7;
  } else if (code == 0x03 && flag == 0x00) {
    r.kind = "endpoint";
    r.dialogId = dialogAt(3);
    r.exactLength = p.size() == 7;
  } else if (code == 0x04 && flag == 0x00) {
    r.kind = "stop";
    if (p.size() > 3) r.value = p[3];
    r.dialogId = dialogAt(4);
    r.exactLength = p.size() == 8;
  } else if (code == 0x04 && flag == 0x01) {
    r.kind = "stop-ack";
    r.dialogId = dialogAt(3);
    r.exactLength = p.size() == 7;
  } else if (code == 0x05 && flag == 0x00) {
    r.kind = "speech-state";
    if (p.size() > 3) r.value = p[3];
    r.exactLength = p.size() == 4;
  } else {
    r.kind = "unknown";
  }
  return r;
}

Value readVoiceResultCard(const Bytes& card) {
  VoiceSideCursor c(card);
  const auto version = c.number(1);
  const auto type = c.number(1);
  Value out;
  switch (type) {
    case 0: {
      out["text"] = c.text(2);
      out["valid"] = c.ok() && c.left() == 0;
      break;
    }
    case 1:
      out = voiceSideWeather(c);
      break;
    case 2:
      out = voiceSideToDo(c);
      break;
    default:
      out["valid"] = c.ok() && c.left() == 0;
      break;
  }
  out["type"] = type;
  if (version != 0) out["valid"] = false;
  return out;
}

Value readVoiceMD5Token(const Bytes& payload) {
  VoiceSideCursor c(payload);
  Value out;
  const auto version = c.number(1);
  out["md5"] = voiceSideHex(c.bytes(16));
  out["token"] = c.text(2);
  out["valid"] = c.ok() && c.left() == 0 && version == 0;
  return out;
}

Value readVoiceAlarm(const Bytes& payload) {
  VoiceSideCursor c(payload);
  Value out;
  const auto version = c.number(1);
  out["cmd"] = c.number(1);
  out["type"] = c.number(1);
  out["md5"] = voiceSideHex(c.bytes(16));
  if (out["cmd"] == 0) {
    out["time"] = c.number(4);
    out["loops"] = c.number(1);
    out["pause"] = c.number(4);
    out["text"] = c.text(2);
  }
  out["valid"] = c.ok() && c.left() == 0 && version == 0;
  return out;
}

void SecurityVoiceSide::attach(std::function<void(uint16_t, const Bytes&)> send, uint8_t subpacketHeader) {
  std::lock_guard lock(mutex_);
  send_ = std::move(send);
  header_ = subpacketHeader;
}

bool SecurityVoiceSide::takesType(uint16_t type) {
  return (type >= kVoiceSideControl && type <= kVoiceSideCommon) || (type >= kVoiceSideControl2 && type <= kVoiceSideResult2);
}

std::optional<Bytes> SecurityVoiceSide::takeSegment(uint16_t type, const Bytes& payload) {
  auto& reader = readers_.try_emplace(type, BleSubpacketReader::Repeats::ignored).first->second;
  if (reader.take(payload) != BleSubpacketReader::Outcome::whole) return std::nullopt;
  return reader.takeFrame();
}

std::optional<Bytes> SecurityVoiceSide::answer(uint16_t type, const Bytes& payload) {
  std::unique_lock lock(mutex_);
  switch (type) {
    case kVoiceSideControl:
    case kVoiceSideControl2:
      controls_[type].push_back(readVoiceControl(payload));
      return std::nullopt;
    case kVoiceSideAudio:
    case kVoiceSideAudio2:
      audioAcks_[type].push_back(payload);
      return std::nullopt;
    case kVoiceSideResult:
    case kVoiceSideResult2:
    case kVoiceSideMD5: {
      const auto whole = takeSegment(type, payload);
      if (whole) (type == kVoiceSideMD5 ? md5Tokens_ : cards_[type]).push_back(*whole);
      return Bytes{segmentStatus_.value_or(whole ? 0x00 : 0x01)};
    }
    case kVoiceSideAlarm: {
      alarms_.push_back(payload);
      return voiceSideResultReply(alarmReply_, 19, payload.size() > 1 ? payload[1] : 0);
    }
    case kVoiceSideCommon:
      commons_.push_back(payload);
      return voiceSideResultReply(commonReply_, 2, payload.size() > 1 ? payload[1] : 0);
    case kVoiceSideTokenRequest: {
      tokenRequests_.push_back(payload);
      if (!tokenStatus_) return std::nullopt;
      Bytes out{0x00, *tokenStatus_};
      out.insert(out.end(), tokenDigest_.begin(), tokenDigest_.end());
      return out;
    }
    case kVoiceSideTokenReport: {
      ++reportAcks_;
      // The acknowledgement names the sub-packet it takes (bytes 1-2); a repeat of an older one sends nothing.
      if (payload.size() < 3 || reportSent_ == 0 || reportSent_ >= reportParts_.size()) return std::nullopt;
      const size_t number = (size_t{payload[1]} << 8) | payload[2];
      if (number + 1 != reportSent_) return std::nullopt;
      Bytes next = reportParts_[reportSent_++];
      auto send = send_;
      lock.unlock();
      if (send) send(kVoiceSideTokenReport, next);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

void SecurityVoiceSide::setAlarmReply(Reply reply) {
  std::lock_guard lock(mutex_);
  alarmReply_ = reply;
}

void SecurityVoiceSide::setCommonReply(Reply reply) {
  std::lock_guard lock(mutex_);
  commonReply_ = reply;
}

void SecurityVoiceSide::setTokenReply(std::optional<uint8_t> status, Bytes digest) {
  std::lock_guard lock(mutex_);
  tokenStatus_ = status;
  tokenDigest_ = std::move(digest);
}

void SecurityVoiceSide::setSegmentStatus(std::optional<uint8_t> status) {
  std::lock_guard lock(mutex_);
  segmentStatus_ = status;
}

void SecurityVoiceSide::sendFrom(uint16_t type, Bytes payload) {
  std::function<void(uint16_t, const Bytes&)> send;
  {
    std::lock_guard lock(mutex_);
    send = send_;
  }
  if (send) send(type, payload);
}

void SecurityVoiceSide::sendStart(VoiceFamily family, uint32_t dialogBits, uint16_t packetSize, uint8_t format,
                                  uint8_t profile, bool suppressEarcon, bool playVoice) {
  Bytes p{0x00, 0x00, 0x01, format, profile, static_cast<uint8_t>(suppressEarcon ? 1 : 0)};
  voiceSidePut(p, dialogBits, 4);
  p.push_back(playVoice ? 1 : 0);
  voiceSidePut(p, packetSize, 2);
  sendFrom(voiceSideControlType(family), std::move(p));
}

void SecurityVoiceSide::sendProvide(VoiceFamily family, uint32_t dialogBits, uint8_t format, uint8_t profile) {
  Bytes p{0x00, 0x00, 0x02, format, profile};
  voiceSidePut(p, dialogBits, 4);
  sendFrom(voiceSideControlType(family), std::move(p));
}

void SecurityVoiceSide::sendEndpoint(VoiceFamily family, uint32_t dialogBits) {
  Bytes p{0x00, 0x00, 0x03};
  voiceSidePut(p, dialogBits, 4);
  sendFrom(voiceSideControlType(family), std::move(p));
}

void SecurityVoiceSide::sendStop(VoiceFamily family, uint8_t flag, uint8_t errorCode, uint32_t dialogBits) {
  Bytes p{0x00, flag, 0x04, errorCode};
  voiceSidePut(p, dialogBits, 4);
  sendFrom(voiceSideControlType(family), std::move(p));
}

void SecurityVoiceSide::sendAudio(VoiceFamily family, bool askAck, uint8_t format, const Bytes& audio, uint16_t echo) {
  Bytes p{0x00};
  voiceSidePut(p, echo, 2);
  p.push_back(askAck ? 0x00 : 0x01);
  p.push_back(format);
  voiceSidePut(p, audio.size(), 2);
  p.insert(p.end(), audio.begin(), audio.end());
  sendFrom(voiceSideAudioType(family), std::move(p));
}

void SecurityVoiceSide::sendRaw(uint16_t type, const Bytes& payload) { sendFrom(type, payload); }

void SecurityVoiceSide::sendTokenReport(uint8_t status, const std::string& token, size_t subpacketSize) {
  Bytes report{status};
  voiceSidePut(report, token.size(), 2);
  report.insert(report.end(), token.begin(), token.end());
  Bytes first;
  {
    std::lock_guard lock(mutex_);
    reportParts_ = bleSubpackets(report, header_, subpacketSize);
    reportSent_ = 1;
    first = reportParts_.front();
  }
  sendFrom(kVoiceSideTokenReport, std::move(first));
}

std::vector<VoiceControlRead> SecurityVoiceSide::controls(VoiceFamily family) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(voiceSideControlType(family));
  return it == controls_.end() ? std::vector<VoiceControlRead>{} : it->second;
}

std::vector<Bytes> SecurityVoiceSide::audioAcks(VoiceFamily family) const {
  std::lock_guard lock(mutex_);
  auto it = audioAcks_.find(voiceSideAudioType(family));
  return it == audioAcks_.end() ? std::vector<Bytes>{} : it->second;
}

std::vector<Bytes> SecurityVoiceSide::rawResultCards(VoiceFamily family) const {
  std::lock_guard lock(mutex_);
  auto it = cards_.find(voiceSideResultType(family));
  return it == cards_.end() ? std::vector<Bytes>{} : it->second;
}

std::vector<Value> SecurityVoiceSide::resultCards(VoiceFamily family) const {
  std::vector<Value> out;
  for (const auto& card : rawResultCards(family)) out.push_back(readVoiceResultCard(card));
  return out;
}

std::vector<Value> SecurityVoiceSide::md5Tokens() const {
  std::lock_guard lock(mutex_);
  std::vector<Value> out;
  for (const auto& p : md5Tokens_) out.push_back(readVoiceMD5Token(p));
  return out;
}

std::vector<Value> SecurityVoiceSide::alarms() const {
  std::lock_guard lock(mutex_);
  std::vector<Value> out;
  for (const auto& p : alarms_) out.push_back(readVoiceAlarm(p));
  return out;
}

std::vector<Bytes> SecurityVoiceSide::commonCommands() const {
  std::lock_guard lock(mutex_);
  return commons_;
}

std::vector<Bytes> SecurityVoiceSide::tokenRequests() const {
  std::lock_guard lock(mutex_);
  return tokenRequests_;
}

size_t SecurityVoiceSide::tokenReportAcks() const {
  std::lock_guard lock(mutex_);
  return reportAcks_;
}

size_t SecurityVoiceSide::tokenReportSent() const {
  std::lock_guard lock(mutex_);
  return reportSent_;
}

bool SecurityVoiceSide::tokenReportDone() const {
  std::lock_guard lock(mutex_);
  return !reportParts_.empty() && reportSent_ == reportParts_.size();
}

}  // namespace vanyx::testbed
