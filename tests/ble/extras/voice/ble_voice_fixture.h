// The fixture of the voice suites: the dispatcher's connected simulated Security device with its voice side,
// a cached record of the device (for the operations by device id), the voice channel registered, the core
// audio manager made with a recording delegate, and recorders of the callers' outcomes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ble/extras/voice/smart_ble_audio_manager.h"
#include "ble/extras/voice/smart_voice_entities.h"
#include "ble/extras/voice/voice_module.h"
#include "ble/frame/voice/voice_frame_encoder.h"
#include "ble/report/ble_dispatcher_fixture.h"
#include "testbed/ble/security_voice_side.h"

namespace vanyx::blevoicetest {

using testbed::SecurityVoiceSide;
using testbed::VoiceFamily;

// The app's delegate of the core audio manager.
class AudioAppDelegate : public VanyxSmartBLEAudioManagerDelegate {
 public:
  void audioStartSpeech(const std::shared_ptr<VanyxSmartBLEAudioStartModel>& m) override {
    add("start " + m->dialogId + " " + m->uuid + " format " + std::to_string(m->audioFormat));
  }
  void audioProvideSpeech(const std::shared_ptr<VanyxSmartBLEAudioProvideModel>& m) override {
    add("provide " + m->dialogId + " " + m->uuid);
  }
  void audioStopSpeech(const std::string& dialogId, const std::string& uuid, int64_t errorCode) override {
    add("stop " + dialogId + " " + uuid + " " + std::to_string(errorCode));
  }
  void audioData(const Bytes& audio, const std::string&, int64_t format) override {
    add("audio " + std::to_string(audio.size()) + " format " + std::to_string(format));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class BleVoiceTest : public bledispatchtest::BleDispatcherTest {
 protected:
  BleVoiceTest() {
    // The dispatcher fixture put a recorder in the token row: the voice channel takes it back.
    vanyxsdk_registerBleVoice();
    VanyxSmartBLEAudioManager::sharedInstance().setDelegate(audioApp);
  }
  ~BleVoiceTest() override {
    settle();
    vanyxsdk_resetBleVoice();
  }

  // The connected device with its voice side and its cached record.
  bledispatchtest::SecretLink voiceLink() {
    auto link = connected();
    link.peer->setVoiceSide(voice);
    cacheOwnRecord(nullptr);
    return link;
  }
  // The outcome lines once there are `n` more than `before` (while the clock moves 10 ms a poll).
  bool outcomesAfter(size_t before, size_t n = 1) { return outcomeCount(before + n); }
  std::string lastOutcome() { return outcomes.lines().empty() ? "none" : outcomes.lines().back(); }
  // A token request's outcome line: "<name> md5=<digest> token=<token or none>" or "<name> <code> <message>".
  VanyxBLEAudioTokenSuccess tokenSuccess(const std::string& name) {
    return [this, name](const std::shared_ptr<VanyxBLEAudioVoiceTokenModel>& m) {
      outcomes.add(name + " md5=" + m->md5Token() + " token=" + m->token().value_or("none") + " type " +
                   std::to_string(m->type()));
    };
  }
  VanyxFailureError messageFailure(const std::string& name) {
    return [this, name](const VanyxError& e) { outcomes.add(name + " " + std::to_string(e.code) + " " + e.message); };
  }
  std::vector<std::string> outcomesSince(size_t before) {
    auto lines = outcomes.lines();
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())),
                                    lines.end());
  }
  // Lets the radio and the queues settle without moving the clock far.
  void quiet() { flush(); }

  std::shared_ptr<SecurityVoiceSide> voice = std::make_shared<SecurityVoiceSide>();
  std::shared_ptr<AudioAppDelegate> audioApp = std::make_shared<AudioAppDelegate>();
};

inline const std::string kVoiceTestDigestHex = "0123456789abcdef0123456789abcdef";
inline Bytes voiceTestDigest() {
  return Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
}

}  // namespace vanyx::blevoicetest
