// Reads arbitrary bytes as the FD50 service data of a beacon DP advert: the frame control, the DP control
// (with and without the identity bytes), the decryption under a fixed key (so that a MIC rarely matches and
// the DP list of plain adverts is the deep path) and the DP list against a small schema. Any crash or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/frame/dp_control_model.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/report/ble_beacon_command.h"
#include "device_model/records/schema_model.h"
#include "foundation/hex.h"

using namespace vanyx;

namespace {
const VanyxSmartSchemaModelList& beaconFuzzSchema() {
  static const auto* schema = new VanyxSmartSchemaModelList{
      VanyxSmartSchemaModel::modelWithJSON(
          Value{{"id", "4"}, {"code", "m"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "enum"}, {"range", {"a", "b"}}}}}),
      VanyxSmartSchemaModel::modelWithJSON(
          Value{{"id", "1"}, {"code", "s"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}})};
  return *schema;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string hex = vanyxsdk_hexString(Bytes(data, data + size));
  const auto control = VanyxBLEDevInfoInterpreter::frameControlResolution(hex);
  for (bool existId : {control.idInclude, !control.idInclude}) {
    const DPControlModel model(hex, existId);
    if (auto list = VanyxBLEBeaconCommand::dpListOf(model, "fuzzkey")) {
      (void)VanyxBLEBeaconCommand::dpsOfdecodeDpStr(*list, beaconFuzzSchema());
    }
  }
  (void)VanyxBLEBeaconCommand::dpsOfdecodeDpStr(Bytes(data, data + size), beaconFuzzSchema());
  return 0;
}
