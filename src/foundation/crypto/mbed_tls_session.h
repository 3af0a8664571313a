// The inner state of one VanyxSmartMbedTLS session: one TCP connection and the TLS server context over it.
// Internal to foundation/crypto.
//
// Every wait (connect, receive, send) polls the socket together with a wake-up descriptor, so that cancel()
// (a close by the owner or a time-out) ends any wait at once from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

class MbedTLSSession {
 public:
  MbedTLSSession();
  ~MbedTLSSession();  // closes the socket and frees all TLS state
  MbedTLSSession(const MbedTLSSession&) = delete;
  MbedTLSSession& operator=(const MbedTLSSession&) = delete;

  // Parses the PEM certificate chain (own certificate first) and its PEM private key. False with `*error`
  // set (code 9 or 16) when one does not parse.
  bool loadCertificates(const std::string& chainPem, const std::string& keyPem, VanyxError* error);

  // Opens the TCP connection; waits until it stands, fails or the session is cancelled.
  bool connect(const std::string& host, const std::string& port);

  // Sets up the TLS server with the pre-shared key and runs the handshake. False with `*error` set to the
  // failing step's error. Only the first call on a session runs; later calls fail with code 7.
  bool handshake(const std::string& pers, const Bytes& psk, const std::string& identity, bool installCertificates,
                 VanyxError* error);

  // One read of application data into `buffer` (up to `size` bytes): the byte count, or the mbedTLS error
  // (0 or below). Fails at once before the handshake has finished.
  int read(uint8_t* buffer, size_t size);
  // Writes all bytes: 0, or the mbedTLS error that stopped it.
  int writeAll(const Bytes& data);
  // Answers the peer's close notification with ours.
  void closeNotify();

  // Ends every current and future wait of the session; with `timedOut` the waits report a time-out.
  // Thread-safe, idempotent; also shuts the socket down so that the peer sees the end.
  void cancel(bool timedOut);
  // Marks the session closed; true only for the first call.
  bool markClosed() { return !closed_.exchange(true); }
  bool isClosed() const { return closed_.load(); }
  // The TCP connection stands and the session has not been closed.
  bool isConnected() const { return connected_.load() && !closed_.load() && !cancelled_.load(); }
  // Set when the owner closed the session: none of its events may reach the owner from then on.
  void silence() { silenced_.store(true); }
  bool isSilenced() const { return silenced_.load(); }

 private:
  struct Tls;
  static int bioSend(void* ctx, const unsigned char* buf, size_t len);
  static int bioRecv(void* ctx, unsigned char* buf, size_t len);
  // Waits until the socket is ready for `events`; false when the session was cancelled.
  bool waitFor(int fd, short events);
  int cancelledError() const;

  std::unique_ptr<Tls> tls_;
  // Guards the TLS context: a read may wait for data while a write goes out, so the receive callback
  // releases it while it waits and takes it back before touching the context again.
  std::mutex tlsMutex_;
  std::mutex fdMutex_;  // guards fd_ against a concurrent cancel()
  int fd_ = -1;
  int wakeFd_ = -1;
  bool certificatesLoaded_ = false;
  bool handshakeStarted_ = false;   // under tlsMutex_
  bool handshakeFinished_ = false;  // under tlsMutex_
  int handshakeRetries_ = 0;        // "call again" answers of the handshake; at most 10 per session
  int writeRetries_ = 0;            // "call again" answers of writes; at most 5 per session
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> timedOut_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> silenced_{false};
};

// The session's error texts, as the owner reports them.
VanyxError vanyxMbedTLSError(int64_t code);
VanyxError vanyxMbedTLSReadError(int mbedtlsResult);
VanyxError vanyxMbedTLSWriteError(int mbedtlsResult);

}  // namespace vanyx
