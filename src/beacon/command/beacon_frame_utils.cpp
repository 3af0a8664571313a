/*
 * Supplies the helpers that beacon code shares: message and error building, CRC-8, key decoding,
 * parsing of advert hex text, and queue hops. Both error makers stamp the same domain and differ
 * in whether they start from a text or from ready user info. The advert tests build on each other,
 * the activation test combining the company test with the serial reader. The only state kept here
 * is the receiver queue.
 */
#include "beacon/command/beacon_frame_utils.h"

#include <mutex>

#include "foundation/clock.h"
#include "foundation/crypto/crc.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/never_destroyed.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"
#include "platform/system/sdk_device.h"

namespace vanyx {

// Makes a single pass over `format`, so a "%@" inside an argument's text is not expanded again.
// "%@ %@" with the one argument "a" gives "a (null)"; surplus arguments are ignored.
std::string vanyxbFormatMessage(std::string_view format, std::initializer_list<std::optional<std::string>> args) {
  std::string out;
  out.reserve(format.size());
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    if (format.compare(i, 2, "%@") == 0) {
      if (next != args.end() && next->has_value()) {
        out += **next;
      } else {
        out += kVanyxBNullText;
      }
      if (next != args.end()) ++next;
      i += 2;
    } else {
      out.push_back(format[i++]);
    }
  }
  return out;
}

VanyxError vanyxbErrorWithCode(int64_t code, const std::optional<std::string>& localizedDescription) {
  // Only a missing description takes this path; an empty string still gets user info with an empty
  // description.
  if (!localizedDescription) return VanyxError(std::string(VanyxBeaconErrorDomain), code, "");
  Value userInfo = Value::object();
  userInfo[std::string(kVanyxErrorDescriptionKey)] = *localizedDescription;
  return VanyxError(std::string(VanyxBeaconErrorDomain), code, *localizedDescription, std::move(userInfo));
}

VanyxError vanyxbErrorWithCodeUserInfo(int64_t code, const Value& userInfo) {
  std::string message;
  if (userInfo.is_object()) {
    auto it = userInfo.find(kVanyxErrorDescriptionKey);
    if (it != userInfo.end() && it->is_string()) message = it->get<std::string>();
  }
  return VanyxError(std::string(VanyxBeaconErrorDomain), code, std::move(message), userInfo);
}

uint8_t VanyxBCRC8(const uint8_t* data, uint16_t count) {
  // Tested before the span is built, since an empty buffer's data() may be null.
  if (data == nullptr || count == 0) return 0;
  return vanyxsdk_crc8Smbus(std::span<const uint8_t>(data, count));
}

Bytes vanyxbCRC8(std::span<const uint8_t> data) {
  // Clamped before the cast, which would otherwise wrap: 65536 bytes would count as 0.
  const auto count = static_cast<uint16_t>(data.size() > 0xFFFF ? 0xFFFF : data.size());
  return Bytes{VanyxBCRC8(data.data(), count)};
}

std::optional<std::array<uint8_t, 16>> vanyxbKeyBytes(std::string_view key) {
  std::array<uint8_t, 16> out{};
  // Length alone picks the form, so 16 characters are taken as raw bytes even when they are all
  // hex digits.
  if (key.size() == 16) {
    for (size_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(key[i]);
    return out;
  }
  if (key.size() != 32) return std::nullopt;
  for (size_t i = 0; i < 16; ++i) {
    const int high = vanyxsdk_hexDigitValue(key[2 * i]);
    const int low = vanyxsdk_hexDigitValue(key[2 * i + 1]);
    // A single non-hex character rejects the whole key, so no partly filled array is returned.
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return out;
}

std::string VanyxBSafeString(const Value& object) {
  return object.is_string() ? object.get<std::string>() : std::string();
}

std::optional<std::string> VanyxBMD5String(const std::optional<std::string_view>& text) {
  if (!text || text->empty()) return std::nullopt;
  // Without a zero byte, find gives npos and the whole text is hashed.
  return vanyxsdk_md5String(text->substr(0, text->find('\0')));
}

bool VanyxBIsVanyxCompanyAdversting(std::string_view advert) {
  return advert.size() == 2 * kVanyxCompanyAdvertisementLength && vanyxsdk_asciiLower(advert.substr(0, 4)) == "07d0";
}

std::optional<std::string> VanyxBGetMacIdInAdversting(std::string_view advert) {
  if (advert.size() < 18) return std::nullopt;
  return std::string(advert.substr(6, 12));
}

uint32_t VanyxBGetSerialNumberInAdversting(std::string_view advert) {
  if (advert.size() < 26) return 0;
  return vanyxsdk_scanHexUInt32(advert.substr(18, 8));
}

bool VanyxBIsActivationAdversting(std::string_view advert) {
  // The company test must come first: the serial reader answers 0 for a text that is too short,
  // and 0 would pass as below 3.
  return VanyxBIsVanyxCompanyAdversting(advert) && VanyxBGetSerialNumberInAdversting(advert) < 3;
}

void VanyxBDispatchAfterAsyncMain(Task block, double delaySeconds) {
  if (!block) return;
  // On this path the block has finished before the call returns, so a caller must not hold a lock
  // the block takes.
  if (delaySeconds <= 0) {
    block();
    return;
  }
  mainQueue()->after(secondsToDuration(delaySeconds), std::move(block));
}

void VanyxBAsyncOnMain(Task block) {
  if (!block) return;
  vanyxsdk_dispatch_async_on_main_thread(std::move(block));
}

std::shared_ptr<DispatchQueue> VanyxBReceiverResponseSerialQueue() {
  // A function-local static is initialised once even when threads race, so all callers share one
  // queue and one UUID.
  static NeverDestroyed<std::shared_ptr<DispatchQueue>> queue(
      DispatchQueue::create("com.zv.beacon.receiver.serialQueue-" + VanyxSDKDevice::vanyxsdk_generateUUID()));
  return *queue;
}

}  // namespace vanyx
