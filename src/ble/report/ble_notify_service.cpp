/*
 * Hands values of one notify type to a delegate, one per task on its own serial queue.
 * addNotifyData appends the value under the lock and posts one task; each task takes the oldest
 * value, so values leave in arrival order. Tasks hold the service weakly, so queued work does not
 * keep it alive.
 */
#include "ble/report/ble_notify_service.h"

#include <fmt/format.h>

#include "foundation/hex.h"
#include "foundation/random.h"
#include "foundation/time_util.h"

namespace vanyx {

std::shared_ptr<VanyxBLENotifyService> VanyxBLENotifyService::create() {
  return std::shared_ptr<VanyxBLENotifyService>(new VanyxBLENotifyService());
}

VanyxBLENotifyService::VanyxBLENotifyService()
    : queueName_(fmt::format("com.vanyx.kVPNotifyQueueName.{:.0f}.{}", vanyxsdk_serverTimeIntervalSince1970(),
                             vanyxsdk_randomUInt32() % 10001)),
      notifyQueue_(DispatchQueue::createOnSharedWorkers(queueName_)) {}

std::shared_ptr<VanyxBLENotifyServiceDelegate> VanyxBLENotifyService::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxBLENotifyService::setDelegate(std::weak_ptr<VanyxBLENotifyServiceDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void VanyxBLENotifyService::addNotifyData(const Bytes& data, uint64_t type) {
  if (type != kVanyxBLENotifyTypeChannel || data.empty()) return;
  {
    std::lock_guard lock(mutex_);
    channelQueueList_.push_back(data);
  }
  std::weak_ptr<VanyxBLENotifyService> weak = weak_from_this();
  notifyQueue_->async([weak] {
    if (auto self = weak.lock()) self->handleBLEChannelNotifyRequest();
  });
}

void VanyxBLENotifyService::handleBLEChannelNotifyRequest() {
  Bytes value;
  std::shared_ptr<VanyxBLENotifyServiceDelegate> target;
  {
    std::lock_guard lock(mutex_);
    if (channelQueueList_.empty()) return;
    value = std::move(channelQueueList_.front());
    channelQueueList_.pop_front();
    target = delegate_.lock();
  }
  // Called outside the lock, so the delegate may queue more values or replace itself from here.
  if (!target) return;
  // The bytes 1a 02 03 arrive as code "1a" with data 02 03. Reading value[0] needs no check, since
  // addNotifyData keeps empty values out of the list.
  target->didNotifyChannelDataWithCode(vanyxsdk_hexString(Bytes{value[0]}), Bytes(value.begin() + 1, value.end()));
}

}  // namespace vanyx
