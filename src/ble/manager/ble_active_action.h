// VanyxBLEActiveAction: the cloud side of registering and activating a BLE device that a pairing manager
// has brought this far: a registration without a device id, an activation with one, and the fall-back to a
// fresh registration when the cloud says the device was reset or no longer exists.
//
// Every registration runs on its own request object, kept by the calls of that registration until they
// answer: a second registration started meanwhile gets a new one and never drops the first one's answers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartRequest;

inline constexpr std::string_view kVanyxBLERegisterApi = "vanyx.m.device.register";
inline constexpr std::string_view kVanyxBLEActiveApi = "vanyx.m.device.active";
// The result key under which a re-registration hands over the local key of the record it replaced.
inline constexpr std::string_view kVanyxBLEOldLocalKey = "blecore_oldLoaclKey";
// Cloud codes after which an activation falls back to a fresh registration.
inline constexpr int64_t kVanyxCloudDeviceHasResetFactory = 1508;
inline constexpr int64_t kVanyxCloudNotExists = 1520;
// BLE codes of the analytics steps a failed registration (111) or activation (112) leaves.
inline constexpr int32_t kVanyxBLEErrorRegisterFailed = 111;
inline constexpr int32_t kVanyxBLEErrorActiveFailed = 112;

class VanyxBLEActiveAction {
 public:
  VanyxBLEActiveAction();

  // The request object of the latest registration (a fresh one before any).
  std::shared_ptr<VanyxSmartRequest> request() const;

  // Registers (without device id, or a multi-user device not bound to this phone) and activates, or
  // activates the given device id; see the header comment for the fall-back. Versions "3.0"/"4.1" with
  // `isRegisterKey`, else "1.0"/"2.0". Success gets the activation result with "devId" set (and the old
  // local key after a fall-back re-registration of a device the home holds); failure the cloud error.
  void registerDeviceToServe(const std::string& uuid, const std::string& devId, int64_t homeId,
                             const std::string& encryptedAuthKey, const std::string& productKey, const std::string& pv,
                             const std::string& sv, const std::string& mac, bool isRegisterKey, bool isShare,
                             const Value& options, VanyxSuccessDict success, VanyxFailureError failure);

  // One "vanyx.m.device.register" call for the session (none: the post data lacks "uuid").
  void registerDevice(const VanyxBLEDevicePtr& device, int64_t homeId, const std::string& encryptedAuthKey,
                      const std::string& productKey, const std::string& mac, const std::string& version,
                      const Value& options, VanyxSuccessDict success, VanyxFailureError failure);
  // One "vanyx.m.device.active" call for the session.
  void activeDevice(const VanyxBLEDevicePtr& device, const std::string& devId, int64_t homeId,
                    const std::string& encryptedAuthKey, const std::string& productKey, const std::string& pv,
                    const std::string& sv, bool isShare, const std::string& version, const Value& options,
                    VanyxSuccessDict success, VanyxFailureError failure);

  // The post data of the two calls (pure: tests and the fuzz target read them).
  static Value registerPostData(const VanyxBLEDevicePtr& device, const std::string& encryptedAuthKey,
                                const std::string& productKey, const std::string& mac, const Value& options);
  static Value activePostData(const VanyxBLEDevicePtr& device, const std::string& devId,
                              const std::string& encryptedAuthKey, const std::string& productKey,
                              const std::string& pv, const std::string& sv, bool isShare, const std::string& version,
                              const Value& options);

 private:
  void registerDeviceWith(const std::shared_ptr<VanyxSmartRequest>& request, const VanyxBLEDevicePtr& device,
                          int64_t homeId, const std::string& encryptedAuthKey, const std::string& productKey,
                          const std::string& mac, const std::string& version, const Value& options,
                          VanyxSuccessDict success, VanyxFailureError failure);
  void activeDeviceWith(const std::shared_ptr<VanyxSmartRequest>& request, const VanyxBLEDevicePtr& device,
                        const std::string& devId, int64_t homeId, const std::string& encryptedAuthKey,
                        const std::string& productKey, const std::string& pv, const std::string& sv, bool isShare,
                        const std::string& version, const Value& options, VanyxSuccessDict success,
                        VanyxFailureError failure);

  mutable std::mutex mutex_;
  std::shared_ptr<VanyxSmartRequest> request_;
};

// The "devId" of a registration result (text, or a number as its decimal text); empty when none.
std::string vanyxBLEResultDevId(const Value& result);

// Readers of the cloud's answers on the BLE side. Values of the wrong type read as absent (empty); an answer
// that is not a dictionary reads as all absent.
// A pairing or reset key answer.
struct VanyxBLEKeyAnswer {
  std::string encryptedAuthKey;
  std::string random;
  std::string errorCode;
};
VanyxBLEKeyAnswer vanyxBLEReadKeyAnswer(const Value& result);
// A registration or activation answer.
struct VanyxBLEActivationAnswer {
  std::string devId, localKey, secKey, sign, beaconKey, uuid, errorCode, oldLocalKey;
};
VanyxBLEActivationAnswer vanyxBLEReadActivationAnswer(const Value& result);
// A key correction answer: its keys, each falling back to the given one when missing or empty; the signature
// only when the answer has one as text.
struct VanyxBLECorrectedKeys {
  std::string localKey, secKey;
  std::optional<std::string> sign;
};
VanyxBLECorrectedKeys vanyxBLEReadCorrectedKeys(const Value& result, const std::string& localKey,
                                                const std::string& secKey);

// A copy of a pairing-side cloud answer or post data fit for a log line: the general secret names masked,
// and also the key material of BLE pairing ("random", "sign", the old local key, the chip check's values).
Value vanyxBLERedactedAnswer(const Value& value);

}  // namespace vanyx
