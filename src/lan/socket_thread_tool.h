// VanyxSmartSocketThreadTool: the concurrent coder queue on which LAN frames are built and parsed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/executor.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

class GlobalPool;

class VanyxSmartSocketThreadTool {
 public:
  static VanyxSmartSocketThreadTool& sharedInstance();

  // "com.vanyx.smart.coder.queue"
  static constexpr const char* kCoderQueueLabel = "com.vanyx.smart.coder.queue";

  // True when the caller runs on the coder queue.
  bool isOnSocketQueue() const;
  // Runs the work on the coder queue: inline when the caller already runs on it, otherwise queued and, with
  // `async` false, waited for.
  void dispatchOnSocketQueue(Task work, bool async);
  // Runs the work on the coder queue and waits at most `limit` for it (inline on the queue itself). Returns
  // false when the work did not finish in time; it then still runs, but its result is not waited for.
  bool runAndWait(const std::function<void()>& work, std::chrono::milliseconds limit = std::chrono::seconds(5));

  std::shared_ptr<GlobalPool> socketQueue() const { return queue_; }

 private:
  friend class NeverDestroyed<VanyxSmartSocketThreadTool>;
  VanyxSmartSocketThreadTool();
  std::shared_ptr<GlobalPool> queue_;
};

// Runs `fn` on the coder queue and returns its result, or none when it took longer than five seconds. `fn`
// must own what it uses (capture by value): after a time-out it still runs on its own.
template <typename T>
std::optional<T> runOnCoderQueue(std::function<std::optional<T>()> fn) {
  auto slot = std::make_shared<std::optional<T>>();
  bool finished = VanyxSmartSocketThreadTool::sharedInstance().runAndWait([slot, fn = std::move(fn)] { *slot = fn(); });
  if (!finished) return std::nullopt;
  return std::move(*slot);
}

}  // namespace vanyx
