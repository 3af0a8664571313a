// The per-DP upload limit of DP reports that a device's schema can ask for in a DP's extension content:
// "cloudless" true keeps the DP from the cloud, "frequency" (milliseconds) lets an unchanged value go again
// only once that time has passed. One rule for every report path; each path keeps its own record.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "device_model/records/schema_model.h"
#include "foundation/value.h"

namespace vanyx {

// The schema's extension content parsed (bare values allowed); none for an empty text, and none with a log
// line for text that does not parse.
std::optional<Value> vanyxble_extContentToJSONObject(const VanyxSmartSchemaModel& schema);
// The same (the name the beacon reports use).
std::optional<Value> vanyxDpSchemaExtension(const VanyxSmartSchemaModel& schema);

// The upload-limit records of the BLE report services: device id to that device's record (DP id to
// {"dpValue", "dpTime"}). One per process, never cleared; every throttle pass holds `lock` while it reads and
// writes, so two services of one device id (or two threads of one service) never interleave their passes.
struct VanyxBleDpUploadLimitRecords {
  std::mutex lock;
  std::unordered_map<std::string, Value> devices;  // hashed: a report costs the same at any number of devices
};
// The process-wide records, made empty on first call.
VanyxBleDpUploadLimitRecords& VanyxBleDpUploadLimitCache();
// Forgets every record, as a new process starts without any (tests).
void VanyxBleDpUploadLimitCacheResetForTesting();
// Runs `pass` with the device's record (made empty on first request) under the records' lock. Answers false,
// without calling `pass`, for no device id.
bool VanyxBleDpUploadLimitCacheForDevice(const std::optional<std::string>& devId, const std::function<void(Value&)>& pass);

// The DPs of `dps` (a dictionary) to report now, `record` (DP id → {"dpValue", "dpTime"}, a dictionary) being
// what was reported before and `nowMs` the phone time in milliseconds. A DP without extension passes and
// leaves the record alone; a cloudless DP does not pass; a limited DP passes when it has no entry, when its
// interval has run out or when its value changed (compared as text), and then gets {value, now}. When no DP
// passed: the empty dictionary. When all passed: them. When some passed: the whole input, every DP of it
// recorded at `nowMs` (a due DP carries the others of its report). The caller guards `record`.
Value vanyxDpsPassingUploadLimit(const Value& dps, const VanyxSmartSchemaModelList& schemas, Value& record, double nowMs);

}  // namespace vanyx
