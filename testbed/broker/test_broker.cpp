#include "testbed/broker/test_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "foundation/dispatch.h"
#include "platform/mqtt/mqtt_session.h"
#include "testbed/pki/test_pki.h"

namespace vanyx::testbed {

namespace {

std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool acceptsConnections(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// A user's MQTT name is the same for each of its sessions, the password is not: a later login replaces the
// earlier one, as the cloud's broker takes it. Appending instead left one password file line per session under
// one name, and mosquitto stopped finding the newest of them after nine (every later sign-in failed).
void TestBroker::putUsers(const std::vector<BrokerUser>& users) {
  for (const BrokerUser& user : users) {
    std::erase_if(options_.users, [&](const BrokerUser& held) { return held.userName == user.userName; });
    options_.users.push_back(user);
  }
}

std::string TestBroker::passwordLine(const std::string& userName, const std::string& password) {
  constexpr int kIterations = 101;
  unsigned char salt[12];
  unsigned char hash[64];
  if (RAND_bytes(salt, sizeof salt) != 1 ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, kIterations,
                        EVP_sha512(), sizeof hash, hash) != 1)
    throw std::runtime_error("test broker: password hashing failed");
  return userName + ":$7$" + std::to_string(kIterations) + "$" + base64(salt, sizeof salt) + "$" +
         base64(hash, sizeof hash);
}

TestBroker::TestBroker(BrokerOptions options) : options_(std::move(options)) {
  std::string base = std::filesystem::temp_directory_path() / "vanyx-broker-XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) throw std::runtime_error("test broker: no temporary directory");
  directory_ = base;
  writeFiles();
  start();
}

TestBroker::~TestBroker() {
  if (pid_ > 0) {
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    waitStopped();
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

const std::string& TestBroker::caCertPath() const { return TestPki::shared().caCertPath(); }

void TestBroker::writeFiles() {
  PemFiles pem = TestPki::shared().issue(options_.hostName);
  {
    std::ofstream passwords(directory_ + "/passwords");
    for (const BrokerUser& user : options_.users) passwords << passwordLine(user.userName, user.password) << "\n";
    for (const std::string& line : options_.passwordLines) passwords << line << "\n";
  }
  if (!options_.deniedTopics.empty()) writeAccessList();
  std::ofstream config(directory_ + "/mosquitto.conf");
  config << "per_listener_settings false\n"
         << "allow_anonymous false\n"
         << "persistence false\n"
         << "password_file " << directory_ << "/passwords\n"
         // Small packets leave at once (no Nagle wait for the client's delayed acknowledgement), as a broker
         // in service is set up: a round trip should not measure a 40 ms stall.
         << "set_tcp_nodelay true\n";
  if (!options_.deniedTopics.empty()) {
    config << "plugin " << kAccessPlugin << "\n"
           << "plugin_opt_config_file " << directory_ << "/access.json\n";
  }
  // Run as root, mosquitto would switch to its own user, which cannot read this private directory.
  if (::geteuid() == 0) config << "user root\n";
  config << "log_dest file " << directory_ << "/broker.log\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         // Every subscription and unsubscription is logged, so that tests can see what reached the broker.
         << "log_type subscribe\nlog_type unsubscribe\n"
         << "listener " << port_ << " 127.0.0.1\n"
         << "certfile " << pem.certPath << "\n"
         << "keyfile " << pem.keyPath << "\n";
}

// mosquitto's plain acl_file does not answer refused subscriptions, its dynamic-security plugin does: the
// plugin gets the same users and one role that denies the topics, everything else allowed.
void TestBroker::writeAccessList() {
  nlohmann::json clients = nlohmann::json::array();
  for (const BrokerUser& user : options_.users) {
    constexpr int kIterations = 101;
    unsigned char salt[12];
    unsigned char hash[64];
    RAND_bytes(salt, sizeof salt);
    PKCS5_PBKDF2_HMAC(user.password.data(), static_cast<int>(user.password.size()), salt, sizeof salt, kIterations,
                      EVP_sha512(), sizeof hash, hash);
    clients.push_back({{"username", user.userName},
                       {"password", base64(hash, sizeof hash)},
                       {"salt", base64(salt, sizeof salt)},
                       {"iterations", kIterations},
                       {"roles", {{{"rolename", "denied"}}}}});
  }
  nlohmann::json acls = nlohmann::json::array();
  for (const std::string& topic : options_.deniedTopics) {
    for (const char* type : {"subscribePattern", "publishClientSend", "publishClientReceive"})
      acls.push_back({{"acltype", type}, {"topic", topic}, {"priority", 10}, {"allow", false}});
  }
  nlohmann::json access = {
      {"defaultACLAccess",
       {{"publishClientSend", true}, {"publishClientReceive", true}, {"subscribe", true}, {"unsubscribe", true}}},
      {"clients", clients},
      {"groups", nlohmann::json::array()},
      {"roles", {{{"rolename", "denied"}, {"acls", acls}}}}};
  std::ofstream(directory_ + "/access.json") << access.dump(2);
}

void TestBroker::start() {
  const std::string configPath = directory_ + "/mosquitto.conf";
  const std::string outputPath = directory_ + "/broker.out";
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("test broker: fork failed");
  if (pid == 0) {
    // The broker dies with the test process, even when that one crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // A signal mask survives exec: a parent that blocks SIGTERM to wait for it would leave the broker deaf
    // to stop().
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execl(kBinary, kBinary, "-c", configPath.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("test broker: mosquitto exited at start:\n" + log());
    }
    if (acceptsConnections(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill();
  throw std::runtime_error("test broker: mosquitto did not start listening:\n" + log());
}

void TestBroker::waitStopped() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void TestBroker::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  // Once in a long while mosquitto has been seen to go on running after a SIGTERM (a broker just restarted,
  // under ThreadSanitizer's load): the test then waited forever. It gets a few seconds, then is killed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill();
}

void TestBroker::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitStopped();
}

void TestBroker::pause() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void TestBroker::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void TestBroker::restart() {
  stop();
  start();
}

void TestBroker::addUsers(const std::vector<BrokerUser>& users) {
  putUsers(users);
  stop();
  writeFiles();
  start();
}

void TestBroker::addUsersLive(const std::vector<BrokerUser>& users) {
  if (users.empty()) return;
  putUsers(users);
  writeFiles();
  if (pid_ > 0) ::kill(pid_, SIGHUP);
  // The reload is asynchronous: probe with the new login until the broker takes it.
  auto queue = DispatchQueue::create("com.vanyx.testbed.broker.probe");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    MqttSessionOptions options;
    options.clientId = "broker-probe";
    options.userName = users.back().userName;
    options.password = users.back().password;
    TlsTrustPolicy policy;
    policy.useSystemTrustStore = false;
    policy.caFiles = {caCertPath()};
    policy.domainName = hostName();
    auto session = MqttSession::create(options, queue, policy);
    std::promise<bool> done;
    session->connectTo(host_, port_, [&done](const std::optional<VanyxError>& error) { done.set_value(!error); });
    const bool accepted = done.get_future().get();
    std::promise<void> closed;
    session->close([&closed](const std::optional<VanyxError>&) { closed.set_value(); });
    closed.get_future().wait_for(std::chrono::seconds(5));
    if (accepted) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("test broker: the added login is not accepted:\n" + log());
}

std::string TestBroker::log() const {
  std::stringstream text;
  for (const char* name : {"/broker.out", "/broker.log"}) {
    std::ifstream file(directory_ + name);
    text << file.rdbuf();
  }
  return text.str();
}

}  // namespace vanyx::testbed
