// VanyxSmartRequestOperation: one cloud call packaged as an operation for a bounded operation queue, and
// VanyxSmartResult, what its response handler receives.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/operation_queue.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartResult {
 public:
  VanyxSmartResult(Value data, std::optional<VanyxError> error) : data_(std::move(data)), error_(std::move(error)) {}
  bool isSuccess() const { return !error_.has_value(); }
  // The answer's "result" (null on failure).
  const Value& data() const { return data_; }
  const std::optional<VanyxError>& error() const { return error_; }

 private:
  Value data_;
  std::optional<VanyxError> error_;
};

class VanyxSmartRequestOperation : public std::enable_shared_from_this<VanyxSmartRequestOperation> {
 public:
  // Runs on the operation's worker thread; its answer becomes data().
  using ResponseHandler = std::function<Value(const VanyxSmartResult& result)>;
  // Runs on the main queue once the operation finished.
  using Completion = std::function<void(const std::shared_ptr<VanyxSmartRequestOperation>& operation)>;

  // An operation that, when it runs, calls the API once, hands the result to `handler` (when given) and
  // keeps its answer as data(), then finishes and calls `completion` (when given).
  static std::shared_ptr<VanyxSmartRequestOperation> operationWithApiName(std::string_view apiName,
                                                                         std::string_view apiVersion,
                                                                         const Value& params, ResponseHandler handler,
                                                                         Completion completion);

  // The queue these operations run on unless the caller adds operation() elsewhere: at most four at once.
  static OperationQueue& sharedQueue();
  // Adds the operation to sharedQueue().
  void start();
  // The operation to add to a queue of the caller's.
  std::shared_ptr<Operation> operation() const { return operation_; }

  Value data() const;
  bool isFinished() const;
  void cancel();

  // How long the worker waits for the cloud before the call counts as timed out.
  static constexpr std::chrono::seconds kCallLimit{60};

 private:
  VanyxSmartRequestOperation() = default;
  void run();

  std::string apiName_;
  std::string apiVersion_;
  Value params_;
  ResponseHandler handler_;
  Completion completion_;
  std::shared_ptr<Operation> operation_;
  struct SelfSlot {
    std::mutex mutex;
    std::shared_ptr<VanyxSmartRequestOperation> self;
  };
  std::weak_ptr<SelfSlot> selfSlot_;
  mutable std::mutex mutex_;
  Value data_;
};

}  // namespace vanyx
