/*
 * Runs a TLS file server on its own thread whose answer to each request depends on the mode set at
 * that moment, and a plain TCP listener that counts connections and closes them. Tests change
 * files and mode from their thread while httplib's threads serve, so mutex_ guards that shared
 * state and the counters are atomic. A request copies the file and mode under the lock and then
 * answers without it, so a slow transfer does not block the test. Both destructors first signal
 * their threads and then join them.
 */
#include "testbed/cloud/firmware_files.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/http/http_session.h"
#include "testbed/pki/test_pki.h"
#include "testbed/support/exclusive_port.h"
#include "testbed/support/free_port.h"

namespace vanyx::testbed {

namespace {

// The file's MD5 as the cloud gives it, computed here with OpenSSL directly (not the SDK's helper).
std::string fileMd5(const Bytes& data) {
  // An MD5 digest is 16 bytes, so the result has 32 hex digits. The three-byte buffer holds two
  // digits and snprintf's terminating zero.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char buffer[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
    hex += buffer;
  }
  return hex;
}

}  // namespace

FirmwareFiles::FirmwareFiles(bool trusted, std::string hostName) : hostName_(std::move(hostName)) {
  PemFiles pem = trusted ? TestPki::shared().issue(hostName_) : TestPki::shared().issueUntrusted(hostName_);
  server_ = std::make_unique<httplib::SSLServer>(pem.certPath.c_str(), pem.keyPath.c_str());
  server_->set_keep_alive_timeout(1);
  useExclusivePort(*server_);
  server_->Get(R"(/firmware/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    // Counted before the lookup, so requests answered with 404 are included.
    ++requests_;
    const std::string name = req.matches[1];
    Bytes data;
    // File and mode are read under one lock, so a setMode() during the transfer affects later
    // requests and not this one.
    Mode mode;
    {
      std::lock_guard lock(mutex_);
      auto it = files_.find(name);
      mode = mode_;
      if (it == files_.end() || mode == Mode::NotFound) {
        res.status = 404;
        return;
      }
      data = it->second;
    }
    // Shared because httplib calls the content providers below after this handler has returned;
    // they keep the body alive through their captured pointer.
    auto body = std::make_shared<std::string>(data.begin(), data.end());
    switch (mode) {
      case Mode::Normal:
        break;
      case Mode::WrongBytes:
        // XOR with a non-zero value always changes the byte, and the length stays the same, so a
        // size check alone does not notice it. Only this request's copy is altered. An empty file
        // has no byte to change.
        if (!body->empty()) (*body)[0] = static_cast<char>((*body)[0] ^ 0x5a);
        break;
      case Mode::NotFound:
        break;
      case Mode::RedirectToHttp:
        // The target keeps this server's own port_ and changes only the scheme.
        res.set_redirect("http://" + hostName_ + ":" + std::to_string(port_) + req.path, 302);
        return;
      case Mode::CutShort:
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // httplib calls the provider again until the announced length
                                   // is reached, and false makes it drop the connection. For a
                                   // 101-byte file the first call sends 50 bytes and the second,
                                   // at offset 50, ends it.
                                   if (offset >= body->size() / 2) return false;  // closes mid-body
                                   const size_t n = body->size() / 2 - offset;
                                   bytesSent_ += n;
                                   return sink.write(body->data() + offset, n);
                                 });
        return;
      case Mode::Huge:
      case Mode::HugeChunked: {
        size_t total;
        {
          std::lock_guard lock(mutex_);
          total = hugeBytes_;
        }
        // Shared by both huge modes. It sends one static block repeatedly, so a large total needs
        // no memory of that size: 100000 bytes go out as 65536 and then 34464. The done() call
        // ends the chunked form, which has no length to stop at.
        auto provide = [this, total](size_t offset, httplib::DataSink& sink) {
          static const std::string block(64 * 1024, 'F');
          if (offset >= total) {
            sink.done();
            return true;
          }
          const size_t n = std::min(block.size(), total - offset);
          bytesSent_ += n;
          return sink.write(block.data(), n);
        };
        if (mode == Mode::Huge) {
          res.set_content_provider(total, "application/octet-stream",
                                   [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                     return provide(offset, sink);
                                   });
        } else {
          res.set_chunked_content_provider("application/octet-stream", provide);
        }
        return;
      }
      case Mode::Slow:
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // A 1500-byte file sends 1024 bytes here and the other 476
                                   // after the release. A file of at most 1024 bytes is complete
                                   // after this block and is never held.
                                   if (offset == 0) {
                                     const size_t n = std::min<size_t>(1024, body->size());
                                     bytesSent_ += n;
                                     return sink.write(body->data(), n);
                                   }
                                   std::unique_lock lock(mutex_);
                                   // A departing client notifies nobody, so the wait wakes every
                                   // 20 ms to test the connection, besides being woken by
                                   // releaseSlow() and the destructor.
                                   while (!slowReleased_ && !stopping_) {
                                     if (!sink.is_writable()) {
                                       ++abandonedSlow_;
                                       return false;
                                     }
                                     released_.wait_for(lock, std::chrono::milliseconds(20));
                                   }
                                   lock.unlock();
                                   if (stopping_) return false;
                                   bytesSent_ += body->size() - offset;
                                   return sink.write(body->data() + offset, body->size() - offset);
                                 });
        return;
    }
    res.set_content(*body, "application/octet-stream");
  });
  // Another process can take the port between picking and binding it, so a new one is tried up to
  // 20 times. port_ stays 0 if none binds, and that also skips the wait below.
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    const uint16_t port = freeTcpPort();
    if (server_->bind_to_port("127.0.0.1", port)) port_ = port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The destructor's stop() acts on a server that is already listening, so the constructor waits
  // up to about two seconds for that.
  for (int i = 0; i < 2000 && port_ != 0 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FirmwareFiles::~FirmwareFiles() {
  {
    // Set before stop() and the join, because a Slow answer still waiting in its provider would
    // keep the server thread from finishing.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  HttpSession::shared()->setHostAddress(hostName_, "");
}

void FirmwareFiles::configureSdk() const { HttpSession::shared()->setHostAddress(hostName_, "127.0.0.1"); }

std::string FirmwareFiles::url(const std::string& name) const {
  return "https://" + hostName_ + ":" + std::to_string(port_) + "/firmware/" + name;
}

void FirmwareFiles::addFile(const std::string& name, Bytes data) {
  std::lock_guard lock(mutex_);
  files_[name] = std::move(data);
}

// Describes the file as stored, whatever the mode, so under WrongBytes the "md5" does not match
// what is downloaded. An unknown name gives the MD5 of no data and a "fileSize" of "0".
Value FirmwareFiles::record(const std::string& name, int64_t type) const {
  Bytes data;
  {
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    if (it != files_.end()) data = it->second;
  }
  return Value{{"type", type},
               {"url", url(name)},
               {"md5", fileMd5(data)},
               {"fileSize", std::to_string(data.size())},
               {"version", "1.2.0"},
               {"upgradeStatus", 1}};
}

void FirmwareFiles::setMode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  // Each setMode() call arms the hold again, so releaseSlow() has to come after it; a release made
  // earlier is forgotten.
  slowReleased_ = false;
}

void FirmwareFiles::setHugeBytes(size_t bytes) {
  std::lock_guard lock(mutex_);
  hugeBytes_ = bytes;
}

void FirmwareFiles::releaseSlow() {
  {
    std::lock_guard lock(mutex_);
    slowReleased_ = true;
  }
  released_.notify_all();
}

PlainHttpListener::PlainHttpListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    const uint16_t port = freeTcpPort();
    address.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port_ = port;
  }
  ::listen(fd_, 16);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      // accept() alone would block without end. The 20 ms limit lets the loop look at stopping_
      // regularly.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      // Counted before the close, so a client that has seen its connection end is already included
      // in connectionCount().
      ++connections_;
      ::close(client);
    }
  });
}

PlainHttpListener::~PlainHttpListener() {
  stopping_ = true;
  // Joined before the descriptor is closed, since the thread polls and accepts on it until it
  // ends.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vanyx::testbed
