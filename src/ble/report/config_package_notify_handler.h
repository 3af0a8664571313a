// VanyxBLEConfigPackageNotifyHandler: the one receiver of every frame a connected BLE device sends, installed
// as the package receiver of every session manager. It routes each decoded frame by config type: DP reports
// to the session's DP handlers, time, daylight-saving and weather requests to their answers, transparent,
// big-data, voice and combo Wi-Fi frames to the app and their handlers, accessory, follower, extension-module
// and history-channel frames to the rows later subsystems fill (config_package_notify_rows.h); then it
// completes the command waiting for the frame.
//
// Threads: called on each session's notify path, for several devices at once. Command completions and every
// app call run on the main queue, except the voice delegates, which are called on the calling session's
// thread (the audio is streamed). Answers to the device go through the session's configuration object.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ble/core/config_protocol.h"
#include "foundation/error.h"

namespace vanyx {

class VanyxBLEDataManager;

// Config types the dispatcher reads (the generation-independent numbers; each codec maps its wire codes).
inline constexpr uint64_t kVanyxBLEConfigPair = 1;
inline constexpr uint64_t kVanyxBLEConfigCommandAck = 2;
inline constexpr uint64_t kVanyxBLEConfigDpReport = 3;
inline constexpr uint64_t kVanyxBLEConfigBigDataA = 9;
inline constexpr uint64_t kVanyxBLEConfigBigDataB = 11;
inline constexpr uint64_t kVanyxBLEConfigOtaRequest = 12;
inline constexpr uint64_t kVanyxBLEConfigDualModeNetwork = 30;
inline constexpr uint64_t kVanyxBLEConfigKeyExchange = 32;
inline constexpr uint64_t kVanyxBLEConfigNetworkError = 34;
inline constexpr uint64_t kVanyxBLEConfigTransparent = 35;
inline constexpr uint64_t kVanyxBLEConfigCommandReceived = 36;
inline constexpr uint64_t kVanyxBLEConfigVoiceControl = 48;
inline constexpr uint64_t kVanyxBLEConfigVoiceAudio = 49;
inline constexpr uint64_t kVanyxBLEConfigVoiceToken = 53;
inline constexpr uint64_t kVanyxBLEConfigExtModule = 80;
inline constexpr uint64_t kVanyxBLEConfigQueryDps = 91;
inline constexpr uint64_t kVanyxBLEConfigExtended = 100;
inline constexpr uint64_t kVanyxBLEConfigChildOtaRequest = 128;
inline constexpr uint64_t kVanyxBLEConfigVoiceControl2 = 144;
inline constexpr uint64_t kVanyxBLEConfigVoiceAudio2 = 145;
inline constexpr uint64_t kVanyxBLEConfigDpReport8001 = 8001;
inline constexpr uint64_t kVanyxBLEConfigTimedDpReport = 8003;
inline constexpr uint64_t kVanyxBLEConfigAckedReport = 8004;
inline constexpr uint64_t kVanyxBLEConfigAckedTimedReport = 8005;
inline constexpr uint64_t kVanyxBLEConfigFlaggedReport = 8006;
inline constexpr uint64_t kVanyxBLEConfigFlaggedTimedReport = 8007;
inline constexpr uint64_t kVanyxBLEConfigMilliTime = 8011;
inline constexpr uint64_t kVanyxBLEConfigCalendarTime = 8012;
inline constexpr uint64_t kVanyxBLEConfigSystemTime = 8013;
inline constexpr uint64_t kVanyxBLEConfigSummerTime = 8014;
inline constexpr uint64_t kVanyxBLEConfigWeather = 8015;
inline constexpr uint64_t kVanyxBLEConfigWeatherData = 8016;
inline constexpr uint64_t kVanyxBLEConfigLocationWeather = 8017;
inline constexpr uint64_t kVanyxBLEConfigLocationWeatherData = 8018;
inline constexpr uint64_t kVanyxBLEConfigIoTTransparent = 8019;
inline constexpr uint64_t kVanyxBLEConfigLinkEncrypt = 8029;
inline constexpr uint64_t kVanyxBLEConfigNodeReport = 32776;
inline constexpr uint64_t kVanyxBLEConfigNodeTimedReport = 32777;
inline constexpr uint64_t kVanyxBLEConfigIoTTransparentToDevice = 32794;
inline constexpr uint64_t kVanyxBLEConfigAppTransparent = 32796;
// The sessions' Wi-Fi transport data (local activation, Wi-Fi lists and states) and the combo transport:
// devices answer on either.
inline constexpr uint64_t kVanyxBLEConfigWifiTransport = 32798;
inline constexpr uint64_t kVanyxBLEConfigComboTransport = 32799;
inline constexpr uint64_t kVanyxBLEConfigNodeInfo = 32801;
inline constexpr uint64_t kVanyxBLEConfigRemoteControlGroup = 32816;

inline constexpr std::string_view kNotificationBLETransparentData = "kNotificationBLETransparentData";
inline constexpr std::string_view kNotificationBLENotificationErrorNetworkReport =
    "kNotificationBLENotificationErrorNetworkReport";
inline constexpr std::string_view kNotificationBLEAudioVoiceControl = "kNotificationBLEAudioVoiceControl";
inline constexpr std::string_view kNotificationBLEAudioSendData = "kNotificationBLEAudioSendData";
inline constexpr std::string_view kNotificationBLEAudioReportToken = "kNotificationBLEAudioReportToken";
inline constexpr std::string_view kNotificationBLENotificationLoadDeviceLog = "kNotificationBLENotificationLoadDeviceLog";

class VanyxBLEConfigPackageNotifyHandler : public VanyxSmartBLEConfigPackageNotify,
                                           public std::enable_shared_from_this<VanyxBLEConfigPackageNotifyHandler> {
 public:
  static std::shared_ptr<VanyxBLEConfigPackageNotifyHandler> sharedInstance();

  // ---- the three generations ----
  void classicConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                          const VanyxSmartBLEConfigNotifyItem& item) override;
  void plusConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                       const VanyxSmartBLEConfigNotifyItem& item) override;
  void secretConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                         const VanyxSmartBLEConfigNotifyItem& item) override;

  // ---- shared operations ----
  // Cancel the token's time-out, then report once on the main queue. A missing token does nothing; an
  // error-less failure reports the session's general command failure.
  static void successHandler(const std::shared_ptr<VanyxBLECMDToken>& token, const Bytes& data);
  static void failureHandler(const std::shared_ptr<VanyxBLECMDToken>& token, const std::optional<VanyxError>& error);
  static void cancelTokenTimer(const std::shared_ptr<VanyxBLECMDToken>& token);
  // Gives the session its DP schema from the device cache when it has none yet.
  static void checkSchemaDict(const VanyxBLEDevicePtr& device);
  // Always gives the session the accessory's schema from the device cache.
  static void checkFittingSchemaDict(const VanyxBLEDevicePtr& device, const std::string& fittingDevId);
  // Report flag to report mode: 1 -> 4, 2 -> 2, 3 -> 1, anything else -> 6.
  static uint64_t reporeMode(int64_t flag);
  // The firmware request's completion: type 12 succeeds on 00 or 00..; the child-node request on status
  // byte (payload byte 1) + 2 being 00.
  static void handleOTARequest(const std::shared_ptr<VanyxBLECMDToken>& token, const Bytes& data);
  // The device's data manager for the voice token, made on first use and kept.
  std::shared_ptr<VanyxBLEDataManager> dataManagerWithDeviceId(const std::string& devId);

  // ---- handlers ----
  // Daylight saving: answered when the cloud look-up calls back (13 zero bytes when it fails or is empty),
  // so a slow look-up never holds up the device's other frames.
  void handleSummerTimeReq(const Bytes& payload, const VanyxBLEDevicePtr& device);
  // The weather requests (8015, or 8017 with `locationForm`): the app's weather source when its delegate
  // offers one, else (or when it has none) the cloud. A request the parser refuses is answered 0x01.
  void handleWeatherRequest(const Bytes& payload, const VanyxBLEDevicePtr& device, bool locationForm);
  void handleWeatherReq(const Value& weather, const VanyxBLEDevicePtr& device);
  void handleWeatherUseLocationReq(const Value& weather, bool isAppLocation, const VanyxBLEDevicePtr& device);
  // Voice frames of both families (48, 49, 53; 144, 145); a first byte other than 0 is ignored.
  void handleAlexaVoiceWithAdvInfo(const VanyxBLEDevicePtr& device, uint64_t configType, const Bytes& payload);
  static Bytes getBaseVoiceControlData(uint64_t command);
  // Combo Wi-Fi transport frames: head 00 03 is reassembled through the shared data manager (acknowledged on
  // `configType`), any other head is whole data.
  void handleComboWifiTransportData(const Bytes& payload, const VanyxBLEDevicePtr& device,
                                    uint64_t configType = kVanyxBLEConfigComboTransport);
  // The bytes from the first "{" to the last "}" (empty when there are none in that order).
  static Bytes splitDeviceData(const Bytes& data);
  // Whole transport data: a big-endian content type, then its content (Wi-Fi list 3, configuration state 4,
  // device log 5, the local activation's answers 7-9, JSON DP report 13). Anything shorter than 3 bytes or of
  // another type is ignored.
  void handleComboWifiTransportTotalData(const Bytes& data, const VanyxBLEDevicePtr& device);

  // Forgets the data managers and the once-per-session logs (tests).
  void resetForTesting();

 private:
  // Logs once per session that a row has no handler installed.
  void logMissingRow(const VanyxBLEDevicePtr& device, std::string_view row);
  // The token report's sub-packets, reassembled by the device's data manager; the token to its row.
  void handleVoiceToken(const VanyxBLEDevicePtr& device, const std::string& devId, const Bytes& payload);
  void secretDpReport(const VanyxBLEDevicePtr& device, const VanyxSmartBLEConfigNotifyItem& item);
  void secretNodeReport(const VanyxBLEDevicePtr& device, const VanyxSmartBLEConfigNotifyItem& item);
  void extendedCommand(const VanyxBLEDevicePtr& device, const VanyxSmartBLEConfigNotifyItem& item,
                       const std::string& text, const VanyxBLEDevicePtr& answerDevice);

  std::mutex mutex_;  // guards the two members below
  std::map<std::string, std::shared_ptr<VanyxBLEDataManager>> dataManagerDic_;
  std::set<std::string> loggedRows_;
};

// Makes the dispatcher the receiver the BLE manager gives every session manager it equips (the BLE module
// does at start-up; the BLE tests, which run the layers without the module, do once per program).
void vanyxInstallBLEConfigPackageNotifyHandler();

// Sends `data` as config type `type` to the device, through the configuration object of `device` (no
// blocks, no time-out). Nothing without a session or configuration object.
void vanyxBLEAnswerDevice(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data);

}  // namespace vanyx
