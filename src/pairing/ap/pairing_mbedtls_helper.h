// VanyxPairingMbedTLSHelper: the pairing code's handle on one TLS-PSK session with a device reached over TCP
// (normally on the device's hotspot). It adds to VanyxSmartMbedTLS a start request with host, port and the
// device's protocol version, the pre-shared key and identity (the session's settings give the defaults),
// reads that re-arm themselves, one-shot callbacks for a finished handshake, and LAN framing of requests.
//
// The helper does not parse what the device sends: every chunk goes to the delegate as it came, and owners
// cut frames out of the stream themselves (pairing_tls_frame_reader.h).
//
// Handshake callbacks belong to the attempt they were added for: they run once after its handshake, or are
// dropped when that attempt ends without one, so a failed attempt never leaks a request into the next.
//
// Threads: events reach the delegate as VanyxSmartMbedTLS reports them (the main queue, with the
// exceptions listed there). Callers use the helper from the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/crypto/mbed_tls.h"
#include "foundation/value.h"

namespace vanyx {

// Receives every session event of the helper; each is optional.
class VanyxPairingMbedTLSHelperDelegate : public VanyxSmartMbedTLSDelegate {};

class VanyxPairingMbedTLSHelper : public VanyxSmartMbedTLSDelegate,
                                  public std::enable_shared_from_this<VanyxPairingMbedTLSHelper> {
 public:
  // The helper must live in a shared_ptr: the session object refers back to it weakly.
  static std::shared_ptr<VanyxPairingMbedTLSHelper> create();

  std::shared_ptr<VanyxPairingMbedTLSHelperDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VanyxPairingMbedTLSHelperDelegate> delegate) { delegate_ = std::move(delegate); }

  // The pre-shared key and PSK identity; none means the session settings' defaults. Set before starting.
  std::optional<Bytes> pskKey;
  std::optional<std::string> uuid;

  // The session object; it lives as long as the helper.
  VanyxSmartMbedTLS& mbedtls() { return *mbedtls_; }
  bool isMbedtlsRunning() const { return running_; }
  // True from the current attempt's finished handshake until that session ends: data may be sent.
  bool isHandshakeFinished() const { return handshakeFinished_; }

  // Starts a session to host:port (where none is given, the TLS port of the hotspot pairing settings).
  // Dropped while a session is running: then no connection is made and neither block is ever called.
  // `success` runs once the TCP connection stands (before the handshake), `failure` with the error; both on
  // the session's handshake queue.
  void useTLSWithHost(const std::string& host, const std::string& lpv);
  void useTLSWithHost(const std::string& host, const std::string& port, const std::string& lpv);
  void useTLSWithHost(const std::string& host, const std::string& lpv, VanyxSuccessHandler success,
                      VanyxFailureError failure);
  void useTLSWithHost(const std::string& host, const std::string& lpv, const std::string& port,
                      VanyxSuccessHandler success, VanyxFailureError failure);

  // Runs `block` once, on the main queue, after the current attempt's handshake and after the delegate
  // heard of it. Dropped when the attempt ends without a handshake or on close. Null is ignored.
  void addTLSHandshakeCallbackBlock(VanyxSuccessHandler block);

  // One LAN frame of `type` carrying `body`, in the frame format of the protocol version given at start.
  void sendTLSDataWithType(uint32_t type, const Value& body);
  void sendTLSDataWithType(uint32_t type, const Value& body, VanyxSuccessHandler success, VanyxFailureError failure);
  // Bytes as they are into the TLS stream. Missing bytes call `failure` at once.
  void sendTLSDataWithTypeEncryptDatas(uint32_t type, const std::optional<Bytes>& encryptDatas);
  void sendTLSDataWithTypeEncryptDatas(uint32_t type, const std::optional<Bytes>& encryptDatas,
                                       VanyxSuccessHandler success, VanyxFailureError failure);

  // Ends a running session: drops the pending handshake callbacks and reports mbedTLSDidEnding at once.
  // No effect when no session is running.
  void close();

  // VanyxSmartMbedTLSDelegate
  void mbedTLSDidBeginning(VanyxSmartMbedTLS& tls) override;
  void mbedTLSDidEnding(VanyxSmartMbedTLS& tls) override;
  void mbedTLSDidConnected(VanyxSmartMbedTLS& tls) override;
  void mbedTLSDidCloseWithError(VanyxSmartMbedTLS& tls, const VanyxError& error) override;
  void mbedTLSDidHandshake(VanyxSmartMbedTLS& tls) override;
  void mbedTLSDidWrite(VanyxSmartMbedTLS& tls) override;
  void mbedTLSDidWriteFailedWithData(VanyxSmartMbedTLS& tls, const Bytes& data) override;
  void mbedTLSDidReceiveData(VanyxSmartMbedTLS& tls, const Bytes& data) override;
  void mbedTLSDidReceiveFailedWithError(VanyxSmartMbedTLS& tls, const VanyxError& error) override;

 private:
  VanyxPairingMbedTLSHelper();
  std::vector<VanyxSuccessHandler> takeHandshakeCallbacks();

  std::weak_ptr<VanyxPairingMbedTLSHelperDelegate> delegate_;
  std::shared_ptr<VanyxSmartMbedTLS> mbedtls_;
  std::atomic<bool> running_{false};
  std::atomic<bool> handshakeFinished_{false};
  std::mutex callbackLock_;  // guards handshakeCallbacks_
  std::vector<VanyxSuccessHandler> handshakeCallbacks_;
};

}  // namespace vanyx
