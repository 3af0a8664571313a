// A real mosquitto broker for tests: TLS only, on a loopback port it holds for its whole life, with users
// from a password file and an optional access list. Tests stop, kill, pause and restart it to exercise fault
// handling.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testbed/support/free_port.h"

namespace vanyx::testbed {

struct BrokerUser {
  std::string userName;
  std::string password;
};

struct BrokerOptions {
  // The name the broker's certificate is issued for (by the shared TestPki).
  std::string hostName = "mqtt.test.vanyx.example";
  std::vector<BrokerUser> users;
  // Lines of mosquitto's password file added as they are ("user:$7$..."), for credentials made elsewhere.
  std::vector<std::string> passwordLines;
  // Topic filters that every user of `users` is denied (subscribe and publish). Empty: no access list.
  std::vector<std::string> deniedTopics;
};

class TestBroker {
 public:
  static constexpr const char* kHostName = "mqtt.test.vanyx.example";
  static constexpr const char* kBinary = "/usr/sbin/mosquitto";
  static constexpr const char* kAccessPlugin = "/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so";

  // Starts the broker and waits until it accepts connections; throws when it cannot start.
  explicit TestBroker(BrokerOptions options = {});
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }  // "127.0.0.1"
  const std::string& hostName() const { return options_.hostName; }
  // The CA file a client must trust to accept the broker's certificate.
  const std::string& caCertPath() const;
  bool isRunning() const { return pid_ > 0; }

  void stop();     // SIGTERM: a clean shutdown that closes every connection
  void kill();     // SIGKILL: the process vanishes
  void pause();    // SIGSTOP: connections stay up but nothing is answered
  void resume();   // SIGCONT
  void restart();  // stop (if running) and start again on the same port
  // Adds users (also to the access list) and restarts on the same port: for credentials that are known
  // only once the broker's port is in use elsewhere (a signed-in user's).
  void addUsers(const std::vector<BrokerUser>& users);
  // Adds users while the broker keeps running: the password file is rewritten and mosquitto reloads it
  // (SIGHUP), so open sessions stay up. A user already known by name takes the new password. Returns once
  // the broker accepts the last user's login, or throws after 10 s.
  void addUsersLive(const std::vector<BrokerUser>& users);

  // mosquitto's log so far, for failure messages.
  std::string log() const;

  // One line of mosquitto's password file for the user (PBKDF2-SHA512, random salt).
  static std::string passwordLine(const std::string& userName, const std::string& password);

 private:
  void start();
  void putUsers(const std::vector<BrokerUser>& users);
  void writeFiles();
  void writeAccessList();
  void waitStopped();

  BrokerOptions options_;
  std::string host_ = "127.0.0.1";
  std::string directory_;
  // Held, not just picked: while the broker was stopped, a picked port could be taken by a suite running
  // beside this one or by a connection's local end (the client's own reconnects to it among them), and the
  // restart then failed with "Address already in use". mosquitto binds it beside the holding socket.
  HeldTcpPort port_;
  pid_t pid_ = -1;
};

}  // namespace vanyx::testbed
