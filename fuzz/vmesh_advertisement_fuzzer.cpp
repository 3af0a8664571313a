// Feeds arbitrary manufacturer data to the vendor-mesh advertisement reader. Any crash or sanitizer report
// is a finding; so is a reading of anything but exactly 33 bytes, or fields of the wrong shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mesh/vendor/model/ble_mesh_device_model.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  const auto adv = vanyxsdk_parseVendorMeshManufacturerData(input);
  if (!adv) {
    if (size == 33) std::abort();
    return 0;
  }
  if (size != 33 || adv->vendorInfo.size() != 12 || adv->address > 0xFFFF || adv->type > 0xFFFF) std::abort();
  if (!adv->productId.empty() && adv->productId.size() != 8) std::abort();
  if (!adv->version.empty() && adv->version.size() != 3) std::abort();
  VanyxBleMeshDeviceModel model;
  model.setVendorInfo(adv->vendorInfo);
  (void)model.hasGateway();
  return 0;
}
