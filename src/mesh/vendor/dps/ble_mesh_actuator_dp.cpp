/*
 * Translates alarm data points to commands and report frames back to data points. The constructor
 * registers setAlarm as the encoder of each id; setAlarm writes id, type, length and value for
 * each entry and hands the list to makeCommand. The parsers start from reportModel and read fixed
 * positions from byte 10 on.
 */
#include "mesh/vendor/dps/ble_mesh_actuator_dp.h"

#include "mesh/vendor/command/ble_mesh_command.h"

namespace vanyx {

VanyxBLEMeshActuatorDP::VanyxBLEMeshActuatorDP() {
  std::vector<std::string> ids{"150"};
  for (int id = 121; id <= 130; ++id) ids.push_back(std::to_string(id));
  setDps(std::move(ids));
  // The mode belongs to the id whose encoder is called, and setAlarm applies it to each entry of
  // the object it receives.
  setEncoder(150, [](const Value& d) { return setAlarm(d, true); });
  for (int id = 121; id <= 130; ++id) setEncoder(id, [](const Value& d) { return setAlarm(d, false); });
}

VanyxBLEMeshCommandPtr VanyxBLEMeshActuatorDP::setAlarm(const Value& dps, bool characterMode) {
  // A text entry takes four parameters and a number five, so two entries are the most that fit the
  // ten slots.
  if (!dps.is_object() || dps.size() >= 3) return nullptr;
  std::vector<std::string> params;
  for (int id : vanyxsdk_vmeshSortedDpIds(dps)) {
    const std::string key = std::to_string(id);
    // The id travels as one byte.
    if (id > 255) return refuse(key, "DP id above 255");
    const Value& value = dps[key];
    params.push_back(byteText(static_cast<uint32_t>(id)));
    if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      params.push_back("03");
      params.push_back("01");
      if (characterMode) {
        if (text.empty()) return refuse(key, "empty text");
        // Only the first byte of the text is sent, as its character code: "7" goes out as 0x37.
        params.push_back(byteText(static_cast<uint8_t>(text[0])));
      } else {
        auto number = vanyxsdk_vmeshIntegerDp(dps, key);
        if (!number || *number < 0 || *number > 255) return refuse(key, "not a value of 0-255");
        params.push_back(byteText(static_cast<uint32_t>(*number)));
      }
    } else if (value.is_number() || value.is_boolean()) {
      auto number = vanyxsdk_vmeshIntegerDp(dps, key);
      if (!number) return refuse(key, "not a whole number");
      params.push_back("02");
      params.push_back("02");
      if (characterMode) {
        params.push_back("00");
        // The digit goes out as a character code after a zero byte: 1 becomes 00 31.
        params.push_back(byteText(static_cast<uint8_t>(std::to_string(*number)[0])));
      } else {
        if (*number < 0 || *number > 0xFFFF) return refuse(key, "not a value of 0-65535");
        // High byte first: 300 is 0x012C, so 01 goes before 2c. The next line passes the whole
        // number and relies on byteText keeping the low eight bits.
        params.push_back(byteText(static_cast<uint32_t>(*number >> 8)));
        params.push_back(byteText(static_cast<uint32_t>(*number)));
      }
    } else {
      return refuse(key, "neither text nor number");
    }
  }
  // Two number entries make exactly 10 and pass.
  if (params.size() > kVanyxBLEMeshMaxParams) return refuse("alarm", "more than one frame of parameters");
  return makeCommand(VanyxBLEMeshCommandTypeSetAlarm, std::move(params), "setAlarmWithAddress");
}

VanyxBLEMeshDPModel VanyxBLEMeshActuatorDP::parseEntries(const Bytes& f) {
  auto model = reportModel(f);
  // Two five-byte entries, at bytes 10-14 and 15-19, so f must hold 20 bytes. A zero-filled entry
  // has type 0, matches no branch and adds nothing; if both carry the same id, the second value
  // stays.
  for (size_t at : {size_t{10}, size_t{15}}) {
    const uint8_t id = f[at], type = f[at + 1], length = f[at + 2], v0 = f[at + 3], v1 = f[at + 4];
    const std::string key = std::to_string(id);
    if (type == 2 && length == 1) {
      model.dps[key] = v0;
    } else if (type == 2 && length == 2) {
      // Bytes 01 2c give 1 * 256 + 44 = 300.
      model.dps[key] = (v0 << 8) | v1;
    } else if (type == 1) {
      model.dps[key] = v0 != 0;
    }
  }
  return model;
}

std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshActuatorDP::parseDB(const Bytes& f) const {
  auto model = reportModel(f);
  // Bytes 10-17 become data points 131-138, zeros included.
  for (int i = 0; i < 8; ++i) model.dps[std::to_string(131 + i)] = f[10 + i];
  return model;
}

std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshSensorDP::parseDB(const Bytes& f) const {
  auto model = reportModel(f);
  // One byte fewer than the actuator: bytes 10-16 become 131-137, and byte 17 is not reported.
  for (int i = 0; i < 7; ++i) model.dps[std::to_string(131 + i)] = f[10 + i];
  return model;
}

}  // namespace vanyx
