/*
 * Turns the raw reply into a model by fixed offsets, checking the length before each field so that
 * a short reply still fills the fields it reaches. No error is reported: a field that fails its
 * check keeps the model's default.
 */
#include "ble/manager/ble_dual_mode_bt_model.h"

#include <algorithm>
#include <cctype>

#include "foundation/hex.h"

namespace vanyx {

namespace {
constexpr size_t kDualModeAddress = 1;
constexpr size_t kDualModeAddressLength = 6;
constexpr size_t kDualModeCtkd = 7;
constexpr size_t kDualModeBond = 8;
constexpr size_t kDualModeState = 9;
constexpr size_t kDualModeNameLength = 10;
constexpr size_t kDualModeName = 11;
constexpr int64_t kDualModeHighestState = 2;
}  // namespace

VanyxBLEDualModeBTModel VanyxBLEDualModeBTModel::initWithData(const Bytes& data) {
  VanyxBLEDualModeBTModel model;
  if (data.size() >= kDualModeAddress + kDualModeAddressLength) {
    Bytes address(data.begin() + kDualModeAddress, data.begin() + kDualModeAddress + kDualModeAddressLength);
    // The address arrives least significant byte first, so bytes 66 55 44 33 22 11 are reversed to
    // print as "112233445566".
    std::reverse(address.begin(), address.end());
    model.deviceMacAddress = vanyxsdk_hexString(address);
    for (auto& c : model.deviceMacAddress) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (data.size() > kDualModeCtkd) model.supportCTKD = (data[kDualModeCtkd] & 0x01) != 0;
  if (data.size() > kDualModeBond) model.bond = (data[kDualModeBond] & 0x01) != 0;
  if (data.size() > kDualModeState && data[kDualModeState] <= kDualModeHighestState) {
    model.state = data[kDualModeState];
  }
  if (data.size() > kDualModeNameLength) {
    const size_t length = data[kDualModeNameLength];
    // The size is at least 11 here, so the subtraction cannot wrap; a 15-byte reply has room for a
    // name of 4 bytes.
    if (data.size() - kDualModeName >= length) {
      model.deviceName.assign(data.begin() + kDualModeName, data.begin() + kDualModeName + length);
    }
  }
  return model;
}

}  // namespace vanyx
