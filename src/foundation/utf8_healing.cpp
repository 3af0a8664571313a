#include "foundation/utf8_healing.h"

namespace vanyx {

namespace {

constexpr uint8_t kReplacement[3] = {0xEF, 0xBF, 0xBD};

// Length announced by a lead byte, 0 for a byte that cannot start a sequence.
size_t announcedLength(uint8_t lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xF8 && lead <= 0xFB) return 5;
  if (lead >= 0xFC && lead <= 0xFD) return 6;
  return 0;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) of a sequence whose continuation
// bytes are already known to be 10xxxxxx.
bool isStrictSequence(const uint8_t* s, size_t len) {
  switch (len) {
    case 2:
      return s[0] >= 0xC2;
    case 3:
      if (s[0] == 0xE0) return s[1] >= 0xA0;
      if (s[0] == 0xED) return s[1] <= 0x9F;
      return true;
    case 4:
      if (s[0] == 0xF0) return s[1] >= 0x90;
      if (s[0] == 0xF4) return s[1] <= 0x8F;
      return s[0] < 0xF4;
    default:
      return false;  // 5- and 6-byte forms are no UTF-8
  }
}

}  // namespace

Bytes vanyxCore_dataByHealingUTF8Stream(const uint8_t* data, size_t size) {
  Bytes out;
  if (size == 0) return out;
  out.reserve(size + 8);
  auto replace = [&out] { out.insert(out.end(), kReplacement, kReplacement + 3); };
  size_t i = 0;
  while (i < size) {
    uint8_t b = data[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    size_t len = announcedLength(b);
    if (len == 0) {
      replace();
      ++i;
      continue;
    }
    if (len > size - i) break;  // incomplete tail: dropped
    bool continuationOk = true;
    for (size_t k = 1; k < len; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) {
        continuationOk = false;
        break;
      }
    }
    if (continuationOk && isStrictSequence(data + i, len)) {
      out.insert(out.end(), data + i, data + i + len);
    } else {
      replace();
    }
    i += len;
  }
  return out;
}

Bytes vanyxCore_dataByHealingUTF8Stream(const Bytes& data) {
  return vanyxCore_dataByHealingUTF8Stream(data.data(), data.size());
}

std::string vanyxCore_UTF8String(const Bytes& data) {
  Bytes healed = vanyxCore_dataByHealingUTF8Stream(data);
  return std::string(healed.begin(), healed.end());
}

}  // namespace vanyx
