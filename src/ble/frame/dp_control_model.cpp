#include "ble/frame/dp_control_model.h"

#include "foundation/hex.h"

namespace vanyx {

namespace {

constexpr size_t kDpControlFrameControlDigits = 4;
constexpr size_t kDpControlDeviceIdDigits = 20;
constexpr size_t kDpControlByteDigits = 2;
constexpr size_t kDpControlCounterDigits = 8;
constexpr size_t kDpControlMicDigits = 8;

std::string dpControlSlice(std::string_view hex, size_t from, size_t count) {
  if (from >= hex.size()) return {};
  return std::string(hex.substr(from, count));
}

}  // namespace

int64_t DPControlModel::encryptedTypeOf(std::string_view dpControlHex) {
  const Bytes byte = vanyxsdk_dataFromHexString(dpControlHex);
  return byte.empty() ? 0 : byte[0] >> 5;
}

void DPControlModel::initWithData(std::string_view hex, bool existID) {
  frameControl = dpControlSlice(hex, 0, kDpControlFrameControlDigits);
  const size_t controlAt = kDpControlFrameControlDigits + (existID ? kDpControlDeviceIdDigits : 0);
  const size_t counterAt = controlAt + kDpControlByteDigits;
  const size_t dataAt = counterAt + kDpControlCounterDigits;
  dpControl = dpControlSlice(hex, controlAt, kDpControlByteDigits);
  encryptedType = encryptedTypeOf(dpControl);
  frameCounter = dpControlSlice(hex, counterAt, kDpControlCounterDigits);
  MICStr.reset();
  if (encryptedType != 0) {
    // The integrity code closes the text; DP data shorter than nothing is empty.
    const size_t micAt = hex.size() >= kDpControlMicDigits ? hex.size() - kDpControlMicDigits : 0;
    dpStr = micAt > dataAt ? std::string(hex.substr(dataAt, micAt - dataAt)) : std::string();
    MICStr = dpControlSlice(hex, micAt, kDpControlMicDigits);
  } else {
    dpStr = dpControlSlice(hex, dataAt, std::string_view::npos);
  }
}

}  // namespace vanyx
