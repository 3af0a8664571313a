#include "home/cache/home_model.h"

#include "foundation/model_mapper.h"
#include "home/cache/home_cache_service.h"

namespace vanyx {

const ModelSchema<VanyxSmartHomeModel>& VanyxSmartHomeModel::modelSchema() {
  using Self = VanyxSmartHomeModel;
  static const auto schema = ModelSchema<Self>() VANYX_HOME_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("homeId", {"gid", "groupId", "id"})
                                 .keys("name", {"name", "groupName"})
                                 .keys("latitude", {"lat"})
                                 .keys("longitude", {"lon"})
                                 .keys("backgroundUrl", {"background"});
  return schema;
}

std::shared_ptr<VanyxSmartHomeModel> VanyxSmartHomeModel::homeModelWithHomeID(int64_t homeId) {
  return VanyxHomeCacheService::sharedInstance().getHomeInfoWithHomeId(homeId);
}

template class VanyxModel<VanyxSmartHomeModel>;

const ModelSchema<VanyxSmartRoomModel>& VanyxSmartRoomModel::modelSchema() {
  using Self = VanyxSmartRoomModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_ROOM_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("roomId", {"id"});
  return schema;
}

template class VanyxModel<VanyxSmartRoomModel>;

}  // namespace vanyx
