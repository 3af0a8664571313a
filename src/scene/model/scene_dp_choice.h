// The arithmetic behind a scene DP record's choice, shared by the condition record (VanyxSmartSceneDPModel)
// and the action record (VanyxSmartSceneCoreActionDpModel): rows, percent rows, raw values and their
// display texts, for a DP of a given display kind and schema property. A missing property reads as an
// empty one (every limit 0). Nothing here fails: zero steps and ranges give the documented fallbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartSchemaPropertyModel;

namespace scene {

bool isPercentDisplayType(uint64_t displayType);    // kinds 2 and 4
bool isCountdownDisplayType(uint64_t displayType);  // kinds 8 and 64
// kForPercent: 0 for kind 2, 1 for every other kind.
int64_t percentOffset(uint64_t displayType);

// The raw value of a percent row: ((row + (1 for kind 4) - k) * (trunc(max) - trunc(min))) / (100 - k)
// + trunc(min), in saturating integer arithmetic truncated toward zero.
int64_t percentToValue(uint64_t displayType, int64_t selectedRow, const VanyxSmartSchemaPropertyModel* property);
// The percent of the property's selectedValue: k when it is 0, equals min, or max equals min; otherwise
// the nearest integer to (100 - k) * (selectedValue - min) / (max - min) + k.
int64_t valueToPercent(uint64_t displayType, const VanyxSmartSchemaPropertyModel* property);
// valueToPercent less 1 for kind 4.
int64_t currentSelectRow(uint64_t displayType, const VanyxSmartSchemaPropertyModel* property);

// The row of a raw value of a plain value DP: (value - min) / step truncated; -1 when the step is 0 or the
// quotient is not a finite number.
int64_t rowOfValue(int64_t value, const VanyxSmartSchemaPropertyModel* property);
// The row that shows a raw value restored from a saved command or expression, once the value has been
// stored in the property's selectedValue: the percent row for a percent kind, else rowOfValue.
int64_t rowOfRestoredValue(uint64_t displayType, int64_t value, const VanyxSmartSchemaPropertyModel* property);
// Calls `apply` with each value of the command dictionary `command` whose key reads as `dpId` (nothing
// when `command` is not a dictionary).
void forEachCommandValueOfDp(const Value& command, int64_t dpId, const std::function<void(const Value&)>& apply);
// The unit key of a DP choice: `stored` when set; "percent" / "percent1" for the percent kinds; else "".
std::string unitKeyOf(const std::string& stored, uint64_t displayType);

// trunc(min + step * row).
int64_t valueOfRow(int64_t selectedRow, const VanyxSmartSchemaPropertyModel* property);
// The index of the last `range` entry whose text equals the value's text; none when no entry does.
std::optional<int64_t> rangeIndexOfValue(const Value& value, const VanyxSmartSchemaPropertyModel* property);
// Whether a restored value counts as a number (booleans do, as they arrive as numbers from the cloud).
bool isNumberValue(const Value& value);

// `value` divided by 10^scale with exactly `scale` decimals (235, scale 1: "23.5"). A negative scale is
// printed without decimals, and no more decimals are printed than a double carries.
std::string scaledValueText(int64_t value, int64_t scale);
// Seconds as hours, minutes and (for kind 8 only) seconds, each followed by the app's text for
// "vanyx_countdown_hour", "_minute" or "_second" (empty when the app has none); "0" and the seconds text
// when all parts are zero.
std::string countdownText(int64_t seconds, uint64_t displayType);

// 1 Celsius, 2 Fahrenheit, by the property's unit; 0 for another unit or a display kind other than 1.
int64_t tempTypeOf(uint64_t displayType, const VanyxSmartSchemaPropertyModel* property);

}  // namespace scene
}  // namespace vanyx
