// The pure half of publishing DPs to a SIG mesh node: the vendor DP record encoder and the scaling of the
// lighting DPs into their standard-model fields. No bytes leave here; the manager sends what these build.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_model/records/schema_model.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// Switch DP codes and the element offset (from the node address) of the element that carries each.
std::map<std::string, uint32_t> Vanyx_SIGMesh_DpCodeRelations();

// Appends one vendor DP record of `value` under `schema` to `out`: DP id, type byte (both left out for
// "read_timeID"), a length byte for raw, string and bitmap, then the value bytes. `typeOverride`, when not
// empty, stands for the schema's type ("raw" for compressed scene and music data), so a shared schema is
// never written. On a value that does not fit the record nothing is appended, false is returned and
// `refusals` receives the failure descriptions in the order they are recorded.
bool vanyxsdk_sigMeshAppendVendorRecord(const VanyxSmartSchemaModel& schema, const Value& value, Bytes& out,
                                        std::vector<std::string>& refusals, std::string_view typeOverride = {});

// Light Lightness (1 to 65535) for a "bright_value" of `value` whose schema maximum is `max`.
uint16_t vanyxsdk_sigMeshLightness(const Value& value, double max);
// Light CTL temperature (800 to 20000) for a "temp_value" of `value` in [min, max].
uint16_t vanyxsdk_sigMeshTemperature(const Value& value, double min, double max);
struct VanyxSIGMeshHSL {
  uint16_t hue = 0;
  uint16_t saturation = 0;
  uint16_t lightness = 1;
};
// The HSL fields of a 12-hex-digit "colour_data" text (hue 0-360, saturation and value 0-1000, four digits
// each); none for a text of another length or with a non-hexadecimal field.
std::optional<VanyxSIGMeshHSL> vanyxsdk_sigMeshHSL(std::string_view colour);
// The light-mode number of a "work_mode" name: white 0, colour 1, scene 2, music 3, anything else 0.
uint8_t vanyxsdk_sigMeshLightMode(std::string_view mode);
// True for the values that ask for a DP instead of setting it: null and a not-a-number double.
bool vanyxsdk_sigMeshIsQueryValue(const Value& value);

}  // namespace vanyx
