// The SDK's own exit handling. A host may return from main (or call std::exit) while the SDK is still busy.
// exit() then destroys static objects and runs the libraries' atexit clean-up (Asio's error categories,
// OpenSSL's state) while the SDK's worker threads may still use them. Once armed from the process's main
// thread, the SDK stops its workers first: each finishes the task it is running and takes no more (queued
// tasks are dropped), all before the first static object is destroyed. Nothing a host calls.
#pragma once

#include <chrono>
#include <functional>

namespace vanyx {

// How long leaving the process waits, all steps together, for workers to finish the task they run.
inline constexpr auto kVanyxProcessExitWait = std::chrono::seconds(3);

// Steps run by stage: state that must reach the disk first, while the queues that write it still run; then
// the task queues (so no host callback runs once main has returned); then the threads that hold connections.
enum class VanyxProcessExitStage { KeptState = 0, TaskQueues = 1, Connections = 2 };

using VanyxProcessExitStep = std::function<void(std::chrono::steady_clock::time_point deadline)>;

// Adds a step; each stops one kind of worker and waits for it until `deadline` at most.
void vanyxsdk_addProcessExitStep(VanyxProcessExitStage stage, VanyxProcessExitStep step);

// Runs the steps now, on the calling thread, unless they already ran: for a program that ends itself without
// exit() (quick_exit skips them) and must first see the SDK's workers stopped. Leaving the process later
// runs none again. The SDK's queues take no more tasks afterwards.
void vanyxsdk_runProcessExitSteps();

// Makes the calling thread's leaving of the process run the steps, if it is the process's main thread (the
// one whose return from main ends the process); on any other thread it does nothing. Start-up calls it.
void vanyxsdk_armProcessExit();

}  // namespace vanyx
