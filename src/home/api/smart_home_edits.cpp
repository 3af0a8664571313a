// The cloud operations of VanyxSmartHome: the home data build and refreshes (handed to the home service),
// rooms (through the room service), home-info edits, dismissal, the invitation answer, members, room order
// and the home's mesh records. Success steps capture the home id by value and reach the home object only
// weakly, for its delegate.
#include "cloud_api/smart_request.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/error_table.h"
#include "foundation/host_completion.h"
#include "foundation/json.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"
#include "home/api/home_manager.h"
#include "home/api/room_service.h"
#include "home/api/smart_home.h"
#include "home/api/smart_home_member.h"
#include "home/api/smart_room.h"
#include "home/build/home_service.h"
#include "home/cache/home_cache_service.h"
#include "home/home_notifications.h"

namespace vanyx {

namespace {

// Mesh kinds of VanyxSmartBleMeshModel::meshType.
constexpr int64_t kMeshTypeVendor = 1;
constexpr int64_t kMeshTypeSig = 2;
constexpr int64_t kMeshTypeBeacon = 3;

VanyxHomeCacheService& editsHomeCache() { return VanyxHomeCacheService::sharedInstance(); }

// An answer that is not a list gives an empty vector, and an item that makes no room record is
// dropped without failing the rest. The rooms keep the order of the answer.
std::vector<VanyxRoomModelPtr> roomsFromAnswer(const Value& answer) {
  std::vector<VanyxRoomModelPtr> rooms;
  for (const auto& item : answer.is_array() ? answer : Value::array()) {
    if (auto room = VanyxSmartRoomModel::modelWithJSON(item)) rooms.push_back(room);
  }
  return rooms;
}

// The first record of `list` as a mesh of this home and kind, stored in the device cache; none when the list
// is empty or not a list.
std::shared_ptr<VanyxSmartBleMeshModel> storeFirstMesh(const Value& list, int64_t homeId, int64_t meshType) {
  // The emptiness check has to come before front(), which needs at least one item.
  if (!list.is_array() || list.empty()) return nullptr;
  auto mesh = VanyxSmartBleMeshModel::modelWithJSON(list.front());
  // When the first item makes no record, nothing is stored and the later items are not tried. A
  // list whose second item is good still gives none.
  if (!mesh) return nullptr;
  // Home id and kind come from the caller, not from the answer, and are set before the record goes
  // to the device cache, so that it is stored with both in place.
  mesh->setHomeId(homeId);
  mesh->setMeshType(meshType);
  VanyxCoreCacheService::sharedInstance().updateMeshModel(mesh);
  return mesh;
}

// {"headPic": file name, "memberId": the answer as text}.
VanyxSuccessID answerNewMember(VanyxSuccessDict success, std::string fileName) {
  // The file name is held by value because the answer arrives long after the caller has returned.
  // Without a picture it is "", so an answer of 4711 reaches the host as {"headPic": "",
  // "memberId": "4711"}.
  return [success = std::move(success), fileName = std::move(fileName)](const Value& result) {
    if (success) success(Value{{"headPic", fileName}, {"memberId", vanyxsdk_toString(result)}});
  };
}

}  // namespace

// Static and fed a weak pointer, so that a success step can call it without keeping the home
// object alive while the cloud works. When the home or its delegate is gone it does nothing, and
// the step goes on to the host's success block.
void VanyxSmartHome::tellDelegate(const std::weak_ptr<VanyxSmartHome>& home,
                                  const std::function<void(VanyxSmartHome&, VanyxSmartHomeDelegate&)>& call) {
  // The two locked pointers hold the home and the delegate until the call returns, so a delegate
  // that drops the host's last reference to either does not destroy it in the middle of the call.
  auto self = home.lock();
  if (!self) return;
  if (auto d = self->delegate()) call(*self, *d);
}

// ---- Home data build and refreshes.

void VanyxSmartHome::getHomeDataWithSuccess(HomeModelSuccess success, VanyxFailureError failure) {
  // The session check stands first: once it has answered true, the failure has been given, and
  // going on would start a service call and answer the host a second time.
  if (refusedAfterSessionEnd(failure)) return;
  // Takes the handlers themselves, so it has to run before they are moved or copied into a block.
  // The result needs a name: an unnamed one would be destroyed at the end of this statement
  // instead of at the end of the method.
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The id is copied for the block, which must not touch the object: the object may be gone by
  // then, or setHomeId may have given it another id. The answer is thus matched to the home that
  // was asked for.
  const int64_t homeId = homeId_;
  homeService()->getHomeDataWithHomeId(
      homeId,
      [homeId, success, failure] {
        // A build of a home the cloud does not have leaves no home in the cache: the host learns that the id
        // is unknown rather than getting no model.
        auto model = editsHomeCache().getHomeInfoWithHomeId(homeId);
        if (!model) {
          if (failure) {
            failure(vanyxsdk_errorWithCodeString(kVanyxCloudCodeNotExists,
                                                 "no home " + std::to_string(homeId) + " for this user"));
          }
          return;
        }
        if (success) success(model);
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxSmartHome::getHomeDetailWithSuccess(HomeModelSuccess success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // Hands over to getHomeDataWithSuccess, so the look in the cache after the build and the failure
  // for an unknown home apply here as well.
  getHomeDataWithSuccess(std::move(success), std::move(failure));
}

void VanyxSmartHome::getHomeLocalDevicesWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // From here to the stage methods, most calls pass the handlers straight to the home service: no
  // cache step or delegate call is made in this class, and the service decides when success runs.
  homeService()->loadLocalDevicesWithHomeId(homeId_, std::move(success), std::move(failure));
}

void VanyxSmartHome::getLoalDeviceConfigWithDevId(const std::string& devId, VanyxSuccessDict success,
                                                  VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // Unlike its neighbours, this call carries a device id and no home id, so homeId_ plays no part
  // in what is asked for.
  homeService()->getLocalDeviceConfigWithDevId(devId, std::move(success), std::move(failure));
}

void VanyxSmartHome::getHomeDeviceSortWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  homeService()->updateDeviceSortWithHomeId(homeId_, std::move(success), std::move(failure));
}

void VanyxSmartHome::getDeviceOTAStatusWithHomeId(int64_t /*homeId*/, OtaListSuccess success,
                                                  VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // Taken from the object, not from the argument: an object for home 12 called with 34 still asks
  // for home 12.
  const int64_t homeId = homeId_;
  // If the object is not owned by a shared_ptr, weak_from_this gives an empty pointer. The
  // delegate is then not told, while the cache steps and the host's block still run. The same
  // holds for the other methods that tell the delegate.
  std::weak_ptr<VanyxSmartHome> weak = weak_from_this();
  homeService()->getDeviceOTAStatusWithHomeId(
      homeId,
      [weak, homeId, success] {
        // The service's success block carries no data, so the firmware list is read back from the
        // home cache, under the id the request was made with.
        auto list = editsHomeCache().getHomeDeviceOTARelationWithHomeId(homeId);
        tellDelegate(weak, [&](VanyxSmartHome& home, VanyxSmartHomeDelegate& d) {
          // The delegate's method takes a plain list, so an absent one becomes an empty list here.
          // The success block below gets the optional itself and can tell "no list" from "an empty
          // list".
          d.homeDidUpdateOTAModelList(home, list.value_or(std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>{}));
        });
        if (success) success(list);
      },
      std::move(failure));
}

void VanyxSmartHome::sortDeviceOrGroupWithOrderList(const Value& orderList, VanyxSuccessHandler success,
                                                    VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The order list goes on unchanged and comes before the home id, the other way round from what
  // the neighbouring calls might suggest.
  homeService()->updateDeviceAndGroupOrder(orderList, homeId_, std::move(success), std::move(failure));
}

void VanyxSmartHome::updateReleationsWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  homeService()->updateReleationsWithHomeID(homeId_, std::move(success), std::move(failure));
}

void VanyxSmartHome::syncHomeDeviceListWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  homeService()->getHomeDeviceListDetailWithHomeId(homeId_, std::move(success), std::move(failure));
}

void VanyxSmartHome::startAllWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // Stage 1 and stage 2 can also be started on their own through the two methods below. None of
  // the three reads the home back afterwards, so an unknown home is not turned into a failure here
  // as it is in getHomeDataWithSuccess.
  homeService()->startAllWithHomeID(homeId_, std::move(success), std::move(failure));
}

void VanyxSmartHome::startStage1WithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  homeService()->startStage1WithHomeID(homeId_, std::move(success), std::move(failure));
}

void VanyxSmartHome::startStage2WithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  homeService()->startStage2WithHomeID(homeId_, std::move(success), std::move(failure));
}

// ---- Rooms.

void VanyxSmartHome::getRoomListWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t homeId = homeId_;
  std::weak_ptr<VanyxSmartHome> weak = weak_from_this();
  roomService()->getRoomListWithHomeId(
      homeId,
      [weak, homeId, success](const Value& result) {
        // The cache is written before anyone is told, because roomList and the other lists are
        // read from it at each call: a delegate or observer that reads the rooms when it hears the
        // news has to find the new ones.
        editsHomeCache().updateRoomList(roomsFromAnswer(result), homeId);
        tellDelegate(weak, [](VanyxSmartHome& home, VanyxSmartHomeDelegate& d) { d.homeDidUpdateRoomInfo(home); });
        // The notice carries the home id so that other home objects can tell whether it concerns
        // them. The captured id is used, since this object may no longer exist.
        VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationHomeInfoUpdate, Value{{"homeId", homeId}});
        if (success) success();
      },
      std::move(failure));
}

// Shared by the three public ways of adding a room. It makes no session check of its own, so a
// caller has to do that first.
void VanyxSmartHome::addRoom(const std::string& name, int64_t roomTagId,
                             std::function<void(const VanyxRoomModelPtr&)> done, VanyxFailureError failure) {
  const int64_t homeId = homeId_;
  std::weak_ptr<VanyxSmartHome> weak = weak_from_this();
  // Tag and home id are both plain int64_t values side by side; swapping them would still compile.
  roomService()->createRoomWithName(
      name, roomTagId, homeId,
      [weak, homeId, name, done](const Value& result) {
        // Any answer that is not an object is replaced by an empty one, so the two lookups by key
        // below have an object to work on.
        const Value answer = result.is_object() ? result : Value::object();
        auto room = std::make_shared<VanyxSmartRoomModel>();
        // The record is put together from two sources: the name is the one that was asked for, the
        // id and display order come from the answer. The tag is sent to the cloud but not set on
        // the record.
        room->setName(name);
        room->setRoomId(vanyxsdk_toInt(answer.value("id", Value())));
        room->setDisplayOrder(vanyxsdk_toInt(answer.value("displayOrder", Value())));
        editsHomeCache().updateRoomModel(room, homeId);
        tellDelegate(weak, [](VanyxSmartHome& home, VanyxSmartHomeDelegate& d) { d.homeDidUpdateRoomInfo(home); });
        // Besides the two ids the notice holds the whole record as JSON, so an observer can pass
        // the room on without looking it up.
        VanyxSDKNotification::vanyxsdk_postNotificationName(
            kNotificationRoomDidAdded,
            Value{{"roomId", room->roomId()}, {"homeId", homeId}, {"roomModel", room->modelToJSONObject()}});
        // The completion form hands the host's block straight in, so it may be empty and is
        // checked here.
        if (done) done(room);
      },
      std::move(failure));
}

void VanyxSmartHome::addHomeRoomWithName(const std::string& name, int64_t roomTagId, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  addRoom(
      name, roomTagId,
      [success](const VanyxRoomModelPtr&) {
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartHome::addHomeRoomWithName(const std::string& name, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // Tag 0 stands in for a room added without one; the completion form below passes the same value.
  addHomeRoomWithName(name, 0, std::move(success), std::move(failure));
}

void VanyxSmartHome::addHomeRoomWithNameCompletion(const std::string& name,
                                                   std::function<void(const VanyxRoomModelPtr&)> completion,
                                                   VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  addRoom(name, 0, std::move(completion), std::move(failure));
}

void VanyxSmartHome::removeHomeRoomWithRoomId(int64_t roomId, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t homeId = homeId_;
  std::weak_ptr<VanyxSmartHome> weak = weak_from_this();
  // The room is dismissed by its id alone. The home id is needed only afterwards, for the cache
  // and the notice.
  roomService()->dismissWithRoomId(
      roomId,
      [weak, homeId, roomId, success](const Value&) {
        // The home id comes first here, while the other room calls put it last. Both are int64_t,
        // so a swap would not be caught by the compiler.
        editsHomeCache().removeRoom(homeId, roomId);
        tellDelegate(weak, [](VanyxSmartHome& home, VanyxSmartHomeDelegate& d) { d.homeDidUpdateRoomInfo(home); });
        VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationRoomRemoved,
                                                            Value{{"roomId", roomId}, {"homeId", homeId}});
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartHome::sortRoomList(const std::vector<VanyxRoomModelPtr>& rooms, VanyxSuccessHandler success,
                                  VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value ids = Value::array();
  // Filters before sending: records with the ids null, 0, 7 and 5 go out as {"ids": [7, 5]}.
  for (const auto& room : rooms) {
    if (room && room->roomId() != 0) ids.push_back(room->roomId());
  }
  const int64_t homeId = homeId_;
  std::weak_ptr<VanyxSmartHome> weak = weak_from_this();
  request_->requestWithApiName(
      "vanyx.m.room.sort", Value{{"ids", ids}}, "1.0",
      [weak, homeId, success](const Value& result) {
        // Rooms the cache does not hold have no record to order: they stay out of the new list.
        std::vector<VanyxRoomModelPtr> sorted;
        for (const auto& entry : result.is_array() ? result : Value::array()) {
          // An entry without an id cannot be matched to a room and is passed over. The check also
          // has to come before entry["id"], because entry is const and the key must already be
          // there.
          if (!entry.is_object() || !entry.contains("id")) continue;
          // Looks the room up in this home and takes its cached record. If rooms 5 and 7 are
          // cached and the answer lists 5, 9, 7, then 9 finds no record and the new list is 5, 7.
          auto room = VanyxSmartRoom::roomWithRoomId(vanyxsdk_toInt(entry["id"]), homeId);
          auto cached = room ? room->roomModel() : nullptr;
          if (!cached) continue;
          // Works on a copy, since the cached record may be in the hands of a host that called
          // roomList; only the display order is changed on it.
          auto ordered = std::make_shared<VanyxSmartRoomModel>(*cached);
          ordered->setDisplayOrder(vanyxsdk_toInt(entry.value("displayOrder", Value())));
          sorted.push_back(ordered);
        }
        editsHomeCache().updateRoomList(std::move(sorted), homeId);
        tellDelegate(weak, [](VanyxSmartHome& home, VanyxSmartHomeDelegate& d) { d.homeDidUpdateRoomInfo(home); });
        if (success) success();
      },
      std::move(failure));
}

// ---- Home info, dismissal, invitation answer.

void VanyxSmartHome::sendHomeInfo(std::string_view version, Value post, const std::optional<std::string>& name,
                                  const std::optional<std::string>& geoName, double latitude, double longitude,
                                  VanyxSuccessHandler success, VanyxFailureError failure) {
  // Both forms of the home-info edit end here and differ in version and post. Name, place name and
  // coordinates are passed a second time beside the post because the cache update uses them, not
  // the cloud's answer.
  const int64_t homeId = homeId_;
  std::weak_ptr<VanyxSmartHome> weak = weak_from_this();
  request_->requestWithApiName(
      "vanyx.m.location.update", post, version,
      [weak, homeId, name, geoName, latitude, longitude, success](const Value&) {
        // A home that is not cached gets no new record from an edit; the delegate and the success
        // block are still called, as the cloud has accepted the change.
        if (auto cached = editsHomeCache().getHomeInfoWithHomeId(homeId)) {
          // Cached records are not changed in place: the cache gets an updated copy.
          auto home = std::make_shared<VanyxSmartHomeModel>(*cached);
          home->setName(name.value_or(""));
          home->setGeoName(geoName.value_or(""));
          // The same test as in homeInfoPost, so the cached coordinates change just when new ones
          // were sent. With 0 and 0 the old ones stay.
          if (latitude != 0.0 || longitude != 0.0) {
            home->setLatitude(latitude);
            home->setLongitude(longitude);
          }
          editsHomeCache().updateHomeInfo(home);
        }
        tellDelegate(weak, [](VanyxSmartHome& home, VanyxSmartHomeDelegate& d) { d.homeDidUpdateInfo(home); });
        if (success) success();
      },
      std::move(failure));
}

namespace {

// "gid", then "name" and "geoName" while present (a missing name also leaves the place name out); "lat" and
// "lon" when either is not 0.
Value homeInfoPost(int64_t homeId, const std::optional<std::string>& name, const std::optional<std::string>& geoName,
                   double latitude, double longitude) {
  Value post{{"gid", homeId}};
  if (name) {
    post["name"] = *name;
    if (geoName) post["geoName"] = *geoName;
  }
  // The pair 0, 0 means "no coordinates given", so that exact point cannot be sent. One zero is
  // fine: home 12 with name "Villa", no place name, latitude 0 and longitude 9.5 gives {"gid": 12,
  // "name": "Villa", "lat": 0, "lon": 9.5}.
  if (latitude != 0.0 || longitude != 0.0) {
    post["lat"] = latitude;
    post["lon"] = longitude;
  }
  return post;
}

}  // namespace

void VanyxSmartHome::updateHomeInfoWithName(const std::optional<std::string>& name,
                                            const std::optional<std::string>& geoName, double latitude,
                                            double longitude, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The post is built before sendHomeInfo is entered and holds the id as it is now. The arguments
  // are read by the call, so name and geoName are passed on unmoved.
  sendHomeInfo("2.0", homeInfoPost(homeId_, name, geoName, latitude, longitude), name, geoName, latitude, longitude,
               std::move(success), std::move(failure));
}

void VanyxSmartHome::updateHomeInfoWithName(const std::optional<std::string>& name,
                                            const std::optional<std::string>& geoName, double latitude,
                                            double longitude, const Value& rooms, bool overWriteRoom,
                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value post = homeInfoPost(homeId_, name, geoName, latitude, longitude);
  // Only a null value leaves "rooms" out. An empty list is sent as an empty list, which together
  // with the overwrite flag is a different request.
  if (!rooms.is_null()) post["rooms"] = rooms;
  // The options travel as JSON text inside the post, not as a nested object: true gives the string
  // {"overWriteRoom":true}. If no text can be made, "{}" is sent, which leaves the flag out.
  post["options"] = vanyxsdk_JSONString(Value{{"overWriteRoom", overWriteRoom}}).value_or("{}");
  sendHomeInfo("3.0", std::move(post), name, geoName, latitude, longitude, std::move(success), std::move(failure));
}

void VanyxSmartHome::dismissHomeWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t homeId = homeId_;
  request_->requestWithApiName(
      "vanyx.m.location.dismiss", Value{{"gid", homeId}}, "2.0",
      [homeId, success](const Value&) {
        // Runs only after the cloud has accepted the dismissal, so a failed call leaves the cached
        // home as it was. The delegate is not called from here, and the block therefore needs no
        // pointer to the home object.
        editsHomeCache().removeHome(homeId);
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartHome::joinFamilyWithAccept(bool accept, VanyxSuccessBOOL success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The invitation call itself lives in the home manager; this method lends it the object's own
  // request and home id.
  VanyxSmartHomeManager::sendJoinFamily(*request_, homeId_, accept, std::move(success), std::move(failure));
}

// ---- Members.

void VanyxSmartHome::getHomeMemberListWithSuccess(std::function<void(const std::vector<VanyxHomeMemberPtr>&)> success,
                                                  VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The home id goes out as "groupId" in the member calls, but as "gid" in the home and mesh
  // calls. The answer is turned into member records and not cached.
  request_->requestWithApiName(
      "m.wenra.group.member.get", Value{{"groupId", homeId_}}, "3.0",
      [success](const Value& result) {
        if (success) success(VanyxSmartHomeMember::membersFromAnswer(result));
      },
      std::move(failure));
}

void VanyxSmartHome::addHomeMemberWithAddMemeberRequestModel(const VanyxSmartHomeAddMemberRequestModel& model,
                                                             VanyxSuccessDict success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value post{{"groupId", homeId_}};
  // Optional texts are left out when absent rather than sent empty, whereas "role" and
  // "autoAccept" go out in any case. A custom role id counts only above 0: name "Guest", role 1,
  // role id 0 gives "groupId", "name", "role" and "autoAccept" and no "customRoleId".
  if (model.name()) post["name"] = *model.name();
  if (model.countryCode()) post["countryCode"] = *model.countryCode();
  if (model.account()) post["userAccount"] = *model.account();
  post["role"] = model.role();
  if (model.roleId() > 0) post["customRoleId"] = model.roleId();
  post["autoAccept"] = model.autoAccept();
  if (!model.headPic()) {
    request_->requestWithApiName("m.wenra.group.member.add", post, "7.0", answerNewMember(std::move(success), ""),
                                 std::move(failure));
    return;
  }
  // The member call goes through a request of its own: it follows the upload even when this object is gone.
  VanyxSmartHomeMember::uploadMemberPicture(
      uploadService(), *model.headPic(),
      [post, success, failure](const std::string& fileName) mutable {
        post["headPic"] = fileName;
        std::make_shared<VanyxSmartRequest>()->requestWithApiName("m.wenra.group.member.add", post, "7.0",
                                                                  answerNewMember(success, fileName), failure);
      },
      failure);  // a copy: the success block holds the same failure block
}

// Common part of the two deprecated adds, which differ in version and in sending "admin" or
// "role". It follows the same two paths as the request-model form, with another API name, and
// relies on its callers for the session check.
void VanyxSmartHome::addMemberDeprecated(std::string_view version, Value post, const std::optional<Bytes>& headPic,
                                         VanyxSuccessDict success, VanyxFailureError failure) {
  if (!headPic) {
    request_->requestWithApiName("vanyx.m.group.member.add", post, version, answerNewMember(std::move(success), ""),
                                 std::move(failure));
    return;
  }
  // The block keeps the version as a string of its own, because a string_view does not own its
  // text and the block runs after this method has returned. It is mutable because it writes the
  // file name into its captured post.
  VanyxSmartHomeMember::uploadMemberPicture(
      uploadService(), *headPic,
      [version = std::string(version), post, success, failure](const std::string& fileName) mutable {
        post["headPic"] = fileName;
        std::make_shared<VanyxSmartRequest>()->requestWithApiName("vanyx.m.group.member.add", post, version,
                                                                  answerNewMember(success, fileName), failure);
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxSmartHome::addHomeMemberWithName(const std::string& name, const std::optional<Bytes>& headPic,
                                           const std::string& countryCode, const std::string& userAccount,
                                           bool isAdmin, VanyxSuccessDict success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value post{{"groupId", homeId_}, {"name", name}, {"countryCode", countryCode}, {"userAccount", userAccount}, {"admin", isAdmin}};
  addMemberDeprecated("3.0", std::move(post), headPic, std::move(success), std::move(failure));
}

void VanyxSmartHome::addHomeMemberWithNameRole(const std::string& name, const std::optional<Bytes>& headPic,
                                               const std::string& countryCode, const std::string& userAccount,
                                               int64_t role, VanyxSuccessDict success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value post{{"groupId", homeId_}, {"name", name}, {"countryCode", countryCode}, {"userAccount", userAccount}, {"role", role}};
  addMemberDeprecated("3.2", std::move(post), headPic, std::move(success), std::move(failure));
}

// ---- Mesh records.

void VanyxSmartHome::getMeshListWithSuccess(MeshListSuccess success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t homeId = homeId_;
  request_->requestWithApiName(
      "m.wenra.my.group.mesh.list", Value{{"gid", homeId}}, "3.1",
      [homeId, success](const Value& result) {
        std::vector<std::shared_ptr<VanyxSmartBleMeshModel>> meshes;
        // An answer that is not an object leaves the list empty and still counts as a success.
        if (result.is_object()) {
          // The vendor mesh is taken before the beacon mesh, so the host gets none, one or two
          // records in that order. If only "beaconMesh" has an item, the single record is the
          // beacon one; tell them apart by mesh type, not by position.
          if (auto mesh = storeFirstMesh(result.value("mesh", Value()), homeId, kMeshTypeVendor)) meshes.push_back(mesh);
          if (auto mesh = storeFirstMesh(result.value("beaconMesh", Value()), homeId, kMeshTypeBeacon)) {
            meshes.push_back(mesh);
          }
        }
        if (success) success(meshes);
      },
      std::move(failure));
}

void VanyxSmartHome::getSIGMeshListWithSuccess(MeshListSuccess success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t homeId = homeId_;
  // The home id goes in the second value here and the first one stays empty, unlike in the vendor
  // mesh call above.
  request_->requestWithApiName(
      "vanyx.m.device.sig.mesh.list", Value::object(), Value{{"gid", homeId}}, "1.0",
      [homeId, success](const Value& result) {
        // The return value is dropped on purpose of the split below: the stored record has the
        // home id and mesh type set, while the host's list is parsed anew, so the two are separate
        // objects.
        storeFirstMesh(result, homeId, kMeshTypeSig);
        std::vector<std::shared_ptr<VanyxSmartBleMeshModel>> meshes;
        for (const auto& item : result.is_array() ? result : Value::array()) {
          if (auto mesh = VanyxSmartBleMeshModel::modelWithJSON(item)) meshes.push_back(mesh);
        }
        if (success) success(meshes);
      },
      std::move(failure));
}

}  // namespace vanyx
