// The quick-beacon operations of the peripheral manager: the pairing key command that gives a new device
// the home's beacon key and its node address, and the group table of quick beacons (one device, or every
// member of a group at once).
#include <algorithm>
#include <cctype>

#include <openssl/crypto.h>

#include "beacon/command/b_adv_base_frame.h"
#include "beacon/command/b_adv_quick_command.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_invoke_support.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "ble/frame/ble_device_error.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/xxtea.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/text_util.h"

namespace vanyx {
namespace {

constexpr std::string_view kQuickModule = kVanyxSmartBeaconKitLogModule;
constexpr std::string_view kQuickKitModule = kVanyxSmartKitLogModule;
// Each slot is one byte behind the management code, so this count fixes the length of the group
// plaintext: changing it changes the bytes on air.
constexpr size_t kQuickSlotCount = 8;
constexpr uint8_t kQuickManageAdd = 0xA1;
constexpr uint8_t kQuickManageDelete = 0xA2;
constexpr uint8_t kQuickManageQuery = 0xA3;
// The code sendBeaconKey reports for arguments it refuses. The group requests report
// VanyxBeaconErrorQuickGroup or VanyxBeaconErrorInvalidGroupParameter instead.
constexpr int32_t kQuickPairingArgumentError = 407;

std::string quickFnText(std::string_view selector) {
  return "-[VanyxBPeripheralManager(QuickBeacon) " + std::string(selector) + "]";
}

// An empty text passes, so callers check the length as well. The lambda takes unsigned char
// because isxdigit is undefined for negative values, which a plain char above 0x7F could give.
bool quickAllHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// 16 bytes from exactly 32 hex digits; none otherwise.
std::optional<Bytes> quickSixteenHexBytes(const std::string& text) {
  // The cipher in sendBeaconKey gets bare pointers to the key bytes, so this length check is what
  // guarantees that sixteen bytes lie behind them.
  if (text.size() != 32 || !quickAllHex(text)) return std::nullopt;
  return vanyxsdk_dataFromHexString(text);
}

// The 9-byte plaintext: the management code of the action, then up to eight addresses.
Bytes quickGroupPlaintext(int64_t action, const std::optional<std::vector<uint32_t>>& addresses) {
  // Slots left unfilled stay zero, and the length is nine bytes whatever the number of addresses.
  Bytes plain(1 + kQuickSlotCount, 0);
  // Action 0 adds and 1 deletes; any other value becomes a query.
  plain[0] = action == 0 ? kQuickManageAdd : action == 1 ? kQuickManageDelete : kQuickManageQuery;
  if (addresses) {
    // Only the low byte of an address is kept, and addresses after the eighth are left out. Action
    // 1 with addresses 3 and 5 gives A2 03 05 and six zero bytes.
    for (size_t i = 0; i < addresses->size() && i < kQuickSlotCount; ++i) plain[1 + i] = static_cast<uint8_t>((*addresses)[i]);
  }
  return plain;
}

// An argument error of the group requests on one quick beacon.
void quickFail(const VanyxBTaskHandler& result, std::string message) {
  // The message is moved into the error, so the log line below must read it from there.
  const VanyxError error = binvoke::error(VanyxBeaconErrorQuickGroup, std::move(message));
  VANYX_LOGE(kQuickModule, "[VanyxBeacon] error:{}\n", error.message);
  binvoke::fail(result, error);
}

}  // namespace

// Checks every argument first, then builds a 24-byte body on the task queue: four MAC bytes, the
// serial, two node address bytes, a check byte and the sixteen bytes of the encrypted beacon key.
// The order is the wire layout, so a field can't be moved on this side alone.
void VanyxBPeripheralManager::sendBeaconKey(const std::optional<std::string>& beaconKey, const std::string& localKey,
                                            int64_t homeId, const std::optional<std::string>& mac,
                                            const std::string& nodeId, const std::string& encryptKey, uint32_t sn,
                                            VanyxBTaskHandler result) {
  const std::string function = quickFnText("sendBeaconKey:localKey:homeId:mac:nodeId:encryptkey:sn:result:");
  // Keys reach the log only redacted.
  VANYX_LOGI(kQuickModule, "[VanyxBeacon2] send beaconkey [{}] homeId:{}, beaconKey:{},localKey:{}, mac:{},nodeId:{}\n",
             function, homeId, beaconKey ? vanyxsdk_redactSecret(*beaconKey) : std::string(kVanyxBNullText),
             vanyxsdk_redactSecret(encryptKey), binvoke::textOf(mac), nodeId);
  // The MAC may come with or without colons: AA:BB:CC:DD:EE:FF becomes AABBCCDDEEFF. A null MAC
  // leaves this empty and fails the length check below.
  std::string macDigits;
  if (mac) {
    for (char c : *mac) {
      if (c != ':') macDigits.push_back(c);
    }
  }
  // A missing key and a malformed one both end up as nullopt, so the check below treats them
  // alike.
  const auto keyBytes = beaconKey ? quickSixteenHexBytes(*beaconKey) : std::nullopt;
  const auto localKeyBytes = quickSixteenHexBytes(localKey);
  // What the frame or the cipher cannot carry is refused before anything goes on air: 16-byte keys, a MAC
  // with at least its last four bytes, a node address of four hex digits and a one-byte serial.
  const bool valid = keyBytes && localKeyBytes && macDigits.size() >= 8 && quickAllHex(macDigits) && nodeId.size() == 4 &&
                     quickAllHex(nodeId) && sn <= 255;
  // Past this point beaconKey, mac and both key arrays are known to be set; the block on the task
  // queue dereferences them without asking again.
  if (!valid) {
    const VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(
        kQuickPairingArgumentError,
        vanyxbFormatMessage("Invalid input parameters:beaconKey:%@,mac:%@",
                            {beaconKey ? std::optional<std::string>(vanyxsdk_redactSecret(*beaconKey)) : std::nullopt,
                             mac}));
    VANYX_LOGE(kQuickModule, "[VanyxBeacon] [{}] error:{}\n", function, error.message);
    // The handler is called at once, with no task scheduled, so a refused call never reaches the
    // power check.
    binvoke::fail(result, error);
    return;
  }
  // The block borrows the arguments and locals by reference, so it has to finish before this
  // method returns. Were it to run later, it would read objects that no longer exist.
  onTaskQueue([&] {
    // The check is given the handler so that it can report the failure itself; this path only
    // returns, since calling the handler here too would answer twice.
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto command = std::make_shared<VanyxBAdvQuickCommand>();
    command->isActivation = true;
    command->headerCmd = std::string(VanyxQuickBeaconCmdActivatePub);
    // Compared with the answer's source address, which frames give in lower case.
    command->dst_addr = vanyxsdk_asciiLower(nodeId);
    // The last eight digits give four bytes: AABBCCDDEEFF yields CC DD EE FF. The length check
    // above keeps the subtraction from wrapping.
    Bytes body = vanyxsdk_dataFromHexString(macDigits.substr(macDigits.size() - 8));
    // The cast loses nothing, because a serial above 255 was refused earlier.
    body.push_back(static_cast<uint8_t>(sn));
    // Four digits become two bytes in the order written: 01A4 goes out as 01 A4.
    const Bytes node = vanyxsdk_dataFromHexString(nodeId);
    body.insert(body.end(), node.begin(), node.end());
    // Taken over the plain key, so it must come from keyBytes and not from the encrypted copy.
    const Bytes check = vanyxbCRC8(*keyBytes);
    body.push_back(check.empty() ? 0 : check[0]);
    // The cipher works in place, so it gets its own copy.
    Bytes encrypted = *keyBytes;
    vanyx_xxtea_u8(encrypted.data(), 16, localKeyBytes->data());
    body.insert(body.end(), encrypted.begin(), encrypted.end());
    command->fillWithPayload(body);
    VANYX_LOGI(kQuickKitModule,
               "[beacon] -- beacon2 -- active sn:{}, localKey:{},beaconkey:{},encrptLocalKey:{},check:{},nodeId:{}", sn,
               vanyxsdk_redactSecret(localKey), vanyxsdk_redactSecret(*beaconKey), vanyxsdk_redactSecret(vanyxsdk_hexString(encrypted)),
               vanyxsdk_hexString(check), nodeId);
    // The body and the log line above both read this buffer, so wiping it any earlier would send
    // zeros in place of the key.
    OPENSSL_cleanse(encrypted.data(), encrypted.size());
    // The task gets the MAC as the caller wrote it, colons included, not the stripped digits.
    auto task = VanyxBAdverstingTask::taskWithQuickCmd(command, *mac, 1.5, 2.0, 2, false);
    task->bActivingDevice = true;
    scheduleOperationTask(task, function, std::move(result));
  });
}

// The common path of the requests to one device. It checks the power, fetches the home's node
// record, and only then builds the command, because the source address and the beacon key both
// come from that record.
void VanyxBPeripheralManager::p_sendQuickGroupRequest(int64_t action,
                                                      const std::optional<std::vector<uint32_t>>& addresses,
                                                      const std::optional<std::string>& devId,
                                                      std::string_view function, VanyxBTaskHandler result) {
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto device = binvoke::device(devId);
    const Bytes plain = quickGroupPlaintext(action, addresses);
    // A device that is not cached has no home: the node query refuses it.
    const int64_t homeId = device ? device->homeId() : 0;
    withNodeRecord(homeId, result, function, [this, device, plain, function, result](const auto& record) {
      // The device is dereferenced here without a check; that rests on the node query having
      // refused home 0, the value used when no device was found.
      auto command = std::make_shared<VanyxBAdvQuickCommand>(false, std::string(VanyxQuickBeaconCmdByAddress), 1,
                                                             quickSourceAddress(record->nodeId),
                                                             binvoke::nodeAddress(*device));
      // Every group request is matched as an add: the device answers 0xA1 or with its table (0xA3).
      command->sub_cmd_manage = kQuickManageAdd;
      // The record's beacon key is set on the command, while the plaintext is encrypted under the
      // device's own local key. The group-wide delete uses the beacon key for both.
      command->beaconKey = record->beaconKey;
      command->fillWithEncryptPlainPayload(plain, device->localKey());
      auto task = VanyxBAdverstingTask::taskWithQuickCmd(command, "", 3.0, 5.0, 0, false);
      task->snModel = record;
      scheduleOperationTask(task, function, result);
    });
  });
}

void VanyxBPeripheralManager::addGroupToQuickBeaconDevice(const std::optional<std::string>& groupId,
                                                          const std::optional<std::string>& devId,
                                                          VanyxBTaskHandler result) {
  const std::string function = quickFnText("addGroup:toQuickBeaconDevice:result:");
  VANYX_LOGI(kQuickModule, "[VanyxBeacon] add group groupId:{} devId:{}\n", binvoke::textOf(groupId),
             binvoke::textOf(devId));
  // Only null is refused here. An empty id goes on to the cache lookup and is left to the group
  // check.
  if (!groupId || !devId) {
    quickFail(result, vanyxbFormatMessage(kVanyxBMsgInvalidGroupIdDevId, {groupId, devId}));
    return;
  }
  auto group = binvoke::group(groupId);
  // This must stay ahead of the request below, which dereferences both the group and its address.
  // The check has the handler, so a refusal needs no further report.
  if (!isGroupModelValid(group, groupId, result, VanyxBeaconErrorQuickGroup, function)) return;
  // A single address fills the first slot: for 0x12 the plaintext is A1 12 and seven zero bytes.
  p_sendQuickGroupRequest(0, std::vector<uint32_t>{*binvoke::groupAddress(*group)}, devId, function, std::move(result));
}

void VanyxBPeripheralManager::deleteGroupFromQuickBeaconDevice(const std::optional<std::string>& groupId,
                                                               const std::optional<std::string>& devId,
                                                               VanyxBTaskHandler result) {
  const std::string function = quickFnText("deleteGroup:fromQuickBeaconDevice:result:");
  VANYX_LOGI(kQuickModule, "[VanyxBeacon] delete group groupId:{} devId:{}\n", binvoke::textOf(groupId),
             binvoke::textOf(devId));
  if (!groupId || !devId) {
    quickFail(result, vanyxbFormatMessage(kVanyxBMsgInvalidGroupIdDevId, {groupId, devId}));
    return;
  }
  // The address to delete comes from the cached group, so this call needs the group to be cached
  // still. The list form below works from addresses alone.
  auto group = binvoke::group(groupId);
  if (!isGroupModelValid(group, groupId, result, VanyxBeaconErrorQuickGroup, function)) return;
  p_sendQuickGroupRequest(1, std::vector<uint32_t>{*binvoke::groupAddress(*group)}, devId, function, std::move(result));
}

// Takes the addresses from the caller and never looks up a group, so it can clear entries whose
// group is no longer cached.
void VanyxBPeripheralManager::deleteGroupListFromQuickBeaconDevice(const std::optional<std::string>& groupAddress,
                                                                   const std::optional<std::string>& devId,
                                                                   VanyxBTaskHandler result) {
  const std::string function = quickFnText("deleteGroupList:fromQuickBeaconDevice:result:");
  VANYX_LOGI(kQuickModule, "[VanyxBeacon] delete group list [{}] groupAddress:{} devId:{}\n", function,
             binvoke::textOf(groupAddress), binvoke::textOf(devId));
  if (!groupAddress || !devId) {
    const VanyxError error =
        binvoke::error(VanyxBeaconErrorInvalidGroupParameter, std::string(kVanyxBMsgInvalidDevIdAndGroupAddress2));
    VANYX_LOGE(kQuickModule, "[VanyxBeacon] [{}] error:{}\n", function, error.message);
    binvoke::fail(result, error);
    return;
  }
  // If the text yields no address, the plaintext equals that of the query below: A2 and eight zero
  // bytes.
  p_sendQuickGroupRequest(1, p_addressToList(groupAddress), devId, function, std::move(result));
}

// Sends action 1, not the query code 0xA3, so the plaintext is A2 followed by eight zero bytes.
void VanyxBPeripheralManager::queryGroupFromQucikBeaconDevice(const std::optional<std::string>& devId,
                                                              VanyxBTaskHandler result) {
  const std::string function = quickFnText("queryGroupFromQucikBeaconDevice:result:");
  VANYX_LOGI(kQuickModule, "[VanyxBeacon] query group devId:{}\n", binvoke::textOf(devId));
  if (!devId) {
    quickFail(result, vanyxbFormatMessage(kVanyxBMsgInvalidDevIdInput, {devId}));
    return;
  }
  // A delete with no address: the device changes nothing and answers with its table.
  p_sendQuickGroupRequest(1, std::nullopt, devId, function, std::move(result));
}

void VanyxBPeripheralManager::deleteGroupFromAllQuickBeaconDevicesWithGroupId(const std::optional<std::string>& groupId,
                                                                              VanyxBTaskHandler result) {
  const std::string function = quickFnText("deleteGroupFromAllQuickBeaconDevicesWithGroupId:result:");
  VANYX_LOGI(kQuickModule, "[VanyxBeacon] delete group [{}] groupId:{}\n", function, binvoke::textOf(groupId));
  auto group = binvoke::group(groupId);
  // With no group the list is empty too, so the single test on members covers both cases, and
  // front() below has an element to return.
  const auto members = group ? group->deviceList() : std::vector<std::shared_ptr<VanyxSmartDeviceModel>>{};
  // A group that is not cached, has no member or no usable local address sends nothing and says so.
  if (!isGroupModelValid(members.empty() ? nullptr : group, groupId, result, VanyxBeaconErrorInvalidGroupParameter,
                         function)) {
    return;
  }
  const uint8_t address = *binvoke::groupAddress(*group);
  // The home of the first member stands for the whole group: its node record supplies the source
  // address and the key.
  const int64_t homeId = members.front()->homeId();
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    withNodeRecord(homeId, result, function, [this, address, function, result](const auto& record) {
      // The group is named by the destination alone, which is why the plaintext below is built
      // without addresses.
      const std::string dst = binvoke::quickGroupDestination(address);
      auto command = std::make_shared<VanyxBAdvQuickCommand>(false, std::string(VanyxQuickBeaconCmdByGroup), 1,
                                                             quickSourceAddress(record->nodeId), dst);
      // Here the mark matches the code in the plaintext, unlike the requests to one device, which
      // are marked as an add.
      command->sub_cmd_manage = kQuickManageDelete;
      command->beaconKey = record->beaconKey;
      // Under the home key: every member can read it.
      command->fillWithEncryptPlainPayload(quickGroupPlaintext(1, std::nullopt), record->beaconKey);
      // No member answers a group command: it succeeds when its advert ends.
      auto task = VanyxBAdverstingTask::taskWithQuickCmd(command, "", 3.0, 0, 0, false);
      task->snModel = record;
      scheduleOperationTask(task, function, result);
    });
  });
}

}  // namespace vanyx
