// Converts between DP dictionaries (DP id text to value) and the KLV entries single BLE devices carry DPs in,
// driven by the device's DP schema: the schema decides each DP's KLV type and value bytes, and incoming
// entries are checked against it before their bytes become typed values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "ble/core/ble_schema_model.h"
#include "foundation/value.h"

namespace vanyx {

// Called once per DP that can be encoded: DP id, KLV type, value and its length. For types 2 and 5 the
// value points to a uint32_t (as make_klv_list takes it), else to `length` bytes. Valid during the call.
using VanyxBLEKlvListHandler = std::function<void(uint32_t dpId, uint8_t type, const void* value, size_t length)>;

class VanyxBLEDpKvlService {
 public:
  // Hands each DP of `dps` that the schema can type to `handler`. A raw DP longer than its length field
  // holds (255 below protocol 4, 65535 from 4) is skipped. `schema` may be null (nothing matches).
  static void dps_2_KvlListWithDps(const Value& dps, const VanyxBLESchemaDict* schema, int32_t bleProtocolV,
                                   const VanyxBLEKlvListHandler& handler);
  // The DPs of KLV bytes with one-byte lengths; none when the bytes are not a KLV list. For a DP id that
  // occurs twice, the entry first in the bytes wins.
  static std::optional<Value> kvlList_2_Dps(std::span<const uint8_t> data, const VanyxBLESchemaDict* schema);
  // The same for the Security generation; `klvtype` 1 reads two-byte lengths.
  static std::optional<Value> sec_kvlList_2_Dps(std::span<const uint8_t> data, const VanyxBLESchemaDict* schema,
                                                uint8_t klvtype);
  // Adds the DP of one entry to `dps` when the schema knows its id and expects its type.
  static Value& handleDPWithDps(Value& dps, std::span<const uint8_t> data, uint32_t dpId, uint8_t dpType,
                                const VanyxBLESchemaDict* schema);
  // The KLV type the schema expects for `dpId`, or -1.
  static int filterDpTypeWithSchemaDict(const VanyxBLESchemaDict* schema, std::string_view dpId);
};

}  // namespace vanyx
