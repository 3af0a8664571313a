// VanyxBLEPollDeviceService: watches the cloud for the devices that registered with a BLE-assisted pairing's
// token. Every 2 s (after each answer or failure) it asks "vanyx.m.device.list.token" with the 8-character
// token and announces, once per device id, each listed device that is online and each device the cloud
// reports as failed, by "kNotificationBLEPollDeviceStateUpdate" posted synchronously on the main queue. At
// the time-out it announces 134 (devices listed, none online) or 148 (none listed), unless a listed device
// was online.
//
// Every run has a generation: answers and steps of an earlier run, or arriving after a stop, are dropped, so
// a new start never mixes with the answers of the previous one. Call on the main queue only; no lock.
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

// User info {"token": the 8-character token}; userInfoObjects "deviceModel"
// (std::shared_ptr<VanyxSmartDeviceModel>, absent at the time-out) and "error" (VanyxError, absent for an
// online device).
inline constexpr std::string_view kNotificationBLEPollDeviceStateUpdate = "kNotificationBLEPollDeviceStateUpdate";
// Time-out codes: devices were listed but none came online; nothing was listed.
inline constexpr int32_t kVanyxBLEPollNotOnlineCode = 134;
inline constexpr int32_t kVanyxBLEPollNotFoundCode = 148;

class VanyxBLEPollDeviceService : public std::enable_shared_from_this<VanyxBLEPollDeviceService> {
 public:
  VanyxBLEPollDeviceService();
  ~VanyxBLEPollDeviceService();

  // A new run: the announced set is emptied, the token is characters 2 to 9 of a 14-character register
  // string (the empty text for any other length: the run still polls, and finds nothing), the first poll is
  // 2 s from now. The previous run's pending step and answers in flight are dropped.
  void startDiscoverWithRegisterString(const std::string& registerString, double timeout);
  // Replaces the time-out (counted from the run's start) when `timeout` is greater than 0.
  void changeDiscoverTimeout(double timeout);
  // Ends the run: nothing pending runs, answers in flight are dropped.
  void stopConfigWiFi();
  // One query of the token's devices; the blocks get the cloud's answer unchanged, on the main queue.
  void getDeviceListWithToken(const std::string& token, VanyxSuccessDict success, VanyxFailureError failure);

  const std::string& registerString() const { return registerString_; }
  const std::string& token() const { return token_; }
  double timeout() const { return timeout_; }
  // Stays true after the time-out (the run is idle then) until a stop.
  bool isRunning() const { return isRunning_; }
  bool hasSuceess() const { return hasSuceess_; }
  bool hasMqttOnline() const { return hasMqttOnline_; }
  const std::set<std::string>& publishedSet() const { return publishedSet_; }

 private:
  void deviceActive(uint64_t generation);
  void handleAnswer(const Value& result, uint64_t generation);
  void schedule(uint64_t generation);
  void timeoutAction();
  void postNotification(const std::shared_ptr<VanyxSmartDeviceModel>& model, const std::optional<VanyxError>& error);
  bool isCurrent(uint64_t generation) const { return isRunning_ && generation == generation_; }

  std::string registerString_;
  std::string token_;
  double timeout_ = 0;
  MonoTime startDate_{};
  bool isRunning_ = false;
  bool hasSuceess_ = false;
  bool hasMqttOnline_ = false;
  std::set<std::string> publishedSet_;
  uint64_t generation_ = 0;
  std::shared_ptr<VanyxActivatorApiService> api_;
  DelayedCalls delayed_;
};

}  // namespace vanyx
