#include "ble/report/smart_batch_request.h"

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/once.h"

namespace vanyx {

// ---- one call ----

std::shared_ptr<VanyxSmartGeneralRequest> VanyxSmartGeneralRequest::createRequestWithApiName(
    std::string_view apiName, const Value& postData, std::string_view version, VanyxSuccessID success,
    VanyxFailureError failure) {
  auto made = std::make_shared<VanyxSmartGeneralRequest>();
  made->request_ = VanyxRequest::requestWithApiName(apiName, version);
  made->request_->businessParams = postData.is_object() ? postData : Value::object();
  made->request_->postParams = made->request_->businessParams;
  made->success_ = std::move(success);
  made->failure_ = std::move(failure);
  return made;
}

std::shared_ptr<VanyxApi> VanyxSmartGeneralRequest::api() {
  std::lock_guard lock(apiMutex_);
  if (!api_) api_ = std::make_shared<VanyxApi>();
  return api_;
}

void VanyxSmartGeneralRequest::start() { startWithSuccess(nullptr, nullptr); }

void VanyxSmartGeneralRequest::startWithSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  std::weak_ptr<VanyxSmartGeneralRequest> weak = weak_from_this();
  auto sender = api();
  auto request = request_;
  vanyxsdk_dispatch_async_on_main_thread([weak, sender, request, success = std::move(success),
                                          failure = std::move(failure)] {
    sender->postWithRequest(
        request,
        [weak, success](const std::shared_ptr<VanyxApiTask>&, const Value& result) {
          if (auto self = weak.lock(); self && self->success_) self->success_(result);
          if (success) success(result);
        },
        [weak, failure](const std::shared_ptr<VanyxApiTask>&, const VanyxError& error) {
          if (auto self = weak.lock(); self && self->failure_) self->failure_(error);
          if (failure) failure(error);
        });
  });
}

void VanyxSmartGeneralRequest::cancel() { api()->cancelRequest(); }

// ---- the batch ----

int VanyxSmartBatchRequest::progressOf(size_t index, size_t count) {
  if (count == 0) return 0;
  const float value = static_cast<float>(index + 1) * 100.0f / static_cast<float>(count);
  if (value < 1) return 0;
  return value > 100 ? 100 : static_cast<int>(value);
}

std::shared_ptr<VanyxSmartBatchRequest> VanyxSmartBatchRequest::initWithRequestArray(
    const std::vector<std::shared_ptr<VanyxSmartRequest>>& requests) {
  VanyxSmartGeneralRequestList general;
  for (const auto& r : requests) {
    auto one = std::dynamic_pointer_cast<VanyxSmartGeneralRequest>(r);
    if (!one) return nullptr;
    general.push_back(std::move(one));
  }
  return initWithRequestArray(general);
}

std::shared_ptr<VanyxSmartBatchRequest> VanyxSmartBatchRequest::initWithRequestArray(
    const VanyxSmartGeneralRequestList& requests) {
  for (const auto& r : requests) {
    if (!r) return nullptr;
  }
  return std::shared_ptr<VanyxSmartBatchRequest>(new VanyxSmartBatchRequest(requests));
}

// One run of a batch: the lists, the calls still open and the blocks. Each call has its own once-slot, so
// its answer and its 20 s bound race for one outcome and a late answer finds the slot taken.
struct VanyxSmartBatchRequest::Run : std::enable_shared_from_this<VanyxSmartBatchRequest::Run> {
  VanyxSmartGeneralRequestList requests;
  VanyxSmartBatchCallback callback;
  VanyxSmartBatchProgress progress;
  std::mutex mutex;  // guards the three fields below
  Value results = Value::array();
  VanyxSmartGeneralRequestList failed;
  size_t open = 0;

  void report(size_t index) {
    if (!progress) return;
    const int value = progressOf(index, requests.size());
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "vanyx ble big data handleConcurrentRequest  progress:{}%", value);
    progress(static_cast<float>(value));
  }

  void finish(const std::shared_ptr<Executor>& queue) {
    Value r;
    VanyxSmartGeneralRequestList f;
    {
      std::lock_guard lock(mutex);
      r = results;
      f = failed;
    }
    auto done = std::move(callback);
    callback = nullptr;
    if (done) queue->async([done, r, f] { done(r, f); });
  }

  // Serial: call `index`, then the next once it answered or its bound passed, unless it failed.
  void serialStep(size_t index) {
    if (index >= requests.size()) {
      finish(globalQueue());
      return;
    }
    report(index);
    OnceSlot slot;
    auto self = shared_from_this();
    slot.armTimeout(secondsToDuration(kVanyxSmartBatchCallBound), globalQueue(), [self, index] {
      VANYX_LOGW(kVanyxSmartBLEKitLogModule, "vanyx ble big data handleConcurrentRequest  error:{}", "no answer within 20 s");
      self->serialStep(index + 1);
    });
    const auto call = requests[index];
    call->startWithSuccess(
        [self, slot, index](const Value& result) {
          if (!slot.claim()) return;
          {
            std::lock_guard lock(self->mutex);
            self->results.push_back(result);
          }
          globalQueue()->async([self, index] { self->serialStep(index + 1); });
        },
        [self, slot, call](const VanyxError& error) {
          if (!slot.claim()) return;
          VANYX_LOGW(kVanyxSmartBLEKitLogModule, "vanyx ble big data handleConcurrentRequest  error:{} {}", error.code,
                     error.message);
          {
            std::lock_guard lock(self->mutex);
            self->failed.push_back(call);
          }
          globalQueue()->async([self] { self->finish(globalQueue()); });
        });
  }

  // Concurrent: every call at once; the callback once each has an outcome or passed its bound.
  void concurrentStart() {
    open = requests.size();
    if (open == 0) {
      finish(mainQueue());
      return;
    }
    auto self = shared_from_this();
    for (size_t index = 0; index < requests.size(); ++index) {
      OnceSlot slot;
      slot.armTimeout(secondsToDuration(kVanyxSmartBatchCallBound), globalQueue(), [self] { self->closeOne(); });
      const auto call = requests[index];
      call->startWithSuccess(
          [self, slot, index](const Value& result) {
            if (!slot.claim()) return;
            globalQueue()->async([self, index, result] {
              self->report(index);
              {
                std::lock_guard lock(self->mutex);
                self->results.push_back(result);
              }
              self->closeOne();
            });
          },
          [self, slot, call](const VanyxError&) {
            if (!slot.claim()) return;
            globalQueue()->async([self, call] {
              {
                std::lock_guard lock(self->mutex);
                self->failed.push_back(call);
              }
              self->closeOne();
            });
          });
    }
  }

  void closeOne() {
    bool last = false;
    {
      std::lock_guard lock(mutex);
      last = --open == 0;
    }
    if (last) finish(mainQueue());
  }
};

void VanyxSmartBatchRequest::startWithRequestType(int64_t requestType, VanyxSmartBatchCallback callback) {
  startWithRequestType(requestType, std::move(callback), nullptr);
}

void VanyxSmartBatchRequest::startWithRequestType(int64_t requestType, VanyxSmartBatchCallback callback,
                                                  VanyxSmartBatchProgress progress) {
  auto run = std::make_shared<Run>();
  run->requests = requestArray_;
  run->callback = std::move(callback);
  run->progress = std::move(progress);
  if (requestType == kVanyxSmartBatchSerial) {
    globalQueue()->async([run] { run->serialStep(0); });
  } else {
    globalQueue()->async([run] { run->concurrentStart(); });
  }
}

void VanyxSmartBatchRequest::cancelAllRequest() {
  for (const auto& r : requestArray_) r->cancel();
}

}  // namespace vanyx
