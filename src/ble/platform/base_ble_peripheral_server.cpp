#include "ble/platform/base_ble_peripheral_server.h"

#include <algorithm>

#include "foundation/dispatch.h"
#include "foundation/gcd_timer.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/ble_radio.h"

namespace vanyx {

namespace {

void onPeripheralServerQueue(const Task& task) { vanyxsdk_dispatch_sync_on_main_thread(task); }

// The log entry of a refused characteristic model, posted at once.
void postRefusedCharacteristicLog() {
  Value info = {{"level", 1},   {"module", ""},  {"file", ""},
                {"func", ""},   {"line", 100},   {"isSDK", true},
                {"message", "特征值不合法!返回空！"}};
  NotificationCenter::defaultCenter().post(kVanyxSmartLogNotification, nullptr, std::move(info));
}

}  // namespace

uint32_t generateCharacteristicProperties(const VanyxSmartBLEPeripheralServiceProperties& p) {
  uint32_t bits = 0;
  if (p.read) bits |= kBlePropertyRead;
  if (p.writeNoResponse) bits |= kBlePropertyWriteWithoutResponse;
  if (p.write) bits |= kBlePropertyWrite;
  if (p.notify) bits |= kBlePropertyNotify;
  if (p.indicate) bits |= kBlePropertyIndicate;
  return bits;
}

uint32_t generateAttributePermissions(const VanyxSmartBLEPeripheralServicePermission& p) {
  uint32_t bits = 0;
  if (p.readable) bits |= kBlePermissionReadable;
  if (p.writeable) bits |= kBlePermissionWriteable;
  if (p.readEncryptionRequired) bits |= kBlePermissionReadEncryptionRequired;
  if (p.writeEncryptionRequired) bits |= kBlePermissionWriteEncryptionRequired;
  return bits;
}

std::shared_ptr<VanyxBaseBLEPeripheralServer> VanyxBaseBLEPeripheralServer::create() {
  std::shared_ptr<VanyxBaseBLEPeripheralServer> server(new VanyxBaseBLEPeripheralServer());
  auto manager = installedBleRadio()->makePeripheralManager(server, mainQueue());
  onPeripheralServerQueue([&] { server->manger_ = std::move(manager); });
  return server;
}

std::shared_ptr<VanyxBaseBLEPeripheralServer> VanyxBaseBLEPeripheralServer::createServerWithReuqest(
    const VanyxBaseBLEPeripheralAdvertiseRequest& request) {
  auto server = create();
  onPeripheralServerQueue([&] {
    server->identifier_ = request.identifier;
    server->advertisementData_ = VanyxBaseBLEPackageUtil::transAdvertiseFromRequest(request);
  });
  return server;
}

void VanyxBaseBLEPeripheralServer::setDelegate(std::weak_ptr<VanyxBaseBLEPeripheralServerDelegate> delegate) {
  onPeripheralServerQueue([&] { delegate_ = std::move(delegate); });
}

bool VanyxBaseBLEPeripheralServer::stateUpdated() {
  bool updated = false;
  onPeripheralServerQueue([&] { updated = stateUpdated_; });
  return updated;
}

std::vector<std::string> VanyxBaseBLEPeripheralServer::centralList() {
  std::vector<std::string> out;
  onPeripheralServerQueue([&] { out = centralList_; });
  return out;
}

std::optional<BleMutableCharacteristic> VanyxBaseBLEPeripheralServer::createCBCharacteristicFrom(
    const VanyxSmartBLEPeripheralCharacteristics& model) {
  BleMutableCharacteristic characteristic;
  for (const auto& descriptor : model.descriptors) {
    if (descriptor.uuid.empty()) continue;
    if (auto uuid = BleUuid::fromString(descriptor.uuid)) {
      characteristic.descriptors.push_back(BleMutableDescriptor{*uuid, descriptor.value});
    }
  }
  const auto& p = model.properties;
  const auto& permissions = model.permissions;
  bool changeable = p.write || p.writeNoResponse || p.indicate || p.notify || permissions.writeable ||
                    permissions.writeEncryptionRequired;
  auto uuid = BleUuid::fromString(model.uuid);
  if ((!model.value.empty() && changeable) || !uuid) {
    postRefusedCharacteristicLog();
    return std::nullopt;
  }
  characteristic.uuid = *uuid;
  characteristic.properties = generateCharacteristicProperties(p);
  characteristic.permissions = generateAttributePermissions(permissions);
  if (!model.value.empty()) characteristic.value = model.value;
  return characteristic;
}

// ---- services and advertising ----

void VanyxBaseBLEPeripheralServer::storeBlocks(VanyxSuccessHandler success, VanyxFailureError failure) {
  success_ = std::move(success);
  failure_ = std::move(failure);
}

// Overlapping calls share the last call's blocks, which the platform's report answers once.
void VanyxBaseBLEPeripheralServer::answerStored(const std::optional<VanyxError>& error) {
  auto success = std::exchange(success_, nullptr);
  auto failure = std::exchange(failure_, nullptr);
  if (error) {
    if (failure) failure(makeBaseBLEError(kBaseBLEErrorPlatform, error->message));
  } else if (success) {
    success();
  }
}

void VanyxBaseBLEPeripheralServer::addService(const VanyxSmartBLEPeripheralService& model, VanyxSuccessHandler success,
                                              VanyxFailureError failure) {
  onPeripheralServerQueue([&] {
    auto uuid = BleUuid::fromString(model.uuid);
    if (!uuid) {
      if (failure) failure(makeBaseBLEError(kBaseBLEErrorPlatform, "The service UUID does not read."));
      return;
    }
    storeBlocks(std::move(success), std::move(failure));
    BleMutableService service;
    service.uuid = *uuid;
    service.isPrimary = true;
    for (const auto& characteristic : model.characteristics) {
      if (auto made = createCBCharacteristicFrom(characteristic)) service.characteristics.push_back(*made);
    }
    serviceList_.push_back(service);
    manger_->addService(service);
  });
}

void VanyxBaseBLEPeripheralServer::removeService(const std::string& uuid) {
  onPeripheralServerQueue([&] {
    auto it = std::find_if(serviceList_.begin(), serviceList_.end(),
                           [&](const BleMutableService& s) { return s.uuid.uuidString() == uuid; });
    if (it == serviceList_.end()) return;
    manger_->removeService(it->uuid);
    serviceList_.erase(it);
  });
}

void VanyxBaseBLEPeripheralServer::startAdvertisingSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  onPeripheralServerQueue([&] {
    storeBlocks(std::move(success), std::move(failure));
    manger_->stopAdvertising();
    manger_->startAdvertising(advertisementData_.value_or(BleAdvertisingPayload{}));
  });
}

void VanyxBaseBLEPeripheralServer::stopAdvertising() {
  onPeripheralServerQueue([&] { manger_->stopAdvertising(); });
}

void VanyxBaseBLEPeripheralServer::peripheralManagerDidAddService(BlePeripheralManager&, const BleMutableService&,
                                                                  const std::optional<VanyxError>& error) {
  answerStored(error);
}

void VanyxBaseBLEPeripheralServer::peripheralManagerDidStartAdvertising(BlePeripheralManager&,
                                                                        const std::optional<VanyxError>& error) {
  answerStored(error);
}

void VanyxBaseBLEPeripheralServer::peripheralManagerDidUpdateState(BlePeripheralManager& manager) {
  stateUpdated_ = true;
  if (auto d = delegate_.lock()) d->peripheralServerStateChange(*this, static_cast<int>(manager.state()));
}

// ---- requests and values ----

int64_t VanyxBaseBLEPeripheralServer::storeRequest(const BleAttRequest& request) {
  callBackId_ += 1;
  if (!request.needsResponse) return callBackId_;  // nothing to answer: nothing kept
  const auto waiting = std::count_if(callbackMap_.begin(), callbackMap_.end(),
                                     [&](const auto& entry) { return entry.second.central == request.central.identifier; });
  if (static_cast<size_t>(waiting) >= kMaxRequestsPerCentral) {
    if (manger_) manger_->respond(request.id, kBleAttInsufficientResources);
    return 0;
  }
  const int64_t callBackId = callBackId_;
  std::weak_ptr<VanyxBaseBLEPeripheralServer> weak = weak_from_this();
  auto timer = VanyxGCDTimer::scheduledTimerWithTimeInterval(kRequestTimeout, false, mainQueue(), [weak, callBackId] {
    if (auto self = weak.lock()) self->requestTimedOut(callBackId);
  });
  callbackMap_[std::to_string(callBackId)] = PendingRequest{request.id, request.central.identifier, std::move(timer)};
  return callBackId;
}

void VanyxBaseBLEPeripheralServer::requestTimedOut(int64_t callBackId) {
  auto it = callbackMap_.find(std::to_string(callBackId));
  if (it == callbackMap_.end()) return;
  VANYX_LOGW(kVanyxSmartKitLogModule, "[peripheral server] request {} unanswered, answered with an error", callBackId);
  if (manger_) manger_->respond(it->second.requestId, kBleAttUnlikelyError);
  callbackMap_.erase(it);
}

void VanyxBaseBLEPeripheralServer::peripheralManagerCentralDidDisconnect(BlePeripheralManager&,
                                                                         const BleCentralInfo& central) {
  std::erase_if(callbackMap_, [&](auto& entry) {
    if (entry.second.central != central.identifier) return false;
    if (entry.second.timer) entry.second.timer->invalidate();
    return true;
  });
}

size_t VanyxBaseBLEPeripheralServer::pendingRequestCountForTesting() {
  size_t count = 0;
  onPeripheralServerQueue([&] { count = callbackMap_.size(); });
  return count;
}

void VanyxBaseBLEPeripheralServer::peripheralManagerDidReceiveRead(BlePeripheralManager&,
                                                                   const BleAttRequest& request) {
  int64_t id = storeRequest(request);
  if (id == 0) return;
  if (auto d = delegate_.lock()) {
    d->peripheralServerDidReceiveReadRequest(*this, request.serviceUuid.uuidString(),
                                             request.characteristicUuid.uuidString(), id);
  }
}

void VanyxBaseBLEPeripheralServer::peripheralManagerDidReceiveWrite(BlePeripheralManager&,
                                                                    const std::vector<BleAttRequest>& requests) {
  for (const auto& request : requests) {
    int64_t id = storeRequest(request);
    if (id == 0) continue;
    if (auto d = delegate_.lock()) {
      d->peripheralServerDidReceiveWriteRequests(*this, request.serviceUuid.uuidString(),
                                                 request.characteristicUuid.uuidString(), id, request.value);
    }
  }
}

void VanyxBaseBLEPeripheralServer::writeCharacteristicValue(const std::string& serviceId,
                                                            const std::string& characteristicId, const Bytes& value,
                                                            bool needNotify, std::optional<int64_t> callBackId,
                                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  onPeripheralServerQueue([&] {
    if (callBackId) {
      // An answered request leaves the map: a second answer of the same id fails.
      auto it = callbackMap_.find(std::to_string(*callBackId));
      if (it == callbackMap_.end()) {
        if (failure) failure(makeBaseBLEError(kBaseBLEErrorUnsupportedRequest, "can not find any request"));
        return;
      }
      const bool answered = manger_->respond(it->second.requestId, kBleAttSuccess, value);
      if (it->second.timer) it->second.timer->invalidate();
      callbackMap_.erase(it);
      if (!answered) {
        if (failure) failure(makeBaseBLEError(kBaseBLEErrorUnsupportedRequest, "can not find any request"));
        return;
      }
      if (success) success();
      return;
    }
    for (const auto& service : serviceList_) {
      if (service.uuid.uuidString() != serviceId) continue;
      for (const auto& characteristic : service.characteristics) {
        if (characteristic.uuid.uuidString() != characteristicId) continue;
        std::optional<std::vector<std::string>> centrals;
        if (needNotify) centrals = centralList_;
        manger_->updateValue(value, service.uuid, characteristic.uuid, centrals);
        if (success) success();
        return;
      }
    }
    if (failure) failure(makeBaseBLEError(kBaseBLEErrorNoCharacteristic, "can not find any Characteristic"));
  });
}

void VanyxBaseBLEPeripheralServer::peripheralManagerCentralDidSubscribe(BlePeripheralManager&,
                                                                        const BleCentralInfo& central,
                                                                        const BleUuid& service,
                                                                        const BleUuid& characteristic) {
  centralList_.push_back(central.identifier);
  if (auto d = delegate_.lock()) {
    d->peripheralServerDidSubscribeToService(*this, service.uuidString(), characteristic.uuidString());
  }
}

void VanyxBaseBLEPeripheralServer::peripheralManagerCentralDidUnsubscribe(BlePeripheralManager&,
                                                                          const BleCentralInfo& central,
                                                                          const BleUuid& service,
                                                                          const BleUuid& characteristic) {
  std::erase(centralList_, central.identifier);
  if (auto d = delegate_.lock()) {
    d->peripheralServerDidUnSubscribeToService(*this, service.uuidString(), characteristic.uuidString());
  }
}

}  // namespace vanyx
