/*
 * Translates light DPs into vendor mesh commands and light report frames back into DPs. The
 * constructor ties DP ids to encoders; the colour, brightness and white encoders check their
 * values and end in one shared colour command, while mode and scene texts build commands of their
 * own. Reports are read at fixed byte offsets, on top of a model that the base class starts. A
 * status report that shows neither colour nor white sets off a scene query, sent over Bluetooth or
 * through the gateway. The only shared state is the replaceable query function, kept behind a
 * mutex.
 */
#include "mesh/vendor/dps/ble_mesh_light_dp.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "account/smart_user.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/ble_mesh_manager_command.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "mesh/vendor/smart_user_ble_mesh.h"

namespace vanyx {

namespace {

constexpr int kVmeshFirstSceneDp = 111;
constexpr int kVmeshLastSceneDp = 118;
// The light model of the last scene DP (DP 111 is model 2).
constexpr int64_t kVmeshLastSceneModel = kVmeshLastSceneDp - kVmeshFirstSceneDp + 2;

// Guards the query override, which may be set on one thread while a report is parsed on another.
// Both are function-local statics, so they are built on first use and do not depend on
// initialisation order.
std::mutex& vmeshSceneQueryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(uint32_t)>& vmeshSceneQueryOverride() {
  static std::function<void(uint32_t)> query;
  return query;
}

// Empty text passes, which lets encodeScene accept a scene digit with no data after it. The cast
// matters because isxdigit is undefined for negative char values.
bool vmeshIsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

VanyxBLEMeshLightDP::VanyxBLEMeshLightDP() {
  std::vector<std::string> ids{"1", "3", "4", "101", "102", "103", "104", "105", "109"};
  for (int id = kVmeshFirstSceneDp; id <= kVmeshLastSceneDp; ++id) ids.push_back(std::to_string(id));
  setDps(std::move(ids));
  setEncoder(3, encodeBrightness);
  setEncoder(4, encodeTemperature);
  // The DPs of a group share one encoder, and that encoder reads the whole group: a command for
  // 101 also needs usable values for 102 and 103.
  for (int id : {101, 102, 103}) setEncoder(id, encodeRgb);
  for (int id : {104, 105}) setEncoder(id, encodeWarmCool);
  setEncoder(109, encodeMode);
  // The id is captured by value because the encoder runs long after the loop variable is gone.
  for (int id = kVmeshFirstSceneDp; id <= kVmeshLastSceneDp; ++id)
    setEncoder(id, [id](const Value& d) { return encodeScene(d, id); });
}

// The last field is a mask of the fields that count, from the top bit down in parameter order, as
// the encoders use it: 0xE0 for red, green and blue, 0x18 for warm and cool, 0x04 for num. Fields
// outside the mask are sent as 0.
VanyxBLEMeshCommandPtr VanyxBLEMeshLightDP::colourCommand(int64_t r, int64_t g, int64_t b, int64_t warm, int64_t cool,
                                                          int64_t num, int64_t step, int64_t valid) {
  std::vector<std::string> params{"09"};
  for (int64_t field : {r, g, b, warm, cool, num, step, valid}) {
    if (field < 0 || field > 255) return nullptr;
    params.push_back(byteText(static_cast<uint32_t>(field)));
  }
  return makeCommand(VanyxBLEMeshCommandTypeLightColor, std::move(params), "RGBWCLSV");
}

namespace {

// Reads the named DPs as one-byte fields; none (logged) when one is of the wrong kind or outside 0-255.
std::optional<std::vector<int64_t>> vmeshColourFields(const Value& dps, std::initializer_list<const char*> keys) {
  std::vector<int64_t> out;
  for (const char* key : keys) {
    auto v = vanyxsdk_vmeshIntegerDp(dps, key);
    if (!v || *v < 0 || *v > 255) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "dp {} not sent: not a value of 0-255", key);
      return std::nullopt;
    }
    out.push_back(*v);
  }
  return out;
}

}  // namespace

VanyxBLEMeshCommandPtr VanyxBLEMeshLightDP::encodeBrightness(const Value& dps) {
  auto f = vmeshColourFields(dps, {"3"});
  if (!f) return nullptr;
  return colourCommand(0, 0, 0, 0, 0, (*f)[0], 0, 0x04);
}

// Scales 0-100 to a warm byte and gives the rest of 255 to cool. For 50, w is 127.5, so warm is
// 127 and cool 128. For 150, w is 382.5, and the clamp to 255 leaves cool at 0 instead of a
// negative field that colourCommand would refuse.
VanyxBLEMeshCommandPtr VanyxBLEMeshLightDP::encodeTemperature(const Value& dps) {
  auto v = vanyxsdk_vmeshIntegerDp(dps, "4");
  if (!v || *v < 0) return refuse("4", "not a non-negative value");
  const double w = ((static_cast<double>(*v) / 100.0) * 100.0 * 255.0) / 100.0;
  const int64_t warm = std::min<int64_t>(static_cast<int64_t>(std::trunc(w)), 255);
  return colourCommand(0, 0, 0, warm, 255 - warm, 0, 0, 0x18);
}

VanyxBLEMeshCommandPtr VanyxBLEMeshLightDP::encodeRgb(const Value& dps) {
  auto f = vmeshColourFields(dps, {"101", "102", "103"});
  if (!f) return nullptr;
  return colourCommand((*f)[0], (*f)[1], (*f)[2], 0, 0, 0, 0, 0xE0);
}

VanyxBLEMeshCommandPtr VanyxBLEMeshLightDP::encodeWarmCool(const Value& dps) {
  auto f = vmeshColourFields(dps, {"104", "105"});
  if (!f) return nullptr;
  return colourCommand(0, 0, 0, (*f)[0], (*f)[1], 0, 0, 0x18);
}

VanyxBLEMeshCommandPtr VanyxBLEMeshLightDP::encodeMode(const Value& dps) {
  auto mode = vanyxsdk_vmeshTextDp(dps, "109");
  if (!mode) return refuse("109", "not a text");
  std::vector<std::string> params;
  if (*mode == "white") {
    params = {"0a", "00"};
  } else if (*mode == "colour") {
    params = {"0a", "01"};
  } else if (mode->find("scene_") != std::string::npos) {
    std::string rest = *mode;
    // Strips each "scene_" so that only the number is left: "scene_3" becomes "3". Every pass
    // shortens the text, so the loop ends.
    for (size_t at; (at = rest.find("scene_")) != std::string::npos;) rest.erase(at, 6);
    int64_t n = 0;
    size_t i = 0;
    // Stops at the first character that is no digit, or after nine digits so that n cannot
    // overflow. For "scene_3", n is 3 and the mode byte below is "04".
    for (; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])) && i < 9; ++i) n = n * 10 + (rest[i] - '0');
    // The mode byte is the node's light model: 0 white, 1 colour, 2 to 9 the scenes of DPs 111 to 118
    // (scene_1 to scene_8), the same numbers its reports carry (model << 3). Written "%02d", a number up to
    // 9 reads the same in hex; scene_9 would go out as 0x10, a model the node does not have.
    if (n + 1 > kVmeshLastSceneModel) return refuse("109", "no scene model above scene_8");
    params = {"0a", fmt::format("{:02d}", n + 1)};
  }
  return makeCommand(VanyxBLEMeshCommandTypeLightMode, std::move(params), "set light Mode");
}

// Empty text asks the node for the stored scene; any other text edits it. The text is one digit of
// 0-7 followed by up to nine bytes in hex.
VanyxBLEMeshCommandPtr VanyxBLEMeshLightDP::encodeScene(const Value& dps, int dpId) {
  const std::string key = std::to_string(dpId);
  auto value = vanyxsdk_vmeshTextDp(dps, key);
  if (!value) return refuse(key, "not a text");
  const int model = dpId - kVmeshFirstSceneDp + 2;
  if (value->empty())
    return makeCommand(VanyxBLEMeshCommandTypeGetLightScene, {"10", "01", fmt::format("{:02d}", model)},
                       "fetch device light model");
  const char first = (*value)[0];
  if (first < '0' || first > '7') return refuse(key, "scene digit outside 0-7");
  const std::string rest = value->substr(1);
  // One frame holds nine bytes after the model byte.
  if (rest.size() % 2 != 0 || !vmeshIsHex(rest) || rest.size() > 18) return refuse(key, "scene data is not hex bytes");
  // The model sits above the low three bits and the digit fills them, hence the 0-7 limit. DP 112
  // with "5ff00" gives model 3 and a first byte of 3 * 8 + 5 = 0x1D, followed by ff and 00.
  // parseEB takes the same byte apart.
  std::vector<std::string> params{byteText(static_cast<uint32_t>(model * 8) | static_cast<uint32_t>(first - '0'))};
  for (size_t i = 0; i < rest.size(); i += 2) params.push_back(rest.substr(i, 2));
  return makeCommand(VanyxBLEMeshCommandTypeSetLightScene, std::move(params), "edit device light model");
}

// Byte 15 serves twice, as the brightness and, when not 0, as the switch state. The frame must
// hold at least 18 bytes on entry, since byte 17 is read without a length check here.
std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshLightDP::parseDB(const Bytes& f) const {
  auto model = reportModel(f);
  model.dps["1"] = f[15] != 0;
  model.dps["3"] = f[15];
  model.dps["101"] = f[10];
  model.dps["102"] = f[11];
  model.dps["103"] = f[12];
  model.dps["104"] = f[13];
  model.dps["105"] = f[14];
  // 0xE0 must be tested first: it is even too and would otherwise read as white. With 0x18 the
  // mode is white; an odd value means a scene, which this report does not name, so 109 stays unset
  // and the node is asked.
  if (f[17] == 0xE0) {
    model.dps["109"] = "colour";
  } else if (f[17] % 2 == 0) {
    model.dps["109"] = "white";
  } else {
    const uint32_t address = model.address;
    std::function<void(uint32_t)> query;
    {
      // The function is copied under the lock and called after it is released, so a query that
      // sets the override again does not deadlock on the mutex.
      std::lock_guard lock(vmeshSceneQueryMutex());
      query = vmeshSceneQueryOverride();
    }
    if (query)
      query(address);
    else
      mainQueue()->after(std::chrono::milliseconds(500), [address] { vanyxsdk_vmeshQueryLightScene(address); });
  }
  return model;
}

// The first byte picks the layout. Up to 15 its model part is 0 or 1 and plain colour fields
// follow; from 16 on it is a scene with its data. The scene branch reads up to byte 19, so it
// needs a 20-byte frame.
std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshLightDP::parseEB(const Bytes& f) const {
  auto model = reportModel(f);
  const uint8_t t = f[10];
  if (t <= 15) {
    model.dps["101"] = f[11];
    model.dps["102"] = f[12];
    model.dps["103"] = f[13];
    model.dps["104"] = f[14];
    model.dps["105"] = f[15];
    model.dps["3"] = f[16];
    return model;
  }
  const int k = t >> 3;
  // Scene models 2 to 9 are DPs 111 to 118; a higher model names no DP.
  if (k > 9) return model;
  // Rebuilds the text that encodeScene takes. For t = 0x1D, k is 3 and the digit 5, which gives
  // "scene_2" and DP 112. With digit 0 the data is the eight bytes 11 to 18, otherwise byte 19
  // belongs to it as well.
  std::string text = std::to_string(t & 7);
  const size_t last = (t & 7) ? 19 : 18;
  for (size_t i = 11; i <= last; ++i) text += fmt::format("{:02x}", f[i]);
  model.dps["109"] = fmt::format("scene_{}", k - 1);
  model.dps[std::to_string(109 + k)] = text;
  return model;
}

std::optional<VanyxBLEMeshDPModel> VanyxBLEMeshLightDP::parseOnlineStateDataToDP(const Bytes& frame,
                                                                                 bool isFirst) const {
  auto model = VanyxBLEMeshBaseDeviceDP::parseOnlineStateDataToDP(frame, isFirst);
  if (!model) return model;
  // A frame can carry two node states; isFirst picks which one's byte is read. It is indexed only
  // after the base class has accepted the frame.
  const uint8_t state = frame[isFirst ? 12 : 16];
  model->dps["1"] = state != 0;
  model->dps["3"] = state;
  return model;
}

void VanyxBLEMeshLightDP::setSceneQueryForTesting(std::function<void(uint32_t address)> query) {
  std::lock_guard lock(vmeshSceneQueryMutex());
  vmeshSceneQueryOverride() = std::move(query);
}

// Does nothing without a current mesh. The loop does not stop at the first match, so each device
// of the home with this node address is queried.
void vanyxsdk_vmeshQueryLightScene(uint32_t address) {
  auto& user = VanyxSmartUser::sharedInstance();
  auto record = meshModel(user);
  if (!record) return;
  auto& manager = VanyxBLEMeshManager::sharedInstance();
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(record->homeId())) {
    if (!device || VanyxMeshDeviceCacheService::nodeAddressOfDevice(*device) != address) continue;
    if (manager.isLogin() && device->isMeshBleOnline()) {
      getLightSceneModelWithAddress(manager, address, device->pcc());
      continue;
    }
    VanyxBLEMeshCommand command;
    command.commandType = VanyxBLEMeshCommandTypeGetLightScene;
    command.address = address;
    command.pcc = device->pcc();
    // "ff" stands where encodeScene puts a single model number, so this request names no
    // particular scene.
    command.dataParams = {"10", "01", "ff"};
    if (auto current = mesh(user)) current->publishRawDataWithRaw(command.raw(), device->pcc(), nullptr, nullptr);
  }
}

}  // namespace vanyx
