#include "platform/net/network_thread.h"

#include <asio/executor_work_guard.hpp>

#include <pthread.h>

#include <thread>

namespace vanyx::net_internal {

namespace {

class NetworkThread {
 public:
  NetworkThread() : work_(asio::make_work_guard(context_)), thread_([this] {
    pthread_setname_np(pthread_self(), "vanyx.network");
    context_.run();
  }) {}

  ~NetworkThread() {
    work_.reset();
    context_.stop();
    thread_.join();
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace

asio::io_context& networkContext() {
  // Never destroyed: the SDK's queues keep running while the process exits and may still hand work to the
  // network thread; a destroyed context would be used after free. The thread ends with the process.
  static NetworkThread* thread = new NetworkThread;
  return thread->context_;
}

}  // namespace vanyx::net_internal
