// The group side of the peripheral manager's device operations: the group table and code-matching
// requests of one version 1 device (command 8), and the two commands that address a whole group of either
// generation (the group DP command, the removal of a version 1 group from every member).
#include "beacon/command/b_adv_base_frame.h"
#include "beacon/command/b_adv_quick_command.h"
#include "beacon/command/b_command.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_invoke_support.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {
namespace {

constexpr std::string_view kGroupModule = kVanyxSmartBeaconKitLogModule;
// A device keeps this many group addresses; a request carries at most as many.
constexpr size_t kGroupsSlotCount = 8;

// The result is used in log lines and handed to the guards and tasks as the operation's name. For
// example, "queryGroupFromDevice:result:" becomes "-[VanyxBPeripheralManager(VanyxBInvoke)
// queryGroupFromDevice:result:]".
std::string groupsFnText(std::string_view selector) {
  return "-[VanyxBPeripheralManager(VanyxBInvoke) " + std::string(selector) + "]";
}

// Action, then up to eight address bytes (the low byte of each number), zero-filled.
Bytes groupsRequestParams(int64_t action, const std::optional<std::vector<uint32_t>>& addresses) {
  // The buffer needs room for nine bytes, because index 0 holds the action and indexes 1 to 8 the
  // addresses. Action 1 with the single address 0xC3 gives 01 C3 followed by zeros; a query passes
  // no list and leaves just its action byte set.
  Bytes params(kVanyxBeaconV1ParamsLength, 0);
  params[0] = static_cast<uint8_t>(action & 0xFF);
  if (addresses) {
    // Addresses after the eighth are dropped without an error, and the cast keeps the low byte, so
    // 0x1C5 is stored as 0xC5.
    for (size_t i = 0; i < addresses->size() && i < kGroupsSlotCount; ++i) params[1 + i] = static_cast<uint8_t>((*addresses)[i]);
  }
  return params;
}

// An argument check of a request on one version 1 device: both texts present, else code 1 with `message`.
bool groupsCheckPair(const std::optional<std::string>& first, const std::optional<std::string>& devId,
               std::string_view message, const VanyxBTaskHandler& result, std::string_view function) {
  // This tests presence only, so an empty text passes. On failure `result` has already been
  // answered and the caller must simply return. Requests that have a single argument pass an empty
  // string as `first`, which leaves `devId` to decide.
  if (first && devId) return true;
  const VanyxError error = binvoke::error(VanyxBeaconErrorInvalidParameter, std::string(message));
  VANYX_LOGE(kGroupModule, "[VanyxBeacon] [{}] error:{}\n", function, error.message);
  binvoke::fail(result, error);
  return false;
}

}  // namespace

// Each decoded byte becomes one number, so "C001" gives {0xC0, 0x01} and fills two address slots
// of the request. Text that `present` rejects gives no list at all, and the request then carries
// its action byte followed by zeros.
std::optional<std::vector<uint32_t>> VanyxBPeripheralManager::p_addressToList(const std::optional<std::string>& hex) {
  if (!binvoke::present(hex)) return std::nullopt;
  const Bytes bytes = vanyxsdk_dataFromHexString(*hex);
  return std::vector<uint32_t>(bytes.begin(), bytes.end());
}

// The shared end of the command 8 requests to one device, where `action` selects the operation.
// Callers must have checked `devId`, since it is dereferenced here.
void VanyxBPeripheralManager::p_sendGroupRequest(int64_t action, const std::optional<std::vector<uint32_t>>& addresses,
                                                 const std::optional<std::string>& devId, std::string_view function,
                                                 VanyxBTaskHandler result) {
  // The block captures by reference and moves `result` out of this frame, so it relies on
  // `onTaskQueue` returning only after the block has run. Work that may finish later, such as a
  // `withNodeRecord` callback, has to capture by value instead.
  onTaskQueue([&] {
    // The guards answer `result` themselves when they refuse, so a plain return is enough;
    // answering again here would report the failure twice.
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto device = binvoke::device(devId);
    if (!isDeviceModelValid(device, devId, result, function)) return;
    // No duplicate check and no removal: each request waits behind every other kind of command.
    auto task = VanyxBAdverstingTask::taskWithCmd(8, action, device->mac(), *devId,
                                                  groupsRequestParams(action, addresses), 3.0, 5.0, device->localKey(), -1);
    // `result` is moved only in this last step because both guards above still need it.
    scheduleOperationTask(task, function, std::move(result));
  });
}

void VanyxBPeripheralManager::addGroupWithAddress(const std::optional<std::string>& groupAddress,
                                                  const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = groupsFnText("addGroupWithAddress:toDevice:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] [{}] add groupAddress:{} devId:{}\n", function, binvoke::textOf(groupAddress),
             binvoke::textOf(devId));
  // The message quotes both inputs, so it is built before the check that may send it.
  const std::string message = vanyxbFormatMessage(kVanyxBMsgInvalidGroupAddressInput, {groupAddress, devId});
  if (!groupsCheckPair(groupAddress, devId, message, result, function)) return;
  // Action 0 adds the address to the device's table. The address comes from the caller as hex
  // text, and no cached group is consulted.
  p_sendGroupRequest(0, p_addressToList(groupAddress), devId, function, std::move(result));
}

// Does the same action 0 request as `addGroupWithAddress`, but starts from a group id and takes
// the address from the cached group.
void VanyxBPeripheralManager::addGroupToDevice(const std::optional<std::string>& groupId,
                                               const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = groupsFnText("addGroup:toDevice:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] [{}] groupId:{} devId:{}\n", function, binvoke::textOf(groupId),
             binvoke::textOf(devId));
  // The check is written out here because this operation reports `VanyxBeaconErrorQuickGroup`,
  // while `groupsCheckPair` reports `VanyxBeaconErrorInvalidParameter`.
  if (!groupId || !devId) {
    const VanyxError error =
        binvoke::error(VanyxBeaconErrorQuickGroup, vanyxbFormatMessage(kVanyxBMsgInvalidGroupIdDevId, {groupId, devId}));
    VANYX_LOGE(kGroupModule, "[VanyxBeacon] [{}] error:{}\n", function, error.message);
    binvoke::fail(result, error);
    return;
  }
  // The group is looked up on the caller's thread, before the request enters the task queue; the
  // device is looked up later, inside `p_sendGroupRequest`.
  auto group = binvoke::group(groupId);
  if (!isGroupModelValid(group, groupId, result, VanyxBeaconErrorQuickGroup, function)) return;
  // Dereferencing the address is allowed because `isGroupModelValid` accepts only a group whose
  // address could be derived.
  p_sendGroupRequest(0, std::vector<uint32_t>{*binvoke::groupAddress(*group)}, devId, function, std::move(result));
}

void VanyxBPeripheralManager::deleteGroupFromDevice(const std::optional<std::string>& groupAddress,
                                                    const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = groupsFnText("deleteGroup:fromDevice:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] [{}] delete group groupAddress:{} devId:{}\n", function,
             binvoke::textOf(groupAddress), binvoke::textOf(devId));
  if (!groupsCheckPair(groupAddress, devId, kVanyxBMsgInvalidDevIdAndGroupAddress2, result, function)) return;
  // Action 1 removes the address. It shares the parameter layout of the add request, so the action
  // byte is what tells the two apart.
  p_sendGroupRequest(1, p_addressToList(groupAddress), devId, function, std::move(result));
}

void VanyxBPeripheralManager::queryGroupFromDevice(const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = groupsFnText("queryGroupFromDevice:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] query group [{}] devId:{}\n", function, binvoke::textOf(devId));
  // `groupsCheckPair` tests presence only, so an id that `present` rejects is turned into a
  // missing one to be refused here, before any queue work.
  const std::optional<std::string> nonEmpty = binvoke::present(devId) ? devId : std::nullopt;
  if (!groupsCheckPair(std::string(), nonEmpty, kVanyxBMsgInvalidDevIdAndGroupId, result, function)) return;
  // Action 2 reads the table. With no address list the parameters are 02 followed by zeros.
  p_sendGroupRequest(2, std::nullopt, devId, function, std::move(result));
}

void VanyxBPeripheralManager::queryCodeMatchingAdress(const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = groupsFnText("queryCodeMatchingAdress:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] query group [{}] devId:{}\n", function, binvoke::textOf(devId));
  // An empty id passes here and meets the device guard.
  if (!groupsCheckPair(std::string(), devId, kVanyxBMsgInvalidDevIdOnly, result, function)) return;
  // Action 3 asks for the code-matching addresses and, like the group query, sends no address
  // list.
  p_sendGroupRequest(3, std::nullopt, devId, function, std::move(result));
}

void VanyxBPeripheralManager::addCodeMatchingAddress(const std::optional<std::string>& codeAddress,
                                                     const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = groupsFnText("addCodeMatchingAddress:toDevice:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] [{}] codeAddress:{} devId:{}\n", function, binvoke::textOf(codeAddress),
             binvoke::textOf(devId));
  if (!groupsCheckPair(codeAddress, devId, kVanyxBMsgInvalidDevIdAndCodeAddress, result, function)) return;
  // Action 4 sends the code address in the same slots that the other actions use for group
  // addresses.
  p_sendGroupRequest(4, p_addressToList(codeAddress), devId, function, std::move(result));
}

void VanyxBPeripheralManager::codeMatchToAddGroup(const std::optional<std::string>& groupAddress,
                                                  const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = groupsFnText("codeMatchToAddGroup:toDevice:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] [{}] groupAddress:{} devId:{}\n", function, binvoke::textOf(groupAddress),
             binvoke::textOf(devId));
  if (!groupsCheckPair(groupAddress, devId, kVanyxBMsgInvalidDevIdAndGroupAddress, result, function)) return;
  // Action 5 carries a group address, as action 0 does; the different action byte marks it as the
  // code-matching form.
  p_sendGroupRequest(5, p_addressToList(groupAddress), devId, function, std::move(result));
}

void VanyxBPeripheralManager::codeMatchToDeleteGroup(const std::optional<std::string>& groupAddress,
                                                     const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = groupsFnText("codeMatchToDeleteGroup:fromDevice:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] [{}] groupAddress:{} devId:{}\n", function, binvoke::textOf(groupAddress),
             binvoke::textOf(devId));
  if (!groupsCheckPair(groupAddress, devId, kVanyxBMsgInvalidDevIdAndGroupAddress2, result, function)) return;
  // Action 6 is the code-matching counterpart of action 1 and reports a missing argument with the
  // same message as `deleteGroupFromDevice`.
  p_sendGroupRequest(6, p_addressToList(groupAddress), devId, function, std::move(result));
}

// Sends one DP command to a whole group. The group decides the generation, the address and the
// key, while the member `firstDevId` is used to convert the DPs and, for a quick group, to find
// the home's node record. `accepted` runs just before the task is scheduled, so a refused or
// duplicate request does not trigger it.
void VanyxBPeripheralManager::sendGroupDps(const Value& dps, const std::optional<std::string>& firstDevId,
                                           const std::optional<std::string>& groupId, VanyxBTaskHandler result,
                                           std::function<void()> accepted) {
  const std::string function = groupsFnText("sendGroupDps:firstDevId:groupId:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] [{}] dps:{} devId:{} groupId:{}\n", function, dps.dump(),
             binvoke::textOf(firstDevId), binvoke::textOf(groupId));
  if (dps.is_null() || !firstDevId || !groupId) {
    const VanyxError error = binvoke::error(
        VanyxBeaconErrorInvalidParameter,
        vanyxbFormatMessage(kVanyxBMsgInvalidDpsDevIdGroupId,
                            {dps.is_null() ? std::nullopt : std::optional<std::string>(dps.dump()), firstDevId, groupId}));
    VANYX_LOGE(kGroupModule, "[VanyxBeacon] [{}] error:{}\n", function, error.message);
    binvoke::fail(result, error);
    return;
  }
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto group = binvoke::group(groupId);
    if (!isGroupModelValid(group, groupId, result, VanyxBeaconErrorInvalidGroupParameter, function)) return;
    auto member = binvoke::device(firstDevId);
    // Only the member's existence is checked, not its MAC, because the command is addressed to the
    // group and not to this device.
    if (!member) {
      const VanyxError error = binvoke::error(VanyxBeaconErrorInvalidParameter,
                                              vanyxbFormatMessage(kVanyxBMsgInvalidDeviceModelCache, {std::nullopt}));
      VANYX_LOGE(kGroupModule, "[VanyxBeacon] [{}] error:{}\n", function, error.message);
      binvoke::fail(result, error);
      return;
    }
    // The generation has to be known before the conversion, since the two converters produce
    // parameters for different frames.
    const bool quick = binvoke::isQuickGroup(*group);
    const auto params =
        quick ? VanyxBCommand::paramsByBeacon2FromDps(dps, *member) : VanyxBCommand::paramsFromDps(dps, *member);
    if (!params) {
      const VanyxError error = binvoke::error(VanyxBeaconErrorInvalidDps, std::string(kVanyxBMsgInvalidDpsParams));
      VANYX_LOGE(kGroupModule, "[VanyxBeacon] [{}] error:{}\n", function, error.message);
      binvoke::fail(result, error);
      return;
    }
    const uint8_t address = *binvoke::groupAddress(*group);
    // The key is copied so that the quick path can still use it in a callback that may run after
    // this block has ended.
    const std::string groupKey = group->groupKey();
    if (!quick) {
      // The group's MAC-like text takes the place of a device MAC in the digest, in the removal
      // and in the task. All three must use the same text, or duplicates and superseded commands
      // would not be found.
      const std::string pseudoMac = binvoke::groupPseudoMac(address);
      const auto md5 = VanyxBTaskGenerateContentMD5(pseudoMac, 7, *params);
      // This check has to come before the removal below. In the opposite order an identical
      // command already queued would be stopped and sent again instead of being kept. `result` is
      // handed to the check, and nothing more is reported from here.
      if (isTaskScheduledByQueryContentMD5(md5, result)) {
        VANYX_LOGI(kGroupModule, "[VanyxBeacon] [{}] The task is synchronizing or queued, contentMD5 is {}\n", function,
                   md5.value_or(""));
        return;
      }
      // Only this group's unfinished DP command is superseded; a device's or another group's goes on.
      stopAndRemoveTaskByCommandType(7, pseudoMac);
      // A group task passes the group key instead of a device's local key, plus the trailing
      // `true` and the group address that one-device tasks leave out. The timeout of 0 goes with a
      // command for which no reply is expected.
      auto task = VanyxBAdverstingTask::taskWithCmd(7, -1, pseudoMac, *firstDevId, *params, 3.0, 0, groupKey, 1, true,
                                                    address);
      if (accepted) accepted();
      scheduleOperationTask(task, function, std::move(result));
      return;
    }
    const std::string memberId = member->devId();
    // The record may arrive after this block has returned, so everything the callback needs is
    // captured by value, and `result` is copied, not moved.
    withNodeRecord(member->homeId(), result, function,
                   [this, address, groupKey, params, memberId, function, result, accepted](const auto& record) {
                     const std::string dst = binvoke::quickGroupDestination(address);
                     auto command = std::make_shared<VanyxBAdvQuickCommand>(
                         false, std::string(VanyxQuickBeaconCmdByGroup), 5, quickSourceAddress(record->nodeId), dst);
                     command->beaconKey = record->beaconKey;
                     // Two keys are involved: the home's beacon key is set on the command, while
                     // the DP payload is encrypted with the group key.
                     command->fillWithEncryptPlainPayload(*params, groupKey);
                     // No member answers a group command: it succeeds when its advert ends, as a version 1
                     // group command does.
                     auto task = VanyxBAdverstingTask::taskWithQuickCmd(command, memberId, 2.0, 0, 1, true);
                     task->snModel = record;
                     // The target is matched by command 5 and destination, with no management code
                     // because DP commands set none. There is no digest check on this path, so a
                     // repeat of the same DPs replaces the unfinished command instead of being
                     // dropped.
                     stopAndRemoveQuickTaskByTarget(VanyxQuickBeaconCmdByGroup, 5, std::nullopt, dst);
                     if (accepted) accepted();
                     scheduleOperationTask(task, function, result);
                   });
  });
}

// Sends a single request addressed to the group itself instead of one request per member, so no
// member list is read and no device id is given to the task.
void VanyxBPeripheralManager::deleteGroupFromAllAssociatedDevices(const std::optional<std::string>& groupId,
                                                                  VanyxBTaskHandler result) {
  const std::string function = groupsFnText("deleteGroupFromAllAssociatedDevices:result:");
  VANYX_LOGI(kGroupModule, "[VanyxBeacon] delete group [{}] groupId:{}\n", function, binvoke::textOf(groupId));
  if (!groupId) {
    binvoke::fail(result, binvoke::error(VanyxBeaconErrorInvalidParameter,
                                         vanyxbFormatMessage(kVanyxBMsgInvalidGroupIdInput, {groupId})));
    return;
  }
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto group = binvoke::group(groupId);
    if (!isGroupModelValid(group, groupId, result, VanyxBeaconErrorInvalidGroupParameter, function)) return;
    // The group guard has already established that this address exists.
    const uint8_t address = *binvoke::groupAddress(*group);
    const std::string pseudoMac = binvoke::groupPseudoMac(address);
    // These are the bytes of a one-device removal: action 1 and the group's own address, so
    // address 0xC3 gives 01 C3 and zeros. The bytes feed both the digest and the task, which keeps
    // the duplicate check true to what is sent.
    const Bytes params = groupsRequestParams(1, std::vector<uint32_t>{address});
    // An identical removal already scheduled is left to finish and takes over `result`. The
    // one-device requests have no such check.
    if (isTaskScheduledByQueryContentMD5(VanyxBTaskGenerateContentMD5(pseudoMac, 8, params), result)) return;
    // Action 1 is passed next to command 8 as well as in the first parameter byte. The group key
    // is used, and the -1 gives this the same low rank as the one-device requests.
    auto task = VanyxBAdverstingTask::taskWithCmd(8, 1, pseudoMac, "", params, 3.0, 0, group->groupKey(), -1, true,
                                                  address);
    scheduleOperationTask(task, function, std::move(result));
  });
}

}  // namespace vanyx
