// VanyxSIGMeshGCDTimer: the mesh stack's timer on the SDK timer service. Unlike VanyxGCDTimer it lives only
// as long as its owner holds it: releasing the object invalidates the timer.
#pragma once

#include <functional>
#include <memory>

#include "foundation/executor.h"

namespace vanyx {

class VanyxGCDTimer;

class VanyxSIGMeshGCDTimer {
 public:
  // First firing after `interval` seconds, then every interval when `repeats`; the block runs on `queue`.
  static std::shared_ptr<VanyxSIGMeshGCDTimer> scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                              std::shared_ptr<Executor> queue,
                                                                              std::function<void()> block);
  static std::shared_ptr<VanyxSIGMeshGCDTimer> initWithInterval(double interval, bool repeats,
                                                                std::shared_ptr<Executor> queue,
                                                                std::function<void()> block) {
    return scheduledTimerWithTimeInterval(interval, repeats, std::move(queue), std::move(block));
  }
  ~VanyxSIGMeshGCDTimer();
  void invalidate();
  bool isValid() const;

 private:
  std::shared_ptr<VanyxGCDTimer> timer_;
};

}  // namespace vanyx
