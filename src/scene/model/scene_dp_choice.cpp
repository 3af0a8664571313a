/*
 * Converts between the forms of a choice: the row picked in a list, the raw DP value and the text
 * shown. Rows become values through percentToValue or valueOfRow, and values become rows again
 * through currentSelectRow or rowOfValue, depending on the display kind. The way back from a value
 * to a percent reads selectedValue in the schema property, so a caller has to store the value
 * there first.
 */
#include "scene/model/scene_dp_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "device_model/records/schema_model.h"
#include "foundation/localization.h"
#include "foundation/value_convert.h"
#include "scene/model/scene_dp_processor.h"
#include "scene/model/scene_dp_util.h"
#include "scene/model/scene_number.h"

namespace vanyx::scene {

namespace {

const VanyxSmartSchemaPropertyModel& orEmpty(const VanyxSmartSchemaPropertyModel* property) {
  static const VanyxSmartSchemaPropertyModel empty;
  return property ? *property : empty;
}

// Kind 4 shows rows from 1 but stores them one lower.
int64_t storedRowShift(uint64_t displayType) { return displayType == VSmartSceneDPDisplayTypePercent1 ? 1 : 0; }

}  // namespace

bool isPercentDisplayType(uint64_t displayType) {
  return displayType == VSmartSceneDPDisplayTypePercent || displayType == VSmartSceneDPDisplayTypePercent1;
}

bool isCountdownDisplayType(uint64_t displayType) {
  return displayType == VSmartSceneDPDisplayTypeCountdown || displayType == VSmartSceneDPDisplayTypeCountdown1;
}

// This is the lowest percent of the scale, and 100 - k is the number of steps above it: 100 for
// kind 2, 99 for kind 4.
int64_t percentOffset(uint64_t displayType) { return displayType == VSmartSceneDPDisplayTypePercent ? 0 : 1; }

int64_t percentToValue(uint64_t displayType, int64_t selectedRow, const VanyxSmartSchemaPropertyModel* property) {
  const auto& p = orEmpty(property);
  int64_t k = percentOffset(displayType);
  int64_t min = truncToInt(p.min());
  int64_t span = saturatingSub(truncToInt(p.max()), min);
  int64_t row = saturatingSub(saturatingAdd(selectedRow, storedRowShift(displayType)), k);
  // Multiplying before dividing keeps the loss to the final fraction. With min 10 and max 1000,
  // kind 2 row 50 gives 50 * 990 / 100 + 10 = 505, and kind 4 row 49 gives 49 * 990 / 99 + 10 =
  // 500.
  return saturatingAdd(saturatingMul(row, span) / (100 - k), min);
}

int64_t valueToPercent(uint64_t displayType, const VanyxSmartSchemaPropertyModel* property) {
  const auto& p = orEmpty(property);
  int64_t k = percentOffset(displayType);
  double value = static_cast<double>(p.selectedValue());
  // A range without width has no percent but the lowest.
  if (p.selectedValue() == 0 || value == p.min() || p.max() == p.min()) return k;
  // Reverses percentToValue: with min 10 and max 1000, kind 4 value 500 gives 99 * 490 / 990 + 1 =
  // 50, which currentSelectRow lowers to stored row 49.
  return nearestInt(static_cast<double>(100 - k) * (value - p.min()) / (p.max() - p.min()) + static_cast<double>(k));
}

int64_t currentSelectRow(uint64_t displayType, const VanyxSmartSchemaPropertyModel* property) {
  return saturatingSub(valueToPercent(displayType, property), storedRowShift(displayType));
}

int64_t rowOfValue(int64_t value, const VanyxSmartSchemaPropertyModel* property) {
  const auto& p = orEmpty(property);
  // A zero step gives infinity or NaN here, and the check below discards it. With min 10 and step
  // 5, value 27 gives 3.4, so row 3.
  double row = (static_cast<double>(value) - p.min()) / p.step();
  if (p.step() == 0 || !std::isfinite(row)) return -1;
  return truncToInt(row);
}

int64_t rowOfRestoredValue(uint64_t displayType, int64_t value, const VanyxSmartSchemaPropertyModel* property) {
  return isPercentDisplayType(displayType) ? currentSelectRow(displayType, property) : rowOfValue(value, property);
}

void forEachCommandValueOfDp(const Value& command, int64_t dpId, const std::function<void(const Value&)>& apply) {
  if (!command.is_object()) return;
  for (const auto& [key, value] : command.items()) {
    if (vanyxsdk_toInt(Value(key)) == dpId) apply(value);
  }
}

std::string unitKeyOf(const std::string& stored, uint64_t displayType) {
  if (!stored.empty()) return stored;
  if (displayType == VSmartSceneDPDisplayTypePercent) return "percent";
  if (displayType == VSmartSceneDPDisplayTypePercent1) return "percent1";
  return {};
}

int64_t valueOfRow(int64_t selectedRow, const VanyxSmartSchemaPropertyModel* property) {
  const auto& p = orEmpty(property);
  return truncToInt(p.min() + p.step() * static_cast<double>(selectedRow));
}

std::optional<int64_t> rangeIndexOfValue(const Value& value, const VanyxSmartSchemaPropertyModel* property) {
  const auto& range = orEmpty(property).range();
  std::string text = vanyxsdk_toString(value);
  // Searching from the end makes the last of several equal entries win, and comparing before the
  // decrement ends the loop at once on an empty range.
  for (size_t i = range.size(); i-- > 0;) {
    if (range[i] == text) return static_cast<int64_t>(i);
  }
  return std::nullopt;
}

bool isNumberValue(const Value& value) { return value.is_number() || value.is_boolean(); }

std::string scaledValueText(int64_t value, int64_t scale) {
  // A double carries at most 17 significant digits; more decimals would only print noise.
  constexpr int64_t kMaxDecimals = 17;
  int decimals = static_cast<int>(std::clamp<int64_t>(scale, 0, kMaxDecimals));
  double scaled = static_cast<double>(value) / std::pow(10.0, static_cast<double>(scale));
  std::vector<char> buffer(400);
  int n = std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, scaled);
  // snprintf returns the length it needed without the terminator, so a result that reaches the
  // buffer size means the text was cut and must be printed again.
  if (n >= static_cast<int>(buffer.size())) {
    buffer.resize(static_cast<size_t>(n) + 1);
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, scaled);
  }
  return n < 0 ? std::string() : std::string(buffer.data());
}

// Parts that are zero are left out: 7205 seconds in kind 8 give 2 hours and 5 seconds, with no
// minutes. A negative count passes none of the tests and ends as the zero text.
std::string countdownText(int64_t seconds, uint64_t displayType) {
  std::string text;
  if (seconds >= 3600) text += std::to_string(seconds / 3600) + vanyxsdk_localizedStringOrEmptyForKey("vanyx_countdown_hour");
  if (seconds % 3600 >= 60) {
    text += std::to_string(seconds % 3600 / 60) + vanyxsdk_localizedStringOrEmptyForKey("vanyx_countdown_minute");
  }
  std::string secondText = vanyxsdk_localizedStringOrEmptyForKey("vanyx_countdown_second");
  if (seconds % 60 > 0 && displayType == VSmartSceneDPDisplayTypeCountdown) {
    text += std::to_string(seconds % 60) + secondText;
  }
  return text.empty() ? "0" + secondText : text;
}

// Percent and countdown kinds answer 0 even when the unit is a temperature unit.
int64_t tempTypeOf(uint64_t displayType, const VanyxSmartSchemaPropertyModel* property) {
  if (displayType != VSmartSceneDPDisplayTypeNormal) return 0;
  const auto& unit = orEmpty(property).unit();
  if (VSmartSceneDPUtil::isCelsiusUnit(unit)) return 1;
  if (VSmartSceneDPUtil::isFahrenheitUnit(unit)) return 2;
  return 0;
}

}  // namespace vanyx::scene
