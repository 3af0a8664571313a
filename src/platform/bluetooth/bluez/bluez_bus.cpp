#include "platform/bluetooth/bluez/bluez_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vanyx::bluez {

// What the thread works on. The thread holds it too, so it outlives an owner that let go from a task.
struct BluezBus::State {
  sd_bus* bus = nullptr;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> abandoned{false};  // the owner is gone: handle nothing more
  std::mutex mutex;
  std::deque<Task> tasks;
  bool stopped = false;
  std::thread::id thread;

  // The wake-up descriptor lives as long as anyone may post: it is closed with the last holder.
  ~State() {
    if (wakeFd >= 0) close(wakeFd);
  }
  void wake() {
    uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }
  // Runs the queued tasks; false once the owner is gone.
  bool runTasks(bool& worked) {
    std::deque<Task> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(tasks);
    }
    while (!batch.empty()) {
      Task task = std::move(batch.front());
      batch.pop_front();
      worked = true;
      task();
      task = nullptr;
      if (abandoned) return false;
    }
    return true;
  }
};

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

void runLoop(const std::shared_ptr<BluezBus::State>& state, const std::string& address,
             const std::function<void(sd_bus*)>& onReady) {
  state->bus = openBus(address);
  if (onReady) onReady(state->bus);
  // Tasks queued while stopping still run (they close what they opened); the loop ends once none is left.
  while (!state->abandoned) {
    bool worked = false;
    if (!state->runTasks(worked)) break;
    while (state->bus != nullptr && !state->abandoned) {
      int r = sd_bus_process(state->bus, nullptr);
      if (r < 0) {
        // The connection broke (the bus went away): the loop goes on with tasks only.
        sd_bus_flush_close_unref(state->bus);
        state->bus = nullptr;
        break;
      }
      if (r == 0) break;
      worked = true;
      if (!state->runTasks(worked)) break;
    }
    if (worked) continue;
    if (state->stopping) break;
    pollfd fds[2] = {{state->wakeFd, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (state->bus != nullptr) {
      int events = sd_bus_get_events(state->bus);
      fds[1] = {sd_bus_get_fd(state->bus), short(events < 0 ? POLLIN : events), 0};
      count = 2;
    }
    poll(fds, count, pollTimeoutMs(state->bus));
    uint64_t drained = 0;
    (void)!read(state->wakeFd, &drained, sizeof drained);
  }
  if (state->bus != nullptr) {
    sd_bus_flush_close_unref(state->bus);
    state->bus = nullptr;
  }
}

}  // namespace

BluezBus::BluezBus(std::string address, std::function<void(sd_bus*)> onReady) : state_(std::make_shared<State>()) {
  state_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([state = state_, address = std::move(address), onReady = std::move(onReady)] {
    state->thread = std::this_thread::get_id();
    runLoop(state, address, onReady);
  });
}

BluezBus::~BluezBus() { stop({}); }

void BluezBus::stop(std::function<void(sd_bus*)> onStop) {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopped = true;
      state_->tasks.clear();
    }
    if (onStop) onStop(state_->bus);
    state_->abandoned = true;
    thread_.detach();
    return;
  }
  if (onStop) async([state = state_.get(), onStop = std::move(onStop)] { onStop(state->bus); });
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->stopping = true;
  state_->wake();
  thread_.join();
}

void BluezBus::async(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake();
}

bool BluezBus::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

sd_bus* BluezBus::bus() const { return state_->bus; }

}  // namespace vanyx::bluez
