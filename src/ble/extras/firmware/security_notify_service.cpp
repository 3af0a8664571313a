#include "ble/extras/firmware/security_notify_service.h"

#include <fmt/format.h>

#include "ble/frame/base_write_notify.h"
#include "foundation/random.h"
#include "foundation/time_util.h"

namespace vanyx {

std::shared_ptr<VanyxBLESecurityNotifyService> VanyxBLESecurityNotifyService::create() {
  return std::shared_ptr<VanyxBLESecurityNotifyService>(new VanyxBLESecurityNotifyService());
}

VanyxBLESecurityNotifyService::VanyxBLESecurityNotifyService()
    : queueName_(fmt::format("com.vanyx.kVPNotifyQueueName.{:.0f}.{}", vanyxsdk_serverTimeIntervalSince1970(),
                             vanyxsdk_randomUInt32() % 10001)),
      notifyQueue_(DispatchQueue::create(queueName_)),
      notifyTrsmitrProc_(sec_create_trsmitr_init()) {}

void VanyxBLESecurityNotifyService::setDelegate(std::weak_ptr<VanyxBLESecurityNotifyServiceDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void VanyxBLESecurityNotifyService::addNotifyData(const Bytes& data) {
  std::weak_ptr<VanyxBLESecurityNotifyService> weak = shared_from_this();
  notifyQueue_->async([weak, data] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      self->queueList_.push_back(data);
    }
    self->handleNotifyRequest();
  });
}

void VanyxBLESecurityNotifyService::handleNotifyRequest() {
  Bytes data;
  std::shared_ptr<VanyxBLESecurityNotifyServiceDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (queueList_.empty()) {
      sec_trsmitr_init(notifyTrsmitrProc_.get());
      return;
    }
    data = std::move(queueList_.front());
    queueList_.pop_front();
    delegate = delegate_.lock();
  }
  const uint32_t result = sec_trsmitr_recv_pkg_decode(notifyTrsmitrProc_.get(), data,
                                                      kVanyxBLESecurityNotifyMaxSubpacket, vanyxBLEMaxFrameLength());
  if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) {
    sec_trsmitr_init(notifyTrsmitrProc_.get());
    totalData_.clear();
    return;
  }
  if (notifyTrsmitrProc_->subpkg_num == 0) totalData_.clear();
  const uint8_t* payload = sec_get_trsmitr_subpkg(*notifyTrsmitrProc_);
  totalData_.insert(totalData_.end(), payload, payload + sec_get_trsmitr_subpkg_len(*notifyTrsmitrProc_));
  if (result != VanyxFrameResultDone) return;
  Bytes frame = std::move(totalData_);
  totalData_.clear();
  sec_trsmitr_init(notifyTrsmitrProc_.get());
  if (delegate) delegate->didNotifyData(frame);
}

}  // namespace vanyx
