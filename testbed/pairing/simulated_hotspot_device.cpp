#include "testbed/pairing/simulated_hotspot_device.h"

#include <arpa/inet.h>
#include <mbedtls/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "foundation/bytes.h"
#include "testbed/lan/lan_device_codec.h"

namespace vanyx::testbed {

namespace {

constexpr uint32_t kHotspotLegacyPrefix = 0x55AA;
constexpr uint32_t kHotspotGcmPrefix = 0x6699;
constexpr uint32_t kHotspotTypeConfig = 1;
constexpr uint32_t kHotspotTypeAnnouncement = 17;
constexpr uint32_t kHotspotTypeCredentials = 20;
constexpr uint32_t kHotspotTypeErrorReport = 21;
constexpr uint32_t kHotspotTypeDeviceInfo = 22;
constexpr uint32_t kHotspotTypeSchema = 23;
constexpr uint32_t kHotspotTypeTime = 24;
constexpr uint32_t kHotspotTypeReport = 30;
constexpr uint32_t kHotspotType4GSettings = 31;
// A nonce whose hexadecimal text holds both frame markers at odd offsets ("1000066990000996...").
const Bytes kHotspotOddMarkerNonce = {0x10, 0x00, 0x06, 0x69, 0x90, 0x00, 0x09, 0x96, 0x60, 0x01, 0x02, 0x03};

void hotspotPut32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t hotspotGet32(const Bytes& in, size_t at) {
  return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) | in[at + 3];
}

Value hotspotJson(const Bytes& payload) {
  if (payload.empty()) return Value();
  Value parsed = Value::parse(payload.begin(), payload.end(), nullptr, false);
  return parsed.is_discarded() ? Value() : parsed;
}

// A device frame of the 0x6699 family: return code and payload sealed under `key` with `nonce`.
Bytes hotspotDeviceFrame(uint32_t type, uint32_t code, const Bytes& payload, const Bytes& key, const Bytes& nonce) {
  Bytes plain;
  hotspotPut32(plain, code);
  vanyxsdk_appendBytes(plain, payload);
  Bytes out;
  hotspotPut32(out, kHotspotGcmPrefix);
  out.push_back(0);
  out.push_back(0);
  hotspotPut32(out, 1);
  hotspotPut32(out, type);
  hotspotPut32(out, static_cast<uint32_t>(nonce.size() + plain.size() + 16));
  const Bytes aad(out.begin() + 4, out.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  const Bytes sealed = lan::gcmEncrypt(plain, key, nonce, aad);
  out.insert(out.end(), sealed.begin(), sealed.end());
  hotspotPut32(out, 0x9966);
  return out;
}

void hotspotSendDatagram(const std::string& fromHost, const std::string& toHost, uint16_t toPort, const Bytes& data) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, fromHost.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(toPort);
  inet_pton(AF_INET, toHost.c_str(), &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0) {
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  ::close(fd);
}

}  // namespace

struct SimulatedHotspotDevice::Impl {
  explicit Impl(SimulatedHotspotDeviceOptions o) : options(std::move(o)) {
    PskTlsDevice::Options tlsOptions = options.tls;
    // Short waits, so that the device thread notices a stop; the handshake gets the same bound per read.
    tlsOptions.ioTimeout = std::chrono::milliseconds(1000);
    tls = std::make_unique<PskTlsDevice>(tlsOptions);
  }

  SimulatedHotspotDeviceOptions options;
  std::unique_ptr<PskTlsDevice> tls;
  int udpFd = -1;
  uint16_t udpPort = 0;
  std::atomic<bool> stopping{false};
  std::thread udpThread;
  std::thread tlsThread;

  mutable std::mutex mutex;  // guards what follows
  std::vector<Message> udpReceived;
  std::vector<Message> tlsReceived;
  std::deque<Bytes> outbox;  // writes waiting for the session thread, one TLS write each
  bool sessionOpen = false;
  int handshakeResult = -1;
  int sessionsServed = 0;

  void receiveDatagrams() {
    Bytes buffer(65536);
    while (!stopping) {
      pollfd p{udpFd, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const ssize_t n = ::recv(udpFd, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      if (auto message = decodeConfig(Bytes(buffer.begin(), buffer.begin() + n))) {
        std::lock_guard lock(mutex);
        udpReceived.push_back(std::move(*message));
      }
    }
  }

  std::optional<Message> decodeConfig(const Bytes& datagram) const {
    if (datagram.size() < 4) return std::nullopt;
    if (hotspotGet32(datagram, 0) == kHotspotLegacyPrefix) {
      auto frame = lan::parseLegacyAppFrame(datagram, std::nullopt);
      if (!frame) return std::nullopt;
      if (frame->type == kHotspotTypeConfig) return Message{frame->type, hotspotJson(frame->payload)};
      auto plain = lan::ecbDecrypt(frame->payload, options.sendKey);
      if (!plain) return std::nullopt;
      return Message{frame->type, hotspotJson(*plain)};
    }
    auto frame = lan::parseGcmAppFrame(datagram, options.sendKey);
    if (!frame) return std::nullopt;
    return Message{frame->type, hotspotJson(frame->payload)};
  }

  Bytes answerFrame(uint32_t type, const Value& body, const Bytes& nonce) const {
    if (options.returnCode != 0) {
      return hotspotDeviceFrame(type, options.returnCode, lan::toBytes(options.errorText), options.sendKey, nonce);
    }
    return hotspotDeviceFrame(type, 0, lan::toBytes(body.dump()), options.sendKey, nonce);
  }

  void queueAnswer(uint32_t type, const Value& body) {
    const Bytes frame = answerFrame(type, body, lan::randomBytes(12));
    std::lock_guard lock(mutex);
    outbox.push_back(frame);
  }

  static Value report(const char* reqType, const Value& data) { return Value{{"reqType", reqType}, {"data", data}}; }

  void answer(const Message& message) {
    if (options.answerHook) {
      std::vector<std::pair<uint32_t, Bytes>> answers;
      if (options.answerHook(message.type, message.body, answers)) {
        for (const auto& [type, payload] : answers) {
          const Bytes frame = hotspotDeviceFrame(type, 0, payload, options.sendKey, lan::randomBytes(12));
          std::lock_guard lock(mutex);
          outbox.push_back(frame);
        }
        return;
      }
    }
    switch (message.type) {
      case kHotspotTypeCredentials:
        for (const auto& data : options.reportsAfterCredentials) {
          queueAnswer(kHotspotTypeReport, report("netcfg_stat_rpt", data));
        }
        break;
      case kHotspotTypeDeviceInfo:
        queueAnswer(kHotspotTypeDeviceInfo, options.deviceInfo);
        break;
      case kHotspotTypeTime:
        queueAnswer(kHotspotTypeTime, Value::object());
        break;
      case kHotspotTypeSchema:
        queueAnswer(kHotspotTypeSchema, Value::object());
        break;
      case kHotspotTypeReport: {
        if (!options.answerQueries || !message.body.is_object()) break;
        const std::string reqType = message.body.value("reqType", "");
        if (reqType == "get_wifi_list") {
          queueAnswer(kHotspotTypeReport, report("wifi_list_rpt", Value{{"wifi_list", options.wifiList}}));
        } else if (reqType == "dev_log_collect") {
          queueAnswer(kHotspotTypeReport, report("dev_log_rpt", Value{{"log_data", options.logData}}));
        }
        break;
      }
      case kHotspotType4GSettings:
        if (!options.gatewayAnswer.is_null()) {
          Value body{{"reqType", "ap_cfg_4g"}};
          body.update(options.gatewayAnswer);
          queueAnswer(kHotspotType4GSettings, body);
        }
        break;
      default:
        break;
    }
  }

  bool flushOutbox() {
    for (;;) {
      Bytes next;
      {
        std::lock_guard lock(mutex);
        if (outbox.empty()) return true;
        next = std::move(outbox.front());
        outbox.pop_front();
      }
      if (tls->write(next) != 0) return false;
    }
  }

  void serveSessions() {
    for (;;) {
      serveSession();
      if (stopping || !options.servesAgain) return;
      tls->resetSession();
    }
  }

  void serveSession() {
    while (!stopping && !tls->accept()) {
    }
    if (stopping) return;
    const int result = tls->handshake();
    {
      std::lock_guard lock(mutex);
      handshakeResult = result;
      sessionOpen = result == 0;
      // What was meant for an earlier session is not sent into a later one.
      if (result == 0 && ++sessionsServed > 1) outbox.clear();
    }
    if (result != 0) return;
    tls->setReadTimeout(std::chrono::milliseconds(20));
    lan::StreamCutter cutter(options.version == "3.5");
    while (!stopping && flushOutbox()) {
      Bytes in;
      const int n = tls->readOnce(in);
      if (n == MBEDTLS_ERR_SSL_TIMEOUT) continue;
      if (n <= 0) break;
      cutter.add(in.data(), in.size());
      while (auto frame = cutter.take()) {
        auto parsed = lan::parseGcmAppFrame(*frame, options.sendKey);
        if (!parsed) continue;
        const Message message{parsed->type, hotspotJson(parsed->payload)};
        {
          std::lock_guard lock(mutex);
          tlsReceived.push_back(message);
        }
        answer(message);
      }
    }
    std::lock_guard lock(mutex);
    sessionOpen = false;
  }
};

SimulatedHotspotDevice::SimulatedHotspotDevice(SimulatedHotspotDeviceOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

SimulatedHotspotDevice::~SimulatedHotspotDevice() { stop(); }

bool SimulatedHotspotDevice::start() {
  Impl& d = *impl_;
  d.udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, d.options.host.c_str(), &addr.sin_addr);
  socklen_t len = sizeof(addr);
  if (d.udpFd < 0 || ::bind(d.udpFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(d.udpFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return false;
  }
  d.udpPort = ntohs(addr.sin_port);
  d.udpThread = std::thread([impl = impl_] { impl->receiveDatagrams(); });
  d.tlsThread = std::thread([impl = impl_] { impl->serveSessions(); });
  return true;
}

void SimulatedHotspotDevice::stop() {
  Impl& d = *impl_;
  d.stopping = true;
  if (d.udpThread.joinable()) d.udpThread.join();
  if (d.tlsThread.joinable()) d.tlsThread.join();
  if (d.udpFd >= 0) ::close(d.udpFd);
  d.udpFd = -1;
}

uint16_t SimulatedHotspotDevice::udpPort() const { return impl_->udpPort; }
std::string SimulatedHotspotDevice::tlsPortText() const { return impl_->tls->portText(); }
const SimulatedHotspotDeviceOptions& SimulatedHotspotDevice::options() const { return impl_->options; }

void SimulatedHotspotDevice::announce(const std::string& toHost, uint16_t toPort, const Value& extra,
                                      const std::string& fromHost) {
  const auto& o = impl_->options;
  Value body{{"ip", o.host}, {"version", o.version}, {"uuid", o.uuid}, {"apConfigType", o.apConfigType},
             {"active", 0}};
  if (!o.sl.is_null()) body["sl"] = o.sl;
  if (!o.combosFlag.is_null()) body["CombosFlag"] = o.combosFlag;
  if (extra.is_object()) body.update(extra);
  const Bytes datagram = lan::legacyFrame(0, kHotspotTypeAnnouncement, 0, lan::toBytes(body.dump()), std::nullopt);
  hotspotSendDatagram(fromHost.empty() ? o.host : fromHost, toHost, toPort, datagram);
}

void SimulatedHotspotDevice::sendErrorReport(const std::string& toHost, uint16_t toPort, const Value& body) {
  const auto& o = impl_->options;
  const Bytes payload = lan::ecbEncrypt(lan::toBytes(body.dump()), o.sendKey);
  hotspotSendDatagram(o.host, toHost, toPort, lan::legacyFrame(0, kHotspotTypeErrorReport, 0, payload, std::nullopt));
}

void SimulatedHotspotDevice::sendStateReports(const std::vector<Value>& data, WriteShape shape) {
  Impl& d = *impl_;
  std::vector<Bytes> frames;
  for (const auto& report : data) {
    const Bytes nonce = shape == WriteShape::OddHexMarkers ? kHotspotOddMarkerNonce : lan::randomBytes(12);
    frames.push_back(d.answerFrame(kHotspotTypeReport, Impl::report("netcfg_stat_rpt", report), nonce));
  }
  std::lock_guard lock(d.mutex);
  if (shape == WriteShape::Joined) {
    Bytes all;
    for (const auto& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    d.outbox.push_back(std::move(all));
    return;
  }
  for (const auto& frame : frames) {
    if (shape != WriteShape::SplitInThree) {
      d.outbox.push_back(frame);
      continue;
    }
    const size_t third = frame.size() / 3;
    d.outbox.emplace_back(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(third));
    d.outbox.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(third),
                          frame.begin() + static_cast<std::ptrdiff_t>(2 * third));
    d.outbox.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(2 * third), frame.end());
  }
}

std::vector<SimulatedHotspotDevice::Message> SimulatedHotspotDevice::udpReceived() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->udpReceived;
}

std::vector<SimulatedHotspotDevice::Message> SimulatedHotspotDevice::tlsReceived() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tlsReceived;
}

std::vector<SimulatedHotspotDevice::Message> SimulatedHotspotDevice::tlsReceived(uint32_t type) const {
  std::vector<Message> matching;
  for (auto& message : tlsReceived()) {
    if (message.type == type) matching.push_back(message);
  }
  return matching;
}

bool SimulatedHotspotDevice::sessionOpen() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessionOpen;
}

int SimulatedHotspotDevice::sessionsServed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessionsServed;
}

int SimulatedHotspotDevice::handshakeResult() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakeResult;
}

std::unique_ptr<SimulatedLanDevice> SimulatedHotspotDevice::joinRouter(SimulatedLanDeviceOptions options) const {
  options.unactivated = true;
  auto device = std::make_unique<SimulatedLanDevice>(std::move(options));
  if (!device->start()) return nullptr;
  return device;
}

}  // namespace vanyx::testbed
