#include "beacon/peripheral_manager/b_adversting_task.h"

#include <algorithm>
#include <cstdio>

#include "beacon/command/b_adv_quick_command.h"
#include "beacon/command/b_command.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/redact.h"
#include "foundation/text_util.h"
#include "platform/system/sdk_device.h"

namespace vanyx {
namespace {

std::string taskNormalisedMac(std::string_view mac) {
  std::string out;
  out.reserve(mac.size());
  for (char c : mac) {
    if (c != ':') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// The text a parameter shows in the fingerprint and the description: the same for equal data.
std::optional<std::string> taskParamsText(const VanyxBTaskParams& params) {
  if (auto* bytes = std::get_if<Bytes>(&params)) return "<" + vanyxsdk_hexString(*bytes) + ">";
  if (auto* text = std::get_if<std::string>(&params)) return *text;
  if (auto* number = std::get_if<int64_t>(&params)) return std::to_string(*number);
  return std::nullopt;
}

}  // namespace

std::string VanyxBTaskAdverstingCallbackDelegate::description() const {
  Value dict = Value::object();
  dict["identifier"] = identifier;
  dict["handlerAddress"] = handlerAddress;
  return vanyxsdk_JSONString(dict).value_or("{}");
}

std::optional<std::string> VanyxBTaskGenerateContentMD5(const std::optional<std::string>& macId, uint8_t command,
                                                        const VanyxBTaskParams& params) {
  if (!macId) return std::nullopt;
  auto text = taskParamsText(params);
  if (!text) return std::nullopt;
  return vanyxbMD5String(taskNormalisedMac(*macId) + "-" + std::to_string(command) + "-" + *text);
}

VanyxBAdverstingTask::VanyxBAdverstingTask()
    : identifier(VanyxSDKDevice::vanyxsdk_generateUUID()), createTime(Clock::wallSecondsSince1970()) {}

VanyxBAdverstingTask::~VanyxBAdverstingTask() {
  // Released: no handler is called and no timer fires any more.
  if (adverstingTimer_) adverstingTimer_->invalidate();
  if (timeoutTimer_) timeoutTimer_->invalidate();
}

std::shared_ptr<VanyxBAdverstingTask> VanyxBAdverstingTask::taskWithCmd(uint8_t cmd, int64_t subCmd,
                                                                        const std::string& macId,
                                                                        const std::string& devId,
                                                                        VanyxBTaskParams params,
                                                                        double advTimeInterval, double timeoutInterval,
                                                                        const std::string& sessionKey,
                                                                        int64_t taskPriority, bool isGroupControl,
                                                                        uint8_t groupAddress) {
  std::shared_ptr<VanyxBAdverstingTask> task(new VanyxBAdverstingTask());
  task->bAdvTaskType = 0;
  task->commandType = cmd;
  task->subCommand = subCmd;
  task->macId = taskNormalisedMac(macId);
  task->devId = devId;
  task->contentMD5 = VanyxBTaskGenerateContentMD5(macId, cmd, params);
  task->params = std::move(params);
  task->adverstingTimeInterval = advTimeInterval;
  task->timeoutInterval = timeoutInterval;
  task->sessionKey = sessionKey;
  task->taskPriority = taskPriority;
  task->isGroupControl = isGroupControl;
  if (isGroupControl) task->groupAddress = groupAddress;
  return task;
}

std::shared_ptr<VanyxBAdverstingTask> VanyxBAdverstingTask::taskWithQuickCmd(
    std::shared_ptr<VanyxBAdvQuickCommand> command, const std::string& devId, double advTimeInterval,
    double timeoutInterval, int64_t taskPriority, bool isGroupControl) {
  std::shared_ptr<VanyxBAdverstingTask> task(new VanyxBAdverstingTask());
  task->bAdvTaskType = 1;
  task->advCommander = std::move(command);
  task->devId = devId;
  task->adverstingTimeInterval = advTimeInterval;
  task->timeoutInterval = timeoutInterval;
  task->taskPriority = taskPriority;
  task->isGroupControl = isGroupControl;
  return task;
}

std::shared_ptr<VanyxBAdvQuickCommand> VanyxBAdverstingTask::quickCommand() const {
  if (bAdvTaskType != 1) return nullptr;
  return std::dynamic_pointer_cast<VanyxBAdvQuickCommand>(advCommander);
}

void VanyxBAdverstingTask::addTaskAdverstingCallbackHandler(VanyxBTaskHandler handler) {
  if (!handler) return;
  VanyxBTaskAdverstingCallbackDelegate entry;
  entry.identifier = VanyxSDKDevice::vanyxsdk_generateUUID();
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&handler));
  entry.handlerAddress = address;
  entry.callbackHandler = std::move(handler);
  std::lock_guard lock(lock_);
  callbackDelegatesArray_.push_back(std::move(entry));
}

void VanyxBAdverstingTask::failWith(int64_t code, std::string_view message) {
  if (auto d = liveDelegate()) d->taskDidFailedWithError(*this, vanyxbErrorWithCode(code, std::string(message)));
}

void VanyxBAdverstingTask::startAdvertising() {
  auto d = liveDelegate();
  if (bAdvTaskType == 0 && d) {
    if (auto assigned = d->taskDidAssignNewSerialNumber(*this, isGroupControl)) sn = *assigned;
  }
  adverstingTimeInterval = std::max(adverstingTimeInterval, kMinimumAdvertisingSeconds);
  if (timeoutInterval > 0 && timeoutInterval < adverstingTimeInterval) timeoutInterval = adverstingTimeInterval;
  if (bAdvTaskType == 0 && commandType == 2) {
    startBeaconKey();
    return;
  }
  if (bAdvTaskType == 1) {
    auto quick = quickCommand();
    const uint64_t next = snModel ? snModel->sn() : 0;
    sn = static_cast<uint32_t>(next & 0xFFFF);
    if (quick) {
      quick->sn = static_cast<uint16_t>(sn);
      // The frame carries the serial: it is built afresh for each start.
      quick->invalidateFrame();
    }
  } else {
    auto command = std::make_shared<VanyxBCommand>();
    command->commandType = commandType;
    command->macId = macId;
    command->sn = sn;
    if (auto* bytes = std::get_if<Bytes>(&params)) command->params = *bytes;
    command->localKey = sessionKey;
    command->tp = 0;
    advCommander = command;
  }
  std::optional<BleAdvertisementData> dict;
  if (advCommander && advCommander->isValidCommand()) dict = advCommander->assembledAdverstingDict();
  if (!dict) {
    failWith(VanyxBeaconErrorInvalidAdvertising, kVanyxBMsgInvalidAdvertising);
    return;
  }
  advertisementData = *dict;
  if (d) d->taskWillStartAdvertising(*this, advertisementData);
  scheduleAdverstingTimer();
  scheduleTimeoutTimer();
  sendingTime = Clock::wallSecondsSince1970();
  if (d) d->taskDidStartAdvertising(*this, advertisementData);
}

void VanyxBAdverstingTask::startBeaconKey() {
  const std::string* key = std::get_if<std::string>(&params);
  if (!key || key->size() != 32) {
    failWith(VanyxBeaconErrorInvalidBeaconKey, kVanyxBMsgInvalidBeaconKey);
    return;
  }
  const Bytes keyBytes = vanyxsdk_dataFromHexString(*key);
  if (keyBytes.size() != 16) {
    failWith(VanyxBeaconErrorInvalidBeaconKey, kVanyxBMsgInvalidBeaconKey);
    return;
  }
  const Bytes crc = vanyxbCRC8(keyBytes);
  Bytes first(keyBytes.begin(), keyBytes.begin() + 9);
  Bytes second(keyBytes.begin() + 9, keyBytes.end());
  second.push_back(0);
  second.push_back(crc.empty() ? 0 : crc[0]);
  auto packet1 = VanyxBCommand::assembleAdvertisingDict(commandType, macId, 0, first, sessionKey, 0x80);
  if (!packet1) {
    failWith(VanyxBeaconErrorInvalidAdvertising, kVanyxBMsgInvalidAdvertising);
    return;
  }
  auto packet2 = VanyxBCommand::assembleAdvertisingDict(commandType, macId, 1, second, sessionKey, 0);
  if (!packet2 || packet1->serviceUuids.empty() || packet2->serviceUuids.empty()) {
    failWith(VanyxBeaconErrorInvalidAdvertising, kVanyxBMsgInvalidAdvertising);
    return;
  }
  std::weak_ptr<VanyxBAdverstingTask> weak = weak_from_this();
  auto timeout = VanyxBLEGCDTimer::timerWithTimeInterval(
      kBeaconKeyTimeoutSeconds, {}, false, mainQueue(), [weak](VanyxBLEGCDTimer&) {
        if (auto self = weak.lock()) {
          self->stopAdvertising();
          self->failWith(VanyxBeaconErrorResponseTimeout, kVanyxBMsgResponseTimeout);
        }
      });
  BleAdvertisementData both;
  both.localName = packet1->localName;
  both.serviceUuids = {packet1->serviceUuids.front(), packet2->serviceUuids.front()};
  auto counter = std::make_shared<int>(0);
  auto p1 = *packet1;
  auto p2 = *packet2;
  auto repeat = VanyxBLEGCDTimer::timerWithTimeInterval(
      1.0, {}, true, mainQueue(), [weak, counter, p1, p2](VanyxBLEGCDTimer& timer) {
        auto self = weak.lock();
        if (!self || *counter >= 6) {
          timer.invalidate();
          return;
        }
        const BleAdvertisementData& packet = (*counter % 2 == 0) ? p1 : p2;
        ++*counter;
        if (auto d = self->liveDelegate()) d->taskDidStartAdvertising(*self, packet);
      });
  {
    std::lock_guard lock(lock_);
    if (timeoutTimer_) timeoutTimer_->invalidate();
    if (adverstingTimer_) adverstingTimer_->invalidate();
    timeoutTimer_ = timeout;
    adverstingTimer_ = repeat;
  }
  advertisementData = both;
  if (auto d = liveDelegate()) d->taskWillStartAdvertising(*this, p1);
  sendingTime = Clock::wallSecondsSince1970();
  timeout->fire();
  repeat->fire();
}

void VanyxBAdverstingTask::scheduleAdverstingTimer() {
  std::weak_ptr<VanyxBAdverstingTask> weak = weak_from_this();
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
      adverstingTimeInterval, {}, false, mainQueue(), [weak](VanyxBLEGCDTimer&) {
        auto self = weak.lock();
        if (!self) return;
        if (self->timeoutInterval <= 0) {
          // A task that awaits no answer succeeds after one advertisement.
          self->stopAdvertising();
          if (auto d = self->liveDelegate()) d->taskDidFinishedWithResponse(*self, Value());
        } else if (auto d = self->liveDelegate()) {
          d->taskDidStopAdvertising(*self, self->advertisementData);
        }
      });
  {
    std::lock_guard lock(lock_);
    if (adverstingTimer_) adverstingTimer_->invalidate();
    adverstingTimer_ = timer;
  }
  timer->fire();
}

void VanyxBAdverstingTask::scheduleTimeoutTimer() {
  if (timeoutInterval <= 0) return;
  std::weak_ptr<VanyxBAdverstingTask> weak = weak_from_this();
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
      timeoutInterval, {}, false, mainQueue(), [weak](VanyxBLEGCDTimer&) {
        if (auto self = weak.lock()) {
          self->stopAdvertising();
          self->failWith(VanyxBeaconErrorResponseTimeout, kVanyxBMsgResponseTimeout);
        }
      });
  {
    std::lock_guard lock(lock_);
    if (timeoutTimer_) timeoutTimer_->invalidate();
    timeoutTimer_ = timer;
  }
  timer->fire();
}

void VanyxBAdverstingTask::stopAllTimer() {
  std::shared_ptr<VanyxBLEGCDTimer> a, t;
  {
    std::lock_guard lock(lock_);
    a.swap(adverstingTimer_);
    t.swap(timeoutTimer_);
  }
  if (a) a->invalidate();
  if (t) t->invalidate();
}

void VanyxBAdverstingTask::stopAdvertising() {
  stopAllTimer();
  if (auto d = liveDelegate()) d->taskDidStopAdvertising(*this, advertisementData);
}

void VanyxBAdverstingTask::refresh() {
  if (sendingTime > 0 && commandType != 2) {
    scheduleAdverstingTimer();
    scheduleTimeoutTimer();
  }
}

void VanyxBAdverstingTask::callbackWithResponse(const Value& response) {
  std::vector<VanyxBTaskAdverstingCallbackDelegate> handlers;
  {
    std::lock_guard lock(lock_);
    handlers.swap(callbackDelegatesArray_);
  }
  for (auto& entry : handlers) {
    if (!entry.callbackHandler) continue;
    vanyxsdk_dispatch_async_on_main_thread(
        [handler = std::move(entry.callbackHandler), response] { handler(true, response, std::nullopt); });
  }
}

void VanyxBAdverstingTask::callbackWithError(const VanyxError& error) {
  std::vector<VanyxBTaskAdverstingCallbackDelegate> handlers;
  {
    std::lock_guard lock(lock_);
    handlers.swap(callbackDelegatesArray_);
  }
  for (auto& entry : handlers) {
    if (!entry.callbackHandler) continue;
    vanyxsdk_dispatch_async_on_main_thread(
        [handler = std::move(entry.callbackHandler), error] { handler(false, Value(), error); });
  }
}

void VanyxBAdverstingTask::endTaskAndCallbackWithResponse(const Value& response) {
  stopAdvertising();
  callbackWithResponse(response);
}

void VanyxBAdverstingTask::endTaskAndCallbackWithError(const VanyxError& error) {
  stopAdvertising();
  callbackWithError(error);
}

bool VanyxBAdverstingTask::isAdversting(const BleAdvertisementData& advertisement) const {
  if (advertisement.serviceUuids.empty() || advertisementData.serviceUuids.empty()) return false;
  if (advertisement.localName != advertisementData.localName) return false;
  const auto& first = advertisement.serviceUuids.front();
  return std::find(advertisementData.serviceUuids.begin(), advertisementData.serviceUuids.end(), first) !=
         advertisementData.serviceUuids.end();
}

std::string VanyxBAdverstingTask::description() const {
  Value dict = Value::object();
  dict["function"] = function;
  dict["delegate"] = delegate.expired() ? "<nil>" : "VanyxBPeripheralManager";
  dict["identifier"] = identifier;
  dict["contentMD5"] = contentMD5.value_or("");
  dict["devId"] = devId;
  dict["macId"] = macId;
  if (std::holds_alternative<std::string>(params) && commandType == 2) {
    dict["params"] = vanyxsdk_redactSecret(std::get<std::string>(params));
  } else {
    dict["params"] = taskParamsText(params).value_or("");
  }
  dict["commandType"] = commandType;
  dict["subCommand"] = subCommand;
  dict["sn"] = sn;
  dict["createTime"] = createTime;
  dict["sendingTime"] = sendingTime;
  dict["timeoutInterval"] = timeoutInterval;
  dict["adverstingTimeInterval"] = adverstingTimeInterval;
  dict["taskPriority"] = taskPriority;
  // The device's local key never reaches a log in the clear.
  dict["sessionKey"] = vanyxsdk_redactSecret(sessionKey);
  dict["isGroupControl"] = isGroupControl;
  dict["groupAddress"] = groupAddress;
  return vanyxsdk_JSONString(dict).value_or("{}");
}

}  // namespace vanyx
