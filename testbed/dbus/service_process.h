// The outside D-Bus services a test runs on its private bus (python3-dbusmock's templates, the real
// gnome-keyring-daemon), and a plain sd-bus client with which the test drives them. Neither uses the SDK's
// own D-Bus code: a peer never calls the code it tests.
#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <utility>
#include <vector>

namespace vanyx::testbed {

class ServiceProcess {
 public:
  // Starts `argv` with the system and session bus addresses set to `busAddress` (and `environment` added),
  // `input` on its standard input, then waits up to 30 s until `name` has an owner on that bus. running()
  // tells whether it got there.
  ServiceProcess(const std::string& busAddress, const std::vector<std::string>& argv, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& environment = {},
                 const std::string& input = "");
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool running() const { return running_; }
  // Ends the process and waits for it (its name leaves the bus).
  void stop();

 private:
  int pid_ = -1;
  bool running_ = false;
};

// A client connection to a test's bus, for calls to the peers (their mock controls, their own methods).
class BusClient {
 public:
  explicit BusClient(const std::string& address);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  sd_bus* bus() const { return bus_; }
  // Calls a method; answers the reply (to unref) or null, with the error text in `error`.
  sd_bus_message* call(const std::string& destination, const std::string& path, const std::string& interface,
                       const std::string& member, const char* types, ...);
  // Whether `name` has an owner now.
  bool hasOwner(const std::string& name);
  std::string lastError;

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace vanyx::testbed
