// The platform's D-Bus facility, shared by every backend that speaks to a service of the host (BlueZ,
// NetworkManager, the Secret Service, GeoClue): one connection and the thread it lives on, calls with
// time-outs, signal subscriptions, and D-Bus errors as VanyxError. sd-bus objects belong to one thread, so
// every use of a connection is a task posted to it; the thread sleeps in poll() between messages and tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/error.h"
#include "foundation/executor.h"
#include "platform/dbus/dbus_values.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace vanyx::dbus {

// Shared by its owner and by the timers that post to it (an executor of TimerService).
class Connection : public Executor {
 public:
  // Connects to `address` (empty: the system bus, which honours DBUS_SYSTEM_BUS_ADDRESS) on the new thread.
  // `onReady` runs there first, with the connection or null when there is none.
  Connection(std::string address, std::function<void(sd_bus*)> onReady);
  // Runs `onStop` on the thread (while the connection still exists), then closes it and ends the thread.
  // Called from the bus thread itself (its owner let go from one of its tasks), the thread ends as soon as
  // that task returns, handling nothing more.
  void stop(std::function<void(sd_bus*)> onStop);
  ~Connection() override;

  // Queues a task for the bus thread; dropped once stopped.
  void async(Task task) override;
  bool isCurrent() const override;
  // The connection; only on the bus thread. Null when none could be made, or once it broke.
  sd_bus* bus() const;

  // Runs `start` on the bus thread and waits (on the calling thread, never the bus thread) until it calls
  // the `done` it is handed, or `bound` passed; false on time-out, or when the connection is stopped.
  bool await(std::function<void(sd_bus* bus, std::function<void()> done)> start, std::chrono::milliseconds bound);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};


// ---- on the bus thread ----

// Errors of D-Bus requests, as the backends hand them on.
inline constexpr std::string_view kVanyxDBusErrorDomain = "com.vanyx.dbus";
inline constexpr int64_t kVanyxDBusErrorNoBus = 1;           // no connection, or it broke
inline constexpr int64_t kVanyxDBusErrorServiceUnknown = 2;  // nobody owns the service's name
inline constexpr int64_t kVanyxDBusErrorTimeout = 3;         // no reply within the call's time-out
inline constexpr int64_t kVanyxDBusErrorAccessDenied = 4;    // the bus policy or the service refused the caller
inline constexpr int64_t kVanyxDBusErrorFailed = 5;          // the service's own error (its name in the message)

// A D-Bus error reply: its name ("org.freedesktop.DBus.Error.ServiceUnknown") and text.
struct ErrorReply {
  std::string name;
  std::string message;
};
// The error of a reply, or none when it is a method return. A missing reply (no bus) is an error too.
std::optional<ErrorReply> replyError(sd_bus_message* reply);
VanyxError vanyxError(const ErrorReply& error);

// Appends the call's arguments; a negative answer (an sd-bus error) abandons the call.
using Append = std::function<int(sd_bus_message*)>;
// Gets the reply once: a method return or error, or null when the call could not be sent.
using ReplyHandler = std::function<void(sd_bus_message* reply)>;

// Sends a method call; `reply` runs on the bus thread once. `timeoutUs` 0: sd-bus's default (25 s);
// UINT64_MAX: none.
void call(sd_bus* bus, const std::string& destination, const std::string& path, const std::string& interface,
          const std::string& member, const Append& append, ReplyHandler reply, uint64_t timeoutUs = 0);
// org.freedesktop.DBus.Properties.GetAll of one interface; `done` gets the properties or the error.
void getAllProperties(sd_bus* bus, const std::string& destination, const std::string& path,
                      const std::string& interface,
                      std::function<void(const PropertyMap& properties, const std::optional<ErrorReply>& error)> done,
                      uint64_t timeoutUs = 0);

// A signal subscription; it ends when the handle is reset or destroyed (on the bus thread).
class Match {
 public:
  Match() = default;
  explicit Match(sd_bus_slot* slot) : slot_(slot) {}
  Match(Match&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
  Match& operator=(Match&& other) noexcept;
  Match(const Match&) = delete;
  Match& operator=(const Match&) = delete;
  ~Match() { reset(); }
  void reset();
  explicit operator bool() const { return slot_ != nullptr; }

 private:
  sd_bus_slot* slot_ = nullptr;
};
using SignalHandler = std::function<void(sd_bus_message* signal)>;
// Subscribes to the signals `rule` (a D-Bus match rule) selects; an empty handle when it failed.
Match addMatch(sd_bus* bus, const std::string& rule, SignalHandler handler);
// The same for a subscription that lasts as long as the connection.
bool addLastingMatch(sd_bus* bus, const std::string& rule, SignalHandler handler);

}  // namespace vanyx::dbus
