// VanyxAPActivatorService: the wire side of hotspot (AP) pairing. While the phone is on the new device's
// hotspot it hands the device the router's SSID, password and the pairing token, either as UDP
// configuration messages repeated every 2 s (to the phone's subnet broadcast and the limited broadcast
// address) or, for a device whose announcement asks for it, over a TLS-PSK session. Over that session it
// then serves the device: time and schema for local activation (AP-direct), progress reports, and the
// Wi-Fi list and device-log queries.
//
// The driver owns the service, forwards the device's type-17 announcements to it and learns of results
// through the extensions and two blocks. Main queue only; made with create() (delayed steps hold it weakly).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "lan/socket_channel_delegate.h"
#include "pairing/ap/ap_activator_extensions.h"
#include "pairing/ap/pairing_mbedtls_helper.h"
#include "pairing/ap/pairing_tls_frame_reader.h"
#include "pairing/pairing_models.h"

namespace vanyx {

class VanyxAPPairingDevice;
class VanyxAPSecurityLevelFlow;
class VanyxSmartSocketReadModel;

// Bits of the configuration type (the announcement's "apConfigType", plus the security-level bit).
inline constexpr uint64_t kVanyxAPConfigTypeTLS = 0x1;
inline constexpr uint64_t kVanyxAPConfigTypeTLSSession = 0x2;
inline constexpr uint64_t kVanyxAPConfigTypeSecurityLevel = 0x100000;

// LAN types of the hotspot exchange.
inline constexpr int32_t kVanyxAPTypeConfig = 1;
inline constexpr int32_t kVanyxAPTypeAnnouncement = 17;
inline constexpr int32_t kVanyxAPTypeEncryptedConfig = 20;
inline constexpr int32_t kVanyxAPTypeErrorReport = 21;
inline constexpr int32_t kVanyxAPTypeDeviceInfo = 22;
inline constexpr int32_t kVanyxAPTypeSchema = 23;
inline constexpr int32_t kVanyxAPTypeTime = 24;
inline constexpr int32_t kVanyxAPTypeReport = 30;

class VanyxAPActivatorService : public VanyxPairingMbedTLSHelperDelegate,
                                public VanyxSmartSocketChannelDelegate,
                                public std::enable_shared_from_this<VanyxAPActivatorService> {
 public:
  using FailedToConnectWiFiBlock =
      std::function<void(const std::string& uuid, const Value& stage, const Value& status)>;
  using LogReadCompletion = std::function<void(bool success, const std::optional<VanyxError>& error)>;

  static std::shared_ptr<VanyxAPActivatorService> create();
  ~VanyxAPActivatorService() override;

  // Keeps the router settings and the registration info per security level (keyed by the level's decimal
  // text) and, outside AP-direct mode, starts the UDP configuration cycles.
  void startAPConfigureDeviceWithSsid(const std::string& ssid, const std::string& password, const std::string& token,
                                      const Value& regInfo);
  // Stops every cycle, the TLS session and the UDP server. Idempotent.
  void stopAPConfigure();
  // One UDP message to the subnet destination; ends the service's own sending.
  void sendAPConfigureUdpRequestWithType(int32_t type, const Value& body);
  // A device announcement (type 17); the announcement must come from the address it names.
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;
  // New router settings for a device that could not join the router: 0, or a refusal code with `error`.
  int32_t resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam* param, std::optional<VanyxError>* error);
  // The networks the device sees. `param` is raised to at least 5 networks and 5 s.
  void scanConnectableWiFiList(VanyxSmartPairingScanWiFiListParam* param,
                               std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success,
                               VanyxFailureError failure);
  // Reads the device's pairing log and posts it as an analytics event.
  void readDeviceLogIfNeeded(LogReadCompletion completion);

  // VanyxPairingMbedTLSHelperDelegate
  void mbedTLSDidReceiveData(VanyxSmartMbedTLS& tls, const Bytes& data) override;
  void mbedTLSDidEnding(VanyxSmartMbedTLS& tls) override;

  // Made on first use, with the service as its delegate.
  std::shared_ptr<VanyxPairingMbedTLSHelper> tlsHelper();

  // Set by the driver before start.
  bool isApEncrypted = false;
  bool isApDirect = false;
  bool slApDisable = false;
  std::shared_ptr<VanyxAPActivatorExtensionsProtocol> extensions;
  std::function<void()> didStartTokenPullingBlock;
  FailedToConnectWiFiBlock didFailedToConnnectWiFiToDeviceBlock;

  // Read by the driver.
  bool quit() const { return quit_; }
  bool isEncrypt() const { return isEncrypt_; }
  uint64_t type() const { return type_; }
  const std::string& token() const { return token_; }
  const std::string& ipSec3() const { return ipSec3_; }
  const std::string& hostIp() const { return hostIp_; }
  const Value& regInfo() const { return regInfo_; }
  const std::shared_ptr<VanyxAPPairingDevice>& pairingDevice() const { return pairingDevice_; }
  const std::shared_ptr<VanyxAPSecurityLevelFlow>& slFlower() const { return slFlower_; }

  // The time message's values: seconds since 1970 (rounded) and the offset in hundredths of hours.
  static int64_t getTimeStamp();
  static int32_t getTimeZone();

 protected:
  VanyxAPActivatorService();

  // What an announcement says, once checked: its fields and the security level to use (null: none).
  struct Announcement {
    std::string version;
    std::string ip;
    std::string uuid;
    Value sl;
    bool levelKnown = false;
  };
  // Checks the sender and reads the announcement; chooses `regInfo` for its level. None: ignore it.
  std::optional<Announcement> readAnnouncement(const VanyxSmartSocketReadModel& model, Value& regInfo,
                                               const Value& pskRegInfo, const char* logPrefix);
  // Takes the configuration type and makes the device record and the security-level flow.
  void adoptAnnouncement(const Value& body, const Announcement& announcement);
  // Every whole frame the device has sent so far; a chunk may hold part of one or several.
  std::vector<VanyxSmartSocketReadModel> decodeResponseData(const Bytes& data);
  // The device reported a hardware error: stop, close the session and tell the extensions.
  void handleHardwareError(VanyxSmartMbedTLS& tls, const std::string& deviceError, const char* logPrefix);
  void activatorExtensionsFailureWithError(const VanyxError& error);
  void scheduleConnectionCheck();

  std::atomic<bool> quit_{false};  // set on the TLS queue, read by callers on any thread
  uint64_t type_ = 0;
  Value regInfo_;
  std::shared_ptr<VanyxAPPairingDevice> pairingDevice_;
  std::shared_ptr<VanyxAPSecurityLevelFlow> slFlower_;
  DelayedCalls delayed_;

 private:
  void getDeviceIp();
  void iterateInterfacesAndSendPackage();
  void sendSinglecastPackage(const std::string& lpv);
  void sendBroadcastPackage(const std::string& lpv);
  void sendConfigDatagram(const std::string& host, const std::string& lpv) const;
  Value configBody() const;
  void sendMessageByTLS();
  void connectionCheck();
  void dispatchResponse(VanyxSmartMbedTLS& tls, const VanyxSmartSocketReadModel& model, const Bytes& received);
  void sendTLSFrame(VanyxSmartMbedTLS& tls, int32_t type, const Value& body);
  void handleReport(const Value& body);
  void handleQueryWiFiListResponse(const Value& data);
  void handleQueryLogsResponse(const Value& data);
  void handlePairingStateResponse(const Value& data);
  void completeExtensionsActivator();
  template <typename Step>
  void later(const char* key, double seconds, Step step);

  bool isEncrypt_ = false;
  std::string token_;
  std::string ipSec3_;
  std::string hostIp_;
  std::string ssid_;
  std::string password_;
  Value pskRegInfo_ = Value::object();
  std::shared_ptr<VanyxPairingMbedTLSHelper> tlsHelper_;
  VanyxPairingTLSFrameReader responseReader_;
};

}  // namespace vanyx
