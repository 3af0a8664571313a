#include "scene/model/scene_condition_expr_builder.h"

#include "foundation/value_convert.h"
#include "scene/model/city_model.h"
#include "scene/model/scene_dp_util.h"

namespace vanyx {

namespace {

// The truth value of a selected value: a boolean itself, a number when not 0, a text that starts (after
// blanks) with "Y", "T" or a digit 1 to 9 in any case, as the editor's pickers hand texts over.
bool sceneSelectedTruth(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (!v.is_string()) return false;
  const auto& text = v.get_ref<const std::string&>();
  auto first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return false;
  char c = text[first];
  if (c == '+' || c == '-' || c == '0') {
    // A signed or zero-padded number is true when any later digit is non-zero.
    auto digit = text.find_first_not_of("+-0", first);
    return digit != std::string::npos && text[digit] >= '1' && text[digit] <= '9';
  }
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool sceneExprIsNonEmptyText(const Value& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

VanyxSmartSceneConditionExprBuilder::ExprPtr sceneExprOf(Value expr) {
  return VanyxSmartSceneExprModel::exprModelWithExpr(std::move(expr));
}

// [subject, op, value] with the subject made from the id and kind.
VanyxSmartSceneConditionExprBuilder::ExprPtr sceneClauseExpr(const Value& subjectId, int64_t exprType,
                                                              const Value& op, const Value& value) {
  return sceneExprOf(VanyxSmartSceneConditionExprBuilder::exprWithFront(
      Value(VanyxSmartSceneConditionExprBuilder::prefixExprStringWithType(exprType, subjectId)), op, value));
}

}  // namespace

VanyxSmartSceneConditionExprBuilder::ExprPtr VanyxSmartSceneConditionExprBuilder::createBoolExprWithType(
    const Value& subjectId, bool isTrue, int64_t exprType) {
  if (subjectId.is_null()) return nullptr;
  return sceneClauseExpr(subjectId, exprType, "==", isTrue);
}

VanyxSmartSceneConditionExprBuilder::ExprPtr VanyxSmartSceneConditionExprBuilder::createEnumExprWithType(
    const Value& subjectId, const Value& chooseValue, int64_t exprType) {
  if (subjectId.is_null() || chooseValue.is_null()) return nullptr;
  return sceneClauseExpr(subjectId, exprType, "==", chooseValue);
}

VanyxSmartSceneConditionExprBuilder::ExprPtr VanyxSmartSceneConditionExprBuilder::createValueExprWithType(
    const Value& subjectId, const std::optional<std::string>& operater, int64_t chooseValue, int64_t exprType) {
  if (subjectId.is_null() || !operater) return nullptr;
  return sceneClauseExpr(subjectId, exprType, *operater, chooseValue);
}

VanyxSmartSceneConditionExprBuilder::ExprPtr VanyxSmartSceneConditionExprBuilder::createRawExprWithType(
    const Value& subjectId, int64_t exprType) {
  if (subjectId.is_null()) return nullptr;
  return sceneClauseExpr(subjectId, exprType, Value(), Value());
}

VanyxSmartSceneConditionExprBuilder::ExprPtr VanyxSmartSceneConditionExprBuilder::createTimerExprWithTimeZoneId(
    const std::optional<std::string>& timeZoneId, const std::optional<std::string>& loops,
    const std::optional<std::string>& date, const std::optional<std::string>& time) {
  if (!timeZoneId || !loops || !date || !time) return nullptr;
  return sceneExprOf(Value::array({Value{{"timeZoneId", *timeZoneId}, {"loops", *loops}, {"date", *date}, {"time", *time}}}));
}

VanyxSmartSceneConditionExprBuilder::ExprPtr VanyxSmartSceneConditionExprBuilder::createSunsetriseTimerExprWithCity(
    const VanyxSmartCityModel* city, int64_t type, int64_t deltaMinutes) {
  if (!city || type == 0) return nullptr;
  std::string word = type == kVanyxSceneSunTypeSunrise ? "sunrise" : "sunset";
  Value timer{{"cityId", std::to_string(city->cityId())}, {"type", word}};
  timer[word] = deltaMinutes;
  return sceneExprOf(Value::array({timer}));
}

VanyxSmartSceneConditionExprBuilder::ExprPtr VanyxSmartSceneConditionExprBuilder::buildGeofenceExprWithType(
    int64_t type) {
  auto event = VSmartSceneDPUtil::stringFromGeofencetype(type);
  if (!event) return nullptr;
  return sceneExprOf(Value::array({Value::array({"$action", "==", *event})}));
}

VanyxSmartSceneConditionExprBuilder::ExprPtr VanyxSmartSceneConditionExprBuilder::buildCalculateExprWithDpId(
    const Value& dpId, const std::string& dpType, const Value& selectedValue) {
  Value subject = prefixExprStringWithType(kVanyxSceneExprSubjectKindDp, dpId);
  Value inner;
  if (dpType == "enum") {
    inner = Value::array({subject, "==", selectedValue});
  } else if (dpType == "bool") {
    inner = Value::array({subject, "==", sceneSelectedTruth(selectedValue)});
  } else {
    return nullptr;
  }
  Value calculation = Value::array({inner, "condCalculate", "$calObj"});
  return sceneExprOf(Value::array({Value::array({calculation, "==", true})}));
}

VanyxSmartSceneConditionExprBuilder::ExprPtr VanyxSmartSceneConditionExprBuilder::buildMemberBackHomeExprWithMemberIds(
    const std::string& memberIds) {
  Value recognition = Value::array({"$devId", "lockRecognition", "$allData"});
  return sceneExprOf(Value::array({Value::array({recognition, "inRange", memberIds})}));
}

std::string VanyxSmartSceneConditionExprBuilder::prefixExprStringWithType(int64_t exprType, const Value& dpID) {
  return (exprType == kVanyxSceneExprSubjectKindDp ? "$dp" : "$") + vanyxsdk_toString(dpID);
}

Value VanyxSmartSceneConditionExprBuilder::exprWithFront(const Value& front, const Value& op, const Value& value) {
  Value clause = Value::array();
  if (sceneExprIsNonEmptyText(front)) clause.push_back(front);
  if (sceneExprIsNonEmptyText(op)) clause.push_back(op);
  if (!value.is_null()) clause.push_back(value);
  return clause;
}

}  // namespace vanyx
