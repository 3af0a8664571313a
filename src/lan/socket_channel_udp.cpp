// The UDP half of the socket channel: servers bound to the discovery and announcement ports, sends, and
// the checks a discovery datagram passes before anyone hears of it.
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/redact.h"
#include "lan/lan_crypto.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel.h"
#include "lan/socket_channel_config.h"
#include "platform/net/udp_socket.h"

namespace vanyx {

using namespace lan;

Bytes VanyxSmartSocketChannel::vanyxCore_udpRequestDataWithType(int32_t type, const Value& body, bool encrypt) {
  Bytes payload;
  if (body.is_object()) {
    payload = bytesOf(lanJsonText(body));
    if (encrypt) {
      // A failed encryption leaves an empty payload, so the plain text never goes out in its
      // place; the frame is still built.
      payload = aesEcbEncrypt(payload, VanyxSmartSocketChannelConfig::sharedInstance().sendKey()).value_or(Bytes{});
    }
  }
  return VanyxSmartSocketWriteModel::checksumFrame(0, type, payload);
}

// Opens a server socket and files it in udpServiceDic_ under the requested port, where sends,
// closes and boundUdpPort look it up. A setup step that fails is logged and ends the call; the
// caller is not told.
void VanyxSmartSocketChannel::initUdpServerWithPort(uint16_t port) {
  if (!enbaleExtensionSocketChannel()) return;
  std::string bindAddress;
  {
    std::lock_guard lock(mutex_);
    auto it = udpServiceDic_.find(port);
    // An open server makes a repeated call a no-op; a closed one still on record is replaced
    // further down.
    if (it != udpServiceDic_.end() && !it->second->isClosed()) return;
    bindAddress = udpBindAddress_;
  }
  auto socket = UdpSocket::create(mainQueue());
  // Port sharing has to be set before the bind to count for it.
  if (auto error = socket->enableReusePort(true)) {
    VANYX_LOGE(kSocketLogModule, "reuse port error : {}", error->message);
    return;
  }
  if (auto error = socket->bindToPort(port, bindAddress)) {
    VANYX_LOGE(kSocketLogModule, "bind error : {}", error->message);
    return;
  }
  if (auto error = socket->enableBroadcast(true)) {
    VANYX_LOGE(kSocketLogModule, "broadcast error : {}", error->message);
    return;
  }
  std::weak_ptr<VanyxSmartSocketChannel> weak = weak_from_this();
  std::weak_ptr<UdpSocket> weakSocket = socket;
  UdpSocketEvents events;
  events.received = [weak, port](const Bytes& datagram, const std::string& fromHost, uint16_t) {
    if (auto self = weak.lock()) self->onDatagram(port, datagram, fromHost);
  };
  events.closed = [weak, weakSocket](const std::optional<VanyxError>& error) {
    auto self = weak.lock();
    auto closed = weakSocket.lock();
    if (self && closed) self->onUdpClosed(closed, error);
  };
  // Recorded before receiving starts so that a close right after finds it.
  {
    std::lock_guard lock(mutex_);
    udpServiceDic_[port] = socket;
  }
  if (auto error = socket->beginReceiving(std::move(events))) {
    VANYX_LOGE(kSocketLogModule, "receive error : {}", error->message);
    std::lock_guard lock(mutex_);
    udpServiceDic_.erase(port);
  }
}

// The map is keyed by the requested port, not the real one: after a server was opened on port 0,
// boundUdpPort(0) finds it and localPort() gives the number the system picked, say 50123.
uint16_t VanyxSmartSocketChannel::boundUdpPort(uint16_t port) const {
  std::lock_guard lock(mutex_);
  auto it = udpServiceDic_.find(port);
  return it == udpServiceDic_.end() ? 0 : it->second->localPort();
}

void VanyxSmartSocketChannel::closeUdpServerWithPort(uint16_t port) {
  if (!enbaleExtensionSocketChannel()) return;
  std::shared_ptr<UdpSocket> socket;
  {
    std::lock_guard lock(mutex_);
    auto it = udpServiceDic_.find(port);
    if (it == udpServiceDic_.end()) return;
    // Only the reference is taken under the lock. The entry stays until onUdpClosed removes it,
    // and that method locks mutex_ itself, so closing with the lock held could deadlock if the
    // close were reported at once.
    socket = it->second;
  }
  VANYX_LOGI(kSocketLogModule, "close udp port : {}", port);
  socket->closeAfterSending();
}

void VanyxSmartSocketChannel::onUdpClosed(const std::shared_ptr<UdpSocket>& socket,
                                          const std::optional<VanyxError>& error) {
  uint16_t port = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto it = udpServiceDic_.begin(); it != udpServiceDic_.end(); ++it) {
      // Matched by identity, not by port: initUdpServerWithPort may already have filed a new
      // socket under the same port, and a late close of the old one must not remove it. Nothing
      // matches then, and port stays 0.
      if (it->second == socket) {
        port = it->first;
        udpServiceDic_.erase(it);
        break;
      }
    }
  }
  notifyDelegates([&](Delegate& d) {
    d.socketDidUdpClose(*this, error);
    d.socketDidUdpClosePort(*this, port, error);
  });
}

void VanyxSmartSocketChannel::sendUdpRequestWithHost(const std::string& host, uint16_t port, int32_t type,
                                                     const Value& body, std::function<void()> success,
                                                     std::function<void()> failure) {
  sendUdpRequestWithHost(host, port, type, body, "", std::move(success), std::move(failure));
}

// Sends from the server socket filed under the same number as the destination port, so a server
// must have been opened for that port first; without one, failure is dispatched.
void VanyxSmartSocketChannel::sendUdpRequestWithHost(const std::string& host, uint16_t port, int32_t type,
                                                     const Value& body, const std::string& lpv,
                                                     std::function<void()> success, std::function<void()> failure) {
  if (!enbaleExtensionSocketChannel()) return;
  std::shared_ptr<UdpSocket> socket;
  {
    std::lock_guard lock(mutex_);
    auto it = udpServiceDic_.find(port);
    if (it != udpServiceDic_.end()) socket = it->second;
  }
  if (!socket) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread(failure);
    return;
  }
  if (port != 7000 && VanyxLogSettings::isActive()) {  // the body's text only when it is logged
    VANYX_LOGD(kSocketLogModule, "udp send type : {}, port : {}, body : {}, host: {}", type, port, lanJsonText(vanyxsdk_redacted(body)),
               host);
  }
  std::optional<Bytes> frame;
  if (lpvIs35(lpvValue(lpv))) {
    VanyxSmartSocketWriteModel model;
    model.type = type;
    model.body = body;
    model.lpv = lpv;
    auto& config = VanyxSmartSocketChannelConfig::sharedInstance();
    // An announcement is built with the broadcast key, every other type with the send key.
    model.localKeyData = type == kLanTypeAppAnnouncement ? config.broadcastKey() : config.sendKey();
    frame = model.buildRequestData();
  } else {
    // Wi-Fi configuration goes out as plain JSON; the other types are encrypted with the send key.
    frame = vanyxCore_udpRequestDataWithType(type, body, type != kLanTypeWifiConfig);
  }
  if (!frame) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread(failure);
    return;
  }
  socket->send(std::move(*frame), host, port);
  // Success means the frame was handed to the socket, not that it arrived: UDP confirms nothing.
  if (success) vanyxsdk_dispatch_async_on_main_thread(success);
}

// One datagram can yield several models, and each is judged alone: a continue drops that one and
// goes on with the next. Only the three discovery types go through the id and address checks; any
// other type with a non-empty object body goes straight to the delegates.
void VanyxSmartSocketChannel::onDatagram(uint16_t port, const Bytes& datagram, const std::string& fromHost) {
  for (auto& model : VanyxSmartSocketReadModel::udpResponseWithData(datagram)) {
    if (!model.body.is_object() || model.body.empty()) continue;
    model.fromHost = fromHost;
    const int32_t type = model.type;
    if (type == kLanTypeDiscovery || type == kLanTypeEncryptedDiscovery || type == kLanTypeDiscovery35) {
      const Value& body = model.body;
      const std::string devId = body.contains("gwId") && body["gwId"].is_string() ? body["gwId"].get<std::string>()
                                                                                   : std::string();
      if (devId.empty()) continue;
      const std::string ip = body.contains("ip") && body["ip"].is_string() ? body["ip"].get<std::string>() : "";
      if (!validateNumber(ip)) {
        VANYX_LOGE(kSocketLogModule, "receiveBroadcast IP err: gw={},ip={}", devId, ip);
        continue;
      }
      // A broadcast speaks only for the address it came from: anyone else on the network could otherwise
      // send the app to a host of their choosing.
      if (ip != fromHost) {
        VANYX_LOGE(kSocketLogModule, "receiveBroadcast sender mismatch: gw={},ip={},from={}", devId, ip, fromHost);
        continue;
      }
      // Only a numeric zero counts: 0 or 0.0 files the body under its gwId, replacing an earlier
      // one, while a missing field, 1 or the text "0" files nothing. The delegates are told in
      // either case, after the lock taken here is released.
      if (body.contains("active") && body["active"].is_number() && body["active"].get<double>() == 0) {
        VANYX_LOGI(kSocketLogModule, "receiveBroadcast inavtive : {}", lanJsonText(body));
        std::lock_guard lock(mutex_);
        inactiveDevices_[devId] = body;
      }
    }
    notifyDelegates([&](Delegate& d) { d.socketDidReceiveUdpData(*this, model); });
  }
}

}  // namespace vanyx
