// Completions that run exactly once. A success/failure pair wrapped in OnceCompletion can be handed to an
// answer path and to a time-out at the same time: whichever comes first wins the one slot, the other finds it
// taken and does nothing. Copies share the slot.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "foundation/blocks.h"
#include "foundation/clock.h"
#include "foundation/executor.h"

namespace vanyx {

// One outcome slot: the first claim() answers true, every later one false, from any thread.
class OnceSlot {
 public:
  OnceSlot();
  bool claim() const;
  bool isClaimed() const;
  // Runs `onTimeout` on `queue` after `delay` when the slot is still free then (the time-out claims it).
  // Claiming the slot first cancels the time-out.
  void armTimeout(Duration delay, std::shared_ptr<Executor> queue, Task onTimeout) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

template <typename... Args>
class OnceCompletion {
 public:
  OnceCompletion(std::function<void(Args...)> success, VanyxFailureError failure)
      : blocks_(std::make_shared<Blocks>(Blocks{std::move(success), std::move(failure)})) {}

  // Calls the success block when the slot was free; answers whether this call won.
  bool succeed(Args... args) const {
    if (!slot_.claim()) return false;
    auto success = std::move(blocks_->success);
    blocks_->failure = nullptr;
    if (success) success(std::forward<Args>(args)...);
    return true;
  }
  // Calls the failure block when the slot was free; answers whether this call won.
  bool fail(const VanyxError& error) const {
    if (!slot_.claim()) return false;
    auto failure = std::move(blocks_->failure);
    blocks_->success = nullptr;
    if (failure) failure(error);
    return true;
  }
  bool isDone() const { return slot_.isClaimed(); }

  // Blocks to hand to an answer path; they go through the slot.
  std::function<void(Args...)> successBlock() const {
    return [self = *this](Args... args) { self.succeed(std::forward<Args>(args)...); };
  }
  VanyxFailureError failureBlock() const {
    return [self = *this](const VanyxError& error) { self.fail(error); };
  }
  // Fails with `error` on `queue` after `delay` unless an outcome came first.
  void failAfter(Duration delay, std::shared_ptr<Executor> queue, VanyxError error) const {
    slot_.armTimeout(delay, std::move(queue), [blocks = blocks_, error = std::move(error)] {
      auto failure = std::move(blocks->failure);
      blocks->success = nullptr;
      if (failure) failure(error);
    });
  }

 private:
  struct Blocks {
    std::function<void(Args...)> success;
    VanyxFailureError failure;
  };
  OnceSlot slot_;
  std::shared_ptr<Blocks> blocks_;  // touched only by the winner of the slot
};

}  // namespace vanyx
