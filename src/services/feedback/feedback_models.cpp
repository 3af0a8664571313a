#include "services/feedback/feedback_models.h"

#include "foundation/model_mapper.h"

namespace vanyx {

namespace {

template <class M>
std::vector<std::shared_ptr<M>> listFromJSON(const Value& list) {
  std::vector<std::shared_ptr<M>> out;
  if (list.is_array()) ModelCodec<std::vector<std::shared_ptr<M>>>::read(list, out, ModelForm::Cloud, JsonKind::Any);
  return out;
}

}  // namespace

const ModelSchema<VanyxSmartFeedbackModel>& VanyxSmartFeedbackModel::modelSchema() {
  using Self = VanyxSmartFeedbackModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_FEEDBACK_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("uniqueId", {"id"});
  return schema;
}
template class VanyxModel<VanyxSmartFeedbackModel>;

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartFeedbackTalkListModel, VANYX_FEEDBACK_TALK_LIST_MODEL_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartFeedbackItemModel, VANYX_FEEDBACK_ITEM_MODEL_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartFeedbackTypeListModel, VANYX_FEEDBACK_TYPE_LIST_MODEL_PROPERTIES)

VanyxSmartFeedbackList vanyxFeedbackListFromJSON(const Value& list) { return listFromJSON<VanyxSmartFeedbackModel>(list); }

VanyxSmartFeedbackTalkList vanyxFeedbackTalkListFromJSON(const Value& list) {
  return listFromJSON<VanyxSmartFeedbackTalkListModel>(list);
}

VanyxSmartFeedbackTypeList vanyxFeedbackTypeListFromJSON(const Value& list) {
  return listFromJSON<VanyxSmartFeedbackTypeListModel>(list);
}

}  // namespace vanyx
