// VanyxSmartSocketChannel: the process-wide transport to devices on the local network. One TCP session per
// device id (to the device's port 6668) with request indexes and response matching, the key agreement of
// versions 3.4 and 3.5, UDP sockets for discovery, announcements and pairing datagrams, and weakly held
// delegates. Every callback and delegate call runs on the main queue; public operations may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "device_model/device_errors.h"
#include "foundation/value.h"
#include "lan/lan_frame_cutter.h"
#include "lan/socket_channel_delegate.h"
#include "lan/socket_read_model.h"
#include "lan/socket_write_model.h"

namespace vanyx {

class NetStream;
class UdpSocket;

// kVanyxDeviceCoreKitErrorDomain (3007: a device without local key) comes from device_model/device_errors.h.

class VanyxSmartSocketChannel : public std::enable_shared_from_this<VanyxSmartSocketChannel> {
 public:
  static VanyxSmartSocketChannel& sharedInstance();
  // A channel of its own (tests, tools); the SDK uses sharedInstance().
  static std::shared_ptr<VanyxSmartSocketChannel> create();
  ~VanyxSmartSocketChannel();

  // ---- settings (ports and addresses are settings so that tests can run on loopback) ----
  void setTcpPort(uint16_t port);               // device TCP port, 6668 by default
  void setUdpBindAddress(std::string address);  // address UDP servers bind to, all interfaces by default
  void setHandshakeLimit(Duration limit);       // key agreement limit, 15 s by default
  // How long a request waits for its answer before it fails with 1512 "timeout": 10 s by default, the
  // heartbeat period, within which a live device answers every heartbeat. Applies to later requests.
  void setRequestTimeout(Duration timeout);
  // Whether the process may use sockets (false in an app extension); true unless a host check is installed.
  void setHostAppCheck(std::function<bool()> check);
  bool enbaleExtensionSocketChannel() const;
  // Looks up a device's local key and LAN version by id, for devices whose info lacks them (installed by
  // the device cache once it exists); may be empty.
  void setDeviceInfoLookup(std::function<std::optional<Value>(const std::string& devId)> lookup);

  // Stores the three shared LAN keys in VanyxSmartSocketChannelConfig.
  void configKeys(Bytes zigbeeActiveKey, Bytes broadcastKey, Bytes sendKey);

  // ---- TCP ----
  // Connects to host:<tcp port> with the device info {"gwId", "lpv", "localKey", "encrypt", "productKey"}, or,
  // when already connected, restarts a key agreement that never began or ends one past its limit.
  void initTcpClientWithHost(const std::string& host, const Value& devInfo);
  // Connected, usable (no key agreement running) and the socket up.
  bool hasTcpClientWithDevId(const std::string& devId) const;
  // Sends a request; success with the response body (null for fire-and-forget types), failure with 1522
  // (not connected, or lost or closed while waiting), 1512 (no answer within the request time-out), 1523
  // (device answered another code than 0) or 3007 (DP command to a device without local key). Exactly one
  // of the two runs, once.
  void sendTcpWithRequest(VanyxSmartSocketWriteModel request, VanyxSuccessDict success, VanyxFailureError failure);
  void sendTcpRequest(VanyxSmartSocketWriteModel request, VanyxSuccessDict success, std::function<void()> failure);
  // A request with a prepared payload and no callbacks (the key agreement's messages).
  void tcpRequest(const std::string& devId, int32_t type, const std::string& lpv, Bytes bodyData,
                  const std::string& localKey);
  void closeTcpClientWithDevId(const std::string& devId);
  void closeAllTcpClient();

  // ---- UDP ----
  void initUdpServerWithPort(uint16_t port);
  void closeUdpServerWithPort(uint16_t port);
  void sendUdpRequestWithHost(const std::string& host, uint16_t port, int32_t type, const Value& body,
                              const std::string& lpv, std::function<void()> success, std::function<void()> failure);
  void sendUdpRequestWithHost(const std::string& host, uint16_t port, int32_t type, const Value& body,
                              std::function<void()> success, std::function<void()> failure);
  // A legacy UDP request (checksum form, sequence 0) with the body's JSON, encrypted with the send key when
  // `encrypt` is on; empty payload for a missing body.
  static Bytes vanyxCore_udpRequestDataWithType(int32_t type, const Value& body, bool encrypt);
  // The UDP port a server is bound to (tests bind port 0), or 0.
  uint16_t boundUdpPort(uint16_t port) const;

  // ---- delegates ----
  void addDelegate(const std::shared_ptr<VanyxSmartSocketChannelDelegate>& delegate);
  void removeDelegate(const std::shared_ptr<VanyxSmartSocketChannelDelegate>& delegate);

  // ---- device tables ----
  Value inactiveDevices() const;
  void removeInactiveDevice(const std::string& devId);
  void removeAllInactiveDevice();
  // Init-key text per device id, written by the pairing flows.
  void setHKDF(const std::string& devId, const std::string& initKeyHex);
  std::optional<std::string> HKDF(const std::string& devId) const;
  static bool validateNumber(std::string_view text);

  double startTime() const;
  void setStartTime(double t);

  // ---- key agreement (3.4 and 3.5) ----
  void startHandShakeWithKey(const std::string& devId, const std::string& lpv, const std::string& localKey);
  // A fresh random A: the first 16 characters of a new random UUID's upper-case text (eight hex digits, a
  // hyphen, four digits, a hyphen, the version digit and one more) as ASCII bytes. Devices read the field as
  // text: random bytes could hold a zero byte or bytes their firmware does not expect there.
  static Bytes generate32RandCharacter();
  // The real key of a device's connection, when agreed (tests and diagnostics).
  std::optional<Bytes> realKeyForDevId(const std::string& devId) const;

 private:
  struct Connection;
  using Delegate = VanyxSmartSocketChannelDelegate;
  using DelegateCall = std::function<void(Delegate&)>;

  VanyxSmartSocketChannel();
  void notifyDelegates(const DelegateCall& call);
  void onStreamOpened(const std::string& devId, const std::shared_ptr<Connection>& connection);
  void onStreamEnded(const std::string& devId, const std::shared_ptr<Connection>& connection,
                     std::optional<VanyxError> error);
  void onStreamData(const std::string& devId, const std::shared_ptr<Connection>& connection, const Bytes& chunk);
  bool handleReadModel(const std::string& devId, VanyxSmartSocketReadModel model);
  void handleKeyAgreementAnswer(const std::string& devId, const VanyxSmartSocketReadModel& model);
  void failHandshake(const std::string& devId, const std::string& why);
  // Ends the request filed under (devId, index) with 1512 when it is still the one waiting there.
  void expireRequest(const std::string& devId, int32_t index,
                     const std::weak_ptr<VanyxSmartSocketWriteModel>& request);
  void onDatagram(uint16_t port, const Bytes& datagram, const std::string& fromHost);
  void onUdpClosed(const std::shared_ptr<UdpSocket>& socket, const std::optional<VanyxError>& error);
  std::string infoString(const std::string& devId, const char* key) const;
  bool infoBool(const std::string& devId, const char* key) const;

  mutable std::mutex mutex_;  // guards every field below
  uint16_t tcpPort_ = 6668;
  std::string udpBindAddress_ = "0.0.0.0";
  Duration handshakeLimit_ = std::chrono::seconds(15);
  Duration requestTimeout_ = std::chrono::seconds(10);
  std::function<bool()> hostAppCheck_;
  std::function<std::optional<Value>(const std::string&)> deviceInfoLookup_;
  std::atomic<int32_t> tag_{0};
  double startTime_ = 0;
  Value inactiveDevices_ = Value::object();
  std::map<std::string, std::string> hkdf_;
  std::map<std::string, std::shared_ptr<Connection>> tcpConnectedList_;
  std::map<std::string, std::shared_ptr<Connection>> tcpConnectingList_;
  std::map<uint16_t, std::shared_ptr<UdpSocket>> udpServiceDic_;
  std::map<std::string, Value> gwInfoDic_;
  std::map<std::string, Bytes> handshakeDic_;
  std::map<std::string, Bytes> realKeyDic_;
  std::map<std::string, double> tcpHandshakingList_;
  std::map<std::string, TimerHandle> handshakeTimers_;
  // Pending requests per device id, by index (ordered, so "the first of a type" is the oldest index).
  std::map<std::string, std::map<int32_t, std::shared_ptr<VanyxSmartSocketWriteModel>>> requestList_;
  std::mutex delegateLock_;
  std::vector<std::weak_ptr<Delegate>> delegates_;
};

}  // namespace vanyx
