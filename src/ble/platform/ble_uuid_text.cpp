/*
 * Builds the UUID text that wrappers are looked up by, along with a readable property list for a
 * bit mask; the functions are independent and keep no state.
 */
#include "ble/platform/ble_uuid_text.h"

#include <fmt/format.h>

#include <cctype>

namespace vanyx {

std::string vp_CoreBLE_UUID2String(const BleUuid& uuid) {
  std::string text;
  Bytes bytes = uuid.data();
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += fmt::format("{:02x}", bytes[i]);
    // The index counts from 0, so 16 bytes group as 4-2-2-2-6, while the two bytes fd 50 end at
    // index 1 and get no dash.
    if (i == 3 || i == 5 || i == 7 || i == 9) text += '-';
  }
  return text;
}

std::string lowerCasedUuidText(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string vp_CoreBLE_Characteristic2String(uint64_t properties) {
  std::string text;
  if (properties & 0x01) text += "Broadcast ";
  if (properties & 0x02) text += "Read ";
  // Three bits share one word, so 0x1A (0x10, 0x08 and 0x02) gives "Read Write Notify ", trailing
  // space included.
  if (properties & (0x04 | 0x08 | 0x40)) text += "Write ";
  if (properties & (0x10 | 0x100)) text += "Notify ";
  if (properties & (0x20 | 0x200)) text += "Indicate ";
  if (properties & 0x80) text += "ExtendedProperties ";
  return text;
}

}  // namespace vanyx
