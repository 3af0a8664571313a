#include "testbed/pairing/elink_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testbed/lan/lan_device_codec.h"

namespace vanyx::testbed {

ElinkResponder::ElinkResponder(std::string host, uint16_t port, Bytes sendKey)
    : host_(std::move(host)), port_(port), sendKey_(std::move(sendKey)) {}

ElinkResponder::~ElinkResponder() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool ElinkResponder::start() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port_);
  inet_pton(AF_INET, host_.c_str(), &at.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) return false;
  running_ = true;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void ElinkResponder::setAnswerToken(std::string token) {
  std::lock_guard lock(mutex_);
  answerToken_ = std::move(token);
}

std::vector<Value> ElinkResponder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ElinkResponder::idle() const {
  std::lock_guard reading(readMutex_);
  int queued = 0;
  return ioctl(fd_, FIONREAD, &queued) == 0 && queued == 0;
}

void ElinkResponder::serve() {
  while (running_) {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    std::lock_guard reading(readMutex_);
    Bytes datagram(2048);
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t got = recvfrom(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) continue;
    datagram.resize(static_cast<size_t>(got));
    auto frame = lan::parseLegacyAppFrame(datagram, std::nullopt);
    if (!frame || frame->type != 0xF000) continue;
    auto plain = lan::ecbDecrypt(frame->payload, sendKey_);
    if (!plain) continue;
    Value body = Value::parse(plain->begin(), plain->end(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) continue;
    std::string token;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(body);
      token = answerToken_.empty() ? body.value("token", "") : answerToken_;
    }
    if (!answering_) continue;
    const std::string json = Value{{"token", token}}.dump();
    Bytes answer = lan::legacyFrame(0, 0xF001, 0, Bytes(json.begin(), json.end()), std::nullopt);
    sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}

}  // namespace vanyx::testbed
