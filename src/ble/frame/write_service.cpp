#include "ble/frame/write_service.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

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
    self->handleWriteRequest();
  });
}

void VanyxBLEWriteService::handleWriteRequest() {
  std::shared_ptr<VanyxBLERequest> request;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    if (queueList_.empty()) return;
    request = queueList_.front();
    queueList_.pop_front();
    more = !queueList_.empty();
  }
  if (request->requestType == kVanyxBLERequestTypeSizedWrite) handleSecretWriteRequest(*request);
  if (more) {
    std::weak_ptr<VanyxBLEWriteService> weak = shared_from_this();
    writeQueue_->async([weak] {
      if (auto self = weak.lock()) self->handleWriteRequest();
    });
  }
}

void VanyxBLEWriteService::handleSecretWriteRequest(const VanyxBLERequest& request) {
  sec_trsmitr_init(secWriteTrsmitrProc_.get());
  const uint32_t size = request.packageSize != 0 ? static_cast<uint32_t>(request.packageSize) : kWriteServiceDefaultSize;
  const bool firmware = request.secType == kVanyxBLERequestSecTypeFirmware;
  for (;;) {
    const uint32_t result = sec_trsmitr_send_pkg_encode(secWriteTrsmitrProc_.get(),
                                                        static_cast<uint8_t>(request.bleProtocolV), request.data, size);
    if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) return;
    if (firmware && writeServicePeripheralDisconnected(request.writeCharacteristic)) {
      VanyxSDKNotification::vanyxsdk_postNotificationName(kWriteServiceOtaStatusEnd, nullptr,
                                                          Value{{"uuid", request.uuid}});
      VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "【=====》 BLE OTA 2.0 upgrade :disconnect");
      return;
    }
    const Bytes packet(secWriteTrsmitrProc_->subpkg, secWriteTrsmitrProc_->subpkg + secWriteTrsmitrProc_->subpkg_len);
    if (firmware || request.isSIGMesh) {
      writeDataWithoutResponse(request.writeCharacteristic, packet);
    } else {
      writeData(request.writeCharacteristic, packet, kWriteServiceResponseSeconds);
    }
    if (count_.load() % kWriteServicePaceEvery == 0) {
      const DispatchBlockingWait lend;  // the pause holds no shared worker from the other devices' queues
      std::this_thread::sleep_for(kWriteServicePause);
    }
    ++count_;
    if (result == VanyxFrameResultDone) return;
  }
}

void VanyxBLEWriteService::writeData(const std::shared_ptr<VanyxBLECharacteristic>& characteristic, const Bytes& data,
                                     double ifNeedTimeout) {
  VanyxBLEWriteNotify::writeData(characteristic, data, ifNeedTimeout, writeQueue_, [](bool) {});
}

void VanyxBLEWriteService::writeDataWithoutResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic,
                                                    const Bytes& data) {
  VanyxBLEWriteNotify::writeDataWithoutResponse(characteristic, data);
}

void VanyxBLEWriteService::writeDataWithResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic,
                                                 const Bytes& data, double timeout) {
  VanyxBLEWriteNotify::writeDataWithResponse(characteristic, data, timeout, writeQueue_, [](bool) {});
}

}  // namespace vanyx
