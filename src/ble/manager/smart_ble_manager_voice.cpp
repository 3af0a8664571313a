// The manager's voice entries by device id: forwarded to the voice channel's implementation, installed at
// start-up (smart_ble_manager_voice_hooks.h).
#include "ble/frame/voice/voice_frame_encoder.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/manager/smart_ble_manager_voice_hooks.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"

namespace vanyx {

namespace {

// Guards the pointer in managerVoiceSlot, not the calls made on the implementation it points to.
std::mutex& managerVoiceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the shared pointer itself, so hold managerVoiceMutex for as long as the
// reference is used.
std::shared_ptr<VanyxSmartBLEManagerVoice>& managerVoiceSlot() {
  static std::shared_ptr<VanyxSmartBLEManagerVoice> slot;
  return slot;
}

// Posts the failure to the main thread, whereas the default service hooks fail on the calling
// thread. The block is captured by value because the caller's reference may be gone when the task
// runs. With no block given, nothing is posted.
void managerVoiceNotOffered(const VanyxFailureError& failure) {
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure] { failure(vanyxSmartBLEManagerNotOffered()); });
}

}  // namespace

// Replaces whatever was installed; passing null uninstalls, and the entries below then act as if
// no implementation had ever been set.
void vanyxInstallSmartBLEManagerVoice(std::shared_ptr<VanyxSmartBLEManagerVoice> voice) {
  std::lock_guard lock(managerVoiceMutex());
  managerVoiceSlot() = std::move(voice);
}

// Returns a copy of the pointer, which keeps the implementation alive through a caller's use of it
// even if another thread installs a different one meanwhile. The mutex is already released when
// the implementation runs.
std::shared_ptr<VanyxSmartBLEManagerVoice> vanyxSmartBLEManagerVoice() {
  std::lock_guard lock(managerVoiceMutex());
  return managerVoiceSlot();
}

// Null can mean that no implementation is installed or that the installed one returned none.
std::shared_ptr<VanyxSmartVoiceBase> VanyxSmartBLEManager::buildVoiceEntityWithType(uint64_t type) {
  auto voice = vanyxSmartBLEManagerVoice();
  return voice ? voice->buildVoiceEntityWithType(type) : nullptr;
}

// Does not go through the installed implementation, so it gives the header even when there is
// none.
Bytes VanyxSmartBLEManager::getBaseVoiceControlData(uint64_t kind) { return vanyxBLEVoiceControlHeader(kind); }

// Has no outcome block: without an implementation the call is dropped and the caller is not told.
// The other publish entries that take no blocks behave the same way.
void VanyxSmartBLEManager::publishAudioStartSpeech(int64_t ackState, const std::string& devId,
                                                   const std::optional<std::string>& dialogId) {
  if (auto voice = vanyxSmartBLEManagerVoice()) voice->publishAudioStartSpeech(ackState, devId, dialogId);
}

void VanyxSmartBLEManager::publishAudioProvideSpeech(const std::string& devId, const std::optional<std::string>& dialogId) {
  if (auto voice = vanyxSmartBLEManagerVoice()) voice->publishAudioProvideSpeech(devId, dialogId);
}

void VanyxSmartBLEManager::publishAudioSpeechState(int64_t state, const std::string& devId) {
  if (auto voice = vanyxSmartBLEManagerVoice()) voice->publishAudioSpeechState(state, devId);
}

void VanyxSmartBLEManager::publishAudioEndpoint(const std::string& devId, const std::optional<std::string>& dialogId) {
  if (auto voice = vanyxSmartBLEManagerVoice()) voice->publishAudioEndpoint(devId, dialogId);
}

void VanyxSmartBLEManager::publishAudioStopSpeech(int64_t errorCode, const std::string& devId,
                                                  const std::optional<std::string>& dialogId) {
  if (auto voice = vanyxSmartBLEManagerVoice()) voice->publishAudioStopSpeech(errorCode, devId, dialogId);
}

void VanyxSmartBLEManager::publishAudioResult(const VanyxBLEAudioResult& result, uint64_t type, const std::string& devId) {
  if (auto voice = vanyxSmartBLEManagerVoice()) voice->publishAudioResult(result, type, devId);
}

void VanyxSmartBLEManager::setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model,
                                                            const std::string& devId, VanyxSuccessHandler success,
                                                            VanyxFailureError failure) {
  auto voice = vanyxSmartBLEManagerVoice();
  // The check comes before the moves below, so the failure block is still intact when it is needed
  // here.
  if (!voice) return managerVoiceNotOffered(failure);
  voice->setAlarmClockWithAlarmClockModel(model, devId, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::getAudioVoiceAuthorizationToken(uint64_t type, const std::string& devId,
                                                           VanyxBLEAudioTokenSuccess success, VanyxFailureError failure) {
  auto voice = vanyxSmartBLEManagerVoice();
  if (!voice) return managerVoiceNotOffered(failure);
  voice->getAudioVoiceAuthorizationToken(type, devId, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::publishAudioMD5Token(const std::string& md5, const std::string& token,
                                                const std::string& devId) {
  // The null handlers become empty blocks, so on this path a missing implementation goes
  // unreported.
  publishAudioMD5Token(md5, token, devId, nullptr, nullptr);
}

void VanyxSmartBLEManager::publishAudioMD5Token(const std::string& md5, const std::string& token,
                                                const std::string& devId, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  auto voice = vanyxSmartBLEManagerVoice();
  if (!voice) return managerVoiceNotOffered(failure);
  voice->publishAudioMD5Token(md5, token, devId, std::move(success), std::move(failure));
}

// Also the route for clearAuthorizationToken and setNotificationStatus, so a change to its look-up
// or failure handling reaches them too.
void VanyxSmartBLEManager::publishAudioCommonCmd(int64_t command, const std::optional<Bytes>& content,
                                                 const std::string& devId, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  auto voice = vanyxSmartBLEManagerVoice();
  if (!voice) return managerVoiceNotOffered(failure);
  voice->publishAudioCommonCmd(command, content, devId, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::clearAuthorizationToken(const std::string& devId, VanyxSuccessHandler success,
                                                   VanyxFailureError failure) {
  // Passes no content at all, which the optional keeps distinct from content that is present but
  // empty.
  publishAudioCommonCmd(kVanyxBLEVoiceCommonClearToken, std::nullopt, devId, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::setNotificationStatus(int64_t status, bool isPermanentVision, bool isPlayAudio,
                                                 const std::string& devId, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  std::string refusal;
  // The content is built before any implementation is looked up, so refused arguments report -1
  // with the refusal text even when no voice channel is installed. Accepted arguments without one
  // get the "not offered" error instead.
  auto content = vanyxBLEVoiceNotificationStatusContent(status, isPermanentVision, isPlayAudio, &refusal);
  if (!content) {
    if (failure) {
      VanyxError error = vanyxsdk_errorWithErrorCode(-1, refusal);
      // Set explicitly so that the block receives -1 whatever code the helper stored.
      error.code = -1;
      vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
    }
    // Leaves even when no failure block was given, so refused settings are never sent.
    return;
  }
  publishAudioCommonCmd(kVanyxBLEVoiceCommonNotificationStatus, content, devId, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::sendAlexaSuccessWithDeviceId(const std::string& devId, const std::string& token) {
  if (auto voice = vanyxSmartBLEManagerVoice()) voice->sendAlexaSuccessWithDeviceId(devId, token);
}

// Answers directly instead of through blocks, so null does not tell a missing implementation from
// one that returned no token.
std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> VanyxSmartBLEManager::getTokenWithDeviceId(const std::string& devId) {
  auto voice = vanyxSmartBLEManagerVoice();
  return voice ? voice->getTokenWithDeviceId(devId) : nullptr;
}

}  // namespace vanyx
