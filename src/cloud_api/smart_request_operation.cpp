#include "cloud_api/smart_request_operation.h"

#include <future>

#include "foundation/never_destroyed.h"
#include "cloud_api/cloud_call.h"
#include "foundation/dispatch.h"

namespace vanyx {

std::shared_ptr<VanyxSmartRequestOperation> VanyxSmartRequestOperation::operationWithApiName(
    std::string_view apiName, std::string_view apiVersion, const Value& params, ResponseHandler handler,
    Completion completion) {
  std::shared_ptr<VanyxSmartRequestOperation> op(new VanyxSmartRequestOperation());
  op->apiName_ = std::string(apiName);
  op->apiVersion_ = std::string(apiVersion);
  op->params_ = params;
  op->handler_ = std::move(handler);
  op->completion_ = std::move(completion);
  // The queued block keeps the object alive until it ran (or was cancelled), then lets go of it.
  auto slot = std::make_shared<SelfSlot>();
  slot->self = op;
  op->selfSlot_ = slot;
  op->operation_ = Operation::create([slot] {
    std::shared_ptr<VanyxSmartRequestOperation> self;
    {
      std::lock_guard lock(slot->mutex);
      self = std::move(slot->self);
    }
    if (self) self->run();
  });
  return op;
}

OperationQueue& VanyxSmartRequestOperation::sharedQueue() {
  static NeverDestroyed<OperationQueue> queue("com.vanyx.smart.request.operations", 4);
  return *queue;
}

void VanyxSmartRequestOperation::start() { sharedQueue().addOperation(operation_); }

void VanyxSmartRequestOperation::run() {
  VanyxCloudCallSpec spec{apiName_, apiVersion_, params_, Value()};
  VanyxCloudCall::applyInterceptors(spec);
  auto outcome = std::make_shared<std::promise<VanyxSmartResult>>();
  auto task = VanyxCloudCall::start(std::move(spec), [outcome](std::optional<Value> result, std::optional<VanyxError> error) {
    outcome->set_value(VanyxSmartResult(result.value_or(Value()), std::move(error)));
  });
  // This worker belongs to a bounded operation queue: waiting here holds one of its slots, never the main
  // queue, and the wait is bounded.
  auto future = outcome->get_future();
  if (future.wait_for(kCallLimit) != std::future_status::ready && task) task->cancel();
  VanyxSmartResult result = future.get();
  Value answer = handler_ ? handler_(result) : result.data();
  {
    std::lock_guard lock(mutex_);
    data_ = std::move(answer);
  }
  if (completion_) {
    auto self = shared_from_this();
    mainQueue()->async([self] { self->completion_(self); });
  }
}

Value VanyxSmartRequestOperation::data() const {
  std::lock_guard lock(mutex_);
  return data_;
}

bool VanyxSmartRequestOperation::isFinished() const { return operation_->isFinished(); }

void VanyxSmartRequestOperation::cancel() {
  operation_->cancel();
  if (auto slot = selfSlot_.lock()) {
    std::lock_guard lock(slot->mutex);
    slot->self.reset();  // a cancelled operation that never runs must not keep itself alive
  }
}

}  // namespace vanyx
