#include "mesh/vendor/dps/ble_mesh_base_device_dp.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "mesh/vendor/command/ble_mesh_command.h"

namespace vanyx {

namespace {

std::optional<int> vmeshDpIdOf(const std::string& key) {
  if (key.empty() || key.size() > 9) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (ec != std::errc() || end != key.data() + key.size() || value < 0) return std::nullopt;
  return value;
}

bool vmeshAllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<int64_t> vanyxsdk_vmeshIntegerDp(const Value& dps, const std::string& key) {
  auto it = dps.find(key);
  if (it == dps.end() || it->is_null()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    if (!vmeshAllDigits(digits) || digits.size() > 15) return std::nullopt;
    int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return negative ? -v : v;
  }
  return std::nullopt;
}

std::optional<bool> vanyxsdk_vmeshBoolDp(const Value& dps, const std::string& key) {
  auto it = dps.find(key);
  if (it == dps.end() || it->is_null()) return false;
  if (it->is_boolean() || it->is_number() || it->is_string()) return vanyxsdk_toBool(*it);
  return std::nullopt;
}

std::optional<std::string> vanyxsdk_vmeshTextDp(const Value& dps, const std::string& key) {
  auto it = dps.find(key);
  if (it == dps.end() || it->is_null()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

std::vector<int> vanyxsdk_vmeshSortedDpIds(const Value& dps) {
  std::vector<int> ids;
  if (!dps.is_object()) return ids;
  for (auto it = dps.begin(); it != dps.end(); ++it)
    if (auto id = vmeshDpIdOf(it.key())) ids.push_back(*id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

VanyxBLEMeshBaseDeviceDP::VanyxBLEMeshBaseDeviceDP() {
  dps_ = {"2"};
  setEncoder(1, [this](const Value& d) { return encodeSwitchAll(d); });
  setEncoder(2, [this](const Value& d) { return encodeTime(d); });
}

bool VanyxBLEMeshBaseDeviceDP::validateDP(const Value& dps) const {
  if (!dps.is_object()) return false;
  return std::any_of(dps_.begin(), dps_.end(), [&](const std::string& id) { return dps.contains(id); });
}

VanyxBLEMeshCommandPtr VanyxBLEMeshBaseDeviceDP::toCommand(const Value& dps) const {
  if (!dps.is_object() || dps.empty()) return nullptr;
  for (int id : vanyxsdk_vmeshSortedDpIds(dps)) {
    const std::string key = std::to_string(id);
    if (std::find(dps_.begin(), dps_.end(), key) == dps_.end()) continue;
    auto it = encoders_.find(id);
    if (it == encoders_.end()) continue;
    if (auto command = it->second(dps)) return command;
  }
  return nullptr;
}

std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshBaseDeviceDP::parseDataToDP(const Bytes&) const { return std::nullopt; }

std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshBaseDeviceDP::parseReport(const Bytes& frame) const {
  if (frame.size() < kVanyxBLEMeshFrameSize) return std::nullopt;
  if (frame[7] == 0xDB) return parseDB(frame);
  if (frame[7] == 0xEB) return parseEB(frame);
  return std::nullopt;
}

std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshBaseDeviceDP::parseOnlineStateDataToDP(const Bytes& frame,
                                                                                      bool isFirst) const {
  if (frame.size() < kVanyxBLEMeshFrameSize || frame[7] != 0xDC) return std::nullopt;
  const size_t entry = isFirst ? 10 : 14;
  VanyxBLEMeshDPModel model;
  model.address = static_cast<uint32_t>(frame[entry]) << 8;
  model.isOnline = frame[entry + 1] != 0;
  return model;
}

VanyxBLEMeshDPModel VanyxBLEMeshBaseDeviceDP::reportModel(const Bytes& frame) {
  VanyxBLEMeshDPModel model;
  model.address = static_cast<uint32_t>(frame[3]) << 8;
  model.isOnline = true;
  return model;
}

int64_t VanyxBLEMeshBaseDeviceDP::getDecimalByBinary(std::string_view binary) {
  int64_t value = 0;
  const size_t n = binary.size();
  for (size_t i = 0; i < n && i < 63; ++i)
    if (binary[n - 1 - i] == '1') value |= int64_t{1} << i;
  return value;
}

std::string VanyxBLEMeshBaseDeviceDP::decimalToBinary(int64_t value, size_t length) {
  std::string digits;
  for (uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value); v; v >>= 1)
    digits.insert(digits.begin(), static_cast<char>('0' + (v & 1)));
  if (digits.size() < length) digits.insert(digits.begin(), length - digits.size(), '0');
  return digits;
}

VanyxBLEMeshCommandPtr VanyxBLEMeshBaseDeviceDP::makeCommand(uint64_t commandType, std::vector<std::string> params,
                                                             std::string logDescription) {
  auto command = std::make_shared<VanyxBLEMeshCommand>();
  command->commandType = commandType;
  command->dataParams = std::move(params);
  command->logDescription = std::move(logDescription);
  return command;
}

std::string VanyxBLEMeshBaseDeviceDP::byteText(uint32_t value) { return fmt::format("{:02x}", value & 0xFF); }

VanyxBLEMeshCommandPtr VanyxBLEMeshBaseDeviceDP::refuse(std::string_view dpId, std::string_view reason) {
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "dp {} not sent: {}", dpId, reason);
  return nullptr;
}

VanyxBLEMeshCommandPtr VanyxBLEMeshBaseDeviceDP::encodeSwitchAll(const Value& dps) const {
  auto on = vanyxsdk_vmeshBoolDp(dps, "1");
  if (!on) return refuse("1", "not a switch value");
  return makeCommand(VanyxBLEMeshCommandTypeOnOff, {*on ? "01" : "00"}, *on ? "All_On" : "All_Off");
}

VanyxBLEMeshCommandPtr VanyxBLEMeshBaseDeviceDP::encodeTime(const Value& dps) const {
  auto text = vanyxsdk_vmeshTextDp(dps, "2");
  if (!text) return refuse("2", "not a text");
  std::vector<std::string> params{"f0"};
  if (text->size() == 16) {
    if (!vmeshAllDigits(*text)) return refuse("2", "time is not decimal");
    const int year = std::stoi(text->substr(0, 4));
    params.push_back(byteText(year & 0xFF));
    params.push_back(byteText((year >> 8) & 0xFF));
    for (size_t pos = 4; pos < 16; pos += 2) params.push_back(byteText(std::stoi(text->substr(pos, 2))));
  }
  return makeCommand(VanyxBLEMeshCommandTypeTimeSync, std::move(params), "Time_syn");
}

}  // namespace vanyx
