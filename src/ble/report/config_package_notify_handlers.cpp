// The dispatcher's handlers that take more than one step: the daylight-saving answer, the two weather
// requests and the voice channel of both assistant families.
#include "ble/report/config_package_notify_handler.h"

#include <algorithm>
#include <atomic>

#include "ble/frame/data_manager.h"
#include "ble/frame/voice/voice_frame_decoder.h"
#include "ble/frame/voice/voice_models.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/report/ble_summer_time.h"
#include "ble/manager/ble_time_stamp.h"
#include "ble/report/ble_weather.h"
#include "ble/report/config_package_notify_rows.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

constexpr int64_t kSummerMaxYears = 10;
constexpr size_t kSummerTimeDigits = 10;
constexpr size_t kSummerMilliDigits = 13;
constexpr uint64_t kVoiceStopAck = 6;

std::string summerNumberText(const Value& v) {
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return std::to_string(static_cast<int64_t>(v.get<double>()));
  if (v.is_string()) return v.get<std::string>();
  return {};
}

// time (10 ASCII digits), time zone (2), period count (1), the periods' numbers as ASCII digits.
Bytes summerAnswer(const Value& result) {
  Bytes time(kSummerTimeDigits, 0x00);
  Bytes zone(2, 0x00);
  Bytes periods{0x00};
  if (result.is_object() && !result.empty()) {
    std::string text = summerNumberText(result.value("time", Value()));
    if (text.size() == kSummerMilliDigits) text.resize(kSummerTimeDigits);
    if (!text.empty()) {
      text.resize(std::min(text.size(), kSummerTimeDigits));
      time.assign(text.begin(), text.end());
      time.resize(kSummerTimeDigits, 0x00);
    }
    const Value tz = result.value("timeZone", Value());
    if (tz.is_string()) zone = VanyxBLETimeStamp::getBLETimeZone(tz.get<std::string>());
    const Value list = result.value("summerTime", Value());
    if (list.is_array()) {
      const size_t count = std::min<size_t>(list.size(), 255);
      periods = Bytes{static_cast<uint8_t>(count)};
      for (size_t i = 0; i < count; ++i) {
        if (!list[i].is_array()) continue;
        for (const auto& number : list[i]) {
          const std::string digits = summerNumberText(number);
          periods.insert(periods.end(), digits.begin(), digits.end());
        }
      }
    }
  }
  Bytes out = time;
  vanyxsdk_appendBytes(out, zone);
  vanyxsdk_appendBytes(out, periods);
  return out;
}

int64_t summerYears(const Bytes& payload) {
  if (payload.empty()) return 0;
  if (payload.size() > 8) return kSummerMaxYears;
  uint64_t value = 0;
  for (uint8_t b : payload) value = (value << 8) | b;
  return static_cast<int64_t>(std::min<uint64_t>(value, kSummerMaxYears));
}

Bytes voiceDialogBytes(const VanyxBLEVoiceControlFrame& frame) {
  const uint32_t bits = frame.dialogIdBits.value_or(0);
  return Bytes{static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
               static_cast<uint8_t>(bits)};
}

void voiceAnswer(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data, std::string_view what) {
  auto config = device ? device->configManager() : nullptr;
  if (!config) return;
  const std::string label(what);
  config->publishCommandWithDeviceInfo(
      device, type, data, 0, false,
      [label](const Bytes& answer) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager {} data : {}", label, vanyxsdk_hexString(answer));
      },
      [label](const VanyxError& error) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager {} error description : {}", label, error.message);
      });
}

}  // namespace

// ---- daylight saving ----

void VanyxBLEConfigPackageNotifyHandler::handleSummerTimeReq(const Bytes& payload, const VanyxBLEDevicePtr& device) {
  if (!device) return;
  const int64_t years = summerYears(payload);
  const std::string devId = device->fields().devId;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const std::string nodeId = model ? model->nodeId() : std::string();
  const std::string askId = !nodeId.empty() && model ? model->parentId() : devId;
  // Answered when the look-up calls back (the request layer's own time-out bounds it): holding the
  // session's notify path instead would stop every other frame of the device meanwhile.
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weak = device;
  VanyxBLESummerTime::requestSummerTimeByDevId(
      askId, nodeId, years,
      [weak](const Value& result) {
        vanyxBLEAnswerDevice(weak.lock(), kVanyxBLEConfigSummerTime, summerAnswer(result));
      },
      [weak](const VanyxError& error) {
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "daylight saving look-up failed: {}", error.code);
        vanyxBLEAnswerDevice(weak.lock(), kVanyxBLEConfigSummerTime, summerAnswer(Value()));
      });
}

// ---- weather ----

void VanyxBLEConfigPackageNotifyHandler::handleWeatherReq(const Value& weather, const VanyxBLEDevicePtr& device) {
  if (weather.is_object() && !weather.empty()) {
    vanyxBLEAnswerDevice(device, kVanyxBLEConfigWeather, Bytes{0x00});
    vanyxBLEAnswerDevice(device, kVanyxBLEConfigWeatherData, VanyxBLEWeather::assembleWeatherDataInDict(weather));
  } else {
    vanyxBLEAnswerDevice(device, kVanyxBLEConfigWeather, Bytes{0x01});
  }
}

void VanyxBLEConfigPackageNotifyHandler::handleWeatherUseLocationReq(const Value& weather, bool isAppLocation,
                                                                     const VanyxBLEDevicePtr& device) {
  if (weather.is_object() && !weather.empty()) {
    vanyxBLEAnswerDevice(device, kVanyxBLEConfigLocationWeather, Bytes{0x00});
    vanyxBLEAnswerDevice(device, kVanyxBLEConfigLocationWeatherData,
                         VanyxBLEWeather::assembleNewWeatherDataInDict(weather, isAppLocation));
  } else {
    vanyxBLEAnswerDevice(device, kVanyxBLEConfigLocationWeather, Bytes{0x01});
  }
}

void VanyxBLEConfigPackageNotifyHandler::handleWeatherRequest(const Bytes& payload, const VanyxBLEDevicePtr& device,
                                                              bool locationForm) {
  if (!device) return;
  const uint64_t statusType = locationForm ? kVanyxBLEConfigLocationWeather : kVanyxBLEConfigWeather;
  auto request = VanyxBLEWeather::parseWeatherRequest(locationForm, payload);
  if (!request) {
    // A refused form still gets its "no weather" answer, so the device does not wait for one.
    vanyxBLEAnswerDevice(device, statusType, Bytes{0x01});
    return;
  }
  auto self = shared_from_this();
  auto answer = [self, device, locationForm](const Value& weather, bool isAppLocation) {
    if (locationForm) {
      self->handleWeatherUseLocationReq(weather, isAppLocation, device);
    } else {
      self->handleWeatherReq(weather, device);
    }
  };
  auto fallback = [payload, device, locationForm, answer, statusType] {
    VanyxBLEWeather::requestCloudWeatherDataUsingBusinessData(
        payload, device, locationForm, answer,
        [device, statusType](const VanyxError&) { vanyxBLEAnswerDevice(device, statusType, Bytes{0x01}); });
  };
  auto delegate = VanyxSmartBLEManager::sharedInstance().delegate();
  if (!delegate) {
    fallback();
    return;
  }
  const bool useLocation = locationForm && request->useLocation;
  const std::string codes = Value(request->codes).dump();
  const std::string devId = device->fields().devId;
  vanyxsdk_dispatch_async_on_main_thread([delegate, devId, codes, useLocation, answer, fallback] {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const bool offered = delegate->newGetWeatherWithDevId(
        devId, codes, useLocation, [answered, answer, fallback, useLocation](const std::optional<Value>& weather) {
          if (answered->exchange(true)) return;
          if (weather && !weather->is_null()) {
            answer(*weather, useLocation);
          } else {
            fallback();
          }
        });
    if (!offered && !answered->exchange(true)) fallback();
  });
}

// ---- voice ----

Bytes VanyxBLEConfigPackageNotifyHandler::getBaseVoiceControlData(uint64_t command) {
  switch (command) {
    case 1: return Bytes{0x00, 0x01, 0x01};
    case 2: return Bytes{0x00, 0x00, 0x02};
    case 3: return Bytes{0x00, 0x00, 0x03};
    case 4: return Bytes{0x00, 0x00, 0x04};
    case 5: return Bytes{0x00, 0x00, 0x05};
    case 6: return Bytes{0x00, 0x01, 0x04};
    default: return Bytes{0x00, 0x00, 0x06};
  }
}

void VanyxBLEConfigPackageNotifyHandler::handleAlexaVoiceWithAdvInfo(const VanyxBLEDevicePtr& device,
                                                                    uint64_t configType, const Bytes& payload) {
  if (!device || payload.empty()) return;
  // A token report comes in sub-packets, each opening with its number: only the first starts with 0, so
  // the version rule is read on the whole report (its status byte) instead of on each frame.
  if (configType != kVanyxBLEConfigVoiceToken && payload[0] != 0x00) return;
  const std::string devId = device->fields().devId;
  if (configType == kVanyxBLEConfigVoiceToken) {
    handleVoiceToken(device, devId, payload);
    return;
  }
  const bool second = configType == kVanyxBLEConfigVoiceControl2 || configType == kVanyxBLEConfigVoiceAudio2;
  const uint64_t audioType = second ? kVanyxBLEAudioTypeSecondFamily : kVanyxBLEAudioTypeFirstFamily;
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  // The first family's own delegate hears only its control and audio frames.
  auto alexa = !second ? manager.alexaAudioDelegate() : nullptr;
  auto common = manager.commonAudioDelegate();

  if (configType == kVanyxBLEConfigVoiceControl || configType == kVanyxBLEConfigVoiceControl2) {
    const auto frame = vanyxBLEDecodeVoiceControl(payload);
    const std::string dialogId = frame.dialogId.value_or("0");
    switch (frame.code) {
      case kVanyxBLEVoiceStart: {
        auto model = std::make_shared<VanyxSmartBLEAudioStartModel>();
        model->audioType = audioType;
        model->audioFormat = frame.audioFormat;
        model->audioProfile = frame.audioProfile;
        model->isSuppressEarcon = frame.isSuppressEarcon;
        model->dialogId = dialogId;
        model->isPlayVoice = frame.isPlayVoice;
        model->deviceId = devId;
        manager.setCurrentDialogId(dialogId);
        const auto size = static_cast<uint64_t>(frame.packetMaxSize);
        device->updateFields([size](VanyxBLEDeviceFields& f) { f.storedPacketMaxSize = size; });
        if (alexa) alexa->audioStartSpeech(model);
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] --  chatgpt start");
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- chatgpt start delegate model:{}", model->toJson().dump());
        if (common) common->audioStartSpeech(model);
        return;
      }
      case kVanyxBLEVoiceProvide: {
        auto model = std::make_shared<VanyxSmartBLEAudioProvideModel>();
        model->audioType = audioType;
        model->audioFormat = frame.audioFormat;
        model->audioProfile = frame.audioProfile;
        model->dialogId = dialogId;
        model->deviceId = devId;
        if (alexa) alexa->audioProvideSpeech(model);
        if (common) common->audioProvideSpeech(model);
        return;
      }
      case kVanyxBLEVoiceEndpoint: {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "cmdType:{}  dialogId : {}", 3, dialogId);
        auto model = std::make_shared<VanyxSmartBLEAudioProvideModel>();
        model->dialogId = dialogId;
        model->audioType = audioType;
        model->deviceId = devId;
        if (common) common->audioEndpointSpeech(model);
        return;
      }
      case kVanyxBLEVoiceStop: {
        // A stop with the flag set is the device's acknowledgement of the app's own stop.
        if (frame.ackFlag != 0) return;
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "dialogId : {}, errorCode : {}, isAck : {}, data of {} bytes", dialogId,
                   frame.errorCode, 0, payload.size());
        if (alexa) alexa->audioStopSpeech(dialogId, devId, frame.errorCode);
        auto model = std::make_shared<VanyxSmartBLEAudioErrorModel>();
        model->dialogId = dialogId;
        model->deviceId = devId;
        model->errorCode = frame.errorCode;
        model->audioType = audioType;
        if (common) common->audioStopSpeech(model);
        Bytes ack = getBaseVoiceControlData(kVoiceStopAck);
        vanyxsdk_appendBytes(ack, voiceDialogBytes(frame));
        voiceAnswer(device, configType, ack, "publishAudioStopSpeech");
        return;
      }
      default:
        return;
    }
  }

  if (configType == kVanyxBLEConfigVoiceAudio || configType == kVanyxBLEConfigVoiceAudio2) {
    const auto frame = vanyxBLEDecodeVoiceAudio(payload);
    if (frame.wantsAck) {
      Bytes ack = frame.ackHead;
      ack.resize(5, 0x00);
      ack.push_back(0x00);
      voiceAnswer(device, configType, ack, "voiceSendNotification");
    }
    if (!frame.audio) {
      VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager ==> data length wrong!!!");
      return;
    }
    if (alexa) alexa->audioData(*frame.audio, devId, frame.audioFormat);
    auto model = std::make_shared<VanyxSmartBLEAudioDataModel>();
    model->deviceId = devId;
    model->audioType = audioType;
    model->audioFormat = frame.audioFormat;
    model->audioData = *frame.audio;
    if (common) common->audioData(model);
  }
}

void VanyxBLEConfigPackageNotifyHandler::handleVoiceToken(const VanyxBLEDevicePtr& device, const std::string& devId,
                                                          const Bytes& payload) {
  auto self = shared_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weak = device;
  dataManagerWithDeviceId(devId)->handleNotifyData(
      payload, device, kVanyxBLEConfigVoiceToken, [self, weak, devId](const std::optional<Bytes>& whole) {
        if (!whole) return;
        const auto report = vanyxBLEDecodeVoiceTokenReport(*whole);
        if (!report.token) return;
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "voice token of {} bytes reported", report.token->size());
        auto rows = vanyxBLEConfigPackageNotifyRows();
        if (rows.voiceTokenReported) {
          rows.voiceTokenReported(devId, *report.token);
        } else {
          self->logMissingRow(weak.lock(), "voice token");
        }
      });
}

}  // namespace vanyx
