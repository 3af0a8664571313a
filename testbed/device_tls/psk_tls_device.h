// A simulated device on its own hotspot: it waits for the phone's TCP connection on loopback and then
// speaks TLS as the client with a pre-shared key, as devices do during secured hotspot pairing.
//
// Every call blocks (bounded by `ioTimeout`, so a broken test fails instead of hanging); tests run the
// device's side on a thread of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/bytes.h"

namespace vanyx::testbed {

class PskTlsDevice {
 public:
  struct Options {
    Bytes psk{'8', '7', '0', '2', '1', '9'};
    std::string identity = "vbo_urjfiewv";
    // When set, the phone's certificate (if it presents one) is verified against this CA.
    std::string caPem;
    std::chrono::milliseconds ioTimeout{10'000};
    // The loopback address it listens on.
    std::string host = "127.0.0.1";
  };

  explicit PskTlsDevice(Options options);
  PskTlsDevice();
  ~PskTlsDevice();
  PskTlsDevice(const PskTlsDevice&) = delete;
  PskTlsDevice& operator=(const PskTlsDevice&) = delete;

  // The loopback port the device listens on.
  uint16_t port() const;
  std::string portText() const { return std::to_string(port()); }

  // Waits for the phone's TCP connection; false when none came in time.
  bool accept();
  // Runs the TLS client handshake: 0, or the mbedTLS error.
  int handshake();
  // Writes all bytes: 0, or the mbedTLS error.
  int write(const Bytes& data);
  // Reads until `count` bytes arrived, the stream ended or the time-out passed; answers what arrived.
  Bytes read(size_t count);
  // One read of whatever arrives: the byte count, 0 at the end of the stream, or the mbedTLS error.
  int readOnce(Bytes& out);
  // Bounds every later read by `timeout` (set after the handshake); a read that waits longer answers
  // MBEDTLS_ERR_SSL_TIMEOUT and the session goes on.
  void setReadTimeout(std::chrono::milliseconds timeout);
  // Sends the TLS close notification.
  int closeNotify();
  // Closes the TCP connection without a close notification.
  void dropConnection();
  // Ends the current session (connection and TLS state) so that accept() and handshake() serve a new one.
  void resetSession();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vanyx::testbed
