// Feeds arbitrary bytes to the vendor mesh's report decoding. Byte 0 picks the road:
//   0: the rest as a received frame (any length) through the manager's opcode dispatch (the parse service,
//      the hub and the device cache behind it), then through every family codec's DB/EB and online-state
//      decoders directly;
//   1: the rest as the Base64 text of a raw cloud report, turned into a frame and decoded as above.
// Any crash or sanitizer report is a finding; so is a decoded report of a frame shorter than 20 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/dps/ble_mesh_dps_hub.h"
#include "mesh/vendor/dps/ble_mesh_light_dp.h"

using namespace vanyx;

namespace {

void decodeEverywhere(const Bytes& frame) {
  VanyxBLEMeshManager::sharedInstance().passUsefulMessageWithBytes(frame);
  for (const auto& codec : VanyxBLEMeshDPSHub::sharedInstance().deviceDPS()) {
    auto report = codec->parseDataToDP(frame);
    auto first = codec->parseOnlineStateDataToDP(frame, true);
    auto second = codec->parseOnlineStateDataToDP(frame, false);
    if (frame.size() < 20 && (report || first || second)) std::abort();
    if (report && !report->dps.is_object()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The light's scene follow-up would queue a delayed cloud call per input.
  static const bool once = [] {
    VanyxBLEMeshLightDP::setSceneQueryForTesting([](uint32_t) {});
    return true;
  }();
  (void)once;
  if (data[0] % 2 == 0) {
    decodeEverywhere(Bytes(data + 1, data + size));
  } else {
    auto frame = VanyxBLEMeshManager::frameFromRawReport(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (frame && frame->size() != 20) std::abort();
    if (frame) decodeEverywhere(*frame);
  }
  return 0;
}
