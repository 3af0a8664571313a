// Feeds the BlueZ radio's reading of D-Bus error replies with any name and text: the first byte chooses a
// GATT or a link request, a read or a write; the rest is the error's name, a newline, and its text. Every
// reply must read as an error of one of the platform's two domains, an ATT code of the peer must be one byte,
// and a "Failed" reply of a GATT request whose text carries an ATT code must be that ATT error. A crash, a
// sanitizer report or a broken rule is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/bluez/bluez_errors.h"

using namespace vanyx;
using namespace vanyx::bluez;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool gatt = (data[0] & 1) != 0;
  bool isRead = (data[0] & 2) != 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto newline = rest.find('\n');
  std::string name = newline == std::string::npos ? rest : rest.substr(0, newline);
  std::string text = newline == std::string::npos ? std::string() : rest.substr(newline + 1);

  VanyxError error = errorFromDBus(name, text, gatt, isRead);
  bool att = error.domain == kBleAttErrorDomain;
  if (!att && error.domain != kBleErrorDomain) std::abort();
  if (att && (error.code <= 0 || error.code > 0xFF)) std::abort();
  auto code = attCodeInText(text);
  if (code && (*code <= 0 || *code > 0xFF)) std::abort();
  if (code && gatt && name == "org.bluez.Error.Failed" && !(att && error.code == *code)) std::abort();
  (void)notifyStateAlreadyReached(name, text, isRead);
  return 0;
}
