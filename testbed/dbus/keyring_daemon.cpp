/*
 * Runs a real keyring daemon on a private bus with its files in a temporary folder, and reaches it
 * in two ways: through the secret-tool program for lookups, and through D-Bus calls for locking
 * and unlocking. The daemon and the tool get the same environment, which is what makes them meet
 * on this bus and not on the user's session. When the bus has no address nothing is started, and
 * the lock calls answer false.
 */
#include "testbed/dbus/keyring_daemon.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace vanyx::testbed {
namespace {

constexpr const char* kKeyringName = "org.freedesktop.secrets";
// The daemon's start and unlockDefault both use this value; the unlock works only while they
// agree.
constexpr const char* kKeyringLoginPassword = "login-password-for-tests";

// Runs `argv` with `environment` and `input`, answering its standard output (none when it failed).
std::optional<std::string> runTool(const std::vector<std::string>& argv,
                               const std::vector<std::pair<std::string, std::string>>& environment,
                               const std::string& input = "") {
  int in[2];
  int out[2];
  if (pipe(in) != 0) return std::nullopt;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return std::nullopt;
  }
  // From here the child sees only its own copy of the environment, so the setenv calls below leave
  // the test process unchanged.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and the nonzero 127 makes the parent answer none.
    _exit(127);
  }
  close(in[0]);
  // The parent must drop its own write end, or the read loop below would never see the end of the
  // output.
  close(out[1]);
  if (pid > 0 && !input.empty()) (void)!write(in[1], input.data(), input.size());
  // Closing the write end gives the child end-of-file on its standard input, also when there was
  // no input.
  close(in[1]);
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while (pid > 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  close(out[0]);
  if (pid < 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal counts as failed too. One that exits with 0 and prints nothing gives
  // an empty string, which differs from none.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

KeyringDaemon::KeyringDaemon() {
  if (bus_.address().empty()) return;
  // The folder must exist before the daemon starts, since environment() names it as
  // XDG_RUNTIME_DIR; the chmod limits it to its owner, as that variable's specification demands.
  std::filesystem::create_directories(home_.path() / "run");
  ::chmod((home_.path() / "run").c_str(), 0700);
  service_ = std::make_unique<ServiceProcess>(
      bus_.address(),
      std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, kKeyringName,
      environment(), kKeyringLoginPassword);
  client_ = std::make_unique<BusClient>(bus_.address());
}

KeyringDaemon::~KeyringDaemon() {
  client_.reset();
  if (service_) service_->stop();
}

std::vector<std::pair<std::string, std::string>> KeyringDaemon::environment() const {
  return {{"HOME", home_.path().string()},
          {"XDG_DATA_HOME", (home_.path() / "data").string()},
          {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
          {"XDG_RUNTIME_DIR", (home_.path() / "run").string()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
}

std::optional<std::string> KeyringDaemon::lookup(const std::vector<std::string>& attributes) {
  std::vector<std::string> argv = {"secret-tool", "lookup"};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  return runTool(argv, environment());
}

bool KeyringDaemon::lockDefault() {
  if (!client_) return false;
  // In "ao" the 1 is the number of array elements that follow. The reply's contents are not read:
  // true means that the service answered without an error.
  sd_bus_message* reply = client_->call(kKeyringName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                        "ao", 1, "/org/freedesktop/secrets/collection/login");
  if (reply == nullptr) return false;
  sd_bus_message_unref(reply);
  return true;
}

bool KeyringDaemon::unlockDefault() {
  if (!client_) return false;
  // gnome-keyring's own unlock with the password, handed over in a "plain" session (the bus is the test's).
  sd_bus_message* opened = client_->call(kKeyringName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                         "OpenSession", "sv", "plain", "s", "");
  if (opened == nullptr) return false;
  const char* session = nullptr;
  // The reply holds a variant and then the session's object path, so the variant is skipped to get
  // to the path. `session` points into the message and is copied before the unref.
  bool read = sd_bus_message_skip(opened, "v") >= 0 && sd_bus_message_read(opened, "o", &session) > 0 && session;
  const std::string sessionPath = read ? session : "";
  sd_bus_message_unref(opened);
  if (sessionPath.empty()) return false;
  const std::string password = kKeyringLoginPassword;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(client_->bus(), &m, kKeyringName, "/org/freedesktop/secrets",
                                     "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                     "UnlockWithMasterPassword") < 0) {
    return false;
  }
  int r = sd_bus_message_append(m, "o", "/org/freedesktop/secrets/collection/login");
  // The secret is a struct of session path, parameters, value and content type. Each step runs
  // only if the ones before it succeeded, so `r` keeps the first error and the call is not sent
  // with a half-built message.
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "oayays");
  if (r >= 0) r = sd_bus_message_append(m, "o", sessionPath.c_str());
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', "", 0);
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', password.data(), password.size());
  if (r >= 0) r = sd_bus_message_append(m, "s", "text/plain");
  if (r >= 0) r = sd_bus_message_close_container(m);
  sd_bus_message* reply = nullptr;
  // The timeout is in microseconds: 10'000'000 is 10 seconds.
  if (r >= 0) r = sd_bus_call(client_->bus(), m, 10'000'000, nullptr, &reply);
  sd_bus_message_unref(m);
  if (reply) sd_bus_message_unref(reply);
  return r >= 0;
}

}  // namespace vanyx::testbed
