#include "ble/frame/write_service.h"

#include <fmt/format.h>

#include <chrono>

#include "ble/frame/write_notify.h"
#include "ble/platform/ble_characteristic.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/random.h"
#include "platform/bluetooth/ble_gatt.h"
#include "platform/bluetooth/ble_peripheral.h"

namespace vanyx {

namespace {

constexpr std::string_view kWriteServiceOtaStatusEnd = "kNotificationBLSecretEDeviceOTAStatusEnd";
constexpr uint32_t kWriteServiceDefaultSize = 20;
constexpr double kWriteServiceResponseSeconds = 5;
// Every third sub-packet the queue gives the radio a moment.
constexpr int64_t kWriteServicePaceEvery = 3;
constexpr auto kWriteServicePause = std::chrono::milliseconds(10);

bool writeServicePeripheralDisconnected(const std::shared_ptr<VanyxBLECharacteristic>& characteristic) {
  if (!characteristic || !characteristic->cbCharacteristic()) return true;
  auto service = characteristic->cbCharacteristic()->service();
  auto peripheral = service ? service->peripheral() : nullptr;
  return !peripheral || peripheral->state() == BlePeripheralState::disconnected;
}

}  // namespace

std::shared_ptr<VanyxBLEWriteService> VanyxBLEWriteService::create() {
  return std::shared_ptr<VanyxBLEWriteService>(new VanyxBLEWriteService());
}

VanyxBLEWriteService::VanyxBLEWriteService()
    : secWriteTrsmitrProc_(sec_create_trsmitr_init()),
      queueName_(fmt::format("com.vanyx.kVPWriteQueueName.{:.0f}.{}", Clock::wallSecondsSince1970(),
                             vanyxsdk_randomIntBetween(0, 10000))),
      writeQueue_(DispatchQueue::createOnSharedWorkers(queueName_)) {}

size_t VanyxBLEWriteService::pendingRequests() const {
  std::lock_guard lock(mutex_);
  return queueList_.size();
}

VanyxBLEWriteService::~VanyxBLEWriteService() { pause_.cancel(); }

void VanyxBLEWriteService::addRequest(std::shared_ptr<VanyxBLERequest> request) {
  if (!request) return;
  std::weak_ptr<VanyxBLEWriteService> weak = shared_from_this();
  writeQueue_->async([weak, request = std::move(request)] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      self->queueList_.push_back(request);
    }
    if (!self->current_) self->startNextRequest();
  });
}

// On the write queue, with no request being written: the next one that is written, if any.
void VanyxBLEWriteService::startNextRequest() {
  for (;;) {
    std::shared_ptr<VanyxBLERequest> request;
    {
      std::lock_guard lock(mutex_);
      if (queueList_.empty()) return;
      request = queueList_.front();
      queueList_.pop_front();
    }
    if (request->requestType != kVanyxBLERequestTypeSizedWrite) continue;
    current_ = std::move(request);
    sec_trsmitr_init(secWriteTrsmitrProc_.get());
    writeSubpackets();
    return;
  }
}

void VanyxBLEWriteService::finishRequest() {
  current_.reset();
  refused_.reset();
  startNextRequest();
}

// On the write queue: the current request's sub-packets up to the next pause. The pause is a timer that
// queues the next step, so a device being paced holds no thread: a thousand devices writing at once cost
// the shared workers, not a thread each.
void VanyxBLEWriteService::writeSubpackets() {
  const VanyxBLERequest& request = *current_;
  const uint32_t size = request.packageSize != 0 ? static_cast<uint32_t>(request.packageSize) : kWriteServiceDefaultSize;
  const bool firmware = request.secType == kVanyxBLERequestSecTypeFirmware;
  for (;;) {
    Bytes packet;
    bool done = false;
    if (refused_) {
      packet = std::move(*refused_);
      done = refusedIsLast_;
      refused_.reset();
    } else {
      const uint32_t result = sec_trsmitr_send_pkg_encode(secWriteTrsmitrProc_.get(),
                                                          static_cast<uint8_t>(request.bleProtocolV), request.data, size);
      if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) return finishRequest();
      packet.assign(secWriteTrsmitrProc_->subpkg, secWriteTrsmitrProc_->subpkg + secWriteTrsmitrProc_->subpkg_len);
      done = result == VanyxFrameResultDone;
    }
    if (firmware && writeServicePeripheralDisconnected(request.writeCharacteristic)) return linkGone();
    if (!writeSubpacket(packet)) return waitForRoom(std::move(packet), done);
    const bool pause = count_.load() % kWriteServicePaceEvery == 0;
    ++count_;
    if (pause) {
      // The next request, too, waits for the pause after the last sub-packet.
      pause_ = writeQueue_->after(kWriteServicePause, [weak = weak_from_this(), done] {
        auto self = weak.lock();
        if (!self || !self->current_) return;
        if (done) {
          self->finishRequest();
        } else {
          self->writeSubpackets();
        }
      });
      return;
    }
    if (done) return finishRequest();
  }
}

bool VanyxBLEWriteService::writeSubpacket(const Bytes& packet) {
  const VanyxBLERequest& request = *current_;
  if (request.secType == kVanyxBLERequestSecTypeFirmware || request.isSIGMesh) {
    return writeDataWithoutResponse(request.writeCharacteristic, packet);
  }
  return writeData(request.writeCharacteristic, packet, kWriteServiceResponseSeconds);
}

void VanyxBLEWriteService::waitForRoom(Bytes packet, bool done) {
  refused_ = std::move(packet);
  refusedIsLast_ = done;
  auto request = current_;
  if (!request->writeCharacteristic) return linkGone();
  request->writeCharacteristic->whenWritable(
      writeQueue_, [weak = weak_from_this(), request](const std::optional<VanyxError>& error) {
        auto self = weak.lock();
        // A request that ended meanwhile has no sub-packet waiting any more.
        if (!self || self->current_ != request) return;
        if (error) return self->linkGone();
        self->writeSubpackets();
      });
}

void VanyxBLEWriteService::linkGone() {
  refused_.reset();
  if (current_->secType == kVanyxBLERequestSecTypeFirmware) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kWriteServiceOtaStatusEnd, nullptr,
                                                        Value{{"uuid", current_->uuid}});
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "【=====》 BLE OTA 2.0 upgrade :disconnect");
  }
  finishRequest();
}

bool VanyxBLEWriteService::writeData(const std::shared_ptr<VanyxBLECharacteristic>& characteristic, const Bytes& data,
                                     double ifNeedTimeout) {
  return VanyxBLEWriteNotify::writeData(characteristic, data, ifNeedTimeout, writeQueue_, [](bool) {});
}

bool VanyxBLEWriteService::writeDataWithoutResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic,
                                                    const Bytes& data) {
  return VanyxBLEWriteNotify::writeDataWithoutResponse(characteristic, data);
}

bool VanyxBLEWriteService::writeDataWithResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic,
                                                 const Bytes& data, double timeout) {
  return VanyxBLEWriteNotify::writeDataWithResponse(characteristic, data, timeout, writeQueue_, [](bool) {});
}

}  // namespace vanyx
