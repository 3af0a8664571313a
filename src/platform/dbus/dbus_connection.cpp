/*
 * Runs one sd-bus connection on a thread of its own. async() queues a task under the mutex and
 * writes an eventfd; runLoop() alternates between queued tasks and sd_bus_process(), and sleeps in
 * poll() when a pass found neither. Calls and subscriptions are made on that thread, and their
 * handlers sit in heap boxes that sd-bus frees through the slot's destroy callback. stop() joins
 * the thread, or detaches it when called from the thread itself, where a join would wait for its
 * own end.
 */
#include "platform/dbus/dbus_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>

namespace vanyx::dbus {

// What the thread works on. The thread holds it too, so it outlives an owner that let go from a task.
struct Connection::State {
  // Written by runLoop without the lock, so another thread reaches it through a task, as await()
  // does.
  sd_bus* bus = nullptr;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> abandoned{false};  // the owner is gone: handle nothing more
  std::mutex mutex;
  std::deque<Task> tasks;
  // Guarded by mutex and checked in async(), where it refuses new tasks; `stopping` is the loop's
  // own signal to end.
  bool stopped = false;
  std::thread::id thread;

  // The wake-up descriptor lives as long as anyone may post: it is closed with the last holder.
  ~State() {
    if (wakeFd >= 0) close(wakeFd);
  }
  // The eventfd keeps its count until it is read, so a wake-up sent before the loop reaches poll()
  // still ends that poll. Several wake-ups add up to one. A failed write is ignored: with a full
  // counter the descriptor is readable already.
  void wake() {
    uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }
  // Runs the queued tasks; false once the owner is gone.
  bool runTasks(bool& worked) {
    // The queue is swapped out so that tasks run without the mutex: a task may call async()
    // itself, and what it adds waits for the next batch.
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
      // Frees the task's captures before the check below. Dropping them may release the last
      // owner, whose destructor then calls stop() on this thread and sets `abandoned`.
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
  // The client flag makes sd_bus_start() say Hello to the bus daemon, so it has to be set before
  // the start. A direct address needs this; sd_bus_open_system() does it by itself.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// The time poll() may sleep before sd-bus has something due, such as a call's time-out. -1 is no
// limit, used when nothing is due or there is no bus.
int pollTimeoutMs(sd_bus* bus) {
  uint64_t until = 0;
  if (bus == nullptr || sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  // sd-bus gives an absolute time in microseconds of CLOCK_MONOTONIC, so the same clock is read
  // here.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t nowUs = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
  if (until <= nowUs) return 0;
  // Rounded up: 1500 us left gives (1500 + 999) / 1000 = 2 ms. Rounded down, poll() would return
  // before the deadline and the loop would spin until it passed. The cap below only causes an
  // early pass that computes the rest again.
  uint64_t ms = (until - nowUs + 999) / 1000;
  return ms > 60000 ? 60000 : int(ms);
}

void runLoop(const std::shared_ptr<Connection::State>& state, const std::string& address,
             const std::function<void(sd_bus*)>& onReady) {
  state->bus = openBus(address);
  // Runs before the first batch is taken, so onReady comes ahead of tasks queued in the meantime.
  // It runs with null too, and the loop then serves tasks alone.
  if (onReady) onReady(state->bus);
  // Tasks queued while stopping still run (they close what they opened); the loop ends once none is left.
  while (!state->abandoned) {
    bool worked = false;
    if (!state->runTasks(worked)) break;
    // One message per step with the queued tasks in between, so a long run of signals does not
    // hold up posted tasks.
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
    // Handlers and tasks may have caused more work, so the loop sleeps only after a pass that did
    // nothing.
    if (worked) continue;
    if (state->stopping) break;
    pollfd fds[2] = {{state->wakeFd, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (state->bus != nullptr) {
      // Asked anew before each sleep, because sd-bus wants POLLOUT as well while it has unsent
      // output.
      int events = sd_bus_get_events(state->bus);
      fds[1] = {sd_bus_get_fd(state->bus), short(events < 0 ? POLLIN : events), 0};
      count = 2;
    }
    poll(fds, count, pollTimeoutMs(state->bus));
    // Resets the eventfd's count; left readable, it would make every later poll() return at once.
    // The descriptor does not block, so the read just fails when something else ended the poll.
    uint64_t drained = 0;
    (void)!read(state->wakeFd, &drained, sizeof drained);
  }
  if (state->bus != nullptr) {
    sd_bus_flush_close_unref(state->bus);
    state->bus = nullptr;
  }
}

}  // namespace

Connection::Connection(std::string address, std::function<void(sd_bus*)> onReady) : state_(std::make_shared<State>()) {
  state_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The thread captures the state and not `this`, so it can finish after the Connection is gone.
  // wakeFd is made first because the loop polls it.
  thread_ = std::thread([state = state_, address = std::move(address), onReady = std::move(onReady)] {
    state->thread = std::this_thread::get_id();
    runLoop(state, address, onReady);
  });
}

Connection::~Connection() { stop({}); }

void Connection::stop(std::function<void(sd_bus*)> onStop) {
  // A second stop() does nothing: after a join or a detach the thread is no longer joinable, so
  // the destructor may follow an explicit stop().
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopped = true;
      state_->tasks.clear();
    }
    if (onStop) onStop(state_->bus);
    // Set after onStop has run; runTasks() and both loops of runLoop() test it once the current
    // task or handler returns, and the connection is then closed there.
    state_->abandoned = true;
    thread_.detach();
    return;
  }
  if (onStop) async([state = state_.get(), onStop = std::move(onStop)] { onStop(state->bus); });
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  // Set before the wake-up, so that the woken loop finds it.
  state_->stopping = true;
  state_->wake();
  thread_.join();
}

void Connection::async(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake();
}

bool Connection::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

sd_bus* Connection::bus() const { return state_->bus; }

bool Connection::await(std::function<void(sd_bus*, std::function<void()>)> start, std::chrono::milliseconds bound) {
  if (isCurrent()) return false;
  auto finished = std::make_shared<std::promise<void>>();
  auto future = finished->get_future();
  // `done` may come after the time-out, when await() has returned, or more than once. The shared
  // promise and flag outlive this frame, and call_once keeps a second set_value() from throwing.
  auto once = std::make_shared<std::once_flag>();
  async([state = state_.get(), start = std::move(start), finished, once] {
    start(state->bus, [finished, once] { std::call_once(*once, [&] { finished->set_value(); }); });
  });
  // `finished` is still held here, so a task dropped by async() does not show up as a broken
  // promise: the wait lasts its full bound and answers false.
  return future.wait_for(bound) == std::future_status::ready;
}

namespace {

constexpr const char* kNoBus = "org.freedesktop.DBus.Error.Disconnected";

struct ReplyBox {
  ReplyHandler reply;
};

int onReplyMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* box = static_cast<ReplyBox*>(userdata);
  // Moved out before it runs, so the box cannot call it twice and its captures end with this call.
  auto reply = std::move(box->reply);
  box->reply = nullptr;
  if (reply) reply(message);
  return 1;
}

void destroyReplyBox(void* userdata) { delete static_cast<ReplyBox*>(userdata); }

struct SignalBox {
  SignalHandler handler;
};

int onSignalMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* box = static_cast<SignalBox*>(userdata);
  // A handler may end its own subscription: it runs from a copy.
  auto handler = box->handler;
  if (handler) handler(message);
  // 0 lets sd-bus offer the signal to other matching subscriptions as well.
  return 0;
}

void destroySignalBox(void* userdata) { delete static_cast<SignalBox*>(userdata); }

sd_bus_slot* subscribe(sd_bus* bus, const std::string& rule, SignalHandler handler) {
  if (bus == nullptr) return nullptr;
  auto* box = new SignalBox{std::move(handler)};
  sd_bus_slot* slot = nullptr;
  // Does not wait for the bus daemon's answer. Until the destroy callback is set below, the box is
  // freed by hand; after that the slot owns it.
  if (sd_bus_add_match_async(bus, &slot, rule.c_str(), onSignalMessage, nullptr, box) < 0) {
    delete box;
    return nullptr;
  }
  sd_bus_slot_set_destroy_callback(slot, destroySignalBox);
  return slot;
}

}  // namespace

std::optional<ErrorReply> replyError(sd_bus_message* reply) {
  if (reply == nullptr) return ErrorReply{kNoBus, "There is no bus."};
  if (!sd_bus_message_is_method_error(reply, nullptr)) return std::nullopt;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  // sd-bus may leave either text null. A nameless error takes the general name, which vanyxError()
  // maps to kVanyxDBusErrorFailed.
  return ErrorReply{error && error->name ? error->name : "org.freedesktop.DBus.Error.Failed",
                    error && error->message ? error->message : ""};
}

VanyxError vanyxError(const ErrorReply& error) {
  const std::string& n = error.name;
  int64_t code = kVanyxDBusErrorFailed;
  if (n == kNoBus || n == "org.freedesktop.DBus.Error.NoServer") {
    code = kVanyxDBusErrorNoBus;
  } else if (n == "org.freedesktop.DBus.Error.ServiceUnknown" || n == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    code = kVanyxDBusErrorServiceUnknown;
  } else if (n == "org.freedesktop.DBus.Error.NoReply" || n == "org.freedesktop.DBus.Error.Timeout" ||
             n == "org.freedesktop.DBus.Error.TimedOut") {
    code = kVanyxDBusErrorTimeout;
  } else if (n == "org.freedesktop.DBus.Error.AccessDenied" || n == "org.freedesktop.DBus.Error.AuthFailed") {
    code = kVanyxDBusErrorAccessDenied;
  }
  // The D-Bus name stays in the text, because unlisted names share one code: name "a.b.Busy" with
  // text "try later" gives "a.b.Busy: try later" and kVanyxDBusErrorFailed.
  return VanyxError(std::string(kVanyxDBusErrorDomain), code, error.message.empty() ? n : n + ": " + error.message);
}

void call(sd_bus* bus, const std::string& destination, const std::string& path, const std::string& interface,
          const std::string& member, const Append& append, ReplyHandler reply, uint64_t timeoutUs) {
  sd_bus_message* m = nullptr;
  if (bus == nullptr || sd_bus_message_new_method_call(bus, &m, destination.c_str(), path.c_str(),
                                                       interface.c_str(), member.c_str()) < 0) {
    // On this and the other failures to send, `reply` runs before call() returns, so a caller must
    // be ready for it at once.
    reply(nullptr);
    return;
  }
  if (append && append(m) < 0) {
    sd_bus_message_unref(m);
    reply(nullptr);
    return;
  }
  auto* box = new ReplyBox{std::move(reply)};
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(bus, &slot, m, onReplyMessage, box, timeoutUs);
  // A queued call keeps its own reference to the message, so this one is dropped whether or not
  // sending worked.
  sd_bus_message_unref(m);
  if (r < 0) {
    // No destroy callback is set yet, so the box is deleted here, after the handler has been taken
    // out of it.
    auto failed = std::move(box->reply);
    delete box;
    failed(nullptr);
    return;
  }
  sd_bus_slot_set_destroy_callback(slot, destroyReplyBox);
  // A floating slot belongs to the bus, which lets the pending call live on after the unref below.
  // The destroy callback is set first so that the box is freed with the slot.
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
}

void getAllProperties(sd_bus* bus, const std::string& destination, const std::string& path,
                      const std::string& interface,
                      std::function<void(const PropertyMap&, const std::optional<ErrorReply>&)> done,
                      uint64_t timeoutUs) {
  call(
      bus, destination, path, "org.freedesktop.DBus.Properties", "GetAll",
      [interface](sd_bus_message* m) { return sd_bus_message_append(m, "s", interface.c_str()); },
      [done = std::move(done)](sd_bus_message* reply) {
        PropertyMap properties;
        if (auto error = replyError(reply)) {
          done(properties, error);
          return;
        }
        // A method return with the wrong contents reaches `done` as an error, with an empty map.
        if (!readProperties(reply, properties)) {
          done({}, ErrorReply{"org.freedesktop.DBus.Error.InvalidSignature", "The properties cannot be read."});
          return;
        }
        done(properties, std::nullopt);
      },
      timeoutUs);
}

Match& Match::operator=(Match&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far before taking over the other one; without the self-check,
    // assigning a handle to itself would end it.
    reset();
    slot_ = other.slot_;
    other.slot_ = nullptr;
  }
  return *this;
}

void Match::reset() {
  // Dropping the last reference removes the match and frees its handler through destroySignalBox.
  if (slot_ != nullptr) sd_bus_slot_unref(slot_);
  slot_ = nullptr;
}

Match addMatch(sd_bus* bus, const std::string& rule, SignalHandler handler) {
  return Match(subscribe(bus, rule, std::move(handler)));
}

bool addLastingMatch(sd_bus* bus, const std::string& rule, SignalHandler handler) {
  sd_bus_slot* slot = subscribe(bus, rule, std::move(handler));
  if (slot == nullptr) return false;
  // Passes the slot to the bus, as in call(), so no handle is needed to keep the subscription.
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
  return true;
}

}  // namespace vanyx::dbus
