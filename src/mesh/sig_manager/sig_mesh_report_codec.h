// The pure half of reading what SIG mesh nodes send in vendor status messages: which kind of payload a head
// byte announces, and the vendor DP records decoded into a DP dictionary. No state is touched here; the
// manager reports what these return.
#pragma once

#include <cstdint>
#include <string>

#include "device_model/records/schema_model.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// What a vendor status payload (the bytes after its opcode) carries, by its head byte and length.
enum class VanyxSIGMeshVendorStatusKind {
  kTooShort,         // 2 bytes or fewer
  kDpRecords,        // 01 or 05, then vendor DP records
  kTimeRequest,      // exactly 02 01 xx: the node asks for the time
  kDaylightRequest,  // exactly 03 01 xx: the node asks for the daylight-saving period
  kStatusAnswer,     // 80: the answer to the node status query
  kFitting,          // 90: a fitting message
  kUnknownHead,
};
VanyxSIGMeshVendorStatusKind vanyxsdk_sigMeshVendorStatusKind(const Bytes& payload);

// The one DP of a status answer (head 80): byte 3 is a flag byte (bit 0 a DP is carried, bit 1 its value),
// byte 4 the DP id. The value is reported as a boolean: the node answers a one-bit state. An empty
// dictionary when no DP is carried (or the DP id byte is missing).
Value vanyxsdk_sigMeshStatusAnswerDps(const Bytes& payload);

// Decodes a run of vendor DP records (id, type, a length byte for raw, string and bitmap, the value
// big-endian) into DP id (decimal text) to value, reading enum indices and the scene and music data
// through the node's schema list. Decoding stops at a record that runs past the data or has an unknown
// type; the DPs before it are kept. A DP whose value cannot be made (text that is no UTF-8, an enum index
// outside the range or without an enum schema, scene or music data that does not expand, a bitmap wider
// than 64 bits) is left out and decoding goes on.
Value vanyxsdk_sigMeshDecodeVendorRecords(const Bytes& records, const VanyxSmartSchemaModelList& schemaArray);

}  // namespace vanyx

namespace vanyx {

// The DP values of the standard light statuses (status numbers unsigned 16-bit; `max` and `min` the DP
// schema's). "bright_value": truncate(truncate(max) x (L x 1000 / 65535 / 1000)).
int64_t vanyxsdk_sigMeshBrightValue(uint16_t lightness, double max);
// "temp_value": truncate((T - 800) / 19200 x (max - min)), not offset by min.
int64_t vanyxsdk_sigMeshTempValue(uint16_t kelvin, double min, double max);
// "colour_data": 12 lower-case hex digits of hue (0-360), saturation and value (0-1000), from HSL to HSV.
std::string vanyxsdk_sigMeshColourData(uint16_t hue, uint16_t saturation, uint16_t lightness);
// "work_mode": 1 "colour", 2 "scene", 3 "music", anything else "white".
std::string vanyxsdk_sigMeshWorkMode(uint8_t mode);

}  // namespace vanyx
