#include "device/device_request.h"

#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxDeviceRequest& VanyxDeviceRequest::sharedInstance() {
  static NeverDestroyed<VanyxDeviceRequest> store;
  return *store;
}

void VanyxDeviceRequest::addRequestWithId(const std::string& tId, const std::string& devId, double timeoutSeconds,
                                          ResponseHandler handler) {
  if (!handler) return;
  {
    std::lock_guard lock(mutex_);
    requests_[tId] = Pending{devId, std::move(handler), TimerHandle()};
  }
  // Armed once the entry exists, so that even a time-out of zero finds it. The timer holds the id only: a
  // late timer finds no entry.
  TimerHandle timer = mainQueue()->after(secondsToDuration(timeoutSeconds), [tId] {
    VanyxDeviceRequest::sharedInstance().requestTimeoutWithTId(tId);
  });
  std::lock_guard lock(mutex_);
  auto it = requests_.find(tId);
  if (it != requests_.end()) {
    it->second.timer = std::move(timer);
  } else {
    timer.cancel();  // completed meanwhile
  }
}

std::optional<VanyxDeviceRequest::Pending> VanyxDeviceRequest::take(const std::string& tId,
                                                                    const std::optional<std::string>& fromDevId) {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(tId);
  if (it == requests_.end()) return std::nullopt;
  if (fromDevId && *fromDevId != it->second.devId) return std::nullopt;
  Pending pending = std::move(it->second);
  requests_.erase(it);
  return pending;
}

bool VanyxDeviceRequest::handleResponseWithId(const std::string& tId, const std::optional<std::string>& fromDevId,
                                              const std::optional<Value>& response,
                                              const std::optional<VanyxError>& error) {
  auto pending = take(tId, fromDevId);
  if (!pending) return false;
  pending->timer.cancel();
  pending->handler(response, error);
  return true;
}

void VanyxDeviceRequest::requestTimeoutWithTId(const std::string& tId) {
  auto pending = take(tId, std::nullopt);
  if (!pending) return;
  pending->handler(std::nullopt, vanyxsdk_errorWithErrorCode(1512, "timeout"));
}

size_t VanyxDeviceRequest::pendingCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void VanyxDeviceRequest::resetForTesting() {
  std::map<std::string, Pending> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(requests_);
  }
  for (auto& [tId, pending] : dropped) pending.timer.cancel();
}

}  // namespace vanyx
