// Feeds arbitrary text to the readers of Bluetooth advertisement data: as a stored advertisement dictionary
// (JSON) and as UUID text. A dictionary read back and written again must read back the same; any crash,
// sanitizer report or broken round trip is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/json.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_uuid.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto uuid = BleUuid::fromString(text)) {
    if (!(BleUuid::fromString(uuid->uuidString()) == uuid)) std::abort();
  }
  Value dictionary = vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (dictionary.is_discarded()) return 0;
  auto advert = BleAdvertisementData::fromDictionary(dictionary);
  auto again = BleAdvertisementData::fromDictionary(advert.toDictionary());
  if (!(again.toDictionary() == advert.toDictionary())) std::abort();
  return 0;
}
