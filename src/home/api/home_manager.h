// VanyxSmartHomeManager: the app's entry to the signed-in user's list of homes. It fetches the list, adds and
// sorts homes, answers invitations and tells its delegate when a home enters or leaves the home cache. It
// keeps no list of its own: the homes live in the home cache. Create as many managers as you like; each has
// its own delegate.
//
// Threads: every block and every delegate call runs on the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "home/cache/home_model.h"
#include "mqtt/channel/mqtt_channel_delegate.h"

namespace vanyx {

class VanyxSmartHomeManager;
class VanyxSmartRequest;

// The stored copy of the last home list, below the documents folder. Nothing in the SDK reads it back.
inline constexpr std::string_view kHomeListPath = "home/list313";

// Every callback is optional.
class VanyxSmartHomeManagerDelegate {
 public:
  virtual ~VanyxSmartHomeManagerDelegate() = default;
  virtual void homeManagerDidAddHome(VanyxSmartHomeManager& /*manager*/, const VanyxHomeModelPtr& /*home*/) {}
  virtual void homeManagerDidRemoveHome(VanyxSmartHomeManager& /*manager*/, int64_t /*homeId*/) {}
  // The same event with the record as it was before the removal (null when the cache had none).
  virtual void homeManagerDidRemoveHomeWithModel(VanyxSmartHomeManager& /*manager*/, int64_t /*homeId*/,
                                                 const VanyxHomeModelPtr& /*home*/) {}
  // The cloud MQTT connection has just come up.
  virtual void serviceConnectedSuccess() {}
};

class VanyxSmartHomeManager : public VanyxSmartMQTTChannelDelegate,
                              public std::enable_shared_from_this<VanyxSmartHomeManager> {
 public:
  static std::shared_ptr<VanyxSmartHomeManager> create();
  ~VanyxSmartHomeManager() override;
  VanyxSmartHomeManager(const VanyxSmartHomeManager&) = delete;
  VanyxSmartHomeManager& operator=(const VanyxSmartHomeManager&) = delete;

  // The first call (also with a null delegate) registers the manager for the home notices and as an MQTT
  // channel delegate; later calls only replace the weak reference.
  void setDelegate(const std::shared_ptr<VanyxSmartHomeManagerDelegate>& delegate);
  std::shared_ptr<VanyxSmartHomeManagerDelegate> delegate() const;

  // The cached homes, ascending display order.
  std::vector<VanyxHomeModelPtr> homes() const;
  bool hasHomeCache(int64_t homeId) const;
  // Calls `block` on main with true once the stored snapshot is loaded, false when no load was started.
  void waitLoadCacheComplete(std::function<void(bool)> block) const;

  // Fetches the user's homes; the home cache then holds exactly these. Success receives the records (a
  // std::vector<VanyxHomeModelPtr> inside the callback's argument type below).
  void getHomeListWithSuccess(std::function<void(const std::vector<VanyxHomeModelPtr>&)> success,
                              VanyxFailureError failure);
  // Adds a home; success receives its id. Empty texts are left out of the request.
  void addHomeWithName(const std::string& name, const std::string& geoName, const Value& rooms, double latitude,
                       double longitude, std::function<void(int64_t)> success, VanyxFailureError failure);
  // Sets the order of the homes; homes the cloud's answer does not list leave the cache.
  void sortHomeList(const std::vector<VanyxHomeModelPtr>& homes, VanyxSuccessHandler success,
                    VanyxFailureError failure);
  // Accepts (true) or declines an invitation; success receives the cloud's answer.
  void joinFamilyWithHomeId(int64_t homeId, bool action, VanyxSuccessBOOL success, VanyxFailureError failure);
  // The same answer sent through `request` (the home object answers its own invitation this way): when
  // accepting, the cached home record, if any, is stored again with dealStatus 2.
  static void sendJoinFamily(VanyxSmartRequest& request, int64_t homeId, bool action, VanyxSuccessBOOL success,
                             VanyxFailureError failure);

  void mqttChannelConnectState(VanyxSmartMQTTChannel& channel, int state,
                               const std::optional<VanyxError>& error) override;

 private:
  VanyxSmartHomeManager();
  void homeAdded(const Notification& notification);
  void homeRemoved(const Notification& notification);
  static void storeHomeList(const Value& list);

  std::unique_ptr<VanyxSmartRequest> request_;
  mutable std::mutex mutex_;
  std::weak_ptr<VanyxSmartHomeManagerDelegate> delegate_;
  bool registered_ = false;
  std::vector<ObserverToken> observers_;
};

}  // namespace vanyx
