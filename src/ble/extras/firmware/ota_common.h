// What every firmware-update generation shares: the choice of generation, the errors and analytics texts,
// the progress notifications and their thinning rule, the checks an image passes before any byte goes to
// the device, and the settings that bound an update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/firmware_progress_notifications.h"
#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

inline constexpr std::string_view kNotificationBLEUpgradeProgress = "kNotificationBLEUpgradeProgress";

// The first `count` characters of a UTF-8 text (continuation bytes stay with their character): the device
// takes names and versions of a bounded length in characters.
std::string vanyxOtaFirstCharacters(const std::string& text, size_t count);
// The packets an image of `length` bytes takes at `packetSize` bytes each (0 for no packet size).
int32_t vanyxOtaPacketCount(size_t length, int32_t packetSize);

// Error codes and messages of the firmware update (domain "com.ble.www").
inline constexpr int32_t kVanyxBLEOTAFailureCode = 117;
inline constexpr int32_t kVanyxBLEOTARequestTimeoutCode = 118;
inline constexpr int32_t kVanyxBLECheckFailureCode = 114;
inline constexpr int32_t kVanyxBLEOTAFileCheckFailCode = 201;
inline constexpr int32_t kVanyxBLEOTAOffsetIndexFailCode = 202;
inline constexpr int32_t kVanyxBLEOTAPidErrorCode = 207;
inline constexpr int32_t kVanyxBLEDeviceNotFoundCode = 122;
inline constexpr std::string_view kVanyxBLEOTAFailureMessage = "VANYX_BLE_OTA_FAILURE";
inline constexpr std::string_view kVanyxBLECheckFailureMessage = "VANYX_BLE_CHECK_FAILURE";
inline constexpr std::string_view kVanyxBLEOTAFileCheckFailMessage = "BLE_OTA_DEVICE_FILE_CHECK_FAIL";
inline constexpr std::string_view kVanyxBLEOTAOffsetIndexFailMessage = "BLE_OTA_OFFSET_INDEX_FAIL";
inline constexpr std::string_view kVanyxBLEOTAPidErrorMessage = "BLE_OTA_PID_ERROR";

// Texts of the update's analytics record.
inline constexpr std::string_view kVanyxBLEOTADeviceStateFail = "BLE_OTA_DEVICE_STATE_FAIL";
inline constexpr std::string_view kVanyxBLEOTANotResponse = "BLE_OTA_DEVICE_000C_NOT_RESPONSE";
inline constexpr std::string_view kVanyxBLEOTASendFail = "BLE_OTA_SEND_FAIL";
inline constexpr std::string_view kVanyxBLEOTAAckFail = "BLE_OTA_ACK_FAIL";
inline constexpr std::string_view kVanyxBLEOTAResultFail = "BLE_OTA_RESULT_FAIL";
inline constexpr std::string_view kVanyxBLEOTAEventId = "09ab59808da00453664333dcf339af58";

// The firmware-update generations.
enum class VanyxBLEOTAGeneration { standard, security, accessory, versionOne, none };

// Which generation updates a device of `bleType` (an accessory behind a Security device when `accessory`)
// whose request answer states `otaVersion` (the byte's value). A Security device stating a version above 3
// gets none: no generation is defined for it.
VanyxBLEOTAGeneration vanyxBLEOTAGenerationFor(int64_t bleType, bool accessory, uint32_t otaVersion);

// The analytics type of an update of `otaType` on a device of GATT protocol `bleProtocolV`.
std::string vanyxBLEOTAEventType(uint32_t otaType, int64_t bleProtocolV);

// The thinning rule of progress posts: the first post of a run, 100, and every gain of at least one point.
class VanyxBLEOTAProgressThinner {
 public:
  // Whether `progress` is posted; a posted one becomes the last posted.
  bool take(float progress);
  float lastPosted() const { return last_; }

 private:
  float last_ = 0;
};

// Posts "kNotificationBLEUpgradeProgress" with `progress` and, unless `withInfo` is false,
// "kNotificationBLEUpgradeProgressInfo" with {"devId", "progress"}.
void vanyxBLEOTAPostProgress(const std::string& devId, double progress, bool withInfo = true);

// The errors of the update.
VanyxError vanyxBLEOTAError(int32_t code, std::string_view message);

// The largest image an update takes (a setting; the image's length field holds 4 bytes in any case).
uint64_t vanyxBLEOTAImageSizeCap();
void vanyxBLESetOTAImageSizeCap(uint64_t bytes);
// How long the version-one run waits for the device's end answer (a setting, seconds).
double vanyxBLEVersionOneResultWait();
void vanyxBLESetVersionOneResultWait(double seconds);
// How long the Security file-information and offset commands wait for their answer (seconds).
inline constexpr double kVanyxBLEOTAStageTimeout = 20.0;
inline constexpr double kVanyxBLEOTARequestTimeout = 20.0;
inline constexpr double kVanyxBLEOTAPacketTimeout = 5.0;
inline constexpr double kVanyxBLEOTAEndTimeout = 20.0;

// Why an image cannot be sent (empty, over its 4-byte length field or the size cap), or none.
std::optional<std::string> vanyxBLEOTAImageProblem(const Bytes& image);
// The 4 version bytes of a dotted decimal version: each part in hex, joined, left-padded to 8 digits;
// FF FF FF FF for an empty version; none for more than four parts, a part that is not a number or parts
// that together pass 8 digits.
std::optional<Bytes> vanyxBLEOTAVersionBytes(std::string_view version);

}  // namespace vanyx
