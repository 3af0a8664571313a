#include "mesh/vendor/dps/ble_mesh_electrician_dp.h"

#include <algorithm>

#include <fmt/format.h>

#include "account/smart_user.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/smart_user_ble_mesh.h"

namespace vanyx {

namespace {

constexpr int kVmeshFirstSubSwitchDp = 42;
constexpr int kVmeshLastSubSwitchDp = 47;
constexpr int64_t kVmeshMaxCountdown = 2047;  // an 11-bit field

bool vmeshDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when the dictionary holds an electrician DP below the sub-switches (1 or 41): the switch-state
// command has no place for them.
bool vmeshHoldsKeyBelowSubSwitches(const Value& dps) {
  const auto ids = vanyxsdk_vmeshSortedDpIds(dps);
  return std::any_of(ids.begin(), ids.end(), [](int id) { return id < kVmeshFirstSubSwitchDp; });
}

}  // namespace

VanyxBLEMeshElectricianDP::VanyxBLEMeshElectricianDP() {
  std::vector<std::string> ids{"1"};
  for (int id = 41; id <= 49; ++id) ids.push_back(std::to_string(id));
  setDps(std::move(ids));
  setEncoder(41, encodeCountdown);
  for (int id = kVmeshFirstSubSwitchDp; id <= kVmeshLastSubSwitchDp; ++id) setEncoder(id, encodeSubSwitchState);
  setEncoder(48, encodeTimer);
  setEncoder(49, encodeTimerQuery);
}

VanyxBLEMeshCommandPtr VanyxBLEMeshElectricianDP::encodeCountdown(const Value& dps) {
  auto text = vanyxsdk_vmeshTextDp(dps, "41");
  if (!text) return refuse("41", "not a text");
  std::vector<std::string> params;
  if (text->size() == 30) {
    std::string bits;
    for (size_t group = 0; group < 6; ++group) {
      const std::string_view part = std::string_view(*text).substr(group * 5, 5);
      if (!vmeshDigits(part)) return refuse("41", "countdown is not decimal");
      if (part[0] != '1') {
        bits += std::string(12, '0');
        continue;
      }
      const int64_t value = std::stoll(std::string(part.substr(1)));
      if (value > kVmeshMaxCountdown) return refuse("41", "countdown above 2047");
      bits += '1';
      bits += decimalToBinary(value, 11);
    }
    for (size_t i = 0; i < 72; i += 8)
      params.push_back(byteText(static_cast<uint32_t>(getDecimalByBinary(std::string_view(bits).substr(i, 8)))));
  }
  return makeCommand(VanyxBLEMeshCommandTypeSetCountdown, std::move(params), "set sub switch countdown");
}

VanyxBLEMeshCommandPtr VanyxBLEMeshElectricianDP::encodeSubSwitchState(const Value& dps) {
  if (vmeshHoldsKeyBelowSubSwitches(dps)) return refuse("42-47", "mixed with a DP below 42");
  std::vector<std::string> params{"01"};
  uint32_t mask = 0;
  for (int id = kVmeshFirstSubSwitchDp; id <= kVmeshLastSubSwitchDp; ++id) {
    const std::string key = std::to_string(id);
    auto on = vanyxsdk_vmeshBoolDp(dps, key);
    if (!on) return refuse(key, "not a switch value");
    params.push_back(*on ? "01" : "00");
    if (dps.contains(key)) mask |= 0x80u >> (id - kVmeshFirstSubSwitchDp);
  }
  params.push_back(byteText(mask));
  return makeCommand(VanyxBLEMeshCommandTypeSwitchState, std::move(params), "set Switch State");
}

VanyxBLEMeshCommandPtr VanyxBLEMeshElectricianDP::encodeTimer(const Value& dps) {
  auto text = vanyxsdk_vmeshTextDp(dps, "48");
  if (!text) return refuse("48", "not a text");
  std::vector<std::string> params{"f1"};
  if (text->size() == 16) {
    const std::string_view t = *text;
    if (!vmeshDigits(t.substr(0, 8))) return refuse("48", "timer is not decimal");
    const std::string_view bitsPart = t.substr(8, 8);
    if (!std::all_of(bitsPart.begin(), bitsPart.end(), [](char c) { return c == '0' || c == '1'; }))
      return refuse("48", "timer days are not bit digits");
    for (size_t i = 0; i < 4; ++i) params.push_back(byteText(static_cast<uint32_t>(t[i] - '0')));
    const int value = std::stoi(std::string(t.substr(4, 4)));
    params.push_back(byteText(value & 0xFF));
    params.push_back(byteText((value >> 8) & 0xFF));
    params.push_back(binaryToHexString(bitsPart));
  }
  return makeCommand(VanyxBLEMeshCommandTypeSetTimer, std::move(params), "set_timer");
}

VanyxBLEMeshCommandPtr VanyxBLEMeshElectricianDP::encodeTimerQuery(const Value& dps) {
  auto text = vanyxsdk_vmeshTextDp(dps, "49");
  if (!text) return refuse("49", "not a text");
  std::vector<std::string> params{"10", "02"};
  if (!text->empty()) {
    if ((*text)[0] < '0' || (*text)[0] > '9') return refuse("49", "timer index is not a digit");
    params.push_back(byteText(static_cast<uint32_t>((*text)[0] - '0')));
  }
  return makeCommand(VanyxBLEMeshCommandTypeGetTimer, std::move(params), "get_timer");
}

std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshElectricianDP::parseDB(const Bytes& f) const {
  auto model = reportModel(f);
  for (int i = 0; i < 6; ++i) model.dps[std::to_string(kVmeshFirstSubSwitchDp + i)] = f[10 + i];
  return model;
}

std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshElectricianDP::parseEB(const Bytes& f) const {
  auto model = reportModel(f);
  if (f[10] == 2) {
    // Sixteen characters at fixed places, as the timer-set encoder lays them out: four one-digit fields, a
    // four-digit number, eight bit digits. A byte above 0x0F or a number above 9999 would push every later
    // field out of its place, so such a report carries no DP 49.
    const int value = f[15] | (f[16] << 8);
    if (std::any_of(f.begin() + 11, f.begin() + 15, [](uint8_t b) { return b > 0x0F; }) || value > 9999) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "timer report does not fit its layout, dropped");
      return model;
    }
    std::string text;
    for (size_t i = 11; i <= 14; ++i) text += fmt::format("{:x}", f[i]);
    text += fmt::format("{:04d}", value);
    text += hexToBinaryString(fmt::format("{:02x}", f[17]));
    model.dps["49"] = text;
  } else if (f[10] == 1) {
    std::string hex;
    for (size_t i = 11; i <= 19; ++i) hex += fmt::format("{:02x}", f[i]);
    const std::string bits = hexToBinaryString(hex);
    std::string text;
    for (size_t i = 0; i + 12 <= bits.size(); i += 12)
      text += fmt::format("{}{:04d}", bits[i], getDecimalByBinary(std::string_view(bits).substr(i + 1, 11)));
    model.dps["41"] = text;
  }
  return model;
}

std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshElectricianDP::parseOnlineStateDataToDP(const Bytes& frame,
                                                                                       bool isFirst) const {
  auto model = VanyxBLEMeshBaseDeviceDP::parseOnlineStateDataToDP(frame, isFirst);
  if (!model) return model;
  const uint8_t state = frame[isFirst ? 12 : 16];
  auto record = meshModel(VanyxSmartUser::sharedInstance());
  if (!record) return model;
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(record->homeId())) {
    if (!device || VanyxMeshDeviceCacheService::nodeAddressOfDevice(*device) != model->address) continue;
    const std::string pcc = device->pcc();
    int count = 0;
    if (pcc.size() >= 2 && vmeshDigits(pcc.substr(0, 2))) count = std::stoi(pcc.substr(0, 2));
    if (count < 1 || count > 6) return model;
    for (int i = 0; i < count; ++i) model->dps[std::to_string(kVmeshFirstSubSwitchDp + i)] = ((state >> (7 - i)) & 1) != 0;
    return model;
  }
  return model;
}

std::string VanyxBLEMeshElectricianDP::hexToBinaryString(std::string_view hex) {
  std::string text(hex);
  if (text.size() % 2 != 0) text.insert(text.begin(), '0');
  std::string out;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    for (int b = 3; b >= 0; --b) out.push_back(((v >> b) & 1) ? '1' : '0');
  }
  return out;
}

std::string VanyxBLEMeshElectricianDP::binaryToHexString(std::string_view binary) {
  std::string text(binary);
  if (text.size() % 4 != 0) text.insert(text.begin(), 4 - text.size() % 4, '0');
  std::string out;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); i += 4) {
    const std::string_view group = std::string_view(text).substr(i, 4);
    if (!std::all_of(group.begin(), group.end(), [](char c) { return c == '0' || c == '1'; })) continue;
    out.push_back(kDigits[getDecimalByBinary(group)]);
  }
  return out;
}

}  // namespace vanyx
