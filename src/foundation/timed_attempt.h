// One attempt that ends by an answer or by its timer: the first ending stops the timer and drops both blocks,
// so a late answer, a second time-out or a newer attempt replacing it does nothing more. The timer is any
// type with invalidate().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/blocks.h"
#include "foundation/error.h"

namespace vanyx {

template <typename Timer>
struct VanyxTimedAttempt {
  int64_t connectType = 0;
  std::mutex mutex;
  VanyxSuccessHandler success;
  VanyxFailureError failure;
  std::shared_ptr<Timer> timer;
  bool done = false;

  // Ends the attempt with `error`, or with success when there is none; only the first call does anything.
  void finish(const std::optional<VanyxError>& error) {
    VanyxSuccessHandler s;
    VanyxFailureError f;
    std::shared_ptr<Timer> t;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      s = std::move(success);
      f = std::move(failure);
      t = std::move(timer);
    }
    if (t) t->invalidate();
    if (error) {
      if (f) f(*error);
    } else if (s) {
      s();
    }
  }
  bool isDone() {
    std::lock_guard lock(mutex);
    return done;
  }
};

}  // namespace vanyx
