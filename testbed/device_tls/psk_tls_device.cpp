/*
 * Plays a device that is the TCP server but the TLS client: the constructor opens a listening
 * socket, accept() takes one connection from it, and handshake() configures and runs TLS over that
 * connection. Reads and writes then use the same mbedTLS session, so they need a finished
 * handshake. One connection is held at a time; resetSession() clears it together with the TLS
 * state but keeps the listening socket, so the port stays the same for the next accept().
 */
#include "testbed/device_tls/psk_tls_device.h"

#include <arpa/inet.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vanyx::testbed {

namespace {

// mbedtls_net_send writes with write(), which raises SIGPIPE once the phone has closed the connection.
int sendNoSignal(void* ctx, const unsigned char* buf, size_t len) {
  const int fd = static_cast<mbedtls_net_context*>(ctx)->fd;
  const ssize_t n = ::send(fd, buf, len, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  return (errno == EPIPE || errno == ECONNRESET) ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
}

}  // namespace

struct PskTlsDevice::Impl {
  Options options;
  int listenFd = -1;
  uint16_t port = 0;
  mbedtls_net_context net;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  mbedtls_x509_crt ca;

  explicit Impl(Options o) : options(std::move(o)) { init(); }
  ~Impl() {
    release();
    if (listenFd >= 0) ::close(listenFd);
  }
  void init() {
    mbedtls_net_init(&net);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    mbedtls_x509_crt_init(&ca);
  }
  // The session points into the configuration, which points to the CA and the random generator, so
  // the session is freed first. The listening socket stays open because resetSession() comes
  // through here too.
  void release() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&ca);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    mbedtls_net_free(&net);
  }
};

PskTlsDevice::PskTlsDevice() : PskTlsDevice(Options{}) {}

PskTlsDevice::PskTlsDevice(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, impl_->options.host.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("PskTlsDevice: not an IPv4 address: " + impl_->options.host);
  }
  // Port 0 lets the kernel pick a free port; getsockname() below writes the chosen one back into
  // addr.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (impl_->listenFd < 0 || ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(impl_->listenFd, 4) != 0 ||
      ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("PskTlsDevice: cannot listen on loopback");
  }
  impl_->port = ntohs(addr.sin_port);
}

PskTlsDevice::~PskTlsDevice() = default;

uint16_t PskTlsDevice::port() const { return impl_->port; }

bool PskTlsDevice::accept() {
  pollfd p{impl_->listenFd, POLLIN, 0};
  // Bounds the wait, which accept4() alone would not do; a time-out (0) and an error (-1) both end
  // as false.
  if (::poll(&p, 1, static_cast<int>(impl_->options.ioTimeout.count())) != 1) return false;
  const int fd = ::accept4(impl_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // This overwrites the old descriptor without closing it, so an earlier connection has to be
  // ended by resetSession() or dropConnection() first.
  impl_->net.fd = fd;
  return true;
}

// Expects freshly initialised contexts, as the constructor or resetSession() leaves them, and a
// connection taken by accept(). Any set-up error is returned before a byte is sent.
int PskTlsDevice::handshake() {
  Impl& d = *impl_;
  static const char pers[] = "simulated device";
  int ret = mbedtls_ctr_drbg_seed(&d.drbg, mbedtls_entropy_func, &d.entropy,
                                  reinterpret_cast<const unsigned char*>(pers), sizeof(pers) - 1);
  if (ret == 0) {
    ret = mbedtls_ssl_config_defaults(&d.conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT);
  }
  if (ret != 0) return ret;
  mbedtls_ssl_conf_rng(&d.conf, mbedtls_ctr_drbg_random, &d.drbg);
  mbedtls_ssl_conf_read_timeout(&d.conf, static_cast<uint32_t>(d.options.ioTimeout.count()));
  if (!d.options.caPem.empty()) {
    // The PEM parser wants the terminating NUL counted in the length, hence the extra 1.
    if ((ret = mbedtls_x509_crt_parse(&d.ca, reinterpret_cast<const unsigned char*>(d.options.caPem.c_str()),
                                      d.options.caPem.size() + 1)) != 0) {
      return ret;
    }
    mbedtls_ssl_conf_ca_chain(&d.conf, &d.ca, nullptr);
    mbedtls_ssl_conf_authmode(&d.conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  } else {
    mbedtls_ssl_conf_authmode(&d.conf, MBEDTLS_SSL_VERIFY_NONE);
  }
  if ((ret = mbedtls_ssl_conf_psk(&d.conf, d.options.psk.data(), d.options.psk.size(),
                                  reinterpret_cast<const unsigned char*>(d.options.identity.data()),
                                  d.options.identity.size())) != 0) {
    return ret;
  }
  if ((ret = mbedtls_ssl_setup(&d.ssl, &d.conf)) != 0) return ret;
  mbedtls_ssl_set_bio(&d.ssl, &d.net, sendNoSignal, nullptr, mbedtls_net_recv_timeout);
  do {
    ret = mbedtls_ssl_handshake(&d.ssl);
  } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
  return ret;
}

int PskTlsDevice::write(const Bytes& data) {
  size_t offset = 0;
  while (offset < data.size()) {
    const int ret = mbedtls_ssl_write(&impl_->ssl, data.data() + offset, data.size() - offset);
    // mbedTLS wants an interrupted write repeated with the same arguments, so the offset stays
    // where it is.
    if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    if (ret <= 0) return ret;
    offset += static_cast<size_t>(ret);
  }
  return 0;
}

int PskTlsDevice::readOnce(Bytes& out) {
  Bytes buffer(16384 + 512);
  int ret;
  do {
    ret = mbedtls_ssl_read(&impl_->ssl, buffer.data(), buffer.size());
  } while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
  if (ret > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + ret);
  return ret;
}

// May answer more than `count`, since readOnce() appends all it got: asking for 10 bytes when a
// 16-byte record arrives gives 16. An error and the end of the stream look alike here, as a short
// result.
Bytes PskTlsDevice::read(size_t count) {
  Bytes out;
  while (out.size() < count) {
    if (readOnce(out) <= 0) break;
  }
  return out;
}

// Works on a live session because the session refers to this configuration. The value lasts until
// the next handshake(), which puts ioTimeout back.
void PskTlsDevice::setReadTimeout(std::chrono::milliseconds timeout) {
  mbedtls_ssl_conf_read_timeout(&impl_->conf, static_cast<uint32_t>(timeout.count()));
}

int PskTlsDevice::closeNotify() { return mbedtls_ssl_close_notify(&impl_->ssl); }

// The TLS state stays behind, so a new connection still needs resetSession() before its handshake.
void PskTlsDevice::dropConnection() { mbedtls_net_free(&impl_->net); }

void PskTlsDevice::resetSession() {
  impl_->release();
  impl_->init();
}

}  // namespace vanyx::testbed
