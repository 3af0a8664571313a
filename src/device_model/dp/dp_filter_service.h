// VanyxDpFilterService: checks a DP dictionary against a product schema before a command leaves the SDK
// (publish) and after a report arrives (report). It drops each DP without schema, that a publish may not
// write, or whose value does not fit its type, and converts raw DPs between hexadecimal text (inside the
// SDK) and Base64 text (on the cloud wire). Stateless; safe on any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"
#include "device_model/records/schema_model.h"

namespace vanyx {

class VanyxDpFilterService {
 public:
  // The DPs kept, raw values converted. When a DP was dropped or the input is empty, logs and sets `error`
  // (when given) to 3005 "dp_data_illegal" with the operation code 102 (publish) or 200 (report).
  // Taken by value: when every DP passes as it is, the input is answered without a copy.
  static Value filter(Value dps, const std::string& devId, const VanyxSmartSchemaModelList& schemaArray,
                      bool isPublish, std::optional<VanyxError>* error = nullptr);
  // True unless the text is an even-length run of hexadecimal digits.
  static bool isRawError(std::string_view text);
  // The first schema of that DP id, or none.
  static std::shared_ptr<const VanyxSmartSchemaModel> getSchemaModel(const std::string& dpId,
                                                                     const VanyxSmartSchemaModelList& schemaArray);
};

// 2 to the power `bits`, minus 1, as the largest value a bitmap of that many bits holds; saturates at the
// largest signed 64-bit value for 63 bits or more (a plain shift would overflow there).
int64_t vanyxsdk_bitmapMaxValue(int64_t bits);

}  // namespace vanyx
