// The DPs a beacon-capable BLE device puts into its FD50 advertisement: the DP control's decryption (types 1
// and 2 AES-128-CCM under the MD5 of the local key or of the beacon key) and the DP list, an entry being a
// DP id, a nibble of DP type and a nibble of value length, then the value. Pure functions of bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device_model/records/schema_model.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class DPControlModel;

// One entry of a DP list.
struct VanyxBLEBeaconDpModel {
  std::string dpId;    // decimal text
  std::string dpType;  // decimal text
  int64_t dpLength = 0;
  std::string dpValue;  // hex text of the value
  bool complete = false;  // the value lies within the data

  // The entry at the start of `data` (an entry whose value runs past the data is incomplete).
  static VanyxBLEBeaconDpModel initWithDpData(const Bytes& data);
  // The bytes after that entry; none when fewer than 3 bytes are left.
  static std::optional<Bytes> splitDpData(const Bytes& data);
};

// Encryption types of the DP control byte.
inline constexpr int64_t kVanyxBeaconPlain = 0;
inline constexpr int64_t kVanyxBeaconLocalKeyCCM = 1;
inline constexpr int64_t kVanyxBeaconBeaconKeyCCM = 2;

class VanyxBLEBeaconCommand {
 public:
  // The 12-byte nonce: frame control, frame counter, frame control, frame counter.
  static Bytes nonceOf(const DPControlModel& control);
  // The DP list of an advert: plain for type 0; for types 1 and 2 decrypted under the MD5 of `keyText` (the
  // local key or the beacon key, as text) and checked against the MIC; none for another type, a missing
  // key or a MIC that does not match.
  static std::optional<Bytes> dpListOf(const DPControlModel& control, const std::string& keyText);
  // The DPs of a DP list; none when the first DP id is 0. A later entry of the same id wins; an entry
  // whose value runs past the data is left out and ends the list. Enum values are looked up in the schema.
  static std::optional<Value> dpsOfdecodeDpStr(const Bytes& dpList, const VanyxSmartSchemaModelList& schema);
  // The DP of one entry (an empty dictionary when its type has no value or the enum has no text).
  static Value createDpDictWithDpModel(const VanyxBLEBeaconDpModel& model, const VanyxSmartSchemaModelList& schema);
};

}  // namespace vanyx
