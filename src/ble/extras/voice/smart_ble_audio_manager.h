// VanyxSmartBLEAudioManager: the voice-assistant audio channel of a BLE session addressed by its uuid (the
// first assistant family's config types only). It turns the device's voice frames, which the packet
// dispatcher posts as notifications, into calls on the app's audio delegate, acknowledges what the channel
// requires (a device stop, an audio frame that asks for it) before the delegate hears of it, and sends the
// app's answers: dialog control, result cards, alarm clocks, the authorization-token exchange and common
// commands. It keeps its own current dialog id, token store and token-report reassembly, apart from the
// voice operations by device id.
//
// Threads: the handlers run on the main queue, where the notifications are posted; the operations may be
// called from any thread; the blocks run on the main queue, each call ending once. State is guarded by the
// manager's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/extras/voice/voice_session_support.h"
#include "ble/frame/voice/voice_models.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"

namespace vanyx {

class VanyxBLEDataManager;

// The app's receiver of the voice events by uuid; every method is optional.
class VanyxSmartBLEAudioManagerDelegate {
 public:
  virtual ~VanyxSmartBLEAudioManagerDelegate() = default;
  virtual void audioStartSpeech(const std::shared_ptr<VanyxSmartBLEAudioStartModel>& /*model*/) {}
  virtual void audioProvideSpeech(const std::shared_ptr<VanyxSmartBLEAudioProvideModel>& /*model*/) {}
  virtual void audioStopSpeech(const std::string& /*dialogId*/, const std::string& /*uuid*/, int64_t /*errorCode*/) {}
  virtual void audioData(const Bytes& /*audio*/, const std::string& /*uuid*/, int64_t /*audioFormat*/) {}
};

class VanyxSmartBLEAudioManager {
 public:
  // The one manager, made on the first call; making it starts observing the three voice notifications.
  static VanyxSmartBLEAudioManager& sharedInstance();
  // Whether the manager has been made (without making it).
  static bool exists();

  std::shared_ptr<VanyxSmartBLEAudioManagerDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxSmartBLEAudioManagerDelegate> delegate);
  // The dialog id of the last start request any device sent; none before the first.
  std::optional<std::string> currentDialogId() const;

  // ---- dialog control (on 48; the outcome is only logged) ----
  // Sent only when `dialogId` is the current dialog id.
  void publishAudioStartSpeech(int64_t ackState, const std::string& uuid, const std::optional<std::string>& dialogId);
  void publishAudioProvideSpeech(const std::string& uuid, const std::optional<std::string>& dialogId);
  void publishAudioSpeechState(int64_t state, const std::string& uuid);
  void publishAudioEndpoint(const std::string& uuid, const std::optional<std::string>& dialogId);
  void publishAudioStopSpeech(int64_t errorCode, const std::string& uuid, const std::optional<std::string>& dialogId);
  // A result card on 50: type 0 needs a text, type 1 a weather model, type 2 a to-do list; a result that does
  // not match its type, an empty uuid or no result is dropped.
  void publishAudioResult(const VanyxBLEAudioResult& result, uint64_t type, const std::string& uuid);
  // The MD5 token on 54 (segmented; the outcome is only logged).
  void publishAudioMD5Token(const std::string& md5, const std::string& token, const std::string& uuid);

  // ---- with a reply ----
  void setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model, const std::string& uuid,
                                        VanyxSuccessHandler success, VanyxFailureError failure);
  // Type 0: the digest only; type 1: the digest, then the token of the device's next token report.
  void getAudioVoiceAuthorizationToken(uint64_t type, const std::string& uuid, VanyxBLEAudioTokenSuccess success,
                                       VanyxFailureError failure);
  void publishAudioCommonCmd(int64_t command, const std::optional<Bytes>& content, const std::string& uuid,
                             VanyxSuccessHandler success, VanyxFailureError failure);
  void clearAuthorizationToken(const std::string& uuid, VanyxSuccessHandler success, VanyxFailureError failure);
  void setNotificationStatus(int64_t status, bool isPermanentVision, bool isPlayAudio, const std::string& uuid,
                             VanyxSuccessHandler success, VanyxFailureError failure);

  // ---- the token store ----
  void addTokenWithUUID(const std::string& uuid, uint64_t type, std::shared_ptr<VanyxBLEAudioVoiceTokenModel> token,
                        VanyxBLEAudioTokenSuccess success, VanyxFailureError failure);
  std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> getTokenWithUUID(const std::string& uuid);
  void removeTokenWithUUID(const std::string& uuid);
  size_t pendingTokenCount(const std::string& uuid) const;

  static Bytes getBaseVoiceControlData(uint64_t kind);

  // ---- the notification handlers (main queue) ----
  void voiceControlNotification(const Notification& notification);
  void voiceSendNotification(const Notification& notification);
  void reportTokenNotification(const Notification& notification);

  // Forgets the dialog id, the store, the data managers and the delegate (tests).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxSmartBLEAudioManager>;
  VanyxSmartBLEAudioManager();
  std::shared_ptr<VanyxBLEDataManager> dataManagerOf(const std::string& uuid);

  mutable std::mutex mutex_;  // guards the members below
  std::weak_ptr<VanyxSmartBLEAudioManagerDelegate> delegate_;
  std::optional<std::string> currentDialogId_;
  std::map<std::string, std::shared_ptr<VanyxBLEDataManager>> dataManagerDic_;
  std::shared_ptr<VanyxBLEVoiceTokenRequests> tokens_;
  std::vector<ObserverToken> observers_;
};

}  // namespace vanyx
