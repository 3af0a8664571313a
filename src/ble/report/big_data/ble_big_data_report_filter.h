// The schema check of stored records' data points before upload (or of DPs before they are sent to a
// device): entries without a schema, of the wrong kind or out of their limits are left out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device_model/records/schema_model.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEBigDataReportFilter {
 public:
  // The entries of `dps` that fit `schemaArray`; read-only DPs are left out when `isPublish`. When entries
  // were left out or `dps` is empty, logs and sets `*error` (when given) to 3005 "dp_data_illegal".
  static Value filter(const Value& dps, const std::string& devId, const VanyxSmartSchemaModelList& schemaArray,
                      bool isPublish, std::optional<VanyxError>* error);
  // The first schema entry of `dpId`, or none.
  static std::shared_ptr<const VanyxSmartSchemaModel> getSchemaModel(const std::string& dpId,
                                                                     const VanyxSmartSchemaModelList& schemaArray);
  // Odd length, or a character other than 0-9 and a-f once lower-cased.
  static bool isRawError(const std::string& text);
};

}  // namespace vanyx
