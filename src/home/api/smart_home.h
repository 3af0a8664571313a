// VanyxSmartHome: the app's handle on one home. A light object: it holds the home id, a weak delegate and a
// few services made on first use; every list it offers is read afresh from the home cache or the device
// cache. Any number of home objects may exist for the same home and all see the same data. Once a delegate
// is set, the object observes the device, group, room, home and firmware notifications and turns those that
// concern its home into delegate calls, on the thread that delivers the notification.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/firmware_status_model.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "home/api/home_member_models.h"
#include "home/api/weather_models.h"
#include "home/cache/home_model.h"

namespace vanyx {

class VanyxSmartHome;
class VanyxSmartRequest;
class VanyxHomeService;
class VanyxDeviceUploadService;
class VanyxRoomService;

// Every method is optional; the first argument is always the home object.
class VanyxSmartHomeDelegate {
 public:
  virtual ~VanyxSmartHomeDelegate() = default;
  virtual void homeDidUpdateInfo(VanyxSmartHome&) {}
  virtual void homeDidUpdateSharedInfo(VanyxSmartHome&) {}
  virtual void homeDidUpdateRoomInfo(VanyxSmartHome&) {}
  virtual void homeRoomInfoUpdate(VanyxSmartHome&, const VanyxRoomModelPtr&) {}
  virtual void homeRoomRelationUpdate(VanyxSmartHome&, const VanyxRoomModelPtr&) {}
  virtual void homeDidAddRoom(VanyxSmartHome&, const Value& /*roomModel*/) {}
  virtual void homeDidRemoveRoom(VanyxSmartHome&, int64_t /*roomId*/) {}
  virtual void homeDidAddDeivice(VanyxSmartHome&, const VanyxDeviceModelPtr&) {}
  virtual void homeDidRemoveDeivice(VanyxSmartHome&, const std::string& /*devId*/) {}
  virtual void homeDeviceInfoUpdate(VanyxSmartHome&, const VanyxDeviceModelPtr&) {}
  virtual void homeDeviceDpsUpdate(VanyxSmartHome&, const VanyxDeviceModelPtr&, const Value& /*dps*/) {}
  virtual void homeDeviceWarningInfoUpdate(VanyxSmartHome&, const VanyxDeviceModelPtr&, const Value& /*info*/) {}
  virtual void homeDeviceFirmwareUpgradeStatusModel(VanyxSmartHome&, const VanyxDeviceModelPtr&,
                                                    const VanyxSmartFirmwareUpgradeStatusModel&) {}
  virtual void homeDeviceUpgradeStatus(VanyxSmartHome&, const VanyxDeviceModelPtr&, int64_t /*status*/) {}
  virtual void homeDidUpdateOTAModelList(VanyxSmartHome&, const std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>&) {}
  virtual void homeGroupInfoUpdate(VanyxSmartHome&, const VanyxGroupModelPtr&) {}
  virtual void homeGroupDpsUpdate(VanyxSmartHome&, const VanyxGroupModelPtr&, const Value& /*dps*/) {}
  virtual void homeDidAddGroup(VanyxSmartHome&, const VanyxGroupModelPtr&) {}
  virtual void homeDidRemoveGroup(VanyxSmartHome&, const std::string& /*groupId*/) {}
};

class VanyxSmartHome : public std::enable_shared_from_this<VanyxSmartHome> {
 public:
  // A new object for the home; does not check that the home exists or is cached.
  static std::shared_ptr<VanyxSmartHome> homeWithHomeId(int64_t homeId);
  explicit VanyxSmartHome(int64_t homeId);
  // Stops observing: no delegate call starts afterwards.
  ~VanyxSmartHome();
  VanyxSmartHome(const VanyxSmartHome&) = delete;
  VanyxSmartHome& operator=(const VanyxSmartHome&) = delete;

  int64_t homeId() const { return homeId_; }
  void setHomeId(int64_t homeId) { homeId_ = homeId; }
  // Whether the session the object was made in has ended (sign-out, or another user signed in). Such an
  // object does nothing: every call fails with VanyxErrorCodeSignedOut (1530, on the main queue) and makes
  // no cloud call; the host makes a fresh object once signed in again.
  bool sessionEnded() const;

  // Held weakly. The first call (null included) starts observation for the object's life.
  void setDelegate(const std::shared_ptr<VanyxSmartHomeDelegate>& delegate);
  std::shared_ptr<VanyxSmartHomeDelegate> delegate() const;

  // Lists read afresh from the caches at each call (never on the home cache's queue).
  VanyxHomeModelPtr homeModel() const;
  std::vector<VanyxRoomModelPtr> roomList() const;
  std::vector<VanyxDeviceModelPtr> deviceList() const;
  std::vector<VanyxDeviceModelPtr> localDeviceList() const;
  std::vector<VanyxGroupModelPtr> groupList() const;
  std::vector<VanyxDeviceModelPtr> sharedDeviceList() const;
  std::vector<VanyxGroupModelPtr> sharedGroupList() const;
  std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>> deviceOtaList() const;
  std::shared_ptr<VanyxSmartBleMeshModel> meshModel() const;
  std::shared_ptr<VanyxSmartBleMeshModel> sigMeshModel() const;
  std::shared_ptr<VanyxSmartBleMeshModel> beaconMeshModel() const;

  // ---- Cloud operations (smart_home_edits.cpp). Blocks run on the main queue, exactly one per call, also
  // when this object is released before the answer (only its delegate calls are then skipped). A success
  // that changes home data updates the cache, calls the delegate, posts the notice, then calls `success`.
  // Arguments are not checked here: the cloud judges them and its error reaches `failure` unchanged.
  using HomeModelSuccess = std::function<void(const VanyxHomeModelPtr&)>;
  using MeshListSuccess = std::function<void(const std::vector<std::shared_ptr<VanyxSmartBleMeshModel>>&)>;
  using OtaListSuccess = std::function<void(const std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>>&)>;

  // Builds the home's data from the cloud (stage 1, then stage 2); success gets the cached home record. A
  // home the build leaves uncached (an id the user has no home of) fails with 1520 (VanyxErrorCodeNotExists).
  // The two are the same call.
  void getHomeDataWithSuccess(HomeModelSuccess success, VanyxFailureError failure);
  void getHomeDetailWithSuccess(HomeModelSuccess success, VanyxFailureError failure);
  void getHomeLocalDevicesWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void getLoalDeviceConfigWithDevId(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);
  void getHomeDeviceSortWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  // Always this home's firmware states (the argument is not used); the delegate hears the list first.
  void getDeviceOTAStatusWithHomeId(int64_t homeId, OtaListSuccess success, VanyxFailureError failure);
  void sortDeviceOrGroupWithOrderList(const Value& orderList, VanyxSuccessHandler success, VanyxFailureError failure);
  void updateReleationsWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void syncHomeDeviceListWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void startAllWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void startStage1WithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void startStage2WithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);

  // Rooms: the cache takes the cloud's answer; the delegate hears homeDidUpdateRoomInfo.
  void getRoomListWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void addHomeRoomWithName(const std::string& name, int64_t roomTagId, VanyxSuccessHandler success,
                           VanyxFailureError failure);
  void addHomeRoomWithName(const std::string& name, VanyxSuccessHandler success, VanyxFailureError failure);
  // The same add, handing the new room's record to `completion`.
  void addHomeRoomWithNameCompletion(const std::string& name, std::function<void(const VanyxRoomModelPtr&)> completion,
                                     VanyxFailureError failure);
  void removeHomeRoomWithRoomId(int64_t roomId, VanyxSuccessHandler success, VanyxFailureError failure);
  // The home's rooms in this order (room id 0 and null entries are left out); the cached room list becomes
  // the rooms of the cloud's answer that are cached, in answer order.
  void sortRoomList(const std::vector<VanyxRoomModelPtr>& rooms, VanyxSuccessHandler success, VanyxFailureError failure);

  // Home info: "name" and "geoName" go out while present ("gid", then "name", then "geoName"), "lat" and "lon"
  // when either is not 0. The cached record takes the values; the delegate hears homeDidUpdateInfo.
  void updateHomeInfoWithName(const std::optional<std::string>& name, const std::optional<std::string>& geoName,
                              double latitude, double longitude, VanyxSuccessHandler success, VanyxFailureError failure);
  // The same with rooms (sent unchanged, not applied to the cache) and whether they replace the home's rooms.
  void updateHomeInfoWithName(const std::optional<std::string>& name, const std::optional<std::string>& geoName,
                              double latitude, double longitude, const Value& rooms, bool overWriteRoom,
                              VanyxSuccessHandler success, VanyxFailureError failure);
  // Removes the home in the cloud, then from the cache.
  void dismissHomeWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  // Answers this home's invitation; success gets the cloud's answer.
  void joinFamilyWithAccept(bool accept, VanyxSuccessBOOL success, VanyxFailureError failure);

  // Members. The adds upload a picture first when given (a failed upload ends the call) and hand success
  // {"headPic": the stored file name or "", "memberId": the answer as text}.
  void getHomeMemberListWithSuccess(std::function<void(const std::vector<VanyxHomeMemberPtr>&)> success,
                                    VanyxFailureError failure);
  void addHomeMemberWithAddMemeberRequestModel(const VanyxSmartHomeAddMemberRequestModel& request,
                                               VanyxSuccessDict success, VanyxFailureError failure);
  // Deprecated: the administrator flag, or (the Role form) a role number. Without a picture the request
  // carries no "headPic".
  void addHomeMemberWithName(const std::string& name, const std::optional<Bytes>& headPic,
                             const std::string& countryCode, const std::string& userAccount, bool isAdmin,
                             VanyxSuccessDict success, VanyxFailureError failure);
  void addHomeMemberWithNameRole(const std::string& name, const std::optional<Bytes>& headPic,
                                 const std::string& countryCode, const std::string& userAccount, int64_t role,
                                 VanyxSuccessDict success, VanyxFailureError failure);

  // Mesh records of the home: the first vendor mesh (type 1) and the first beacon mesh (type 3) of the
  // answer, or the first SIG mesh (type 2), stored in the device cache with this home's id.
  void getMeshListWithSuccess(MeshListSuccess success, VanyxFailureError failure);
  // Success gets the whole answer as records (not the stored one: no home id or mesh type set).
  void getSIGMeshListWithSuccess(MeshListSuccess success, VanyxFailureError failure);

  // ---- Weather (smart_home_weather.cpp); nothing is cached.
  // The cached home record's place name; none when the home is not cached.
  std::optional<std::string> geoName() const;
  // The summary for the cached home's coordinates ("%.4f" text; 0.0000 when the home is not cached). An
  // answer that is not a record fails with 1501.
  void getHomeWeatherSketchWithSuccess(std::function<void(const VanyxWeatherSketchPtr&)> success,
                                       VanyxFailureError failure);
  // The detail list for the coordinates configured on the SDK (items that are not records are skipped).
  void getHomeWeatherDetailWithOption(const VanyxSmartWeatherOptionModel& option,
                                      std::function<void(const std::vector<VanyxWeatherPtr>&)> success,
                                      VanyxFailureError failure);

  VanyxSmartRequest& request() { return *request_; }
  std::shared_ptr<VanyxHomeService> homeService();
  std::shared_ptr<VanyxDeviceUploadService> uploadService();
  std::shared_ptr<VanyxRoomService> roomService();

 private:
  // The entry check of every call: once the session ended, fails the call with 1530 and answers true.
  bool refusedAfterSessionEnd(const VanyxFailureError& failure) const;
  void startObserving();
  bool deviceConcernsHome(const VanyxDeviceModelPtr& model) const;
  bool groupConcernsHome(const VanyxGroupModelPtr& group) const;
  bool homeIdMatches(const Value& object) const;
  void firmwareUpgradeChange(const Notification& notification);
  // Runs `call` with this object's delegate when both are still there.
  static void tellDelegate(const std::weak_ptr<VanyxSmartHome>& home,
                           const std::function<void(VanyxSmartHome&, VanyxSmartHomeDelegate&)>& call);
  void addRoom(const std::string& name, int64_t roomTagId, std::function<void(const VanyxRoomModelPtr&)> done,
               VanyxFailureError failure);
  void sendHomeInfo(std::string_view version, Value post, const std::optional<std::string>& name,
                    const std::optional<std::string>& geoName, double latitude, double longitude,
                    VanyxSuccessHandler success, VanyxFailureError failure);
  void addMemberDeprecated(std::string_view version, Value post, const std::optional<Bytes>& headPic,
                           VanyxSuccessDict success, VanyxFailureError failure);

  int64_t homeId_;
  const uint64_t sessionNumber_;  // the session the object was made in
  std::unique_ptr<VanyxSmartRequest> request_;
  mutable std::mutex mutex_;  // guards the delegate, the services and the observers
  std::weak_ptr<VanyxSmartHomeDelegate> delegate_;
  bool shouldRemoveNotifications_ = false;
  std::vector<ObserverToken> observers_;
  std::shared_ptr<VanyxHomeService> homeService_;
  std::shared_ptr<VanyxDeviceUploadService> uploadService_;
  std::shared_ptr<VanyxRoomService> roomService_;
};

}  // namespace vanyx
