// Feeds cloud answers, read as JSON, to the model mapper of the records the cloud sends: home members,
// custom roles and invitations, homes and rooms, weather, multi-control, feedback, alarm push settings, the
// city and the scene catalogue. Each record is built from the answer with its key table, written back as
// cloud JSON, archived, restored, compared and hashed. Input: a byte that picks the record, then the answer's
// JSON text. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "foundation/json.h"
#include "home/api/home_member_models.h"
#include "home/api/weather_models.h"
#include "home/cache/home_model.h"
#include "home/groups/multi_control_models.h"
#include "scene/model/city_model.h"
#include "scene/model/scene_catalogue_models.h"
#include "services/feedback/feedback_models.h"
#include "services/messages/push_setting_models.h"

using namespace vanyx;

namespace {

template <class M>
void cloudModelRoundTrip(const Value& json) {
  auto model = M::modelWithJSON(json);
  if (!model) return;
  (void)vanyxsdk_JSONString(model->modelToJSONObject());
  if (auto restored = M::fromJson(model->toJson())) {
    (void)restored->isEqual(*model);
    (void)restored->modelHash();
  }
  model->modelSetWithJSON(json);
}

using CloudModelMapper = void (*)(const Value&);
constexpr CloudModelMapper kCloudModelMappers[] = {
    &cloudModelRoundTrip<VanyxSmartHomeMemberModel>,
    &cloudModelRoundTrip<VanyxSmartHomeCustomRoleListModel>,
    &cloudModelRoundTrip<VanyxSmartHomeCustomRoleModel>,
    &cloudModelRoundTrip<VanyxSmartHomeResourceModel>,
    &cloudModelRoundTrip<VanyxSmartHomeSaveResultModel>,
    &cloudModelRoundTrip<VanyxSmartHomeInvitationResultModel>,
    &cloudModelRoundTrip<VanyxSmartHomeInvitationRecordModel>,
    &cloudModelRoundTrip<VanyxSmartHomeModel>,
    &cloudModelRoundTrip<VanyxSmartRoomModel>,
    &cloudModelRoundTrip<VanyxSmartWeatherModel>,
    &cloudModelRoundTrip<VanyxSmartWeatherSketchModel>,
    &cloudModelRoundTrip<VanyxSmartMultiControlModel>,
    &cloudModelRoundTrip<VanyxSmartMultiControlDetailModel>,
    &cloudModelRoundTrip<VanyxSmartMultiControlGroupModel>,
    &cloudModelRoundTrip<VanyxSmartMultiControlLinkModel>,
    &cloudModelRoundTrip<VanyxSmartMcGroupModel>,
    &cloudModelRoundTrip<VanyxSmartFeedbackTalkListModel>,
    &cloudModelRoundTrip<VanyxSmartFeedbackTypeListModel>,
    &cloudModelRoundTrip<VanyxSmartFeedbackModel>,
    &cloudModelRoundTrip<VanyxSmartDeviceAlarmListEntity>,
    &cloudModelRoundTrip<VanyxSmartDeviceAlarmPurchaseEntity>,
    &cloudModelRoundTrip<VanyxSmartCityModel>,
    &cloudModelRoundTrip<VanyxSmartSceneConditionCategoryListModel>,
    &cloudModelRoundTrip<VanyxSmartSceneBizEntryModel>,
    &cloudModelRoundTrip<VanyxSceneCategoryItemList>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto json = vanyxsdk_objectFromJSONData(std::span<const uint8_t>(data + 1, size - 1));
  if (!json) return 0;
  kCloudModelMappers[data[0] % std::size(kCloudModelMappers)](*json);
  return 0;
}
