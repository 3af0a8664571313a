// The app-facing delegate protocols of the BLE manager. Every method is optional: the defaults do nothing, and
// a default that answers a value answers "not answered" (none), so the manager falls back as for a delegate
// that does not implement it. The manager holds each delegate weakly and calls it on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartBLEManager;
class VanyxSmartDeviceModel;
class VanyxBLEAdvModel;
class VanyxSmartBLEAudioStartModel;
class VanyxSmartBLEAudioProvideModel;
class VanyxSmartBLEAudioErrorModel;
class VanyxSmartBLEAudioDataModel;

// The app's weather for a device: the weather dictionary (code to value), or none to let the SDK ask the cloud.
using VanyxBLEWeatherCompletion = std::function<void(const std::optional<Value>& weather)>;

class VanyxSmartBLEManagerDelegate {
 public:
  virtual ~VanyxSmartBLEManagerDelegate() = default;
  // Every change of the phone's Bluetooth: YES when powered on.
  virtual void bluetoothDidUpdateState(bool /*isPoweredOn*/) {}
  // An unpaired device reported to the app, then its advertisement.
  virtual void didDiscoveryDeviceWithUUID(const std::string& /*uuid*/, const std::string& /*productKey*/) {}
  virtual void didDiscoveryDeviceWithDeviceInfo(const std::shared_ptr<VanyxBLEAdvModel>& /*deviceInfo*/) {}
  // A pairing run ended: the device on success, the error otherwise.
  virtual void bleManager(VanyxSmartBLEManager& /*manager*/, const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
                          const std::optional<VanyxError>& /*error*/) {}
  // The current home's devices as the app sees them; none lets the SDK use its whole device cache.
  virtual std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>> bleManagerDeviceListDataSource() {
    return std::nullopt;
  }
  // Transparent data a connected device sent.
  virtual void bleReceiveTransparentData(const Bytes& /*data*/, const std::string& /*devId*/) {}
  // The app's own weather source for a device's weather request (`codes`: the weather codes as JSON array
  // text; `useLocation`: the phone's location is wanted). Answer true when the app provides the weather and
  // will call `completion` once; the default answers false and the SDK asks the cloud.
  virtual bool newGetWeatherWithDevId(const std::string& /*devId*/, const std::string& /*codes*/, bool /*useLocation*/,
                                      VanyxBLEWeatherCompletion /*completion*/) {
    return false;
  }
  // A device lost its link.
  virtual void onCentralDidDisconnectFromDevice(const std::string& /*devId*/, const std::optional<VanyxError>& /*error*/) {}
};

// The app's filter of DP data before upload and its choice of big-data reporting. None: not answered.
class VanyxSmartBLELocalDataDelegate {
 public:
  virtual ~VanyxSmartBLELocalDataDelegate() = default;
  virtual std::optional<Value> filterUploadServerData(const std::string& /*devId*/, const Value& /*dps*/,
                                                      const Value& /*dpsTime*/) {
    return std::nullopt;
  }
  virtual std::optional<Value> filterUploadServerData(const std::string& /*devId*/, const Value& /*dps*/) {
    return std::nullopt;
  }
  virtual std::optional<bool> isBigDataReportApp(const std::string& /*devId*/) { return std::nullopt; }
  // The post data of one big-data upload group, for the app to upload itself.
  virtual void reportBigDataChannelDic(const Value& /*postData*/) {}
};

// Voice events of devices with an Alexa service. Called on the thread of the session that received the frame
// (the audio is streamed), not on the main queue. Dialog ids are the decimal text of the device's 4 bytes read
// as a signed 32-bit number.
class VanyxSmartBLEAlexaAudioDelegate {
 public:
  virtual ~VanyxSmartBLEAlexaAudioDelegate() = default;
  virtual void audioStartSpeech(const std::shared_ptr<VanyxSmartBLEAudioStartModel>& /*model*/) {}
  virtual void audioProvideSpeech(const std::shared_ptr<VanyxSmartBLEAudioProvideModel>& /*model*/) {}
  virtual void audioStopSpeech(const std::string& /*dialogId*/, const std::string& /*deviceId*/, int64_t /*errorCode*/) {}
  virtual void audioData(const Bytes& /*audio*/, const std::string& /*deviceId*/, int64_t /*audioFormat*/) {}
};

// Voice events of every assistant, on the receiving session's thread as above.
class VanyxSmartBLEAudioNotifyDelegate {
 public:
  virtual ~VanyxSmartBLEAudioNotifyDelegate() = default;
  virtual void audioStartSpeech(const std::shared_ptr<VanyxSmartBLEAudioStartModel>& /*model*/) {}
  virtual void audioProvideSpeech(const std::shared_ptr<VanyxSmartBLEAudioProvideModel>& /*model*/) {}
  virtual void audioEndpointSpeech(const std::shared_ptr<VanyxSmartBLEAudioProvideModel>& /*model*/) {}
  virtual void audioStopSpeech(const std::shared_ptr<VanyxSmartBLEAudioErrorModel>& /*model*/) {}
  virtual void audioData(const std::shared_ptr<VanyxSmartBLEAudioDataModel>& /*model*/) {}
};

}  // namespace vanyx
