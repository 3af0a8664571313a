// VanyxSmartHomeModel and VanyxSmartRoomModel: one home of the signed-in user and one room of a home, as the
// home cache keeps them and the app reads them. Plain value records built from cloud JSON; once a record is
// handed to the home cache it is not changed any more (an update stores a new record).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// Role numbers of home records, member records and member requests: 0, 1 and 2 are the predefined roles
// (their meaning is the cloud's), -1 a custom role (identified by "customRoleId" on the wire), and -999
// "no role set" (never sent).
inline constexpr int64_t VanyxHomeRoleCustom = -1;
inline constexpr int64_t VanyxHomeRoleUnset = -999;

// homeId is read from the first present of "gid", "groupId", "id"; name from "name", then "groupName".
// dealStatus 2 means the user accepted the home's invitation. customRoleModel is the cloud's nested custom
// role object, kept as it came (null when none).
#define VANYX_HOME_MODEL_PROPERTIES(X)                        \
  X(int64_t, homeId, setHomeId, Any)                          \
  X(std::string, name, setName, Any)                          \
  X(std::string, geoName, setGeoName, Any)                    \
  X(double, latitude, setLatitude, Any)                       \
  X(double, longitude, setLongitude, Any)                     \
  X(std::string, backgroundUrl, setBackgroundUrl, Any)        \
  X(int64_t, displayOrder, setDisplayOrder, Any)              \
  X(int64_t, role, setRole, Any)                              \
  X(uint64_t, dealStatus, setDealStatus, Any)                 \
  X(Value, managementStatus, setManagementStatus, Any)        \
  X(std::string, nickName, setNickName, Any)                  \
  X(Value, customRoleModel, setCustomRoleModel, Dictionary)   \
  X(bool, admin, setAdmin, Any)

class VanyxSmartHomeModel : public VanyxModel<VanyxSmartHomeModel> {
 public:
  VANYX_HOME_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartHomeModel>& modelSchema();

  // The home cache's record of the home, or null when it is not cached. Reads the cache synchronously: not
  // to be called from a block running on the home cache's queue.
  static std::shared_ptr<VanyxSmartHomeModel> homeModelWithHomeID(int64_t homeId);
};

#define VANYX_ROOM_MODEL_PROPERTIES(X)             \
  X(int64_t, roomId, setRoomId, Any)               \
  X(std::string, iconUrl, setIconUrl, Any)         \
  X(std::string, name, setName, Any)               \
  X(int64_t, displayOrder, setDisplayOrder, Any)

class VanyxSmartRoomModel : public VanyxModel<VanyxSmartRoomModel> {
 public:
  VANYX_ROOM_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartRoomModel>& modelSchema();
};

using VanyxHomeModelPtr = std::shared_ptr<VanyxSmartHomeModel>;
using VanyxRoomModelPtr = std::shared_ptr<VanyxSmartRoomModel>;

}  // namespace vanyx
