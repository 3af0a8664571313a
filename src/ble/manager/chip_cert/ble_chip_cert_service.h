// VanyxBLEChipCertService: the chip certificate check of devices with an encryption chip. The phone relays
// between the cloud and the device: the server certificate to the device (command 21), the device's random
// to the cloud and its encryption back (22, answered with the device certificate), the certificate to the
// cloud, the cloud's random to the device (23) and the device's answer to the cloud for the proof of its
// private key. The phone holds no key and checks no signature; it compares status bytes.
//
// No state per check: each step's values live in its callbacks, so checks of several sessions may run at
// once; a check whose service is gone stops silently.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEChipCertApiService;

inline constexpr uint64_t kVanyxBLEChipCommandServerCert = 21;
inline constexpr uint64_t kVanyxBLEChipCommandEncryptedRandom = 22;
inline constexpr uint64_t kVanyxBLEChipCommandCloudRandom = 23;
inline constexpr int32_t kVanyxBLEErrorChipDevice = 126;
inline constexpr int32_t kVanyxBLEErrorDevCertValidate = 127;

// What a device's answer to one chip command carries: accepted or not, and the value it hands on (hex of
// the random or answer, Base64 of the certificate).
struct VanyxBLEChipAnswer {
  bool accepted = false;
  std::string value;
};

class VanyxBLEChipCertService : public std::enable_shared_from_this<VanyxBLEChipCertService> {
 public:
  VanyxBLEChipCertService();

  // Made on first use and kept.
  std::shared_ptr<VanyxBLEChipCertApiService> apiService();

  // Runs the check when the session needs it (generation 4 or later with the chip, and not bound or asking
  // for it), else succeeds at once. Exactly one block runs: failure with 126 for a device refusal or a
  // failed command, 127 for a refused certificate or proof, the cloud's error for a failed call.
  void handleChipEncryptWithDevice(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                   VanyxFailureError failure);
  // The steps, each from the previous one's callback.
  void chipEncryptApiRequestServercertWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                     std::function<void(const std::string&, const std::string&)> success,
                                                     VanyxFailureError failure);
  void publishCloudSignWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& publicKey,
                                      const std::string& caSignature, VanyxSuccessString success,
                                      VanyxFailureError failure);
  void publishEncryptRandomWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& encrpyRandom,
                                          VanyxSuccessString success, VanyxFailureError failure);
  void publishRandomCloudWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& randomCloud,
                                        VanyxSuccessString success, VanyxFailureError failure);

  // ---- pure pieces (tests and the fuzz target) ----
  // The payloads of the three commands.
  static Bytes serverCertPayload(bool bound, const std::string& publicKey, const std::string& caSignature);
  static Bytes encryptedRandomPayload(const std::string& encryptedRandom);
  static Bytes cloudRandomPayload(const std::string& randomCloud);
  // The device's answer to command `type` (21, 22 or 23); an empty answer is not accepted.
  static VanyxBLEChipAnswer readAnswer(uint64_t type, const Bytes& answer);

 private:
  void publish(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& payload, const char* step,
               VanyxSuccessString success, VanyxFailureError failure);

  std::mutex mutex_;
  std::shared_ptr<VanyxBLEChipCertApiService> apiService_;
};

}  // namespace vanyx
