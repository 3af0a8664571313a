// The device operations of the peripheral manager: the common steps (argument check on the caller's thread,
// the work on the task queue, the power, device and group guards), the one-device operations of both
// generations, the DP command and the remote-control agent channel.
#include <algorithm>

#include "beacon/command/b_adv_base_frame.h"
#include "beacon/command/b_adv_quick_command.h"
#include "beacon/command/b_command.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_invoke_support.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "device_model/cache/group_model.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"

namespace vanyx {
namespace {

constexpr std::string_view kInvokeModule = kVanyxSmartBeaconKitLogModule;
// Every version 1 broadcast goes to this MAC.
constexpr std::string_view kInvokeBroadcastMac = "FFFFFFFFFFFF";

std::string invokeFnText(std::string_view selector) {
  return "-[VanyxBPeripheralManager(VanyxBInvoke) " + std::string(selector) + "]";
}

// The sub-command sits in byte 0 and the rest is zero, so two requests to one device with the same
// sub-command have identical content. `p_sendChannelRequest` relies on this to find an earlier
// copy by its digest.
Bytes invokeChannelParams(int64_t subCmd) {
  Bytes params(kVanyxBeaconV1ParamsLength, 0);
  params[0] = static_cast<uint8_t>(subCmd & 0xFF);
  return params;
}

// The code in byte 0 repeats what the callers also store in `sub_cmd_manage`; here it is part of
// the plaintext that gets encrypted.
Bytes invokeManagementPlaintext(uint8_t code) {
  Bytes plain(kVanyxBeaconQuickParamsLength, 0);
  plain[0] = code;
  return plain;
}

// Agent and remote-control group parameters: byte 0, byte 1, up to six MAC bytes, the offset.
Bytes invokeRemoteControlParams(uint8_t first, uint8_t second, const std::string& rcMac, uint8_t offset) {
  // The layout needs at least nine bytes. Values 6 and 1 with MAC "A1B2C3D4E5F6" and offset 2 give
  // 06 01 A1 B2 C3 D4 E5 F6 02, followed by zeros.
  Bytes params(kVanyxBeaconV1ParamsLength, 0);
  params[0] = first;
  params[1] = second;
  const Bytes mac = vanyxsdk_dataFromHexString(rcMac);
  // Both limits matter: a shorter MAC leaves zeros in its unused places, and a longer one is cut
  // at six bytes so that it cannot run into the offset at index 8.
  for (size_t i = 0; i < 6 && i < mac.size(); ++i) params[2 + i] = mac[i];
  params[8] = offset;
  return params;
}

}  // namespace

// ---- the common steps ----

bool VanyxBPeripheralManager::isBlePowerOnWithErrorCallback(const VanyxBTaskHandler& result, std::string_view function) {
  // The state is read once, so the reported message shows the same state that failed the check.
  const BleManagerState current = state();
  if (current == BleManagerState::poweredOn) return true;
  const std::string message =
      vanyxbFormatMessage(kVanyxBMsgPeripheralState, {std::to_string(static_cast<int>(current))});
  // The error is assembled by hand because it carries a DP event code next to the description.
  Value userInfo = Value::object();
  userInfo[std::string(kVanyxErrorDescriptionKey)] = message;
  userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = 106;
  binvoke::fail(result, vanyxbErrorWithCodeUserInfo(VanyxBeaconErrorPeripheralState, userInfo));
  VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] Bluetooth is no power on\n", function);
  return false;
}

// A device passes when it exists and has a MAC, since version 1 tasks and digests are built on
// that MAC. After a true result callers may dereference `device`; after a false one `result` has
// been answered.
bool VanyxBPeripheralManager::isDeviceModelValid(const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                 const std::optional<std::string>& devId,
                                                 const VanyxBTaskHandler& result, std::string_view function) {
  if (device && !device->mac().empty()) return true;
  // An unknown device gives a missing MAC and a known device without one gives an empty text, so
  // the message can tell the two cases apart.
  const std::optional<std::string> mac = device ? std::optional<std::string>(device->mac()) : std::nullopt;
  binvoke::fail(result, binvoke::error(VanyxBeaconErrorInvalidDevice,
                                       vanyxbFormatMessage(kVanyxBMsgInvalidDeviceMac, {devId, mac})));
  VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] Invalid device:{} mac:{}\n", function, binvoke::textOf(devId),
             binvoke::textOf(mac));
  return false;
}

// Passing this guard is what permits callers to write `*binvoke::groupAddress(*group)` without
// another test. The error code is a parameter because operations report an invalid group under
// different codes.
bool VanyxBPeripheralManager::isGroupModelValid(const std::shared_ptr<VanyxSmartGroupModel>& group,
                                                const std::optional<std::string>& groupId,
                                                const VanyxBTaskHandler& result, int64_t code,
                                                std::string_view function) {
  if (group && binvoke::groupAddress(*group)) return true;
  const std::optional<std::string> localId = group ? std::optional<std::string>(group->localId()) : std::nullopt;
  binvoke::fail(result,
                binvoke::error(code, vanyxbFormatMessage(kVanyxBMsgInvalidGroupModelLocalId, {groupId, localId})));
  VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] Invalid groupModel:{} localId:{}\n", function,
             binvoke::textOf(groupId), binvoke::textOf(localId));
  return false;
}

// Fetches the home's node record, which supplies the node id and beacon key for quick commands and
// the key for the version 1 broadcast, and then runs `next` on the task queue. On failure `next`
// is not run and `result` gets the error. The reply may come after this method has returned, so
// `next` must own what it uses.
void VanyxBPeripheralManager::withNodeRecord(int64_t homeId, const VanyxBTaskHandler& result,
                                             std::string_view function,
                                             std::function<void(const std::shared_ptr<VanyxBNodeSnModel>&)> next) {
  auto config = nodeSnConfig();
  if (!config) {
    // A manager nobody wired: a quick command cannot be numbered.
    binvoke::fail(result, VanyxError(std::string(kVanyxErrorDomain), 1501, "beacon node records are not set up"));
    return;
  }
  // Holding only a weak reference keeps a pending record request from prolonging the manager's
  // life.
  std::weak_ptr<VanyxBPeripheralManager> weak = weak_from_this();
  // `function` is a view of text owned by a caller that may be gone when the reply arrives, so the
  // callback keeps its own copy.
  const std::string fn(function);
  config->queryNodeWithHomeId(homeId, [weak, result, fn, next = std::move(next)](
                                          std::shared_ptr<VanyxBNodeSnModel> record, std::optional<VanyxError> error) {
    // A reply with neither an error nor a record also counts as a failure; the generic error below
    // covers that case.
    if (error || !record) {
      // Nothing is sent from a home without a node record; the caller hears why.
      VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] no beacon node record: {}\n", fn, error ? error->message : "");
      binvoke::fail(result, error.value_or(VanyxError(std::string(kVanyxErrorDomain), 1501, "no beacon node record")));
      return;
    }
    // The `next` blocks capture a raw `this`. This strong reference keeps the manager alive until
    // they have finished, so they must run while `self` is held.
    auto self = weak.lock();
    if (!self) {
      // The caller still gets an answer when the manager has gone away while the record was being
      // fetched.
      binvoke::fail(result, VanyxError(std::string(kVanyxErrorDomain), 1501, "beacon peripheral manager released"));
      return;
    }
    // A record from the cloud arrives on main: the rest runs where the queue is changed.
    self->onTaskQueue([&] { next(record); });
  });
}

// The last step of the operations. The delegate, name and handler are set before `scheduleTask`,
// so a task that starts at once already has them. The delegate is a weak reference, which avoids
// an ownership cycle between the manager and its queued tasks.
void VanyxBPeripheralManager::scheduleOperationTask(const std::shared_ptr<VanyxBAdverstingTask>& task,
                                                    std::string_view function, VanyxBTaskHandler result) {
  task->delegate = weak_from_this();
  task->function = std::string(function);
  task->addTaskAdverstingCallbackHandler(std::move(result));
  scheduleTask(task);
}

// ---- channel requests and quick-beacon management ----

void VanyxBPeripheralManager::p_sendChannelRequest(int64_t subCmd, const std::optional<std::string>& devId,
                                                   std::string_view function, double advTime, double timeout,
                                                   bool toAllDevice, VanyxBTaskHandler result) {
  // This check stands before the queue work because `devId` is dereferenced below, both in the
  // one-device path and in the broadcast callback.
  if (!devId) {
    VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] Invalid input parameters:subCmd:{} devId:{}", function, subCmd,
               binvoke::textOf(devId));
    binvoke::fail(result, binvoke::error(VanyxBeaconErrorInvalidParameter, std::string(kVanyxBMsgDevIdNull)));
    return;
  }
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto device = binvoke::device(devId);
    if (!isDeviceModelValid(device, devId, result, function)) return;
    const Bytes params = invokeChannelParams(subCmd);
    // Broadcasting needs both conditions. With any other sub-command `toAllDevice` has no effect
    // and the request goes to the single device.
    if (subCmd == 2 && toAllDevice) {
      const std::string fn(function);
      // The device only identifies the home here. A broadcast has no single recipient whose local
      // key could be used, so the home's beacon key from the record takes its place.
      withNodeRecord(device->homeId(), result, function,
                     [this, subCmd, devId, params, advTime, timeout, fn, result](const auto& record) {
                       // The digest uses the broadcast MAC, so this removes an earlier ping to
                       // everyone and leaves a ping to one device alone.
                       stopAndRemoveTaskByContentMD5(
                           VanyxBTaskGenerateContentMD5(std::string(kInvokeBroadcastMac), 3, params));
                       auto task = VanyxBAdverstingTask::taskWithCmd(3, subCmd, std::string(kInvokeBroadcastMac), *devId,
                                                                     params, advTime, timeout, record->beaconKey, 0);
                       scheduleOperationTask(task, fn, result);
                     });
      return;
    }
    // A repeated request replaces its earlier copy instead of being dropped. Since the digest
    // covers the parameters, a new serial number query (sub-command 0) does not stop a pending
    // ping (sub-command 2).
    stopAndRemoveTaskByContentMD5(VanyxBTaskGenerateContentMD5(device->mac(), 3, params));
    auto task = VanyxBAdverstingTask::taskWithCmd(3, subCmd, device->mac(), *devId, params, advTime, timeout,
                                                  device->localKey(), 0);
    scheduleOperationTask(task, function, std::move(result));
  });
}

// Sends a management command to one quick device. Callers pass a device that has already been
// validated, because it is dereferenced without a test; its local key and node address are read
// from that same object.
void VanyxBPeripheralManager::p_sendSubCmdManage(uint8_t code, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                 std::string_view function, double timeout,
                                                 VanyxBTaskHandler result) {
  // The outer block may capture by reference, but the record callback inside it may run later and
  // therefore copies the name, the device pointer and the handler.
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    const std::string fn(function);
    withNodeRecord(device->homeId(), result, function, [this, code, device, fn, timeout, result](const auto& record) {
      const std::string node = binvoke::nodeAddress(*device);
      // Command 1 is the management command, whereas the DP operations use 5. The source address
      // is derived from the node id in the home's record and the destination is the device's node
      // address.
      auto command = std::make_shared<VanyxBAdvQuickCommand>(false, std::string(VanyxQuickBeaconCmdByAddress), 1,
                                                             quickSourceAddress(record->nodeId), node);
      command->sub_cmd_manage = code;
      command->beaconKey = record->beaconKey;
      // The device's local key encrypts the payload, while the home's beacon key is set separately
      // on the command.
      command->fillWithEncryptPlainPayload(invokeManagementPlaintext(code), device->localKey());
      auto task = VanyxBAdverstingTask::taskWithQuickCmd(command, device->devId(), 3.0, timeout, 0, false);
      // The record travels with the task because a quick command needs it for its numbering.
      task->snModel = record;
      // The same management command to the same device supersedes the unfinished one.
      stopAndRemoveQuickTaskByTarget(VanyxQuickBeaconCmdByAddress, 1, code, node);
      scheduleOperationTask(task, fn, result);
    });
  });
}

// The counterpart of `p_sendSubCmdManage` for a whole home. `device` is used to find the home and
// to give the task a device id; it is not the destination.
void VanyxBPeripheralManager::p_sendToAllSubCmdManage(uint8_t code,
                                                      const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                      std::string_view function, VanyxBTaskHandler result) {
  onTaskQueue([&] {
    const std::string fn(function);
    withNodeRecord(device->homeId(), result, function, [this, code, device, fn, result](const auto& record) {
      // The broadcast goes out as a group command with this destination, so the removal below must
      // use the same command kind and text to find an earlier one.
      const std::string everyone = "FFFF";
      auto command = std::make_shared<VanyxBAdvQuickCommand>(false, std::string(VanyxQuickBeaconCmdByGroup), 1,
                                                             quickSourceAddress(record->nodeId), everyone);
      command->sub_cmd_manage = code;
      command->beaconKey = record->beaconKey;
      // The payload uses the home's beacon key, because one device's local key could not serve
      // every recipient.
      command->fillWithEncryptPlainPayload(invokeManagementPlaintext(code), record->beaconKey);
      auto task = VanyxBAdverstingTask::taskWithQuickCmd(command, device->devId(), 3.0, 5.0, 0, false);
      task->snModel = record;
      // The code is part of the match, so a different management command to everyone is not
      // stopped.
      stopAndRemoveQuickTaskByTarget(VanyxQuickBeaconCmdByGroup, 1, code, everyone);
      scheduleOperationTask(task, fn, result);
    });
  });
}

// ---- one-device operations ----

void VanyxBPeripheralManager::sendBeaconKey(const std::optional<std::string>& beaconKey,
                                            const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = invokeFnText("sendBeaconKey:toDevice:result:");
  // The key is redacted here and in the error message below; new log lines in this method must do
  // the same.
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] send beaconkey [{}] beaconKey:{} devId:{}\n", function,
             beaconKey ? vanyxsdk_redactSecret(*beaconKey) : std::string(kVanyxBNullText), binvoke::textOf(devId));
  if (!beaconKey || !devId) {
    const VanyxError error = binvoke::error(
        VanyxBeaconErrorInvalidParameter,
        vanyxbFormatMessage(kVanyxBMsgInvalidBeaconKeyInput,
                            {beaconKey ? std::optional<std::string>(vanyxsdk_redactSecret(*beaconKey)) : std::nullopt,
                             devId}));
    VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] error:{}\n", function, error.message);
    binvoke::fail(result, error);
    return;
  }
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto device = binvoke::device(devId);
    if (!isDeviceModelValid(device, devId, result, function)) return;
    // The digest covers the device's MAC, command 2 and the key text, so the same key for another
    // device counts as different content.
    const auto md5 = VanyxBTaskGenerateContentMD5(device->mac(), 2, *beaconKey);
    // Sending key A twice keeps the first task running. Sending key B while A is unfinished passes
    // this check, and the removal below then stops A. Swapping the two steps would restart A on
    // each repeat.
    if (isTaskScheduledByQueryContentMD5(md5, result)) {
      VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] The task is synchronizing or queued, contentMD5 is {}\n", function,
                 md5.value_or(""));
      return;
    }
    stopAndRemoveTaskByCommandType(2, device->mac());
    // The device's current local key is used to send the new beacon key. The -1 fills the
    // sub-command place, as this command has none. The final 2 is the highest rank given to a task
    // here, above DP commands with 1 and channel requests with 0.
    auto task = VanyxBAdverstingTask::taskWithCmd(2, -1, device->mac(), *devId, *beaconKey, 6.0, 8.0,
                                                  device->localKey(), 2);
    scheduleOperationTask(task, function, std::move(result));
  });
}

// Stops an unfinished key transfer whichever key it carries, since the match is by command and
// MAC. There is no handler to answer, so a missing id returns quietly and an unknown device is
// only logged.
void VanyxBPeripheralManager::stopSendingBeaconKeyToDevice(const std::optional<std::string>& devId) {
  const std::string function = invokeFnText("stopSendingBeaconKeyToDevice:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] devId:{}\n", function, binvoke::textOf(devId));
  if (!devId) return;
  onTaskQueue([&] {
    auto device = binvoke::device(devId);
    if (device && !device->mac().empty()) {
      stopAndRemoveTaskByCommandType(2, device->mac());
      return;
    }
    VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] Invalid device:{} mac:{}\n", function, binvoke::textOf(devId),
               device ? device->mac() : std::string(kVanyxBNullText));
  });
}

void VanyxBPeripheralManager::querySerialNumber(const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = invokeFnText("querySerialNumber:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] devId:{}\n", function, binvoke::textOf(devId));
  // Sub-command 0 asks for the serial number. The 3.0 is the advertising time and the 5.0 the
  // timeout.
  p_sendChannelRequest(0, devId, function, 3.0, 5.0, false, std::move(result));
}

void VanyxBPeripheralManager::sendActiveSuccess(const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = invokeFnText("sendActiveSuccess:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] devId:{}\n", function, binvoke::textOf(devId));
  // Sub-command 1 uses the same path and times as the serial number query, so the two differ only
  // in the first parameter byte.
  p_sendChannelRequest(1, devId, function, 3.0, 5.0, false, std::move(result));
}

void VanyxBPeripheralManager::sendPING(const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = invokeFnText("sendPING:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] devId:{}\n", function, binvoke::textOf(devId));
  // The device is looked up on the caller's thread because its generation decides the path. The
  // version 1 path looks it up again on the task queue, while the quick path passes this object
  // on.
  auto device = binvoke::device(devId);
  if (!isDeviceModelValid(device, devId, result, function)) return;
  if (binvoke::isQuickBeacon(*device)) {
    // A ping is management code 1 for a quick device but channel sub-command 2 for a version 1
    // device, so the numbers cannot be shared between the branches.
    p_sendSubCmdManage(1, device, function, 2.0, std::move(result));
  } else {
    p_sendChannelRequest(2, devId, function, 3.0, 5.0, false, std::move(result));
  }
}

void VanyxBPeripheralManager::sendAllPINGWithDeviceId(const std::optional<std::string>& devId,
                                                      VanyxBTaskHandler result) {
  const std::string function = invokeFnText("sendAllPINGWithDeviceId:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] devId:{}\n", function, binvoke::textOf(devId));
  auto device = binvoke::device(devId);
  if (!isDeviceModelValid(device, devId, result, function)) return;
  if (binvoke::isQuickBeacon(*device)) {
    p_sendToAllSubCmdManage(1, device, function, std::move(result));
  } else {
    // Sub-command 2 together with `true` selects the broadcast branch of `p_sendChannelRequest`;
    // `sendPING` differs there only by passing `false`.
    p_sendChannelRequest(2, devId, function, 3.0, 5.0, true, std::move(result));
  }
}

void VanyxBPeripheralManager::resetDevice(const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = invokeFnText("resetDevice:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] devId:{}\n", function, binvoke::textOf(devId));
  auto device = binvoke::device(devId);
  if (!isDeviceModelValid(device, devId, result, function)) return;
  if (binvoke::isQuickBeacon(*device)) {
    // Code 2 means reset in the quick management commands. In the channel requests 2 is the ping
    // and reset is 3, so mixing up the two branches would send the wrong operation.
    p_sendSubCmdManage(2, device, function, 3.0, std::move(result));
  } else {
    // The reset advertises for 2.0 and passes a timeout of 0, unlike the other channel requests,
    // which use 3.0 and 5.0.
    p_sendChannelRequest(3, devId, function, 2.0, 0, false, std::move(result));
  }
}

// Sends DP values to one device of either generation. A new command replaces this device's
// unfinished one even when the values are equal, as no digest check is made. `accepted` runs after
// the old command is removed and right before the new one is scheduled, so it is skipped on a
// refusal.
void VanyxBPeripheralManager::sendDps(const Value& dps, const std::optional<std::string>& devId,
                                      VanyxBTaskHandler result, std::function<void()> accepted) {
  const std::string function = invokeFnText("sendDps:toDevice:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] sendDps:{} toDevice:{} result:{}", function, dps.dump(),
             binvoke::textOf(devId), result ? "block" : "(null)");
  std::optional<VanyxError> refused;
  // An empty object or array is refused as well as null. `empty()` is consulted only for
  // structured values, so a scalar goes on to the conversion.
  if (dps.is_null() || (dps.is_structured() && dps.empty())) {
    refused = binvoke::error(VanyxBeaconErrorInvalidParameter, std::string(kVanyxBMsgInvalidDpsParameter));
  } else if (!binvoke::present(devId)) {
    refused = binvoke::error(VanyxBeaconErrorInvalidParameter, std::string(kVanyxBMsgInvalidDevIdParameter));
  }
  if (refused) {
    VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] error:{}\n", function, refused->message);
    binvoke::fail(result, *refused);
    return;
  }
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto device = binvoke::device(devId);
    const bool quick = device && binvoke::isQuickBeacon(*device);
    // A quick device is addressed by its node address and may therefore lack a MAC. A device that
    // was not found makes `quick` false and is stopped by this guard, so `device` is not null
    // below in either case.
    if (!quick && !isDeviceModelValid(device, devId, result, function)) return;
    const auto params =
        quick ? VanyxBCommand::paramsByBeacon2FromDps(dps, *device) : VanyxBCommand::paramsFromDps(dps, *device);
    if (!params) {
      // The failed conversion is reported with a DP event code next to the text, as in the power
      // guard, which is why the plain error helper is not used.
      Value userInfo = Value::object();
      userInfo[std::string(kVanyxErrorDescriptionKey)] = std::string(kVanyxBMsgInvalidDpsParams);
      userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = 108;
      const VanyxError error = vanyxbErrorWithCodeUserInfo(VanyxBeaconErrorInvalidDps, userInfo);
      VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] error:{}\n", function, error.message);
      binvoke::fail(result, error);
      return;
    }
    if (quick) {
      // `params`, `device` and both callbacks are copied because the record may arrive after this
      // block has ended. For the same reason `accepted` is called inside the callback: without a
      // record, nothing was accepted.
      withNodeRecord(device->homeId(), result, function,
                     [this, device, params, function, result, accepted](const auto& record) {
        const std::string node = binvoke::nodeAddress(*device);
        auto command = std::make_shared<VanyxBAdvQuickCommand>(false, std::string(VanyxQuickBeaconCmdByAddress), 5,
                                                               quickSourceAddress(record->nodeId), node);
        command->beaconKey = record->beaconKey;
        // The DP payload is encrypted with the device's own local key, where the group version of
        // this command uses the group key.
        command->fillWithEncryptPlainPayload(*params, device->localKey());
        // Only this device's unfinished DP command is superseded; another device's or a group's goes on.
        stopAndRemoveQuickTaskByTarget(VanyxQuickBeaconCmdByAddress, 5, std::nullopt, node);
        // The rank of 1 places DP commands above management commands with 0. The last argument is
        // `false` because this addresses one device; the group DP command passes `true`.
        auto task = VanyxBAdverstingTask::taskWithQuickCmd(command, device->devId(), 3.0, 0, 1, false);
        task->snModel = record;
        if (accepted) accepted();
        scheduleOperationTask(task, function, result);
      });
      return;
    }
    // Only this device's unfinished DP command is superseded; another device's or a group's goes on.
    stopAndRemoveTaskByCommandType(7, device->mac());
    // Command 7 has no sub-command, hence the -1. The removal above matches by the same command
    // and MAC, so at most this device's earlier DP task is affected.
    auto task = VanyxBAdverstingTask::taskWithCmd(7, -1, device->mac(), *devId, *params, 3.0, 0, device->localKey(), 1);
    if (accepted) accepted();
    scheduleOperationTask(task, function, std::move(result));
  });
}

// ---- the remote-control agent channel ----

void VanyxBPeripheralManager::p_sendAgentResult(bool success, uint8_t offset, const std::optional<std::string>& rcMac,
                                                const std::optional<std::string>& devId, uint8_t subCmd,
                                                std::string_view function, VanyxBTaskHandler result) {
  if (!rcMac || !devId) {
    VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] Invalid input parameters: devId:{} rcMacId:{}\n", function,
               binvoke::textOf(devId), binvoke::textOf(rcMac));
    binvoke::fail(result, binvoke::error(VanyxBeaconErrorInvalidParameter, std::string(kVanyxBMsgInvalidDevIdOrRemoteMac)));
    return;
  }
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto device = binvoke::device(devId);
    if (!isDeviceModelValid(device, devId, result, function)) return;
    // A successful authorization at offset 2 begins with 06 01, then come the six MAC bytes and
    // 02; a failed one begins with 06 00.
    const Bytes params = invokeRemoteControlParams(subCmd, success ? 1 : 0, *rcMac, offset);
    const auto md5 = VanyxBTaskGenerateContentMD5(device->mac(), 3, params);
    // An identical result already scheduled is kept. The digest covers outcome, remote MAC and
    // offset, so results that differ in one of these are queued side by side, and nothing is
    // removed here.
    if (isTaskScheduledByQueryContentMD5(md5, result)) {
      VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] The task is synchronizing or queued, contentMD5 is {}\n", function,
                 md5.value_or(""));
      return;
    }
    // `subCmd` is given to the task and is also byte 0 of the parameters; the two must agree. The
    // timeout is 0, unlike the remote-control group requests, which pass 5.0.
    auto task = VanyxBAdverstingTask::taskWithCmd(3, subCmd, device->mac(), *devId, params, 3.0, 0, device->localKey(), 0);
    scheduleOperationTask(task, function, std::move(result));
  });
}

void VanyxBPeripheralManager::sendAgentAuthResult(bool success, uint8_t offset, const std::optional<std::string>& rcMac,
                                                  const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = invokeFnText("sendAgentAuthResult:offset:ofRemoteControl:toDevice:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] success:{} offset:{} rcMacId:{} devId:{}\n", function, success ? 1 : 0,
             offset, binvoke::textOf(rcMac), binvoke::textOf(devId));
  p_sendAgentResult(success, offset, rcMac, devId, 6, function, std::move(result));
}

void VanyxBPeripheralManager::sendAgentCheckResult(bool success, uint8_t offset, const std::optional<std::string>& rcMac,
                                                   const std::optional<std::string>& devId, VanyxBTaskHandler result) {
  const std::string function = invokeFnText("sendAgentCheckResult:offset:ofRemoteControl:toDevice:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] success:{} offset:{} rcMacId:{} devId:{}\n", function, success ? 1 : 0,
             offset, binvoke::textOf(rcMac), binvoke::textOf(devId));
  p_sendAgentResult(success, offset, rcMac, devId, 7, function, std::move(result));
}

// Carries out the three remote-control group operations. They share sub-command 8 and differ by
// `action`: 0 subscribes, 1 deletes and 2 queries.
void VanyxBPeripheralManager::p_handleRemoteControlGroup(const std::optional<std::string>& rcMac, uint8_t offset,
                                                         uint8_t action, const std::optional<std::string>& devId,
                                                         std::string_view function, VanyxBTaskHandler result) {
  if (!rcMac || !devId) {
    const VanyxError error = binvoke::error(VanyxBeaconErrorInvalidParameter, std::string(kVanyxBMsgInvalidDevIdOrMac));
    VANYX_LOGE(kInvokeModule, "[VanyxBeacon] [{}] error:{}", function, error.message);
    binvoke::fail(result, error);
    return;
  }
  onTaskQueue([&] {
    if (!isBlePowerOnWithErrorCallback(result, function)) return;
    auto device = binvoke::device(devId);
    if (!isDeviceModelValid(device, devId, result, function)) return;
    // The action takes the byte that holds the success flag in an agent result. Deleting at offset
    // 3 gives 08 01, the six MAC bytes and 03. Because the action is part of the digest below, a
    // delete is not mistaken for a pending subscribe.
    const Bytes params = invokeRemoteControlParams(8, action, *rcMac, offset);
    const auto md5 = VanyxBTaskGenerateContentMD5(device->mac(), 3, params);
    if (isTaskScheduledByQueryContentMD5(md5, result)) {
      VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] The task is synchronizing or queued, contentMD5 is {}\n", function,
                 md5.value_or(""));
      return;
    }
    auto task = VanyxBAdverstingTask::taskWithCmd(3, 8, device->mac(), *devId, params, 3.0, 5.0, device->localKey(), 0);
    // The task is created with sub-command 8 for all three operations, so the action is also kept
    // on the task to tell them apart. It has to be set before the task is scheduled.
    task->reserve = action;
    scheduleOperationTask(task, function, std::move(result));
  });
}

void VanyxBPeripheralManager::subscribeRemoteControlGroup(const std::optional<std::string>& rcMac, uint8_t offset,
                                                          const std::optional<std::string>& devId,
                                                          VanyxBTaskHandler result) {
  const std::string function = invokeFnText("subscribeRemoteControlGroup:offset:toDevice:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] rcMacId:{} offset:{} devId:{}\n", function, binvoke::textOf(rcMac),
             offset, binvoke::textOf(devId));
  // Action 0 subscribes the device to the remote control's group at this offset.
  p_handleRemoteControlGroup(rcMac, offset, 0, devId, function, std::move(result));
}

void VanyxBPeripheralManager::deleteRemoteControlGroup(const std::optional<std::string>& rcMac, uint8_t offset,
                                                       const std::optional<std::string>& devId,
                                                       VanyxBTaskHandler result) {
  const std::string function = invokeFnText("deleteRemoteControlGroup:offset:fromDevice:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] rcMacId:{} offset:{} devId:{}\n", function, binvoke::textOf(rcMac),
             offset, binvoke::textOf(devId));
  // Action 1 deletes that group. To name the same entry, the MAC and offset must match those used
  // to subscribe.
  p_handleRemoteControlGroup(rcMac, offset, 1, devId, function, std::move(result));
}

void VanyxBPeripheralManager::queryRemoteControlGroup(const std::optional<std::string>& rcMac, uint8_t offset,
                                                      const std::optional<std::string>& devId,
                                                      VanyxBTaskHandler result) {
  const std::string function = invokeFnText("queryRemoteControlGroup:offset:fromDevice:result:");
  VANYX_LOGI(kInvokeModule, "[VanyxBeacon] [{}] rcMacId:{} offset:{} devId:{}\n", function, binvoke::textOf(rcMac),
             offset, binvoke::textOf(devId));
  // Action 2 queries; it still needs the remote control's MAC, and a missing one is refused as in
  // the other two operations.
  p_handleRemoteControlGroup(rcMac, offset, 2, devId, function, std::move(result));
}

}  // namespace vanyx
