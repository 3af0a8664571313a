// Feeds arbitrary bytes to the vendor-mesh notification path. Byte 0 picks the road:
//   0: one notification opened under a fixed session key (or none when bit 7 of byte 1 is set) and, when
//      accepted, handed to the pairing parser;
//   1: a run of 20-byte plaintext frames through the parser (the auth-key chunk reassembly and the address
//      reply), then the reassembled record split on its own;
//   2: a login reply checked against fixed credentials and a fixed phone random.
// Any crash or sanitizer report is a finding; so is an accepted notification whose integrity code was not
// checked, or a record longer than its 100-byte area.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mesh/vendor/activator/action/ble_mesh_login_action.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/channel/ble_mesh_notify_data_parse_service.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::array<uint8_t, 16> key = {0x07, 0x1f, 0x86, 0x32, 0xda, 0x95, 0xad, 0x3c,
                                       0x8a, 0x4f, 0x80, 0x22, 0xc0, 0xe6, 0x19, 0x94};
  VanyxBLEMeshNotifyDataParseService parser;
  auto& context = VanyxBLEMeshContext::sharedInstance();
  switch (data[0] % 3) {
    case 0: {
      const bool session = (data[1] & 0x80) == 0;
      Bytes frame(data + 2, data + size);
      const size_t length = frame.size();
      frame.resize(std::max<size_t>(length, 20), 0);
      const auto verdict = vanyxsdk_openVendorMeshNotification(
          frame.data(), length, 0x11223344, session ? std::optional(key) : std::nullopt);
      if (verdict == VanyxBLEMeshNotificationVerdict::plain && session) std::abort();
      if (verdict != VanyxBLEMeshNotificationVerdict::dropped && length < 20) std::abort();
      if (verdict != VanyxBLEMeshNotificationVerdict::dropped) parser.parseBuffer(frame.data(), 20);
      break;
    }
    case 1: {
      context.clearAuthKeyData();
      context.setNewAddress(data[1]);
      for (size_t at = 2; at + 20 <= size; at += 20) parser.parseBuffer(data + at, 20);
      if (context.authKeyDataLength() > kVanyxBLEMeshAuthKeyDataSize) std::abort();
      (void)vanyxsdk_splitVendorMeshAuthKeyRecord(Bytes(data + 1, data + size));
      break;
    }
    default: {
      const std::array<uint8_t, 8> rm = {1, 2, 3, 4, 5, 6, 7, 8};
      const int64_t verdict =
          vanyxsdk_checkVendorMeshLoginReply(Bytes(data + 1, data + size), "idle_in_fog", "870219", rm);
      if (verdict != 0 && verdict != 3091 && verdict != 3092) std::abort();
      break;
    }
  }
  return 0;
}
