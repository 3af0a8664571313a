// Feeds arbitrary bytes, read as JSON, to the readers of the firmware cloud answers: firmware lists (normal,
// product and local lookups), the "dev"/"gw" answer of the second-generation lookup, member firmware info,
// the signal limit, the progress answer and the gateways' sub-device update capability. Any crash or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/firmware_upgrade_model.h"
#include "device/member_check_firmware_info.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/json.h"
#include "ota/firmware_answers.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = vanyxsdk_objectFromJSONString(text);
  if (!json) return 0;

  for (const auto& firmware : vanyxFirmwareUpgradeModelsFromJSON(*json)) firmware->modelToJSONObject();
  for (const auto& firmware : vanyxPidFirmwaresFromAnswer(*json)) firmware->toJson();
  if (auto one = VanyxSmartFirmwareUpgradeModel::modelWithJSON(*json)) one->modelToJSONObject();
  auto pair = vanyxFirmwarePairFromAnswer(*json);
  if (pair.device) pair.device->toJson();
  if (pair.gateway) pair.gateway->toJson();
  for (const auto& info : vanyxMemberCheckFirmwareInfosFromJSON(*json)) info->modelToJSONObject();
  vanyxRSSILimitFromAnswer(*json);
  vanyxUpgradeProgressFromAnswer(*json);
  if (json->is_array()) {
    for (const Value& item : *json) {
      if (auto capability = VanyxSmartDeviceOTAModel::modelWithJSON(item)) {
        for (uint64_t type : {1u, 12u, 13u}) capability->isGatewaySubDevOTASupported(type);
      }
    }
  }
  return 0;
}
