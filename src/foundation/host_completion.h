// The completions of the calls a host makes. Inner roads answer on whatever thread they are on, and some
// answer before the call returns (a refused argument, a device that is gone, a channel that is down). A host
// that holds a lock across the call and takes it again in its block would deadlock on such an answer, so a
// host-facing entry hands its blocks through here: the first of the pair to be called wins (OnceCompletion)
// and runs later on the SDK's main queue; neither runs again.
#pragma once

#include <functional>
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

}  // namespace vanyx
