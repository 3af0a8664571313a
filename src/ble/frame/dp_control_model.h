// DPControlModel: the DP part of a DP-carrying advertisement, split into its fields. Input is hex text: the
// 2-byte frame control, a 10-byte device id when the frame control says so, the DP control byte (its top three
// bits the encryption type, 0 for none), a 4-byte frame counter, the DP data and, when encrypted, a 4-byte
// message integrity code at the end. Fields are hex text; a field the text is too short for stays empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanyx {

class DPControlModel {
 public:
  DPControlModel() = default;
  DPControlModel(std::string_view hex, bool existID) { initWithData(hex, existID); }

  void initWithData(std::string_view hex, bool existID);
  // The top three bits of a DP control byte given as hex text (0 for text that is no byte).
  static int64_t encryptedTypeOf(std::string_view dpControlHex);

  std::string frameControl;
  std::string dpControl;
  int64_t encryptedType = 0;
  std::string frameCounter;
  std::string dpStr;
  std::optional<std::string> MICStr;
};

}  // namespace vanyx
