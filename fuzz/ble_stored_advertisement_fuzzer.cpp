// Feeds arbitrary text to the reader of a stored advertisement ("VanyxBluetoothData_<identifier>" in the
// settings store). What reads back must store and read back the same; any crash, sanitizer report or broken
// round trip is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/json.h"
#include "ble/platform/bluetooth_util.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Value stored = vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (stored.is_discarded()) return 0;
  auto advert = VanyxBluetoothUtil::advertisementFromStoredForm(stored);
  if (!advert) return 0;
  auto again = VanyxBluetoothUtil::advertisementFromStoredForm(VanyxBluetoothUtil::storedFormOfAdvertisement(*advert));
  if (!again || !(*again == *advert)) std::abort();
  return 0;
}
