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
#include "home/cache/home_model.h"

namespace vanyx {

class VanyxSmartHome;
class VanyxSmartRequest;
class VanyxHomeService;
class VanyxDeviceUploadService;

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

  // Builds the home's data from the cloud (stage 1, then stage 2); blocks on the main thread.
  void getHomeDataWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);

  VanyxSmartRequest& request() { return *request_; }
  std::shared_ptr<VanyxHomeService> homeService();
  std::shared_ptr<VanyxDeviceUploadService> uploadService();

 private:
  void startObserving();
  bool deviceConcernsHome(const VanyxDeviceModelPtr& model) const;
  bool groupConcernsHome(const VanyxGroupModelPtr& group) const;
  bool homeIdMatches(const Value& object) const;
  void firmwareUpgradeChange(const Notification& notification);

  int64_t homeId_;
  std::unique_ptr<VanyxSmartRequest> request_;
  mutable std::mutex mutex_;  // guards the delegate, the services and the observers
  std::weak_ptr<VanyxSmartHomeDelegate> delegate_;
  bool shouldRemoveNotifications_ = false;
  std::vector<ObserverToken> observers_;
  std::shared_ptr<VanyxHomeService> homeService_;
  std::shared_ptr<VanyxDeviceUploadService> uploadService_;
};

}  // namespace vanyx
