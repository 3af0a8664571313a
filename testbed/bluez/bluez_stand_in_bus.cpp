// The stand-in's thread and its connection to the bus: the objects it exports, their signals, the dispatch of
// every D-Bus request to the part that answers it, and the calls it makes to the bus's clients.
#include "testbed/bluez/bluez_stand_in_core.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <vector>

namespace vanyx::testbed {

using namespace bluez_stand_in_detail;

// Returns once the thread has tried to connect. A failed connection isn't reported: bus_ then
// stays null and the methods that send signals or calls send nothing.
void BluezStandInCore::start() {
  // Lets other threads wake the event loop. It is created before the thread, which registers it
  // with the loop.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // Set before the executor is handed out, since Executor::isCurrent() compares against it.
    threadId_ = std::this_thread::get_id();
    sd_event_new(&event_);
    sd_event_add_io(
        event_, nullptr, wakeFd_, EPOLLIN,
        [](sd_event_source*, int fd, uint32_t, void* userdata) -> int {
          // Reading resets the counter; left unread, the descriptor would stay readable and the
          // loop would spin. Several posts may fold into one wake-up, which is why runTasks()
          // takes the whole queue.
          uint64_t drained = 0;
          (void)!read(fd, &drained, sizeof drained);
          static_cast<BluezStandInCore*>(userdata)->runTasks();
          return 0;
        },
        this);
    executor_ = std::make_shared<Executor>(this);
    // weak_from_this() yields an empty pointer unless a shared_ptr already owns this object, so
    // the core must be created through one before start().
    central_ = air_->makeCentralManager(weak_from_this(), executor_);
    connectBus();
    ready.set_value();
    while (!stopping_) sd_event_run(event_, UINT64_MAX);
    // Runs what was posted after the last batch was taken, while the bus is still connected, so
    // that a run() queued by then doesn't wait forever.
    runTasks();
    // Must come before the resets below, because it still uses the server and the event loop.
    disconnectBus();
    devices_.clear();
    central_.reset();
    server_.reset();
    sd_event_unref(event_);
  });
  started.wait();
}

void BluezStandInCore::stop() {
  // The flag is set by a task, so only the loop's thread touches it and the post also wakes the
  // loop to see it. The descriptor is closed after the join because the loop watches it until
  // then.
  post([this] { stopping_ = true; });
  if (thread_.joinable()) thread_.join();
  close(wakeFd_);
}

// May be called from any thread. The task is queued before the wake-up is written; in the other
// order the loop could drain the wake-up, find no task and go back to sleep.
void BluezStandInCore::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

// Runs `task` on the stand-in's thread and waits for it.
void BluezStandInCore::run(std::function<void()> task) {
  std::promise<void> done;
  auto finished = done.get_future();
  post([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

void BluezStandInCore::runTasks() {
  // The batch is taken under the lock but run outside it, so a task may call post() without
  // deadlocking. What it posts goes to the next batch.
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  // Not counted: the radio's events are the air's activity, and sync() must not count itself.
  for (auto& task : batch) task();
}

void BluezStandInCore::connectBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return;
  if (sd_bus_set_address(bus, busAddress_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return;
  }
  // Set only after the connection has started, so a non-null bus_ means there is something to send
  // on.
  bus_ = bus;
  sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL);
  // A fallback on the root receives calls for every path, so objects come and go by changing
  // objects_ alone, with no registration in sd-bus for each.
  sd_bus_add_fallback(bus_, nullptr, "/", &BluezStandInCore::onMethod, this);
  sessions_.clear();
  filters_.clear();
  refresh();
  // disconnectBus() leaves objects_ alone, so after a reconnect the adapter is already there and
  // isn't announced again.
  if (objects_.find(kAdapterPath) == objects_.end()) exportAdapter();
  // Requested last: a client that reacts to the name appearing already finds the adapter.
  sd_bus_request_name(bus_, "org.bluez", 0);
}

void BluezStandInCore::disconnectBus() {
  // Covers a connection that never came up as well as a repeated call.
  if (bus_ == nullptr) return;
  // The applications and the advertisement registered over this connection go with it.
  for (const auto& app : apps_) {
    for (const auto& service : app->services) server().removeService(service.uuid);
    if (app->match) sd_bus_slot_unref(app->match);
  }
  apps_.clear();
  registering_.clear();
  // Begins a new round, as an unregistration does, so the advertisement started last no longer
  // belongs to the current one.
  ++advertisingRound_;
  advertising_.release();
  if (server_ && advertisingRegistered_) server_->stopAdvertising();
  advertisingRegistered_ = false;
  // The bus leaves the event loop first; then the queued messages are flushed before it closes, so
  // the last signals and replies still go out.
  sd_bus_detach_event(bus_);
  sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
}

// The object must already be complete in objects_, since the signal carries all its interfaces and
// properties. It is sent from "/", where the object manager lives, with the object's path as its
// first argument.
void BluezStandInCore::emitAdded(const std::string& path) {
  if (bus_ == nullptr) return;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(bus_, &m, "/", kObjectManagerInterface, "InterfacesAdded") < 0) return;
  if (sd_bus_message_append(m, "o", path.c_str()) >= 0 && appendInterfaces(m, objects_[path]) >= 0) {
    sd_bus_send(bus_, m, nullptr);
  }
  sd_bus_message_unref(m);
}

void BluezStandInCore::removeObject(const std::string& path) {
  auto it = objects_.find(path);
  if (it == objects_.end()) return;
  // The names are copied because the signal needs them after the entry is gone. The entry is
  // erased even without a bus, so the state stays right while disconnected.
  std::vector<std::string> names;
  for (const auto& [name, props] : it->second) names.push_back(name);
  objects_.erase(it);
  if (bus_ == nullptr) return;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(bus_, &m, "/", kObjectManagerInterface, "InterfacesRemoved") < 0) return;
  int r = sd_bus_message_append(m, "o", path.c_str());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
  for (const auto& n : names) {
    if (r >= 0) r = sd_bus_message_append(m, "s", n.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) sd_bus_send(bus_, m, nullptr);
  sd_bus_message_unref(m);
}

// Sets properties of an object and signals those that changed (all of `always`, changed or not).
void BluezStandInCore::setProps(const std::string& path, const char* interface, const Props& values,
                                const std::set<std::string>& always, const std::vector<std::string>& invalidate) {
  // Creates the object or interface if it is absent, without announcing it. Callers export the
  // object first, or clients get changes for a path they never saw added.
  auto& props = objects_[path][interface];
  Props changed;
  for (const auto& [name, value] : values) {
    auto it = props.find(name);
    // If RSSI is stored as -60 and set to -60 again, it is left out of the signal unless `always`
    // names it.
    if (it == props.end() || !(it->second == value) || always.count(name)) changed[name] = value;
    props[name] = value;
  }
  std::vector<std::string> gone;
  for (const auto& name : invalidate) {
    // Only names that were really there are reported as invalidated. Afterwards Get answers "No
    // such property" for them until they are set again.
    if (props.erase(name)) gone.push_back(name);
  }
  // By now the values are stored, so without a bus only the signal is lost.
  if ((changed.empty() && gone.empty()) || bus_ == nullptr) return;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(bus_, &m, path.c_str(), kProperties, "PropertiesChanged") < 0) return;
  // The body is the interface, the changed values and the invalidated names. Both arrays are
  // written even when empty, because the signature demands them.
  int r = sd_bus_message_append(m, "s", interface);
  if (r >= 0) r = appendProps(m, changed);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
  for (const auto& n : gone) {
    if (r >= 0) r = sd_bus_message_append(m, "s", n.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) sd_bus_send(bus_, m, nullptr);
  sd_bus_message_unref(m);
}

int BluezStandInCore::onMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
  return static_cast<BluezStandInCore*>(userdata)->method(m);
}

// Returning 0 leaves the message to sd-bus, 1 means it was dealt with here, and a negative value
// is an errno.
int BluezStandInCore::method(sd_bus_message* m) {
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
  std::string interface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
  // Ping and the other standard interfaces are the library's to answer.
  if (interface == "org.freedesktop.DBus.Peer" || interface == "org.freedesktop.DBus.Introspectable") return 0;
  ++activity_;
  std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
  refresh();
  // Counted by member name alone, whatever the interface, and before the failure check, so calls
  // that are made to fail count too.
  ++calls_[member];
  // A failure set for a member comes before every other check, so it answers even for a path that
  // doesn't exist.
  if (auto f = failures_.find(member); f != failures_.end()) {
    replyError(m, f->second.first, f->second.second);
    return 1;
  }
  // Handled before the object lookup, because "/" is the manager's path and need not be an entry
  // of objects_.
  if (interface == kObjectManagerInterface && member == "GetManagedObjects" && path == "/") {
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    int r = sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
    for (const auto& [p, interfaces] : objects_) {
      if (r >= 0) r = sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}");
      if (r >= 0) r = sd_bus_message_append(reply, "o", p.c_str());
      if (r >= 0) r = appendInterfaces(reply, interfaces);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // With a null bus, sd-bus sends the message on the bus it was created for.
    if (r >= 0) sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return 1;
  }
  auto object = objects_.find(path);
  if (object == objects_.end()) {
    replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "No such object");
    return 1;
  }
  // Must precede the interface check: the Properties interface is served for each object but isn't
  // listed in its map.
  if (interface == kProperties) return properties(m, object->second, member);
  if (!object->second.count(interface)) {
    replyError(m, "org.freedesktop.DBus.Error.UnknownInterface", "No such interface");
    return 1;
  }
  if (interface == kAdapter1) return adapterMethod(m, member);
  if (interface == kGattManager1 || interface == kAdvertisingManager1) return serverMethod(m, interface, member);
  if (interface == kDevice1) return deviceMethod(m, path, member);
  if (interface == kCharacteristic1) return characteristicMethod(m, path, member);
  replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  return 1;
}

int BluezStandInCore::properties(sd_bus_message* m, const Interfaces& interfaces, const std::string& member) {
  const char* interface = nullptr;
  // Get, GetAll and Set all begin with the interface name, so it is read once for all of them. Set
  // is then refused at the end as read-only.
  if (sd_bus_message_read(m, "s", &interface) < 0 || interface == nullptr) {
    replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "Invalid arguments");
    return 1;
  }
  auto it = interfaces.find(interface);
  if (it == interfaces.end()) {
    replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such interface");
    return 1;
  }
  sd_bus_message* reply = nullptr;
  if (member == "GetAll") {
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    if (appendProps(reply, it->second) >= 0) sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return 1;
  }
  if (member == "Get") {
    const char* name = nullptr;
    sd_bus_message_read(m, "s", &name);
    auto p = name ? it->second.find(name) : it->second.end();
    if (p == it->second.end()) {
      replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
      return 1;
    }
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    if (appendVariant(reply, p->second) >= 0) sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return 1;
  }
  replyError(m, "org.freedesktop.DBus.Error.PropertyReadOnly", "Read-only here");
  return 1;
}

void BluezStandInCore::callEnded() {
  std::lock_guard lock(callsMutex_);
  --callsInFlight_;
}

int BluezStandInCore::callsInFlight() {
  std::lock_guard lock(callsMutex_);
  return callsInFlight_;
}

// Calls a method of a client of the bus (the SDK's exported objects); `done` gets the reply.
void BluezStandInCore::callClient(const std::string& destination, const std::string& path, const char* interface,
                                  const char* member, const std::function<int(sd_bus_message*)>& append,
                                  std::function<void(sd_bus_message*)> done) {
  // If there is no bus, or the message can't be built or sent, `done` is dropped without being
  // called.
  if (bus_ == nullptr) return;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(), interface, member) < 0) return;
  if (append && append(m) < 0) {
    sd_bus_message_unref(m);
    return;
  }
  struct PendingCall {
    BluezStandInCore* core;
    std::function<void(sd_bus_message*)> done;
  };
  // Owned by this method until the call is under way; from then on the slot's destroy callback
  // deletes it.
  auto* box = new PendingCall{this, std::move(done)};
  {
    std::lock_guard lock(callsMutex_);
    // Counted before sending, so another thread that asks callsInFlight() can't see zero while the
    // call is going out.
    ++callsInFlight_;
  }
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(
      bus_, &slot, m,
      [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
        // Error replies and timeouts arrive here as well, so `done` has to tell an error from a
        // result.
        static_cast<PendingCall*>(userdata)->done(reply);
        return 0;
      },
      box, 0);
  sd_bus_message_unref(m);
  if (r < 0) {
    delete box;
    callEnded();
    return;
  }
  // The slot goes once the reply was handled, or with the bus: either way the call is over.
  sd_bus_slot_set_destroy_callback(slot, [](void* p) {
    auto* call = static_cast<PendingCall*>(p);
    // Copied out first, because the box that holds the pointer is deleted before the count goes
    // down.
    BluezStandInCore* core = call->core;
    delete call;
    core->callEnded();
  });
  // A floating slot is kept alive by the bus. Without this, the unref below would drop the last
  // reference and cancel the call.
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
}

// A held call is taken and on its way, as one that bluetoothd works on; it is carried out when its hold ends.
void BluezStandInCore::holdOrRun(const std::string& member, const std::string& sender, std::function<void()> carryOut) {
  // While the member is on hold the work is queued in order of arrival; otherwise it runs before
  // this returns, so callers must have finished their checks by now.
  if (holding_.count(member)) {
    heldCalls_.push_back({member, sender, std::move(carryOut)});
    return;
  }
  carryOut();
}

bool BluezStandInCore::held(const std::string& member, const std::string& sender) const {
  return std::any_of(heldCalls_.begin(), heldCalls_.end(),
                     [&](const HeldCall& c) { return c.member == member && c.sender == sender; });
}

void BluezStandInCore::endHold(const std::string& member) {
  // Lifted before any work runs, so that a new call of this member isn't queued again.
  holding_.erase(member);
  // The matching calls leave the queue before they run, so held() no longer reports them and the
  // work may change the queue freely. With start A, stop B and start C queued, ending the hold of
  // StartDiscovery runs A, then C, and leaves B waiting.
  std::vector<std::function<void()>> ready;
  for (auto it = heldCalls_.begin(); it != heldCalls_.end();) {
    if (it->member == member) {
      ready.push_back(std::move(it->carryOut));
      it = heldCalls_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& carryOut : ready) carryOut();
}

}  // namespace vanyx::testbed
