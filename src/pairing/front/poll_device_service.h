// VanyxPollDeviceService: asks the cloud, 2 s after each answer, which devices registered with a pairing
// token, and announces each new device once (when it is online, or when the cloud reports it failed) by a
// notification posted synchronously on the main queue, until the run's time-out; a run that announced no
// device then announces the time-out (1512). Owners (the automatic, router, discovery, HomeKit and
// paired-device activators) each make their own instance, choose the notification name, observe it and
// start the service with a register string.
//
// Every run has a generation: cloud answers and delayed steps of an earlier run, or that arrive after a
// stop, are dropped. The user's sign-out ends a running run before sign-out answers: a run that announced
// no device announces VanyxErrorCodeSignedOut (as it would its time-out), and nothing runs afterwards.
// Call on the main queue only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"

namespace vanyx {

class VanyxActivatorApiService;
class VanyxSmartDeviceModel;

inline constexpr std::string_view kNotificationPollDeviceStateUpdate = "kNotificationPollDeviceStateUpdate";

class VanyxPollDeviceService : public std::enable_shared_from_this<VanyxPollDeviceService> {
 public:
  // A run with a time-out of 0 or less polls this long.
  static constexpr double kDefaultTimeout = 120.0;

  VanyxPollDeviceService();
  ~VanyxPollDeviceService();

  // A new run without the EZ sender: forgets the devices announced before, polls 2 s from now.
  void startDiscoverWithRegisterString(const std::string& registerString, double timeout);
  // A new run with the EZ sender (started first when the Wi-Fi name is not empty); devices announced by an
  // earlier run of this object are not announced again. An empty register string starts nothing.
  void startDiscoveryWithWithSSID(const std::string& ssid, const std::string& password,
                                  const std::string& registerString, double timeout);
  // Ends the run: nothing pending runs, answers still in flight are dropped.
  void stopConfigWiFi();
  // The same, and stops the EZ sender.
  void stopConfigWifiUnBind();

  // The notification posted for every result: user info "token" (the 8-character token); objects
  // "deviceModel" (std::shared_ptr<VanyxSmartDeviceModel>) and "error" (VanyxError), each only when given.
  const std::string& notificationName() const { return notificationName_; }
  void setNotificationName(std::string name) { notificationName_ = std::move(name); }
  // When not 0, a new device is first refreshed from the cloud and filed in this home, then announced.
  int64_t homeId() const { return homeId_; }
  void setHomeId(int64_t id) { homeId_ = id; }
  // The analytics type of the owner; not read here.
  const std::string& type() const { return type_; }
  void setType(std::string type) { type_ = std::move(type); }

  const std::string& token() const { return token_; }
  const std::string& registerString() const { return registerString_; }
  uint64_t mode() const { return mode_; }
  // "token" after each successful poll, "token_failure" after each failed one; owners set their own steps
  // ("get_token", "get_token_failure") around the token request.
  const std::string& step() const { return step_; }
  void setStep(std::string step) { step_ = std::move(step); }
  double timeout() const { return timeout_; }
  bool isRunning() const { return isRunning_; }
  // True once a device was announced in this run.
  bool hasSuceess() const { return hasSuceess_; }
  bool hasSubDevice() const { return hasSubDevice_; }
  const std::set<std::string>& publishedSet() const { return publishedSet_; }
  // The time since the run's start is strictly greater than its time-out.
  bool isTimeout() const;

 private:
  void start(const std::string& registerString, double timeout);
  void deviceActive(uint64_t generation);
  void handleAnswer(const Value& result);
  void deviceDataUpdate(const std::string& devId, uint64_t generation);
  void postNotification(const std::shared_ptr<VanyxSmartDeviceModel>& model, const std::optional<VanyxError>& error);
  void announceSuccess(const std::shared_ptr<VanyxSmartDeviceModel>& model);
  void timeoutAction();
  // The user signed out: the run ends with its last announcement (see above).
  void endAtSignOut();
  void schedulePoll();
  bool isCurrent(uint64_t generation) const { return generation == generation_ && isRunning_; }

  std::string notificationName_{kNotificationPollDeviceStateUpdate};
  std::string token_;
  std::string registerString_;
  uint64_t mode_ = 0;
  std::string type_;
  std::string step_;
  int64_t homeId_ = 0;
  std::set<std::string> publishedSet_;
  MonoTime startTime_{};
  double timeout_ = 0;
  bool isRunning_ = false;
  bool hasSuceess_ = false;
  bool hasSubDevice_ = false;
  bool owesEnd_ = false;  // running, and its time-out has not been announced yet
  uint64_t generation_ = 0;
  uint64_t sessionEndToken_ = 0;
  std::shared_ptr<VanyxActivatorApiService> apiService_;
  DelayedCalls delayed_;
};

}  // namespace vanyx
