#include "beacon/command/b_adv_base_frame.h"

#include "foundation/hex.h"

namespace vanyx {

VanyxBAdvBaseFrame VanyxBAdvBaseFrame::initWithServices(std::string_view hex) {
  const Bytes bytes = vanyxsdk_dataFromHexString(hex.substr(0, 2));
  if (bytes.empty()) return VanyxBAdvBaseFrame();
  return VanyxBAdvBaseFrame(bytes[0]);
}

}  // namespace vanyx
