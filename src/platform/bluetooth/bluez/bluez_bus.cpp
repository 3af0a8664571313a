#include "platform/bluetooth/bluez/bluez_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace vanyx::bluez {
namespace {

sd_bus* openBus(const std::string& address) {
  sd_bus* bus = nullptr;
  if (address.empty()) {
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    return bus;
  }
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

int pollTimeoutMs(sd_bus* bus) {
  uint64_t until = 0;
  if (bus == nullptr || sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t nowUs = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
  if (until <= nowUs) return 0;
  uint64_t ms = (until - nowUs + 999) / 1000;
  return ms > 60000 ? 60000 : int(ms);
}

}  // namespace

BluezBus::BluezBus(std::string address, std::function<void(sd_bus*)> onReady) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this, address = std::move(address), onReady = std::move(onReady)]() mutable {
    run(std::move(address), std::move(onReady));
  });
}

BluezBus::~BluezBus() { stop({}); }

void BluezBus::stop(std::function<void(sd_bus*)> onStop) {
  if (!thread_.joinable()) return;
  if (onStop) async([this, onStop = std::move(onStop)] { onStop(bus_); });
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_ = true;
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the last owner let go from a task of this thread: it ends on its own
    return;
  }
  thread_.join();
  close(wakeFd_);
  wakeFd_ = -1;
}

void BluezBus::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
  }
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

bool BluezBus::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

bool BluezBus::runTasks() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    ++activity_;
    task();
  }
  return !batch.empty();
}

void BluezBus::run(std::string address, std::function<void(sd_bus*)> onReady) {
  bus_ = openBus(address);
  if (onReady) onReady(bus_);
  // Tasks queued while stopping still run (they close what they opened); the loop ends once none is left.
  while (true) {
    bool worked = runTasks();
    while (bus_ != nullptr) {
      int r = sd_bus_process(bus_, nullptr);
      if (r < 0) {
        // The connection broke (the bus went away): the owner hears it through its disconnect match, and
        // the loop goes on with tasks only.
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        break;
      }
      if (r == 0) break;
      ++activity_;
      worked = true;
      runTasks();
    }
    if (worked) continue;
    if (stopping_) break;
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (bus_ != nullptr) {
      int events = sd_bus_get_events(bus_);
      fds[1] = {sd_bus_get_fd(bus_), short(events < 0 ? POLLIN : events), 0};
      count = 2;
    }
    poll(fds, count, pollTimeoutMs(bus_));
    uint64_t drained = 0;
    (void)!read(wakeFd_, &drained, sizeof drained);
  }
  if (bus_ != nullptr) {
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
  }
}

}  // namespace vanyx::bluez
