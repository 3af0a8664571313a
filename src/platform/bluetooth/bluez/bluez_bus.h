// One D-Bus connection and the thread it lives on. sd-bus objects belong to one thread, so every use of the
// connection is a task posted here; the thread sleeps in poll() between messages and tasks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/executor.h"

struct sd_bus;

namespace vanyx::bluez {

class BluezBus : public Executor {
 public:
  // Connects to `address` (empty: the system bus, which honours DBUS_SYSTEM_BUS_ADDRESS) on the new thread.
  // `onReady` runs there first, with the connection or null when there is none.
  BluezBus(std::string address, std::function<void(sd_bus*)> onReady);
  // Runs `onStop` on the thread (while the connection still exists), then closes it and ends the thread.
  // Called from the bus thread itself (its owner let go from one of its tasks), the thread ends as soon as
  // that task returns, handling nothing more.
  void stop(std::function<void(sd_bus*)> onStop);
  ~BluezBus() override;

  // Queues a task for the bus thread; dropped once stopped.
  void async(Task task) override;
  bool isCurrent() const override;
  // The connection; only on the bus thread. Null when none could be made, or once it broke.
  sd_bus* bus() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vanyx::bluez
