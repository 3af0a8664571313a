#include "testbed/dbus/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <thread>

namespace vanyx::testbed {

ServiceProcess::ServiceProcess(const std::string& busAddress, const std::vector<std::string>& argv,
                               const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& environment,
                               const std::string& input) {
  if (busAddress.empty() || argv.empty()) return;
  int inputPipe[2];
  if (pipe(inputPipe) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    // The service ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    setpgid(0, 0);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
    close(inputPipe[1]);
    dup2(inputPipe[0], 0);
    close(inputPipe[0]);
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, 1);
      if (getenv("VANYX_TESTBED_SERVICE_LOG") == nullptr) dup2(devNull, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(inputPipe[0]);
  if (pid > 0 && !input.empty()) (void)!write(inputPipe[1], input.data(), input.size());
  close(inputPipe[1]);
  if (pid < 0) return;
  pid_ = pid;
  BusClient client(busAddress);
  // The service's start-up is outside time: it is waited for, with a bound.
  for (int i = 0; i < 1500 && !running_; ++i) {
    if (client.hasOwner(name)) {
      running_ = true;
      break;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServiceProcess::~ServiceProcess() { stop(); }

void ServiceProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  running_ = false;
}

BusClient::BusClient(const std::string& address) {
  if (sd_bus_new(&bus_) < 0) {
    bus_ = nullptr;
    return;
  }
  if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
    sd_bus_unref(bus_);
    bus_ = nullptr;
  }
}

BusClient::~BusClient() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

sd_bus_message* BusClient::call(const std::string& destination, const std::string& path,
                                const std::string& interface, const std::string& member, const char* types, ...) {
  lastError.clear();
  if (bus_ == nullptr) {
    lastError = "no bus";
    return nullptr;
  }
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(), interface.c_str(),
                                     member.c_str()) < 0) {
    lastError = "cannot make the call";
    return nullptr;
  }
  if (types != nullptr && *types != '\0') {
    va_list ap;
    va_start(ap, types);
    int r = sd_bus_message_appendv(m, types, ap);
    va_end(ap);
    if (r < 0) {
      sd_bus_message_unref(m);
      lastError = "cannot append the arguments";
      return nullptr;
    }
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call(bus_, m, 10'000'000, &error, &reply);
  sd_bus_message_unref(m);
  if (r < 0) {
    lastError = std::string(error.name ? error.name : "error") + ": " + (error.message ? error.message : "");
    sd_bus_error_free(&error);
    return nullptr;
  }
  return reply;
}

bool BusClient::hasOwner(const std::string& name) {
  sd_bus_message* reply =
      call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", "s", name.c_str());
  if (reply == nullptr) return false;
  int has = 0;
  sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  return has != 0;
}

}  // namespace vanyx::testbed
