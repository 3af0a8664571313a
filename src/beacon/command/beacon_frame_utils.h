// The beacon-device subsystem's small shared helpers: its error domain with every code it raises, the
// CRC-8 of its frames, the key form of its ciphers, a safe-string and an MD5 helper, four tests on the hex
// text of a version 1 advert, and the main-queue and receiver-queue helpers.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/executor.h"
#include "foundation/value.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {

class DispatchQueue;

// The domain of every error the subsystem makes itself (frame decryption has its own, see b_adversting_frame.h).
inline constexpr std::string_view VanyxBeaconErrorDomain = "VanyxBeaconErrorDomain";

// The subsystem's error codes. Several messages share a code; the messages follow.
enum VanyxBeaconErrorCode : int64_t {
  VanyxBeaconErrorInvalidParameter = 1,
  VanyxBeaconErrorInvalidResponse = 2,
  VanyxBeaconErrorProtocolVersion = 4,
  VanyxBeaconErrorBeaconKeyOrBusy = 5,
  VanyxBeaconErrorInvalidGroupId = 6,
  VanyxBeaconErrorInvalidRelation = 7,
  VanyxBeaconErrorInvalidCategory = 8,
  VanyxBeaconErrorProductResponse = 9,
  VanyxBeaconErrorSessionKeyResponse = 10,
  VanyxBeaconErrorInvalidDps = 11,
  VanyxBeaconErrorInvalidDevice = 12,
  VanyxBeaconErrorInvalidBeaconKey = 14,
  VanyxBeaconErrorInvalidAdvertising = 15,
  VanyxBeaconErrorPeripheralState = 16,
  VanyxBeaconErrorCrcCheck = 17,
  VanyxBeaconErrorConnectTimeout = 101,
  VanyxBeaconErrorNoAdvModel = 110,
  VanyxBeaconErrorBleNotPower = 125,
  VanyxBeaconErrorResponseTimeout = 149,
  VanyxBeaconErrorInvalidGroupParameter = 407,
  VanyxBeaconErrorBlePoweredOffDuringTask = 101013,
  VanyxBeaconErrorGroupSlots = 205501,
  VanyxBeaconErrorQuickGroup = 205503,
};

// The messages, exactly as the subsystem writes them (double blanks included); "%@" stands for an
// argument's text (see vanyxbFormatMessage).
// Code 1, cloud requests with a missing argument.
inline constexpr std::string_view kVanyxBMsgInvalidAdvModel = "invalid input parameter:advModel:%@";
inline constexpr std::string_view kVanyxBMsgInvalidDeviceIdInput = "invalid input parameter:deviceId:%@";
inline constexpr std::string_view kVanyxBMsgInvalidGroupListInput = "invalid input parameter: groupList:%@ deviceId:%@";
// Code 1, device operations with missing or invalid arguments.
inline constexpr std::string_view kVanyxBMsgDevIdNull = "devId is null";
inline constexpr std::string_view kVanyxBMsgInvalidDevIdOrMac = "Invalid devId or macId parameter";
inline constexpr std::string_view kVanyxBMsgInvalidDpsParameter = "Invalid dps parameter";
inline constexpr std::string_view kVanyxBMsgInvalidDevIdParameter = "Invalid devId parameter";
inline constexpr std::string_view kVanyxBMsgInvalidBeaconKeyInput = "Invalid input parameters:beaconKey:%@,devId:%@";
inline constexpr std::string_view kVanyxBMsgInvalidGroupAddressInput = "Invalid input groupAddress:groupId = %@ devId = %@";
inline constexpr std::string_view kVanyxBMsgInvalidDevIdAndGroupAddress2 = "Invalid devId and groupAddress  parameter";
inline constexpr std::string_view kVanyxBMsgInvalidDevIdAndGroupAddress = "Invalid devId and groupAddress parameter";
inline constexpr std::string_view kVanyxBMsgInvalidDevIdAndGroupId = "Invalid devId and groupId  parameter";
inline constexpr std::string_view kVanyxBMsgInvalidDevIdOnly = "Invalid devId  parameter";
inline constexpr std::string_view kVanyxBMsgInvalidDevIdAndCodeAddress = "Invalid devId and codeAddress  parameter";
inline constexpr std::string_view kVanyxBMsgInvalidDpsDevIdGroupId = "Invalid input parameter:dps = %@ devId = %@ groupId = %@";
inline constexpr std::string_view kVanyxBMsgInvalidDeviceModelCache = "Invalid device model cache:deviceModel = %@";
inline constexpr std::string_view kVanyxBMsgInvalidGroupIdInput = "Invalid input parameter:groupId = %@";
inline constexpr std::string_view kVanyxBMsgInvalidDevIdOrRemoteMac = "Invalid devId or remote control mac";
// Code 2.
inline constexpr std::string_view kVanyxBMsgInvalidResponseResult = "invalid response parameter:result:%@";
// Code 4.
inline constexpr std::string_view kVanyxBMsgProtocolVersion = "protocol_version error";
// Code 5.
inline constexpr std::string_view kVanyxBMsgSendBeaconKey = "Send beaconkey error";
inline constexpr std::string_view kVanyxBMsgInputParamtersInvalid = "Input paramters are invalid";
inline constexpr std::string_view kVanyxBMsgBeaconActive = "beacon has a active";
// Codes 6 to 10.
inline constexpr std::string_view kVanyxBMsgInvalidGroupIdRemoval = "invalid input parameter: groupId:%@";
inline constexpr std::string_view kVanyxBMsgInvalidRelation = "invalid input parameter:deviceId:%@  groupId:%@";
inline constexpr std::string_view kVanyxBMsgInvalidCategory = "invalid input parameter:beaconCategory:%@";
inline constexpr std::string_view kVanyxBMsgIncorrectResponse = "Incorrect response result %@";
// Codes 11 to 17.
inline constexpr std::string_view kVanyxBMsgInvalidDpsParams = "Invalid dps Params";
inline constexpr std::string_view kVanyxBMsgInvalidDeviceMac = "Invalid device:%@ mac %@";
inline constexpr std::string_view kVanyxBMsgInvalidBeaconKey = "Invalid beaconkey";
inline constexpr std::string_view kVanyxBMsgInvalidAdvertising = "The assembled adversting data is not valid";
inline constexpr std::string_view kVanyxBMsgPeripheralState = "Invalid peripheralManager state %@";
inline constexpr std::string_view kVanyxBMsgCrcCheck = "CRC check error";
// Codes 101 to 149.
inline constexpr std::string_view kVanyxBMsgBleTimeout = "VANYX_BLE_TIMEOUT";
inline constexpr std::string_view kVanyxBMsgAdvModelListNil = "advModelList is nil";
inline constexpr std::string_view kVanyxBMsgValidAdvModel = "Please input a valid advModel";
inline constexpr std::string_view kVanyxBMsgBleNotPower = "ble not power";
inline constexpr std::string_view kVanyxBMsgResponseTimeout = "beacon device response timeout";
// Code 407.
inline constexpr std::string_view kVanyxBMsgInvalidGroupModelLocalId = "Invalid groupModel:%@ localId:%@";
inline constexpr std::string_view kVanyxBMsgInvalidInputParamters = "Invalid input paramters";
// Code 101013.
inline constexpr std::string_view kVanyxBMsgBleOffDuringTask = "ble is not power on, task will call back error";
// Code 205501.
inline constexpr std::string_view kVanyxBMsgNoGroupsNeedCorrect = "no groups need correct";
inline constexpr std::string_view kVanyxBMsgGroupsFull =
    "No more groups can be created because the maximum number has been reached.";
// Code 205503 (and kVanyxBMsgInvalidGroupModelLocalId).
inline constexpr std::string_view kVanyxBMsgInvalidGroupIdDevId = "Invalid input parameter:groupId = %@ devId = %@";
inline constexpr std::string_view kVanyxBMsgInvalidDevIdInput = "Invalid input parameter: devId = %@";
inline constexpr std::string_view kVanyxBMsgIncorrectGroupCount = "Incorrect number of groups";
inline constexpr std::string_view kVanyxBMsgAddDeviceToGroup = "add device to group error";

// The text a message shows for a missing argument.
inline constexpr std::string_view kVanyxBNullText = "(null)";
// `format` with each "%@" replaced by the next argument (kVanyxBNullText when there is none left or the
// argument is none). Arguments are shown as given: callers never pass a key.
std::string vanyxbFormatMessage(std::string_view format, std::initializer_list<std::optional<std::string>> args = {});

// An error of VanyxBeaconErrorDomain whose user info holds the message as its description; without user
// info when the message is none.
VanyxError vanyxbErrorWithCode(int64_t code, const std::optional<std::string>& localizedDescription);
// An error of VanyxBeaconErrorDomain with this user info (its description, when there is one, becomes the
// message).
VanyxError vanyxbErrorWithCodeUserInfo(int64_t code, const Value& userInfo);

// The frames' CRC-8 (CRC-8/SMBUS, the same function as crc8 of the mesh helpers) of `count` bytes; 0 for
// count 0.
uint8_t VanyxBCRC8(const uint8_t* data, uint16_t count);
// The one-byte buffer holding VanyxBCRC8 of the bytes (the count is cut to 16 bits, as the operation takes).
Bytes vanyxbCRC8(std::span<const uint8_t> data);

// Key of the beacon ciphers (XXTEA keys, beacon keys, XOR keys): 16 characters are their 16 ASCII bytes,
// 32 hex digits their 16 bytes. Any other text gives none: a short key would make the cipher read past it,
// so it counts as a missing key.
std::optional<std::array<uint8_t, 16>> vanyxbKeyBytes(std::string_view key);

// The text itself when `object` is a string, else "".
std::string VanyxBSafeString(const Value& object);
// MD5 of the text's UTF-8 bytes up to its first zero byte, as 32 lower-case hex digits; none for a missing
// or empty text.
std::optional<std::string> VanyxBMD5String(const std::optional<std::string_view>& text);
inline std::optional<std::string> vanyxbMD5String(std::string_view text) { return VanyxBMD5String(text); }

// Tests on the hex text of a version 1 advert (29 bytes, 58 digits).
// Exactly 58 characters whose first four, lower-cased, are "07d0".
bool VanyxBIsVanyxCompanyAdversting(std::string_view advert);
// Characters 6 to 17 (the MAC) of a text of at least 18 characters; none otherwise.
std::optional<std::string> VanyxBGetMacIdInAdversting(std::string_view advert);
// Characters 18 to 25 read as a hex number (the clear serial) of a text of at least 26 characters; 0
// otherwise.
uint32_t VanyxBGetSerialNumberInAdversting(std::string_view advert);
// A company advert whose clear serial is below 3 (one of the three packets of an activation advert).
bool VanyxBIsActivationAdversting(std::string_view advert);

// Runs `block` at once on the calling thread when `delaySeconds` is 0 or less, else on the main queue after
// the delay (on the SDK's timer service, so a manual clock drives it). An empty block is ignored.
void VanyxBDispatchAfterAsyncMain(Task block, double delaySeconds);
// Runs `block` at once when called on the main thread, else queues it on the main queue. An empty block is
// ignored.
void VanyxBAsyncOnMain(Task block);
// The process-wide serial queue "com.zv.beacon.receiver.serialQueue-<UUID>", made on the first call.
std::shared_ptr<DispatchQueue> VanyxBReceiverResponseSerialQueue();

}  // namespace vanyx
