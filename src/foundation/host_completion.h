// The completions of the calls a host makes. Inner roads answer on whatever thread they are on, and some
// answer before the call returns (a refused argument, a device that is gone, a channel that is down). A host
// that holds a lock across the call and takes it again in its block would deadlock on such an answer, so a
// host-facing entry hands its blocks through here: the first of the pair to be called wins (OnceCompletion)
// and runs later on the SDK's main queue; neither runs again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "foundation/blocks.h"
#include "foundation/dispatch.h"
#include "foundation/once.h"

namespace vanyx {

namespace host_completion_detail {

template <typename... Args>
std::function<void(Args...)> laterOnMain(std::function<void(Args...)> block) {
  if (!block) return {};
  return [block = std::move(block)](Args... args) {
    mainQueue()->async([block, copied = std::make_tuple(std::decay_t<Args>(args)...)] { std::apply(block, copied); });
  };
}

}  // namespace host_completion_detail

// Replaces `success` and `failure` with blocks that answer the host once, on the main queue, after the
// answering code has returned.
template <typename... Args>
void vanyxsdk_answerHostOnMain(std::function<void(Args...)>& success, VanyxFailureError& failure) {
  OnceCompletion<Args...> once(host_completion_detail::laterOnMain(std::move(success)),
                               host_completion_detail::laterOnMain(std::move(failure)));
  success = once.successBlock();
  failure = once.failureBlock();
}

namespace host_completion_detail {

// Whether the entry that made a block has returned. Until it has, an answer is posted to the main queue.
struct EntryState {
  std::atomic<bool> returned{false};
};

template <typename... Args>
std::function<void(Args...)> onMainAfterReturn(std::function<void(Args...)> block,
                                              const std::shared_ptr<EntryState>& entry) {
  if (!block) return {};
  return [block = std::move(block), entry](Args... args) {
    if (entry->returned.load() && mainQueue()->isCurrent()) {
      block(args...);
      return;
    }
    mainQueue()->async([block, copied = std::make_tuple(std::decay_t<Args>(args)...)] { std::apply(block, copied); });
  };
}

}  // namespace host_completion_detail

// Marks its entry as returned when the entry's scope ends.
class VanyxHostEntryScope {
 public:
  explicit VanyxHostEntryScope(std::shared_ptr<host_completion_detail::EntryState> entry) : entry_(std::move(entry)) {}
  ~VanyxHostEntryScope() { entry_->returned.store(true); }
  VanyxHostEntryScope(const VanyxHostEntryScope&) = delete;
  VanyxHostEntryScope& operator=(const VanyxHostEntryScope&) = delete;

 private:
  std::shared_ptr<host_completion_detail::EntryState> entry_;
};

// The host-facing entries start with `auto scope = vanyxsdk_answerHostLater(success, failure);`. An answer that
// comes before the entry returned, or on another thread than the main queue, is posted to the main queue; one
// that comes later on the main queue runs at once, so the order a road gives its answer and its other effects
// (a cache write, a notification) stays as it is. How often a block runs stays the inner road's rule (a scan's
// success may report more than once).
template <typename... Args>
[[nodiscard]] VanyxHostEntryScope vanyxsdk_answerHostLater(std::function<void(Args...)>& success,
                                                          VanyxFailureError& failure) {
  auto entry = std::make_shared<host_completion_detail::EntryState>();
  success = host_completion_detail::onMainAfterReturn(std::move(success), entry);
  failure = host_completion_detail::onMainAfterReturn(std::move(failure), entry);
  return VanyxHostEntryScope(entry);
}

}  // namespace vanyx
