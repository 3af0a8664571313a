// VanyxAlternateNetworkService: the Wi-Fi backup exchanges with a device over MQTT. Each request is a
// protocol-22 message with a "reqType" and a transaction id; the device answers with a protocol-23 message
// that VanyxDeviceRequest matches to it. A network password is only ever sent sealed: an ECDH exchange on
// P-256 with the device first gives a shared secret, and the payload is encrypted and authenticated under a
// key derived from it and the device's local key. Passwords are never logged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/backup_wifi_model.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

// Time-outs of the exchanges, in seconds.
inline constexpr double kVanyxWifiBackupTimeout = 10;
inline constexpr double kVanyxWifiSwitchTimeout = 120;

class VanyxAlternateNetworkService {
 public:
  using SecretSuccess = std::function<void(const Bytes& sharedSecret)>;

  // Observes custom device messages from its creation on.
  static VanyxAlternateNetworkService& sharedInstance();

  // Sends one request to the device and reports its answer (the whole message) or an error: the publish
  // error at once, or 1512 "timeout" after `timeoutSeconds`.
  void requestWithDevId(const std::string& devId, const Value& params, int64_t protocol, double timeoutSeconds,
                        VanyxSuccessDict success, VanyxFailureError failure);
  // A custom message (object: the message, user info: {"devId"}) that may answer a pending request.
  void handleResponse(const Notification& notification);

  // A fresh key pair for this exchange, "wifiSecure" with its public key, and the 32-byte shared secret with
  // the device's answer key. Without a usable answer key the exchange fails with 1501 "ecdh negotiation
  // failed".
  void ecdhNegotiationWithDevId(const std::string& devId, SecretSuccess success, VanyxFailureError failure);

  void getWifiInfoWithDeviceId(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);
  void getAlternateWifiInfoWithDeviceId(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);
  // Entries with SSID and hash go to the hash list; entries with SSID and password (but no hash) to the new
  // list. With new networks the request is sealed after a key exchange ("wifiSettingNew"), else it is
  // "wifiSettingBackup". "resCode" 1 or more is a failure.
  void setAlternateWifiListWithDevId(const std::string& devId, const std::string& localKey,
                                     const std::vector<VanyxSmartBackupWifiModel>& list, VanyxSuccessDict success,
                                     VanyxFailureError failure);
  // "resCode" 2 or more is a failure.
  void switchToAlternateWifiWithDevId(const std::string& devId, const std::string& hash, VanyxSuccessDict success,
                                      VanyxFailureError failure);
  void switchToAlternateWifiWithDevId(const std::string& devId, const std::string& localKey, const std::string& ssid,
                                      const std::string& password, VanyxSuccessDict success,
                                      VanyxFailureError failure);

 private:
  VanyxAlternateNetworkService();
  friend class NeverDestroyed<VanyxAlternateNetworkService>;
  // Exchanges keys, seals `payload` and sends it as `reqType` with the time-out; the answer passes when its
  // "resCode" is below `resCodeLimit`.
  void sendSealed(const std::string& devId, const std::string& localKey, const std::string& reqType,
                  const Value& payload, double timeoutSeconds, int64_t resCodeLimit, VanyxSuccessDict success,
                  VanyxFailureError failure);

  ObserverToken responseObserver_;
};

}  // namespace vanyx
