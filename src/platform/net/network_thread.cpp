#include "platform/net/network_thread.h"

#include <asio/executor_work_guard.hpp>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/process_exit.h"
#include "foundation/thread_crypto_state.h"

namespace vanyx::net_internal {

namespace {

class NetworkThread {
 public:
  NetworkThread() : work_(asio::make_work_guard(context_)), thread_([this] {
    pthread_setname_np(pthread_self(), "vanyx.network");
    context_.run();
    vanyxsdk_releaseThreadCryptoState();  // its TLS handshakes drew on the thread's random generators
    std::lock_guard lock(mutex_);
    finished_ = true;
    finishedCv_.notify_all();
  }) {}

  // Leaving the process: the handler running now finishes, no other runs.
  void stopForExit(std::chrono::steady_clock::time_point deadline) {
    context_.stop();
    std::unique_lock lock(mutex_);
    finishedCv_.wait_until(lock, deadline, [this] { return finished_; });
  }

  ~NetworkThread() {
    work_.reset();
    context_.stop();
    thread_.join();
  }

  std::mutex mutex_;
  std::condition_variable finishedCv_;
  bool finished_ = false;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace

asio::io_context& networkContext() {
  // Never destroyed: the SDK's queues keep running while the process exits and may still hand work to the
  // network thread; a destroyed context would be used after free. The thread ends with the process.
  static NetworkThread* thread = [] {
    auto* started = new NetworkThread;
    vanyxsdk_addProcessExitStep(VanyxProcessExitStage::Connections,
                                [started](auto deadline) { started->stopForExit(deadline); });
    return started;
  }();
  return thread->context_;
}

}  // namespace vanyx::net_internal
