/*
 * Turns the loosely typed values of a device's reports into plain models, numbers and text. Each
 * reader checks the shape first and answers with an empty list, zeros or no value when it does not
 * fit. The readers share no state, so they can be called in any order.
 */
#include "ble/wifi_pairing/ble_wifi_device_replies.h"

#include "ble/frame/ble_utils.h"
#include "foundation/bytes.h"
#include "foundation/hex.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// Any other type gives no bytes, and no bytes are valid UTF-8, so a missing log reads as an empty
// text and not as none.
Bytes wifiRepliesBytesOf(const Value& value) {
  if (value.is_binary()) return Bytes(value.get_binary().begin(), value.get_binary().end());
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    return Bytes(text.begin(), text.end());
  }
  return {};
}

bool wifiRepliesIsUtf8(const Bytes& text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t c = text[i];
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte. A text of only E2 82 needs index 2 but
    // has size 2, so it is refused before the loop reads past the end.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233.
      cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::vector<VanyxBLEWifiModel> vanyxBLEWifiModelsOfList(const Value& list) {
  std::vector<VanyxBLEWifiModel> out;
  if (!list.is_array()) return out;
  for (const auto& entry : list) {
    // Entries that are not dictionaries are skipped; a dictionary without a text "ssid" is still
    // kept.
    if (!entry.is_object()) continue;
    VanyxBLEWifiModel model;
    const Value ssid = entry.value("ssid", Value());
    if (ssid.is_string()) model.ssid = ssid.get<std::string>();
    model.rssi = static_cast<int32_t>(vanyxsdk_toInt(entry.value("rssi", Value())));
    model.sec = vanyxsdk_toString(entry.value("sec", Value()));
    out.push_back(std::move(model));
  }
  return out;
}

VanyxBLEConfigStateReport vanyxBLEConfigStateOfReport(const Value& configState) {
  VanyxBLEConfigStateReport report;
  if (!configState.is_object()) return report;
  auto member = [&configState](const char* key) {
    return static_cast<int32_t>(vanyxsdk_toInt(configState.value(key, Value())));
  };
  report.stage = member("stage");
  report.status = member("status");
  report.type = member("type");
  return report;
}

std::optional<std::string> vanyxBLEWifiLogText(const Value& deviceLog) {
  const Bytes bytes = wifiRepliesBytesOf(deviceLog);
  if (!wifiRepliesIsUtf8(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::optional<int64_t> vanyxBLENetworkErrorCode(const Value& error) {
  std::string hex;
  if (error.is_binary()) {
    hex = vanyxsdk_hexString(Bytes(error.get_binary().begin(), error.get_binary().end()));
  } else if (error.is_string()) {
    hex = error.get<std::string>();
  }
  // Bytes 00 08 become the text "0008" and read as 8; a text is taken as hexadecimal digits
  // already.
  const auto number = VanyxBLEUtils::numberWithHexString(hex);
  if (!number) return std::nullopt;
  return vanyxsdk_toInt(Value(*number));
}

}  // namespace vanyx
