// The per-device marks a quick batch keeps in a discovered device's `extendInfo`, handed from step to step.
// A mark is written by installing an updated copy of the dictionary, so an `extendInfo` someone took
// before (the app's copy, a report already made) never changes under its holder.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

struct VanyxSmartSIGMeshDiscoverDeviceInfo;

inline constexpr std::string_view kQuickLocalAddress = "kQuickLocalAddress";                      // step 0
inline constexpr std::string_view kQuickDestributeAddressSuccess = "kQuickDestributeAddressSuccess";  // step 1
inline constexpr std::string_view kQuickIsFK = "isFK";                                            // step 1
inline constexpr std::string_view kQuickVersion = "kQuickVersion";                                // step 1
inline constexpr std::string_view kQuickMeshCategoryExt = "meshCategoryExt";                      // step 1
inline constexpr std::string_view kQuickNeedAddGroup = "kQuickNeedAddGroup";                      // step 3
inline constexpr std::string_view kQuickRecoverSuccess = "kQuickRecoverSuccess";                  // step 3
// The one mark of success: a device counts as provisioned exactly when it holds YES here.
inline constexpr std::string_view kQuickComfirmReceiveKeySuccess = "kQuickComfirmReceiveKeySuccess";  // 3, 3b
inline constexpr std::string_view kQuickLocalId = "localId";                                      // 3b
inline constexpr std::string_view kQuickHasReportError = "hasReportError";                        // any failure

// True when the record's extendInfo holds the mark at all (YES, NO or any value).
bool quickRecordHasMark(const VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key);
// True when the record's extendInfo holds YES under the mark.
bool quickRecordHoldsYes(const VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key);
// The mark's value, or null.
Value quickRecordMark(const VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key);
// The mesh category extension the device acknowledged with its address ("meshCategoryExt" as 4 hex
// digits), 0 when absent or not such text.
uint16_t quickRecordCategoryExt(const VanyxSmartSIGMeshDiscoverDeviceInfo& record);
// Installs a copy of the record's extendInfo with the mark set (an extendInfo that is no dictionary is
// replaced by one).
void quickSetRecordMark(VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key, Value value);

}  // namespace vanyx
