/*
 * Maps processed timer JSON to records. Each record type has a schema tying its properties to JSON
 * keys, and one shared template reads a whole list through those schemas. The list post-processing
 * has to run first for timers, since it puts the ids under the keys read here.
 */
#include "services/timers/timer_models.h"

#include "foundation/model_mapper.h"

namespace vanyx {

namespace {

template <class M>
std::vector<std::shared_ptr<M>> modelsFromJSON(const Value& list) {
  std::vector<std::shared_ptr<M>> out;
  // Anything but an array is swapped for an empty one, so the codec is handed an array in every
  // case.
  ModelCodec<std::vector<std::shared_ptr<M>>>::read(list.is_array() ? list : Value::array(), out, ModelForm::Cloud,
                                                    JsonKind::Any);
  return out;
}

}  // namespace

const ModelSchema<VanyxTimerModel>& VanyxTimerModel::modelSchema() {
  using Self = VanyxTimerModel;
  // Built once, on the first call, and shared afterwards. The two ids are crossed on purpose:
  // {"groupId": 9, "id": 42} gives timerId 9 and timerTaskId 42.
  static const auto schema = ModelSchema<Self>() VANYX_TIMER_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("timerId", {"groupId"})
                                 .keys("timerTaskId", {"id"});
  return schema;
}
template class VanyxModel<VanyxTimerModel>;

const ModelSchema<VanyxTimerTaskModel>& VanyxTimerTaskModel::modelSchema() {
  using Self = VanyxTimerTaskModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_TIMER_TASK_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("taskName", {"category"});
  return schema;
}
template class VanyxModel<VanyxTimerTaskModel>;

const ModelSchema<VanyxCategoryTimersModel>& VanyxCategoryTimersModel::modelSchema() {
  using Self = VanyxCategoryTimersModel;
  // The nested timers are VanyxTimerModel records, so their dictionaries need "groupId" filled in
  // before this mapping too.
  static const auto schema = ModelSchema<Self>() VANYX_CATEGORY_TIMERS_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("taskName", {"category"});
  return schema;
}
template class VanyxModel<VanyxCategoryTimersModel>;

VanyxTimerModelList vanyxTimerModelsFromJSON(const Value& list) { return modelsFromJSON<VanyxTimerModel>(list); }

std::vector<VanyxTimerTaskModelPtr> vanyxTimerTaskModelsFromJSON(const Value& list) {
  return modelsFromJSON<VanyxTimerTaskModel>(list);
}

std::vector<VanyxCategoryTimersModelPtr> vanyxCategoryTimersModelsFromJSON(const Value& list) {
  return modelsFromJSON<VanyxCategoryTimersModel>(list);
}

}  // namespace vanyx
