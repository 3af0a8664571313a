#include "foundation/process_exit.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/never_destroyed.h"

namespace vanyx {
namespace {

struct ProcessExitSteps {
  std::mutex mutex;
  std::vector<std::pair<VanyxProcessExitStage, VanyxProcessExitStep>> steps;
  bool ran = false;  // the steps run once, whichever way the process leaves
};

ProcessExitSteps& processExitSteps() {
  static NeverDestroyed<ProcessExitSteps> steps;
  return *steps;
}

void runProcessExitSteps() {
  std::vector<std::pair<VanyxProcessExitStage, VanyxProcessExitStep>> steps;
  {
    auto& all = processExitSteps();
    std::lock_guard lock(all.mutex);
    if (std::exchange(all.ran, true)) return;
    steps = all.steps;
  }
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto deadline = std::chrono::steady_clock::now() + kVanyxProcessExitWait;
  for (const auto& [stage, step] : steps) step(deadline);
}

// Objects with thread storage duration of the thread that calls exit() are destroyed before any object with
// static storage duration and before the atexit functions run: the one moment that comes before every
// library's clean-up.
struct ProcessExitGuard {
  ~ProcessExitGuard() { runProcessExitSteps(); }
};

}  // namespace

void vanyxsdk_addProcessExitStep(VanyxProcessExitStage stage, VanyxProcessExitStep step) {
  auto& all = processExitSteps();
  std::lock_guard lock(all.mutex);
  all.steps.emplace_back(stage, std::move(step));
}

void vanyxsdk_runProcessExitSteps() { runProcessExitSteps(); }

void vanyxsdk_armProcessExit() {
  // Another thread's guard would run when that thread ends, with the process going on.
  if (gettid() != getpid()) return;
  thread_local ProcessExitGuard guard;
  (void)guard;
}

}  // namespace vanyx
