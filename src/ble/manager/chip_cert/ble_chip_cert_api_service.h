// VanyxBLEChipCertApiService: the four cloud calls of the chip certificate check: the cloud's server
// certificate, its encryption of the device's random, the validation of the device certificate (answered
// with the cloud's own random) and of the device's proof of its private key. Blocks run on the main queue.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEServerCertApi = "vanyx.device.sec.servercert.fetch";
inline constexpr std::string_view kVanyxBLEEncryptRandomApi = "vanyx.device.sec.random.encrypt";
inline constexpr std::string_view kVanyxBLEDevCertValidateApi = "vanyx.m.device.sec.devcert.validate";
inline constexpr std::string_view kVanyxBLEDevCertPpkValidateApi = "vanyx.m.device.sec.devcert.ppk.validate";

using VanyxBLEServerCertSuccess = std::function<void(const std::string& publicKey, const std::string& caSignature)>;

class VanyxBLEChipCertApiService : public VanyxSmartRequest {
 public:
  // The server public key and CA signature (hex texts). An answer without a result fails with 127.
  void chipEncryptApiRequestServercertWithSuccess(VanyxBLEServerCertSuccess success, VanyxFailureError failure);
  // The cloud's encryption of the device's random ("encryptedVal").
  void chipEncryptApiEncryptRandom(const std::string& random, VanyxSuccessString success, VanyxFailureError failure);
  // The device certificate's validation: the cloud's random as text (empty when it gave none).
  void chipEncryptApiDevCertVaildate(const std::string& uuid, const std::string& mac, const std::string& devCert,
                                     VanyxSuccessString success, VanyxFailureError failure);
  // The private-key proof's validation: whether the cloud accepted it.
  void chipEncryptApiDevicePrivateKeyVaildate(const std::string& uuid, const std::string& mac, const std::string& random,
                                              const std::string& encryptedRandom, VanyxSuccessBOOL success,
                                              VanyxFailureError failure);
};

}  // namespace vanyx
