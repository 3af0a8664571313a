#include "ble/frame/write_notify.h"

#include "ble/platform/ble_characteristic.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/once.h"

namespace vanyx {

namespace {
constexpr uint64_t kWriteNotifyWithoutResponseProperty = 0x04;
constexpr std::string_view kWriteNotifyLogModule = kVanyxSmartBLECoreKitLogModule;
}  // namespace

std::shared_ptr<VanyxBLENotifyDelegate> VanyxBLEWriteNotify::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxBLEWriteNotify::setDelegate(std::weak_ptr<VanyxBLENotifyDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void VanyxBLEWriteNotify::didNotifyData(const Bytes& data) {
  if (auto target = delegate()) target->didNotifyData(data);
}

bool VanyxBLEWriteNotify::writeData(const std::shared_ptr<VanyxBLECharacteristic>& characteristic, const Bytes& data,
                                    double timeout, const std::shared_ptr<Executor>& queue, VanyxBLEWriteDone done) {
  if (characteristic && (characteristic->properties() & kWriteNotifyWithoutResponseProperty)) {
    VANYX_LOGD(kWriteNotifyLogModule, "[135TEST] success writeCharacteristic: {}", characteristic->properties());
    const bool sent = writeDataWithoutResponse(characteristic, data);
    queue->async([done = std::move(done), sent] { done(sent); });
    return sent;
  }
  VANYX_LOGD(kWriteNotifyLogModule, "[135TEST] failure writeCharacteristic: {}",
             characteristic ? characteristic->properties() : 0);
  return writeDataWithResponse(characteristic, data, timeout, queue, std::move(done));
}

bool VanyxBLEWriteNotify::writeDataWithoutResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic,
                                                   const Bytes& data) {
  return characteristic && characteristic->writeData(data, nullptr);
}

bool VanyxBLEWriteNotify::writeDataWithResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic,
                                                const Bytes& data, double timeout,
                                                const std::shared_ptr<Executor>& queue, VanyxBLEWriteDone done) {
  // The confirmation and the time-out race for one slot; whichever comes first resumes the writer.
  auto slot = OnceSlot();
  auto shared = std::make_shared<VanyxBLEWriteDone>(std::move(done));
  if (!characteristic) {
    queue->async([shared] { (*shared)(false); });
    return false;
  }
  slot.armTimeout(secondsToDuration(timeout), queue, [shared] { (*shared)(false); });
  // A refused write is answered through the callback too, at once, so `done` needs no second path.
  return characteristic->writeData(data, [slot, shared, queue](const std::optional<VanyxError>& error) {
    if (!slot.claim()) return;
    const bool confirmed = !error.has_value();
    queue->async([shared, confirmed] { (*shared)(confirmed); });
  });
}

}  // namespace vanyx
