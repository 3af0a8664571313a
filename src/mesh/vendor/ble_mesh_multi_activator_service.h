// Pairing a vendor-mesh gateway onto Wi-Fi and finding the devices that then register under its pairing
// token. VanyxActivatorMeshApiService asks the cloud for the token of a mesh node.
// VanyxBleMeshMultiActivatorService runs one pairing: it hands the Wi-Fi credentials and the register string
// to the vendor mesh manager (which finds the gateway and sends them), polls the cloud every 2 s for the
// devices registered under the token, announces each new device in up to three steps on
// "kNotificationSearchDeviceStateUpdate", fetches its full record, and ends at its time-out, recording the
// pairing analytics. The front's entries (`VanyxSmartActivator` with the vendor mesh) are free functions.
// Everything runs on the main queue; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "pairing/pairing_models.h"

namespace vanyx {

class VanyxSmartActivator;
class VanyxSmartDeviceModel;

// User info "step" (1 reported, 2 online, 3 record in or failed, 4 timed out); objects "deviceModel"
// (std::shared_ptr<VanyxSmartDeviceModel>) and "error" (VanyxError), each only when given.
inline constexpr std::string_view kNotificationSearchDeviceStateUpdate = "kNotificationSearchDeviceStateUpdate";
inline constexpr std::string_view kVanyxMeshGatewayPairingType = "wifi_config_mesh_gateway";

// What a poll answer asks for, device by device, in the answer's order: every device of "successDevices"
// with its id, its record, whether the record says it is online and the mesh it sits in (empty for a
// plain device); every entry of "errorDevices" with its error. Ids in `handled` are left out. Pure: the
// fuzz target drives it.
struct VanyxMeshPollDevice {
  std::string devId;
  Value record;
  bool online = false;
  std::string meshId;
};
struct VanyxMeshPollPlan {
  std::vector<VanyxMeshPollDevice> reported;
  std::vector<VanyxSmartPairErrorDevice> failed;
};
VanyxMeshPollPlan vanyxsdk_meshPollPlan(const Value& answer, const std::set<std::string>& handled);

class VanyxActivatorMeshApiService : public VanyxSmartRequest {
 public:
  // "vanyx.m.device.token.create" 1.0: {"timeZone", "options": {"meshId", "nodeId", "encryptedAuthKey",
  // "uuid", "productKey", "ver"}}, get data {"gid": the cached mesh record's home}. Success receives the
  // cloud's result unchanged.
  void getTokenWithMeshId(const std::string& meshId, const std::string& nodeId, const std::string& productId,
                          const std::string& uuid, const std::string& authKey, const std::string& version,
                          VanyxSuccessDict success, VanyxFailureError failure);
  // "vanyx.m.device.list.token" 5.0: {"token" (null when none)}, get data {"ctId", "bizDM"}.
  void getDeviceListWithToken(const std::optional<std::string>& token, const std::string& ctId,
                              const std::string& bizDomain, VanyxSuccessDict success, VanyxFailureError failure);
};

class VanyxBleMeshMultiActivatorService : public std::enable_shared_from_this<VanyxBleMeshMultiActivatorService> {
 public:
  static constexpr double kPollSeconds = 2.0;

  // Empties the device set and starts with mode 0.
  void startMultiActivatorWithSSID(const std::string& ssid, const std::string& password,
                                   const std::string& registerString, double timeout);
  // Mode 1 also brings the MQTT link up each time a plain device's record is in.
  void startWithSSID(const std::string& ssid, const std::string& password, const std::string& registerString,
                     uint64_t mode, double timeout);
  // Ends the run: nothing scheduled runs, answers still under way are dropped.
  void stopConfigWiFi();
  // More than `timeout` seconds since the start.
  bool isTimeout() const;

  bool isRunning() const { return isRunning_; }
  bool hasSuccess() const { return hasSuccess_; }
  // The register string when it had 14 characters, else empty; the token its characters 2 to 9.
  const std::string& registerString() const { return registerString_; }
  const std::optional<std::string>& token() const { return token_; }
  const std::string& step() const { return step_; }
  int64_t errorCode() const { return errorCode_; }
  double timeout() const { return timeout_; }
  uint64_t mode() const { return mode_; }
  const std::string& identifier() const { return identifier_; }
  const std::set<std::string>& devSet() const { return devSet_; }
  // The home a device's record is filed under.
  int64_t homeId() const { return homeId_; }
  void setHomeId(int64_t homeId) { homeId_ = homeId; }

 private:
  void searchDevice(uint64_t run);
  void deviceActive(uint64_t run);
  void handleAnswer(const Value& result, uint64_t run);
  void deviceDataUpdate(const std::string& devId, uint64_t run);
  void meshSubDeviceDataUpdate(const std::string& meshId, const std::string& devId, uint64_t run);
  void postNotification(const std::shared_ptr<VanyxSmartDeviceModel>& model, const std::optional<VanyxError>& error,
                        uint64_t step);
  void timeoutAction();
  void schedule(uint64_t run, std::function<void()> call);
  bool current(uint64_t run) const { return run == run_ && isRunning_; }
  Value trackAttributes() const;

  bool isRunning_ = false;
  bool hasSuccess_ = false;
  std::string registerString_;
  std::optional<std::string> token_;
  std::string ssid_, password_;
  double timeout_ = 0;
  std::string type_{kVanyxMeshGatewayPairingType};
  std::string step_;
  MonoTime startTime_{};
  uint64_t mode_ = 0;
  std::set<std::string> devSet_;
  std::string identifier_;
  std::string bizDomain_;
  int64_t errorCode_ = 0;
  int64_t homeId_ = 0;
  uint64_t run_ = 0;
  std::shared_ptr<VanyxActivatorMeshApiService> api_ = std::make_shared<VanyxActivatorMeshApiService>();
  DelayedCalls delayed_;
};

// --- the pairing front's vendor mesh entries ------------------------------------------------------------
// The register string of a mesh node: the user's region code, the cloud's token and its secret. A failure
// reaches `failure` unchanged.
void vanyxsdk_getTokenWithMeshId(VanyxSmartActivator& front, const std::string& meshId, const std::string& nodeId,
                                 const std::string& productId, const std::string& uuid, const std::string& authKey,
                                 const std::string& version, std::function<void(const std::string&)> success,
                                 VanyxFailureError failure);
// Stops the front's own Wi-Fi pairing and any earlier gateway pairing of this front (its service and its
// observation), observes the progress notification and starts a new service (a time-out of 0 or less means
// 100 s). The device records are filed in the home of the user's vendor mesh.
void vanyxsdk_startBleMeshConfigWiFi(VanyxSmartActivator& front, const std::string& ssid, const std::string& password,
                                     const std::string& registerString, double timeout);
// Forwards a progress notification to the front's delegate.
void vanyxsdk_bleMeshStateUpdate(VanyxSmartActivator& front, const Notification& notification);
// The front's running gateway pairing, or none.
std::shared_ptr<VanyxBleMeshMultiActivatorService> vanyxsdk_meshMultiActivatorService(const VanyxSmartActivator& front);
// Ends every front's gateway pairing and observation (module reset).
void vanyxsdk_resetBleMeshMultiActivators();

}  // namespace vanyx
