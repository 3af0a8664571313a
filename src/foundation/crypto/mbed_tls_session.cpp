#include "foundation/crypto/mbed_tls_session.h"

#include <fmt/format.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "foundation/crypto/mbed_tls.h"

namespace vanyx {

namespace {

constexpr int kMaxHandshakeRetries = 10;
constexpr int kMaxWriteRetries = 5;

bool callAgain(int ret) { return ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE; }

const char* textFor(int64_t code) {
  switch (code) {
    case VanyxSmartMbedTLSErrorRandom: return "Failed to generate a random. (mbedtls_ctr_drbg_seed)";
    case VanyxSmartMbedTLSErrorConfig:
    case VanyxSmartMbedTLSErrorSetup: return "Loading SSL configuration values failed. (mbedtls_ssl_config_defaults)";
    case VanyxSmartMbedTLSErrorConnect: return "TCP connect failed. (mbedtls_net_connect)";
    case VanyxSmartMbedTLSErrorCertificates: return "Parsing certificates failed. (mbedtls_x509_crt_parse)";
    case VanyxSmartMbedTLSErrorOwnCertificate: return "Configuring client certificate failed. (mbedtls_ssl_conf_own_cert)";
    case VanyxSmartMbedTLSErrorPsk: return "Configuring ssl with psk failed. (mbedtls_ssl_conf_psk)";
    case VanyxSmartMbedTLSErrorHandshake: return "SSL handshake failed. (mbedtls_ssl_handshake)";
    case VanyxSmartMbedTLSErrorKeyPair: return "Parsing key pair failed. (mbedtls_pk_parse_key)";
    default: return "";
  }
}

}  // namespace

VanyxError vanyxMbedTLSError(int64_t code) {
  return VanyxError(std::string(kVanyxSmartMbedTLSErrorDomain), code, textFor(code));
}

VanyxError vanyxMbedTLSReadError(int ret) {
  return VanyxError(std::string(kVanyxSmartMbedTLSErrorDomain), VanyxSmartMbedTLSErrorRead,
                    fmt::format("Read failed. (mbedtls_ssl_read returned -0x{:x})", static_cast<unsigned>(-ret)));
}

VanyxError vanyxMbedTLSWriteError(int ret) {
  return VanyxError(std::string(kVanyxSmartMbedTLSErrorDomain), VanyxSmartMbedTLSErrorWrite,
                    fmt::format("Write failed. (mbedtls_ssl_write returned -0x{:x})", static_cast<unsigned>(-ret)));
}

struct MbedTLSSession::Tls {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  mbedtls_x509_crt chain;
  mbedtls_pk_context key;

  Tls() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    mbedtls_x509_crt_init(&chain);
    mbedtls_pk_init(&key);
  }
  ~Tls() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&chain);
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
};

MbedTLSSession::MbedTLSSession() : tls_(std::make_unique<Tls>()) { wakeFd_ = ::eventfd(0, EFD_CLOEXEC); }

MbedTLSSession::~MbedTLSSession() {
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MbedTLSSession::cancel(bool timedOut) {
  if (timedOut) timedOut_.store(true);
  if (cancelled_.exchange(true)) return;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof(one));
  }
  std::lock_guard lock(fdMutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

int MbedTLSSession::cancelledError() const {
  return timedOut_.load() ? MBEDTLS_ERR_SSL_TIMEOUT : MBEDTLS_ERR_NET_CONN_RESET;
}

bool MbedTLSSession::waitFor(int fd, short events) {
  for (;;) {
    if (cancelled_.load() || wakeFd_ < 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN) || cancelled_.load()) return false;
    if (fds[0].revents != 0) return true;
  }
}

bool MbedTLSSession::loadCertificates(const std::string& chainPem, const std::string& keyPem, VanyxError* error) {
  // PEM parsing wants the terminating zero counted in the length.
  if (mbedtls_x509_crt_parse(&tls_->chain, reinterpret_cast<const unsigned char*>(chainPem.c_str()),
                             chainPem.size() + 1) != 0) {
    *error = vanyxMbedTLSError(VanyxSmartMbedTLSErrorCertificates);
    return false;
  }
  if (mbedtls_pk_parse_key(&tls_->key, reinterpret_cast<const unsigned char*>(keyPem.c_str()), keyPem.size() + 1,
                           nullptr, 0) != 0) {
    *error = vanyxMbedTLSError(VanyxSmartMbedTLSErrorKeyPair);
    return false;
  }
  certificatesLoaded_ = true;
  return true;
}

bool MbedTLSSession::connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;
  bool connected = false;
  for (addrinfo* ai = list; ai != nullptr && !connected && !cancelled_.load(); ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      rc = -1;
      if (waitFor(fd, POLLOUT)) {
        int soError = 0;
        socklen_t len = sizeof(soError);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) rc = 0;
      }
    }
    std::lock_guard lock(fdMutex_);
    if (rc == 0 && !cancelled_.load()) {
      fd_ = fd;
      connected = true;
      connected_.store(true);
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(list);
  return connected;
}

int MbedTLSSession::bioSend(void* ctx, const unsigned char* buf, size_t len) {
  auto* self = static_cast<MbedTLSSession*>(ctx);
  for (;;) {
    if (self->cancelled_.load()) return self->cancelledError();
    const ssize_t n = ::send(self->fd_, buf, len, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The TLS lock stays held: a send waits only for the peer to drain its window.
      self->waitFor(self->fd_, POLLOUT);
      continue;
    }
    return (errno == EPIPE || errno == ECONNRESET) ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
  }
}

int MbedTLSSession::bioRecv(void* ctx, unsigned char* buf, size_t len) {
  auto* self = static_cast<MbedTLSSession*>(ctx);
  for (;;) {
    if (self->cancelled_.load()) return self->cancelledError();
    const ssize_t n = ::recv(self->fd_, buf, std::min<size_t>(len, INT_MAX), 0);
    if (n >= 0) return static_cast<int>(n);  // 0: the peer closed TCP; the library reports end of stream
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The caller holds tlsMutex_ around the library call; release it while waiting so writes can go out.
      self->tlsMutex_.unlock();
      self->waitFor(self->fd_, POLLIN);
      self->tlsMutex_.lock();
      continue;
    }
    return errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
  }
}

bool MbedTLSSession::handshake(const std::string& pers, const Bytes& psk, const std::string& identity,
                               bool installCertificates, VanyxError* error) {
  std::lock_guard lock(tlsMutex_);
  auto fail = [&](int64_t code) {
    *error = vanyxMbedTLSError(code);
    return false;
  };
  if (handshakeStarted_) return fail(VanyxSmartMbedTLSErrorSetup);
  handshakeStarted_ = true;
  Tls& t = *tls_;
  if (mbedtls_ctr_drbg_seed(&t.drbg, mbedtls_entropy_func, &t.entropy,
                            reinterpret_cast<const unsigned char*>(pers.data()), pers.size()) != 0) {
    return fail(VanyxSmartMbedTLSErrorRandom);
  }
  if (mbedtls_ssl_config_defaults(&t.conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                  MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
    return fail(VanyxSmartMbedTLSErrorConfig);
  }
  mbedtls_ssl_conf_rng(&t.conf, mbedtls_ctr_drbg_random, &t.drbg);
  if (installCertificates && certificatesLoaded_) {
    mbedtls_ssl_conf_ca_chain(&t.conf, &t.chain, nullptr);
    if (mbedtls_ssl_conf_own_cert(&t.conf, &t.chain, &t.key) != 0) return fail(VanyxSmartMbedTLSErrorOwnCertificate);
  }
  if (mbedtls_ssl_conf_psk(&t.conf, psk.data(), psk.size(), reinterpret_cast<const unsigned char*>(identity.data()),
                           identity.size()) != 0) {
    return fail(VanyxSmartMbedTLSErrorPsk);
  }
  if (fd_ < 0 || mbedtls_ssl_setup(&t.ssl, &t.conf) != 0) return fail(VanyxSmartMbedTLSErrorSetup);
  mbedtls_ssl_set_bio(&t.ssl, this, bioSend, bioRecv, nullptr);
  for (;;) {
    const int ret = mbedtls_ssl_handshake(&t.ssl);
    if (ret == 0) break;
    if (callAgain(ret) && ++handshakeRetries_ <= kMaxHandshakeRetries) continue;
    return fail(VanyxSmartMbedTLSErrorHandshake);
  }
  handshakeFinished_ = true;
  return true;
}

int MbedTLSSession::read(uint8_t* buffer, size_t size) {
  std::lock_guard lock(tlsMutex_);
  if (!handshakeFinished_) return MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
  int ret;
  do {
    ret = mbedtls_ssl_read(&tls_->ssl, buffer, size);
  } while (callAgain(ret) && !cancelled_.load());
  return ret;
}

int MbedTLSSession::writeAll(const Bytes& data) {
  std::lock_guard lock(tlsMutex_);
  if (!handshakeFinished_) return MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
  size_t offset = 0;
  while (offset < data.size()) {
    const int ret = mbedtls_ssl_write(&tls_->ssl, data.data() + offset, data.size() - offset);
    if (ret > 0) {
      offset += static_cast<size_t>(ret);
    } else if (callAgain(ret) && ++writeRetries_ <= kMaxWriteRetries) {
      continue;
    } else {
      return ret == 0 ? MBEDTLS_ERR_SSL_INTERNAL_ERROR : ret;
    }
  }
  return 0;
}

void MbedTLSSession::closeNotify() {
  std::lock_guard lock(tlsMutex_);
  if (handshakeFinished_) mbedtls_ssl_close_notify(&tls_->ssl);
}

}  // namespace vanyx
