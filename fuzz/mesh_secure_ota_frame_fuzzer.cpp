// Feeds arbitrary bytes to the readers of the secure mesh firmware update. Mode byte (first byte):
//   0: the rest is a frame as the node sends it, opened under the fuzzer's fixed keys (type 4: MD5 of the
//      device key; type 5: MD5 of the device key and srand); an opened frame's data goes to the transfer's
//      answer handler under its mapped type;
//   1: the rest is a body sealed under the fixed type-5 key and a fixed IV, then opened and handled as above
//      (so that the handlers are reached past the cipher);
//   2: the next byte is the longest sub-packet, the rest length-prefixed sub-packets joined by the mesh
//      transmitter's decoder.
// Any crash, sanitizer report or broken invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "mesh/sig_manager/ota/mesh_security_ota_service.h"
#include "mesh/sig_manager/ota/sig_mesh_secure_frame.h"

using namespace vanyx;

namespace {

const Bytes kFuzzDeviceKey = vanyxsdk_dataFromHexString("00112233445566778899aabbccddeeff");
const Bytes kFuzzSrand = vanyxsdk_dataFromHexString("a1a2a3a4a5a6");
const Bytes kFuzzIV = vanyxsdk_dataFromHexString("0f0e0d0c0b0a09080706050403020100");

void handleFrame(const Bytes& frame) {
  const Bytes key4 = *vanyxsdk_meshSecureFrameKey(kVanyxMeshSecretDeviceKey, kFuzzDeviceKey, kFuzzSrand);
  const Bytes key5 = *vanyxsdk_meshSecureFrameKey(kVanyxMeshSecretDeviceKeyAndSrand, kFuzzDeviceKey, kFuzzSrand);
  VanyxMeshSecureDrop why = VanyxMeshSecureDrop::none;
  const auto opened = vanyxsdk_meshSecureFrameOpen(frame, key4, key5, &why);
  if (!opened) {
    if (why == VanyxMeshSecureDrop::none) std::abort();
    return;
  }
  if (opened->data.size() + 14 > frame.size() + 16 || opened->type != vanyxsdk_meshSecureCodeToType(opened->code)) {
    std::abort();
  }
  // The answer handler of a transfer that has no link: every answer must be read within its bounds, first
  // as the first answer of a transfer, then again as a later one (the same answer repeated).
  auto service = VanyxMeshSecurityOTAService::initWithPeripheral(nullptr, nullptr, vanyxsdk_hexString(kFuzzDeviceKey),
                                                                 "keyabc123", Bytes(300, 0x5A));
  service->recevicedData(opened->data, opened->type);
  service->recevicedData(opened->data, opened->type);
  service->queue()->sync([] {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Bytes rest(data + 1, data + size);
  switch (data[0] % 3) {
    case 0:
      handleFrame(rest);
      break;
    case 1: {
      const Bytes key5 = *vanyxsdk_meshSecureFrameKey(kVanyxMeshSecretDeviceKeyAndSrand, kFuzzDeviceKey, kFuzzSrand);
      const auto frame = vanyxsdk_meshSecureFrameSeal(kVanyxMeshSecretDeviceKeyAndSrand, key5, kFuzzIV, rest);
      // Zeros to a whole block, then always one block more.
      if (!frame || frame->size() != 17 + (rest.size() + 15) / 16 * 16 + 16) std::abort();
      handleFrame(*frame);
      break;
    }
    default: {
      if (rest.empty()) break;
      const uint32_t maximum = rest[0];
      auto state = sec_create_trsmitr_init_mesh();
      size_t at = 1;
      while (at < rest.size()) {
        const size_t length = std::min<size_t>(rest[at], rest.size() - at - 1);
        const Bytes part(rest.begin() + static_cast<std::ptrdiff_t>(at + 1),
                         rest.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
        at += 1 + length;
        const uint32_t result = sec_trsmitr_recv_pkg_decode_mesh(state.get(), part, maximum);
        if (result > 4) std::abort();
        if ((result == 0 || result == 3) && sec_get_trsmitr_subpkg_meshlen_mesh(*state) > part.size()) std::abort();
        if (result != 0 && result != 3) sec_trsmitr_init_mesh(state.get());
      }
      break;
    }
  }
  return 0;
}
