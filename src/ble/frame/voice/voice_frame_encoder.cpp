#include "ble/frame/voice/voice_frame_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vanyx {

namespace {

constexpr size_t kVoiceByteLimit = 0xFF;
constexpr size_t kVoiceShortLimit = 0xFFFF;
constexpr size_t kVoiceMD5Size = 16;

void voicePut(Bytes& out, uint64_t value, size_t width) {
  for (size_t i = width; i > 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

void voiceRefuse(std::string* refusal, std::string why) {
  if (refusal) *refusal = std::move(why);
}

// An unsigned field of `width` bytes.
bool voicePutUnsigned(Bytes& out, int64_t value, size_t width, std::string_view field, std::string* refusal) {
  const uint64_t limit = width >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * width)) - 1;
  if (value < 0 || static_cast<uint64_t>(value) > limit) {
    voiceRefuse(refusal, fmt::format("{} {} does not fit {} byte(s)", field, value, width));
    return false;
  }
  voicePut(out, static_cast<uint64_t>(value), width);
  return true;
}

// A 2-byte temperature: below zero as the low 16 bits of its two's complement.
bool voicePutTemperature(Bytes& out, int64_t value, std::string_view field, std::string* refusal) {
  if (value < std::numeric_limits<int16_t>::min() || value > static_cast<int64_t>(kVoiceShortLimit)) {
    voiceRefuse(refusal, fmt::format("{} {} does not fit 2 bytes", field, value));
    return false;
  }
  voicePut(out, static_cast<uint16_t>(value), 2);
  return true;
}

// A text with its length in `width` bytes.
bool voicePutText(Bytes& out, std::string_view text, size_t width, std::string_view field, std::string* refusal) {
  const size_t limit = width == 1 ? kVoiceByteLimit : kVoiceShortLimit;
  if (text.size() > limit) {
    voiceRefuse(refusal, fmt::format("{} of {} bytes is longer than {}", field, text.size(), limit));
    return false;
  }
  voicePut(out, text.size(), width);
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

bool voicePutBlock(Bytes& out, const Bytes& block, size_t width, std::string_view field, std::string* refusal) {
  const size_t limit = width == 1 ? kVoiceByteLimit : kVoiceShortLimit;
  if (block.size() > limit) {
    voiceRefuse(refusal, fmt::format("{} of {} bytes is longer than {}", field, block.size(), limit));
    return false;
  }
  voicePut(out, block.size(), width);
  vanyxsdk_appendBytes(out, block);
  return true;
}

void voicePutDialog(Bytes& out, const std::optional<std::string>& dialogId) {
  voicePut(out, vanyxBLEVoiceDialogIdBits(dialogId), 4);
}

int voiceHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> voiceWeatherContent(const VanyxBLEAudioWeatherModel& w, std::string* refusal) {
  Bytes current{static_cast<uint8_t>(w.flag() ? 0x01 : 0x00)};
  if (!voicePutUnsigned(current, w.weatherType(), 2, "weatherType", refusal) ||
      !voicePutTemperature(current, w.currentTemperature(), "currentTemperature", refusal) ||
      !voicePutTemperature(current, w.lowTemperature(), "lowTemperature", refusal) ||
      !voicePutTemperature(current, w.highTemperature(), "highTemperature", refusal) ||
      !voicePutText(current, w.ttsContent(), 1, "ttsContent", refusal) ||
      !voicePutText(current, w.descriptionContent(), 1, "descriptionContent", refusal)) {
    return std::nullopt;
  }
  const auto& days = w.dailyDayArray();
  Bytes body;
  if (!voicePutText(body, w.mainTitle(), 1, "mainTitle", refusal) ||
      !voicePutText(body, w.subTitle(), 1, "subTitle", refusal) ||
      !voicePutUnsigned(body, w.temperatureUnit(), 1, "temperatureUnit", refusal) ||
      !voicePutUnsigned(body, static_cast<int64_t>(days.size()), 1, "dailyDayArray count", refusal) ||
      !voicePutBlock(body, current, 2, "current block", refusal)) {
    return std::nullopt;
  }
  for (const auto& d : days) {
    VanyxBLEAudioDailyDayModel none;
    const auto& day = d ? *d : none;
    Bytes block;
    if (!voicePutUnsigned(block, day.weatherType(), 2, "day weatherType", refusal) ||
        !voicePutTemperature(block, day.lowTemperature(), "day lowTemperature", refusal) ||
        !voicePutTemperature(block, day.highTemperature(), "day highTemperature", refusal) ||
        !voicePutText(block, day.date(), 1, "date", refusal) || !voicePutText(block, day.day(), 1, "day", refusal) ||
        !voicePutText(block, day.descriptionContent(), 1, "day descriptionContent", refusal) ||
        !voicePutBlock(body, block, 1, "day block", refusal)) {
      return std::nullopt;
    }
  }
  Bytes out;
  if (!voicePutBlock(out, body, 2, "weather body", refusal)) return std::nullopt;
  return out;
}

std::optional<Bytes> voiceToDoContent(const VanyxBLEAudioToDoListModel& list, std::string* refusal) {
  const auto& items = list.listItems();
  Bytes body;
  if (!voicePutText(body, list.mainTitle(), 1, "mainTitle", refusal) ||
      !voicePutText(body, list.subTitle(), 1, "subTitle", refusal) ||
      !voicePutUnsigned(body, static_cast<int64_t>(items.size()), 1, "listItems count", refusal)) {
    return std::nullopt;
  }
  for (const auto& item : items) {
    VanyxBLEAudioTextFieldModel none;
    const auto& line = item ? *item : none;
    if (!voicePutText(body, line.leftTextField(), 1, "leftTextField", refusal) ||
        !voicePutText(body, line.rightTextField(), 1, "rightTextField", refusal)) {
      return std::nullopt;
    }
  }
  Bytes out;
  if (!voicePutBlock(out, body, 2, "to-do body", refusal)) return std::nullopt;
  return out;
}

}  // namespace

Bytes vanyxBLEVoiceControlHeader(uint64_t kind, uint8_t version) {
  switch (kind) {
    case kVanyxBLEVoiceKindStartAck: return Bytes{version, 0x01, 0x01};
    case kVanyxBLEVoiceKindProvide: return Bytes{version, 0x00, 0x02};
    case kVanyxBLEVoiceKindEndpoint: return Bytes{version, 0x00, 0x03};
    case kVanyxBLEVoiceKindStop: return Bytes{version, 0x00, 0x04};
    case kVanyxBLEVoiceKindSpeechState: return Bytes{version, 0x00, 0x05};
    case kVanyxBLEVoiceKindStopAck: return Bytes{version, 0x01, 0x04};
    default: return Bytes{version, 0x00, 0x06};
  }
}

uint32_t vanyxBLEVoiceDialogIdBits(const std::optional<std::string>& dialogId) {
  if (!dialogId) return 0;
  std::string_view text = *dialogId;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  constexpr int64_t kVoiceDialogBound = int64_t{1} << 32;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = std::min<int64_t>(value * 10 + (c - '0'), kVoiceDialogBound);
  }
  if (negative) value = -value;
  value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

std::optional<Bytes> vanyxBLEVoiceStartAck(const std::optional<std::string>& dialogId, int64_t ackState,
                                           std::string* refusal) {
  Bytes out = vanyxBLEVoiceControlHeader(kVanyxBLEVoiceKindStartAck);
  voicePutDialog(out, dialogId);
  if (!voicePutUnsigned(out, ackState, 1, "acknowledgement state", refusal)) return std::nullopt;
  return out;
}

Bytes vanyxBLEVoiceProvide(const std::optional<std::string>& dialogId) {
  Bytes out = vanyxBLEVoiceControlHeader(kVanyxBLEVoiceKindProvide);
  voicePutDialog(out, dialogId);
  return out;
}

Bytes vanyxBLEVoiceEndpoint(const std::optional<std::string>& dialogId) {
  Bytes out = vanyxBLEVoiceControlHeader(kVanyxBLEVoiceKindEndpoint);
  voicePutDialog(out, dialogId);
  return out;
}

std::optional<Bytes> vanyxBLEVoiceStop(int64_t errorCode, const std::optional<std::string>& dialogId,
                                       std::string* refusal) {
  Bytes out = vanyxBLEVoiceControlHeader(kVanyxBLEVoiceKindStop);
  if (!voicePutUnsigned(out, errorCode, 1, "error code", refusal)) return std::nullopt;
  voicePutDialog(out, dialogId);
  return out;
}

std::optional<Bytes> vanyxBLEVoiceSpeechState(int64_t state, std::string* refusal) {
  Bytes out = vanyxBLEVoiceControlHeader(kVanyxBLEVoiceKindSpeechState);
  if (!voicePutUnsigned(out, state, 1, "speech state", refusal)) return std::nullopt;
  return out;
}

Bytes vanyxBLEVoiceStopAck(uint32_t dialogIdBits) {
  Bytes out = vanyxBLEVoiceControlHeader(kVanyxBLEVoiceKindStopAck);
  voicePut(out, dialogIdBits, 4);
  return out;
}

Bytes vanyxBLEVoiceAudioAck(const Bytes& audioFrame) {
  Bytes out(audioFrame.begin(), audioFrame.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(audioFrame.size(), 5)));
  out.resize(5, 0x00);
  out.push_back(0x00);
  return out;
}

std::optional<Bytes> vanyxBLEVoiceResultContent(uint64_t type, const VanyxBLEAudioResult& result,
                                                std::string* refusal) {
  switch (type) {
    case kVanyxBLEVoiceResultText: {
      const auto* text = std::get_if<std::string>(&result);
      if (!text) {
        voiceRefuse(refusal, "a text card needs a text");
        return std::nullopt;
      }
      Bytes out;
      if (!voicePutText(out, *text, 2, "text", refusal)) return std::nullopt;
      return out;
    }
    case kVanyxBLEVoiceResultWeather: {
      const auto* weather = std::get_if<std::shared_ptr<VanyxBLEAudioWeatherModel>>(&result);
      if (!weather || !*weather) {
        voiceRefuse(refusal, "a weather card needs a weather model");
        return std::nullopt;
      }
      return voiceWeatherContent(**weather, refusal);
    }
    case kVanyxBLEVoiceResultToDo: {
      const auto* list = std::get_if<std::shared_ptr<VanyxBLEAudioToDoListModel>>(&result);
      if (!list || !*list) {
        voiceRefuse(refusal, "a to-do card needs a to-do list model");
        return std::nullopt;
      }
      return voiceToDoContent(**list, refusal);
    }
    default:
      return Bytes{};
  }
}

std::optional<Bytes> vanyxBLEVoiceResultCard(uint64_t type, const VanyxBLEAudioResult& result, std::string* refusal) {
  Bytes out{0x00};
  if (!voicePutUnsigned(out, static_cast<int64_t>(std::min<uint64_t>(type, 1u << 16)), 1, "result type", refusal)) {
    return std::nullopt;
  }
  auto content = vanyxBLEVoiceResultContent(type, result, refusal);
  if (!content) return std::nullopt;
  vanyxsdk_appendBytes(out, *content);
  return out;
}

std::optional<Bytes> vanyxBLEVoiceMD5Bytes(std::string_view md5Hex) {
  if (md5Hex.size() != 2 * kVoiceMD5Size) return std::nullopt;
  Bytes out;
  out.reserve(kVoiceMD5Size);
  for (size_t i = 0; i < md5Hex.size(); i += 2) {
    const int high = voiceHexDigit(md5Hex[i]);
    const int low = voiceHexDigit(md5Hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>((high << 4) | low));
  }
  return out;
}

std::optional<Bytes> vanyxBLEVoiceAlarmClock(const VanyxBLEAudioAlarmClockModel& m, std::string* refusal) {
  Bytes out{0x00};
  if (!voicePutUnsigned(out, m.cmd(), 1, "alarm cmd", refusal)) return std::nullopt;
  if (m.cmd() == 1) {
    out.push_back(0xFF);
  } else if (!voicePutUnsigned(out, m.type(), 1, "alarm type", refusal)) {
    return std::nullopt;
  }
  const auto md5 = vanyxBLEVoiceMD5Bytes(m.md5Token());
  if (!md5) {
    voiceRefuse(refusal, "the alarm's md5Token is not 32 hex digits");
    return std::nullopt;
  }
  vanyxsdk_appendBytes(out, *md5);
  if (m.cmd() != 0) return out;
  if (!voicePutUnsigned(out, m.time(), 4, "alarm time", refusal) ||
      !voicePutUnsigned(out, m.LoopCount(), 1, "LoopCount", refusal) ||
      !voicePutUnsigned(out, m.loopPauseInMilliSeconds(), 4, "loopPauseInMilliSeconds", refusal) ||
      !voicePutText(out, m.reminderText(), 2, "reminderText", refusal)) {
    return std::nullopt;
  }
  return out;
}

std::optional<Bytes> vanyxBLEVoiceTokenRequest(uint64_t tokenType, std::string* refusal) {
  Bytes out{0x00};
  if (!voicePutUnsigned(out, static_cast<int64_t>(std::min<uint64_t>(tokenType, 1u << 16)), 1, "token type", refusal)) {
    return std::nullopt;
  }
  return out;
}

std::optional<Bytes> vanyxBLEVoiceMD5Token(std::string_view md5Hex, std::string_view token, std::string* refusal) {
  const auto md5 = vanyxBLEVoiceMD5Bytes(md5Hex);
  if (!md5) {
    voiceRefuse(refusal, "the MD5 text is not 32 hex digits");
    return std::nullopt;
  }
  Bytes out{0x00};
  vanyxsdk_appendBytes(out, *md5);
  if (!voicePutText(out, token, 2, "token", refusal)) return std::nullopt;
  return out;
}

std::optional<Bytes> vanyxBLEVoiceCommonCommand(int64_t command, const std::optional<Bytes>& content,
                                                std::string* refusal) {
  Bytes out{0x00};
  if (!voicePutUnsigned(out, command, 1, "command", refusal) ||
      !voicePutBlock(out, content.value_or(Bytes{}), 1, "content", refusal)) {
    return std::nullopt;
  }
  return out;
}

std::optional<Bytes> vanyxBLEVoiceNotificationStatusContent(int64_t status, bool isPermanentVision, bool isPlayAudio,
                                                            std::string* refusal) {
  Bytes out;
  if (!voicePutUnsigned(out, status, 1, "notification status", refusal)) return std::nullopt;
  out.push_back(isPermanentVision ? 0x01 : 0x00);
  out.push_back(isPlayAudio ? 0x01 : 0x00);
  return out;
}

}  // namespace vanyx
