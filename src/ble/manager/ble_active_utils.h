// VanyxBLEActiveUtils: the one-shot cloud calls of BLE pairing and key upkeep: the pairing and reset keys of
// an advertised device, PSK security configurations (kept in the registry by security level), the device
// environment and authorisation properties. Each call runs on a request object of its own that lives until
// it answers; blocks run on the main queue with the cloud's result or error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;

inline constexpr std::string_view kVanyxBLEAuthKeyApi = "vanyx.m.device.auth.key.get";
inline constexpr std::string_view kVanyxBLEAuthKeyV2Api = "m.vanyx.device.auth.key.get";
inline constexpr std::string_view kVanyxBLEResetKeyApi = "m.vanyx.device.reset.key.get";
inline constexpr std::string_view kVanyxBLESecurityConfigApi = "vanyx.m.device.security.config";

class VanyxBLEActiveUtils {
 public:
  // The pairing key of the advertised device: "vanyx.m.device.auth.key.get" "2.0", or the "3.0" form of the
  // newer security when the registry's session of the uuid supports it. "gid" is "" for home id 0.
  static void fetchEncryptionKeyFromServe(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                          VanyxSuccessDict success, VanyxFailureError failure);
  // The reset key of a device that is to be reset ("m.vanyx.device.reset.key.get" "1.0").
  static void fetchDeleteEncryptionKeyFromServe(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                                VanyxSuccessDict success, VanyxFailureError failure);
  // The reset key by the short URL of a device's QR code ("m.vanyx.device.reset.key.get" "2.0").
  static void fetchResetKeyWithShortUrl(const std::string& shortUrl, const std::shared_ptr<VanyxBLEAdvModel>& advModel,
                                        VanyxSuccessDict success, VanyxFailureError failure);
  static void activeDMDevice(const Value& postData, VanyxSuccessID success, VanyxFailureError failure);
  static void getEnvWithSuccess(VanyxSuccessID success, VanyxFailureError failure);
  // The PSK configuration of a security level (null: none, sent as ""). Success gets the result as a
  // dictionary (empty when it is none), stored in the registry under the level's integer when one was given;
  // without a success block the result is dropped and nothing is stored.
  static void getPSKInfoWithSL(const Value& securityLevel, VanyxSuccessDict success, VanyxFailureError failure);
  static void getAuthPropertyByUUID(const std::vector<std::string>& uuids, const std::string& code,
                                    VanyxSuccessID success, VanyxFailureError failure);
  static void getAuthPropertyByUUID(const std::string& uuid, const std::vector<std::string>& codes,
                                    VanyxSuccessID success, VanyxFailureError failure);

  // The identifier entry of a key request: {"uuid": ...}, or {"mac": ...} for a device identified by mac.
  static Value identifierPostData(const std::shared_ptr<VanyxBLEAdvModel>& advModel);
};

}  // namespace vanyx
