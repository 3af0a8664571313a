// Feeds arbitrary bytes to the readers of beacon pairing answers. Mode byte (first byte):
//   0: the rest is the cloud's answer text (pre-activation, activation or a device record) read into the
//      pre-activation model, and as a record's meta with its beacon protocol check;
//   1: the rest is a quick beacon's encrypted pairing answer, decrypted under the fuzzer's fixed key, its
//      first four bytes taken as the cloud activation's device answer.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "beacon/beacon_manager/b_activator_request.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/core/device_meta_object.h"
#include "device_model/records/device_model.h"
#include "foundation/hex.h"
#include "foundation/value.h"

using namespace vanyx;

namespace {
constexpr const char* kPairingFuzzBeaconKey = "00112233445566778899aabbccddeeff";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Value answer = Value::parse(text, nullptr, false);
    if (answer.is_discarded()) return 0;
    const auto model = VanyxBActivatorPreactiveModel::fromAnswer(answer);
    // The local key becomes two hex digits per byte of its text.
    if (model.localKey.size() % 2 != 0) std::abort();
    VanyxSmartDeviceModel device;
    if (answer.is_object()) device.setMeta(answer.value("meta", Value()));
    if (auto meta = getMetaObject(device); meta && meta->beaconData()) {
      (void)meta->beaconData()->pv();
      (void)meta->beaconData()->isTwoWayCommunication();
    }
    return 0;
  }
  const Bytes cipher(data + 1, data + size);
  if (auto plain = VanyxBAdverstingQuickFrame::decryptDataWithKey(kPairingFuzzBeaconKey, cipher); plain && plain->size() >= 4)
    (void)vanyxsdk_hexString(Bytes(plain->begin(), plain->begin() + 4));
  return 0;
}
