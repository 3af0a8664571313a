#include "services/messages/message_list_model.h"

#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"
#include "services/messages/message_attachments.h"

namespace vanyx {

namespace {

constexpr int64_t kRotateNotGiven = -1;

// The rotation given as text: 90, 180 or 270 as read from the text, 0 for any other text; -1 for no text.
int64_t rotationOf(const Value& extendParams) {
  auto it = extendParams.find("rotate");
  if (it == extendParams.end() || !it->is_string()) return kRotateNotGiven;
  int64_t degrees = vanyxsdk_toInt(*it);
  return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

}  // namespace

const ModelSchema<VanyxSmartMessageAttachModel>& VanyxSmartMessageAttachModel::modelSchema() {
  using Self = VanyxSmartMessageAttachModel;
  static const auto schema = ModelSchema<Self>() VANYX_MESSAGE_ATTACH_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}
template class VanyxModel<VanyxSmartMessageAttachModel>;

const ModelSchema<VanyxSmartMessageMarketing>& VanyxSmartMessageMarketing::modelSchema() {
  static const ModelSchema<VanyxSmartMessageMarketing> schema;
  return schema;
}
template class VanyxModel<VanyxSmartMessageMarketing>;

const ModelSchema<VanyxSmartMessageListModelExtend>& VanyxSmartMessageListModelExtend::modelSchema() {
  using Self = VanyxSmartMessageListModelExtend;
  static const auto schema =
      ModelSchema<Self>() VANYX_MESSAGE_EXTEND_PROPERTIES(VANYX_REGISTER_PROPERTY)
          .keys("isInspectionReportMessage", {})
          .transform([](Self& extend, const Value& json) {
            extend.setRotate(rotationOf(json));
            auto report = json.find("inspectionReportId");
            const bool isReport = report != json.end() && !report->is_null();
            extend.setInspectionReportId(isReport ? vanyxsdk_toString(*report) : std::string());
            extend.setIsInspectionReportMessage(isReport);
            return true;
          })
          .transformToJSON([](const Self& extend, Value& json) {
            if (extend.rotate() == kRotateNotGiven) {
              json.erase("rotate");
            } else {
              json["rotate"] = std::to_string(extend.rotate());
            }
          });
  return schema;
}
template class VanyxModel<VanyxSmartMessageListModelExtend>;

const ModelSchema<VanyxSmartMessageListModel>& VanyxSmartMessageListModel::modelSchema() {
  using Self = VanyxSmartMessageListModel;
  static const auto schema = ModelSchema<Self>() VANYX_MESSAGE_LIST_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("msgId", {"id"})
                                 .keys("homeID", {"homeId"})
                                 .keys("attachPicList", {})
                                 .transform([](Self& message, const Value&) {
                                   message.setAttachPicList(vanyxMessageAttachments(message.attachPics()));
                                   return true;
                                 });
  return schema;
}
template class VanyxModel<VanyxSmartMessageListModel>;

const ModelSchema<VanyxSmartMessageDecryptModel>& VanyxSmartMessageDecryptModel::modelSchema() {
  using Self = VanyxSmartMessageDecryptModel;
  static const auto schema = ModelSchema<Self>() VANYX_MESSAGE_DECRYPT_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}
template class VanyxModel<VanyxSmartMessageDecryptModel>;

std::optional<VanyxSmartMessageList> vanyxMessageListFromJSON(const Value& list) {
  if (!list.is_array()) return std::nullopt;
  VanyxSmartMessageList messages;
  ModelCodec<VanyxSmartMessageList>::read(list, messages, ModelForm::Cloud, JsonKind::Any);
  return messages;
}

}  // namespace vanyx
