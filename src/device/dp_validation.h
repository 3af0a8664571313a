// DP checks of the device layer: the schema filter (publishing or reporting direction) through the caches'
// DP filter, with a plain fallback until that filter is installed.
#pragma once

#include <optional>
#include <string>

#include "device_model/records/schema_model.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

// The DPs of `dps` that the schema admits. Sets `error` (3005 "dp_data_illegal", option code 102 when
// publishing, 200 when not) when a DP was dropped or the input was empty or not a dictionary.
Value vanyxFilterDps(const Value& dps, const std::string& devId, const VanyxSmartSchemaModelList& schema,
                     bool isPublish, std::optional<VanyxError>& error);

}  // namespace vanyx
