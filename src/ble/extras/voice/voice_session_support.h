// What the three voice front ends share (the core audio manager by uuid, the BLE manager's voice operations
// by device id, the assistant entities): the session of a device id, the sends of each kind with their reply
// rules, the errors, and VanyxBLEVoiceTokenRequests, one owner's pending authorization-token requests.
//
// Every operation with blocks ends exactly once, on the main queue. A missing session fails at once with -1
// "Device info is nil !"; a value that does not fit its field fails with -1 and the reason (without blocks
// it is logged and nothing is sent).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ble/frame/voice/voice_models.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/error.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEVoiceResponseFailed = "Response failed";
inline constexpr std::string_view kVanyxBLEVoiceNoToken = "The device has no token";
inline constexpr std::string_view kVanyxBLEVoiceTokenTimeOut = "Error description : Get token time Out";
inline constexpr std::string_view kVanyxBLEVoiceNoSession = "Device info is nil !";
inline constexpr std::string_view kVanyxBLEVoiceNotSupported = "not supported";
// How long a token request waits for its reply and, for type 1, the device's token report (seconds).
inline constexpr double kVanyxBLEVoiceTokenTimeout = 10.0;
// How long an alarm clock or common command waits for the device's reply (seconds).
inline constexpr double kVanyxBLEVoiceReplyTimeout = 10.0;

// The voice channel's own errors: general domain, code -1.
VanyxError vanyxBLEVoiceError(std::string_view message);

// The registered session of a device id: the cached record's uuid, else its mac. None without either.
VanyxBLEDevicePtr vanyxBLEVoiceSessionOfDevice(const std::string& devId);

// Reports on the main queue (an absent block is skipped).
void vanyxBLEVoiceSucceed(const VanyxSuccessHandler& success);
void vanyxBLEVoiceFail(const VanyxFailureError& failure, const VanyxError& error);

// A control frame (or an acknowledgement): sent without waiting for an answer, its outcome only logged.
void vanyxBLEVoiceSendControl(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& payload,
                              std::string_view what);
// A result card or MD5 token in acknowledged sub-packets of the session's packet size. The sends of one
// device go out one after the other, in the order asked: each starts once the one before it ended.
void vanyxBLEVoiceSendSegmented(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& payload,
                                VanyxSuccessHandler success, VanyxFailureError failure);
// Forgets the segmented sends waiting per device (a new process's state).
void vanyxBLEVoiceResetSegmentedSends();
// An alarm clock (51) and a common command (55): the reply's version byte other than 0 and a result other
// than 0 fail with "Response failed"; no reply in time fails with the session's time-out.
void vanyxBLEVoiceSendAlarm(const VanyxBLEDevicePtr& device, const VanyxBLEAudioAlarmClockModel& model,
                            VanyxSuccessHandler success, VanyxFailureError failure);
void vanyxBLEVoiceSendCommon(const VanyxBLEDevicePtr& device, int64_t command, const std::optional<Bytes>& content,
                             VanyxSuccessHandler success, VanyxFailureError failure);

// One owner's token requests: the store (key to the requests of type 1 that wait for the device's token
// report, oldest first) and a deadline of its own for every request. Safe from any thread.
class VanyxBLEVoiceTokenRequests : public std::enable_shared_from_this<VanyxBLEVoiceTokenRequests> {
 public:
  // `keyedByUuid`: entries carry the key as their uuid (else as their device id).
  static std::shared_ptr<VanyxBLEVoiceTokenRequests> create(bool keyedByUuid, std::string logTag);

  // Sends a token request of `tokenType` to `device` (none: fails at once). Its reply: status 1 fails with
  // "The device has no token"; status 0 with type 0 succeeds with the digest; status 0 with type 1 queues
  // the request under `key` until a token report completes it; any other status fails with "Response
  // failed". A request still open after 10 s fails with "Error description : Get token time Out".
  void request(const VanyxBLEDevicePtr& device, const std::string& key, uint64_t tokenType,
               VanyxBLEAudioTokenSuccess success, VanyxFailureError failure);
  // The device reported its token: completes the oldest queued request of `key` (nothing when none).
  void tokenReported(const std::string& key, const std::string& token);

  // ---- the store ----
  // Appends a pending entry without a deadline of its own.
  void addToken(const std::string& key, uint64_t type, std::shared_ptr<VanyxBLEAudioVoiceTokenModel> tokenModel,
                VanyxBLEAudioTokenSuccess success, VanyxFailureError failure);
  // Removes and returns the oldest entry of `key` (its deadline, if any, no longer runs); none when empty.
  std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> takeToken(const std::string& key);
  void removeToken(const std::string& key);
  size_t pendingCount(const std::string& key) const;
  // Forgets every entry and deadline (the blocks are not called).
  void reset();

 private:
  struct Entry {
    uint64_t id = 0;  // 0: added without a request
    std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> model;
  };
  struct Open;  // one request until it ended

  VanyxBLEVoiceTokenRequests(bool keyedByUuid, std::string logTag) : keyedByUuid_(keyedByUuid), logTag_(std::move(logTag)) {}
  void onReply(const std::shared_ptr<Open>& open, const Bytes& reply);
  void queue(const std::shared_ptr<Open>& open);
  // Takes the request out of the store and the open list; false when it had ended already.
  bool end(const std::shared_ptr<Open>& open);

  const bool keyedByUuid_;
  const std::string logTag_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Entry>> store_;
  std::map<uint64_t, std::shared_ptr<Open>> open_;
  uint64_t nextId_ = 0;
};

}  // namespace vanyx
