#include "lan/socket_channel.h"
#include "foundation/never_destroyed.h"
#include "lan/socket_channel_connection.h"

#include <cstdio>

#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/redact.h"
#include "lan/lan_crypto.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel_config.h"
#include "lan/socket_thread_tool.h"
#include "foundation/utf8_healing.h"
#include "platform/net/net_stream.h"
#include "platform/net/udp_socket.h"

namespace vanyx {

using namespace lan;

namespace {

VanyxError tcpDisconnectError() { return vanyxsdk_errorWithErrorCode(1522, "tcp is disconnect"); }
VanyxError requestTimeoutError() { return vanyxsdk_errorWithErrorCode(1512, "timeout"); }

using PendingRequests = std::map<int32_t, std::shared_ptr<VanyxSmartSocketWriteModel>>;

// Fails requests that were taken out of the pending list (so nothing else can end them) on the main queue.
void failRequests(std::vector<std::shared_ptr<VanyxSmartSocketWriteModel>> requests, VanyxError error) {
  if (requests.empty()) return;
  vanyxsdk_dispatch_async_on_main_thread([requests = std::move(requests), error = std::move(error)] {
    for (const auto& request : requests) {
      if (request->failureErrorBlock) request->failureErrorBlock(error);
      if (request->failureBlock) request->failureBlock();
    }
  });
}

std::vector<std::shared_ptr<VanyxSmartSocketWriteModel>> requestsOf(PendingRequests& pending) {
  std::vector<std::shared_ptr<VanyxSmartSocketWriteModel>> requests;
  for (auto& [index, request] : pending) requests.push_back(std::move(request));
  return requests;
}

std::string versionOneDecimal(std::string_view lpv) { return fmt::format("{:.1f}", lpvValue(lpv)); }

}  // namespace

VanyxSmartSocketChannel& VanyxSmartSocketChannel::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxSmartSocketChannel>> instance(create());
  return **instance;
}

std::shared_ptr<VanyxSmartSocketChannel> VanyxSmartSocketChannel::create() {
  return std::shared_ptr<VanyxSmartSocketChannel>(new VanyxSmartSocketChannel());
}

VanyxSmartSocketChannel::VanyxSmartSocketChannel() = default;

VanyxSmartSocketChannel::~VanyxSmartSocketChannel() {
  for (auto& [id, timer] : handshakeTimers_) timer.cancel();
  for (auto& [id, c] : tcpConnectedList_) c->stream->close();
  for (auto& [id, c] : tcpConnectingList_) c->stream->close();
  for (auto& [port, socket] : udpServiceDic_) socket->close();
}

// ---- settings -------------------------------------------------------------------------------------------

void VanyxSmartSocketChannel::setTcpPort(uint16_t port) {
  std::lock_guard lock(mutex_);
  tcpPort_ = port;
}

void VanyxSmartSocketChannel::setRequestTimeout(Duration timeout) {
  std::lock_guard lock(mutex_);
  requestTimeout_ = timeout;
}

void VanyxSmartSocketChannel::setUdpBindAddress(std::string address) {
  std::lock_guard lock(mutex_);
  udpBindAddress_ = std::move(address);
}

void VanyxSmartSocketChannel::setHandshakeLimit(Duration limit) {
  std::lock_guard lock(mutex_);
  handshakeLimit_ = limit;
}

void VanyxSmartSocketChannel::setHostAppCheck(std::function<bool()> check) {
  std::lock_guard lock(mutex_);
  hostAppCheck_ = std::move(check);
}

bool VanyxSmartSocketChannel::enbaleExtensionSocketChannel() const {
  std::function<bool()> check;
  {
    std::lock_guard lock(mutex_);
    check = hostAppCheck_;
  }
  return !check || check();
}

void VanyxSmartSocketChannel::setDeviceInfoLookup(std::function<std::optional<Value>(const std::string&)> lookup) {
  std::lock_guard lock(mutex_);
  deviceInfoLookup_ = std::move(lookup);
}

void VanyxSmartSocketChannel::configKeys(Bytes zigbeeActiveKey, Bytes broadcastKey, Bytes sendKey) {
  VanyxSmartSocketChannelConfig::sharedInstance().setKeys(std::move(zigbeeActiveKey), std::move(broadcastKey),
                                                          std::move(sendKey));
}

std::string VanyxSmartSocketChannel::infoString(const std::string& devId, const char* key) const {
  std::function<std::optional<Value>(const std::string&)> lookup;
  {
    std::lock_guard lock(mutex_);
    auto it = gwInfoDic_.find(devId);
    if (it != gwInfoDic_.end()) {
      auto v = it->second.find(key);
      if (v != it->second.end() && v->is_string() && !v->get<std::string>().empty()) return v->get<std::string>();
      if (v != it->second.end() && v->is_number()) return fmt::format("{}", v->get<double>());
    }
    lookup = deviceInfoLookup_;
  }
  if (lookup) {
    if (auto info = lookup(devId); info && info->is_object()) {
      auto v = info->find(key);
      if (v != info->end() && v->is_string()) return v->get<std::string>();
    }
  }
  return {};
}

bool VanyxSmartSocketChannel::infoBool(const std::string& devId, const char* key) const {
  std::lock_guard lock(mutex_);
  auto it = gwInfoDic_.find(devId);
  if (it == gwInfoDic_.end()) return false;
  auto v = it->second.find(key);
  if (v == it->second.end()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  return false;
}

double VanyxSmartSocketChannel::startTime() const {
  std::lock_guard lock(mutex_);
  return startTime_;
}

void VanyxSmartSocketChannel::setStartTime(double t) {
  std::lock_guard lock(mutex_);
  startTime_ = t;
}

// ---- delegates ------------------------------------------------------------------------------------------

void VanyxSmartSocketChannel::addDelegate(const std::shared_ptr<Delegate>& delegate) {
  std::lock_guard lock(delegateLock_);
  for (auto& weak : delegates_) {
    if (weak.lock() == delegate) return;
  }
  delegates_.push_back(delegate);
}

void VanyxSmartSocketChannel::removeDelegate(const std::shared_ptr<Delegate>& delegate) {
  std::lock_guard lock(delegateLock_);
  std::erase_if(delegates_, [&](const std::weak_ptr<Delegate>& weak) {
    auto strong = weak.lock();
    return !strong || strong == delegate;
  });
}

void VanyxSmartSocketChannel::notifyDelegates(const DelegateCall& call) {
  std::vector<std::shared_ptr<Delegate>> targets;
  {
    std::lock_guard lock(delegateLock_);
    std::erase_if(delegates_, [](const std::weak_ptr<Delegate>& weak) { return weak.expired(); });
    for (auto& weak : delegates_) {
      if (auto strong = weak.lock()) targets.push_back(std::move(strong));
    }
  }
  for (auto& delegate : targets) call(*delegate);
}

// ---- tables ---------------------------------------------------------------------------------------------

Value VanyxSmartSocketChannel::inactiveDevices() const {
  std::lock_guard lock(mutex_);
  return inactiveDevices_;
}

void VanyxSmartSocketChannel::removeInactiveDevice(const std::string& devId) {
  std::lock_guard lock(mutex_);
  inactiveDevices_.erase(devId);
}

void VanyxSmartSocketChannel::removeAllInactiveDevice() {
  std::lock_guard lock(mutex_);
  inactiveDevices_ = Value::object();
}

void VanyxSmartSocketChannel::setHKDF(const std::string& devId, const std::string& initKeyHex) {
  std::lock_guard lock(mutex_);
  hkdf_[devId] = initKeyHex;
}

std::optional<std::string> VanyxSmartSocketChannel::HKDF(const std::string& devId) const {
  std::lock_guard lock(mutex_);
  auto it = hkdf_.find(devId);
  if (it == hkdf_.end()) return std::nullopt;
  return it->second;
}

bool VanyxSmartSocketChannel::validateNumber(std::string_view text) {
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && c != '.') return false;
  }
  return true;
}

std::optional<Bytes> VanyxSmartSocketChannel::realKeyForDevId(const std::string& devId) const {
  std::lock_guard lock(mutex_);
  auto it = realKeyDic_.find(devId);
  if (it == realKeyDic_.end()) return std::nullopt;
  return it->second;
}

// ---- connecting -----------------------------------------------------------------------------------------

void VanyxSmartSocketChannel::initTcpClientWithHost(const std::string& host, const Value& devInfo) {
  if (!enbaleExtensionSocketChannel() || !devInfo.is_object()) return;
  const std::string devId = devInfo.value("gwId", "");
  if (devId.empty()) return;
  std::shared_ptr<Connection> connection;
  uint16_t port = 0;
  bool alreadyConnected = false;
  {
    std::lock_guard lock(mutex_);
    if (tcpConnectingList_.count(devId)) return;
    gwInfoDic_[devId] = devInfo;
    auto it = tcpConnectedList_.find(devId);
    if (it != tcpConnectedList_.end()) {
      alreadyConnected = true;
    } else {
      const std::string lpv = devInfo.value("lpv", "");
      connection = std::make_shared<Connection>(lpvIs35(lpvValue(lpv)) ? LanFrameFamily::Gcm : LanFrameFamily::Legacy);
      startTime_ = Clock::wallSecondsSince1970();
      port = tcpPort_;
      NetStreamOptions options;
      options.host = host;
      options.port = port;
      options.connectTimeout = std::chrono::seconds(5);
      options.writeTimeout = Duration::zero();
      connection->stream = NetStream::create(std::move(options), mainQueue());
      tcpConnectingList_[devId] = connection;
    }
  }
  if (alreadyConnected) {
    const std::string lpv = infoString(devId, "lpv");
    const std::string localKey = infoString(devId, "localKey");
    if (realKeyForDevId(devId) || !isNewEncryptedWithLpv(lpv, localKey)) return;
    std::optional<double> started;
    Duration limit;
    {
      std::lock_guard lock(mutex_);
      auto it = tcpHandshakingList_.find(devId);
      if (it != tcpHandshakingList_.end()) started = it->second;
      limit = handshakeLimit_;
    }
    if (!started) {
      startHandShakeWithKey(devId, lpv, localKey);
      return;
    }
    VANYX_LOGI(kSocketLogModule, "handshaking wait: {}", devId);
    if (Clock::wallSecondsSince1970() - *started >= std::chrono::duration<double>(limit).count()) {
      VANYX_LOGI(kSocketLogModule, "handshake timeout 15s: {}", devId);
      closeTcpClientWithDevId(devId);
    }
    return;
  }
  VANYX_LOGI(kSocketLogModule, "startTcpConnecting:{}", host);
  // The stream's events hold the connection weakly: the connection owns the stream.
  std::weak_ptr<VanyxSmartSocketChannel> weak = weak_from_this();
  std::weak_ptr<Connection> weakConnection = connection;
  auto with = [weak, weakConnection](auto&& action) {
    auto self = weak.lock();
    auto c = weakConnection.lock();
    if (self && c) action(*self, c);
  };
  NetStreamEvents events;
  events.opened = [with, devId] { with([&](VanyxSmartSocketChannel& s, auto& c) { s.onStreamOpened(devId, c); }); };
  events.received = [with, devId](const Bytes& chunk) {
    with([&](VanyxSmartSocketChannel& s, auto& c) { s.onStreamData(devId, c, chunk); });
  };
  events.failed = [with, devId](const VanyxError& error) {
    with([&](VanyxSmartSocketChannel& s, auto& c) { s.onStreamEnded(devId, c, error); });
  };
  events.closed = [with, devId] {
    with([&](VanyxSmartSocketChannel& s, auto& c) { s.onStreamEnded(devId, c, std::nullopt); });
  };
  connection->stream->open(std::move(events));
}

void VanyxSmartSocketChannel::onStreamOpened(const std::string& devId, const std::shared_ptr<Connection>& connection) {
  double started;
  {
    std::lock_guard lock(mutex_);
    auto it = tcpConnectingList_.find(devId);
    if (it == tcpConnectingList_.end() || it->second != connection) return;  // closed meanwhile
    tcpConnectingList_.erase(it);
    tcpConnectedList_[devId] = connection;
    started = startTime_;
  }
  const std::string lpv = infoString(devId, "lpv");
  const std::string localKey = infoString(devId, "localKey");
  if (isNewEncryptedWithLpv(lpv, localKey)) {
    startHandShakeWithKey(devId, lpv, localKey);
    return;
  }
  notifyDelegates([&](Delegate& d) { d.socketDidTcpConnected(*this, devId); });
  VANYX_LOGI(kSocketLogModule, "tcpConnected:{}, time : {:.2f}", devId, Clock::wallSecondsSince1970() - started);
}

void VanyxSmartSocketChannel::onStreamEnded(const std::string& devId, const std::shared_ptr<Connection>& connection,
                                            std::optional<VanyxError> error) {
  PendingRequests pending;
  {
    std::lock_guard lock(mutex_);
    auto connected = tcpConnectedList_.find(devId);
    auto connecting = tcpConnectingList_.find(devId);
    bool known = (connected != tcpConnectedList_.end() && connected->second == connection) ||
                 (connecting != tcpConnectingList_.end() && connecting->second == connection);
    if (!known) return;
    if (connected != tcpConnectedList_.end() && connected->second == connection) tcpConnectedList_.erase(connected);
    if (connecting != tcpConnectingList_.end() && connecting->second == connection) {
      tcpConnectingList_.erase(connecting);
    }
    realKeyDic_.erase(devId);
    tcpHandshakingList_.erase(devId);
    if (auto timer = handshakeTimers_.find(devId); timer != handshakeTimers_.end()) {
      timer->second.cancel();
      handshakeTimers_.erase(timer);
    }
    if (auto it = requestList_.find(devId); it != requestList_.end()) {
      pending = std::move(it->second);
      requestList_.erase(it);
    }
    gwInfoDic_.erase(devId);
  }
  connection->stream->close();
  notifyDelegates([&](Delegate& d) { d.socketDidTcpDisconnect(*this, devId, error); });
  for (auto& [index, request] : pending) {
    if (request->failureErrorBlock) request->failureErrorBlock(tcpDisconnectError());
    if (request->failureBlock) request->failureBlock();
  }
  VANYX_LOGW(kSocketLogModule, "TCP socket client is disconnected------key is {}----->error:{}", devId,
             error ? error->message : "");
}

bool VanyxSmartSocketChannel::hasTcpClientWithDevId(const std::string& devId) const {
  std::lock_guard lock(mutex_);
  if (!tcpConnectedList_.count(devId) || tcpHandshakingList_.count(devId)) return false;
  // A connection of new encryption is usable only with its real key: between the socket coming up and the
  // agreement starting, a request would otherwise go out under the local key.
  auto info = gwInfoDic_.find(devId);
  if (info == gwInfoDic_.end() || realKeyDic_.count(devId)) return true;
  auto text = [&](const char* key) {
    auto v = info->second.find(key);
    return v != info->second.end() && v->is_string() ? v->get<std::string>() : std::string();
  };
  return !isNewEncryptedWithLpv(text("lpv"), text("localKey"));
}

// ---- closing --------------------------------------------------------------------------------------------

void VanyxSmartSocketChannel::closeTcpClientWithDevId(const std::string& devId) {
  if (!enbaleExtensionSocketChannel()) return;
  VANYX_LOGI(kSocketLogModule, "close tcp client with devId : {}", devId);
  std::vector<std::shared_ptr<Connection>> toClose;
  std::vector<std::shared_ptr<VanyxSmartSocketWriteModel>> waiting;
  {
    std::lock_guard lock(mutex_);
    gwInfoDic_.erase(devId);
    realKeyDic_.erase(devId);
    if (auto it = requestList_.find(devId); it != requestList_.end()) {
      waiting = requestsOf(it->second);
      requestList_.erase(it);
    }
    tcpHandshakingList_.erase(devId);
    if (auto timer = handshakeTimers_.find(devId); timer != handshakeTimers_.end()) {
      timer->second.cancel();
      handshakeTimers_.erase(timer);
    }
    if (auto it = tcpConnectedList_.find(devId); it != tcpConnectedList_.end()) toClose.push_back(it->second);
    if (auto it = tcpConnectingList_.find(devId); it != tcpConnectingList_.end()) toClose.push_back(it->second);
  }
  // Requests waiting for an answer end with the session.
  failRequests(std::move(waiting), tcpDisconnectError());
  // The stream reports nothing once closed, so the channel delivers the disconnection itself, as the socket
  // going down would.
  std::weak_ptr<VanyxSmartSocketChannel> weak = weak_from_this();
  for (auto& connection : toClose) {
    connection->stream->close();
    mainQueue()->async([weak, devId, connection] {
      if (auto self = weak.lock()) self->onStreamEnded(devId, connection, std::nullopt);
    });
  }
}

void VanyxSmartSocketChannel::closeAllTcpClient() {
  if (!enbaleExtensionSocketChannel()) return;
  std::vector<std::shared_ptr<Connection>> toClose;
  std::vector<std::shared_ptr<VanyxSmartSocketWriteModel>> waiting;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, pending] : requestList_) {
      auto requests = requestsOf(pending);
      waiting.insert(waiting.end(), requests.begin(), requests.end());
    }
    for (auto& [id, c] : tcpConnectedList_) toClose.push_back(c);
    for (auto& [id, c] : tcpConnectingList_) toClose.push_back(c);
    for (auto& [id, timer] : handshakeTimers_) timer.cancel();
    tcpConnectedList_.clear();
    realKeyDic_.clear();
    tcpConnectingList_.clear();
    tcpHandshakingList_.clear();
    handshakeTimers_.clear();
    requestList_.clear();
  }
  failRequests(std::move(waiting), tcpDisconnectError());
  for (auto& connection : toClose) connection->stream->close();
}

// ---- sending --------------------------------------------------------------------------------------------

void VanyxSmartSocketChannel::sendTcpRequest(VanyxSmartSocketWriteModel request, VanyxSuccessDict success,
                                             std::function<void()> failure) {
  // Outside the host app the request fails once, at once; sending it anyway would fail it a second time.
  if (!enbaleExtensionSocketChannel()) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread(failure);
    return;
  }
  sendTcpWithRequest(std::move(request), std::move(success), [failure](const VanyxError&) {
    if (failure) failure();
  });
}

void VanyxSmartSocketChannel::tcpRequest(const std::string& devId, int32_t type, const std::string& lpv,
                                         Bytes bodyData, const std::string& localKey) {
  VanyxSmartSocketWriteModel request;
  request.gwId = devId;
  request.type = type;
  request.lpv = lpv;
  request.data = std::move(bodyData);
  request.localKey = localKey;
  sendTcpWithRequest(std::move(request), nullptr, nullptr);
}

void VanyxSmartSocketChannel::sendTcpWithRequest(VanyxSmartSocketWriteModel request, VanyxSuccessDict success,
                                                 VanyxFailureError failure) {
  auto fail = [&failure](VanyxError error) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
  };
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    auto it = tcpConnectedList_.find(request.gwId);
    if (it != tcpConnectedList_.end()) connection = it->second;
  }
  if (!connection) return fail(tcpDisconnectError());

  const std::string lpv = infoString(request.gwId, "lpv");
  const std::string localKey = infoString(request.gwId, "localKey");
  if (!lpv.empty()) request.lpv = lpv;
  request.encrypt = infoBool(request.gwId, "encrypt");
  if (request.localKey.empty()) request.localKey = localKey;
  const double version = lpvValue(request.lpv);
  const int32_t type = request.type;

  // A DP command is never sent under a zero key: a device without local key cannot be commanded safely.
  if ((type == kLanTypeDpCommand || type == kLanTypeSubDeviceDpCommand) && request.localKey.empty() &&
      (request.encrypt || lpvAtLeast(version, 3.3))) {
    VanyxError error(std::string(kVanyxDeviceCoreKitErrorDomain), 3007, "device without local key");
    error.userInfo = Value{{"VanyxErrorDpEventOptCodeKey", 107}};
    return fail(std::move(error));
  }

  request.index = static_cast<int32_t>(static_cast<uint32_t>(++tag_) % 65535u);

  const bool newEncryption = isNewEncryptedWithLpv(request.lpv, request.localKey);
  const std::optional<Bytes> realKey = realKeyForDevId(request.gwId);
  if (newEncryption && realKey && type != kLanTypeKeyAgreementStart) {
    if (type == kLanTypeKeyAgreementFinish) {
      request.localKeyData = bytesOf(request.localKey);
    } else {
      if (request.body.is_object() && !request.body.empty()) {
        Bytes plain;
        if (type == kLanTypeDpCommand || type == kLanTypeSubDeviceDpCommand) {
          uint32_t s = 0, o = 0;
          std::string json = VanyxSmartSocketWriteModel::dpJsonWithoutSequence(request.body, &s, &o);
          plain = VanyxSmartSocketWriteModel::versionHeader(versionOneDecimal(request.lpv), s, o);
          plain.insert(plain.end(), json.begin(), json.end());
        } else {
          plain = bytesOf(lanJsonText(request.body));
        }
        if (!lpvIs35(version)) {
          auto cipher = aesEcbEncrypt(plain, *realKey);
          if (!cipher) return fail(vanyxsdk_errorWithErrorCode(1501, "frame build failed"));
          plain = std::move(*cipher);
        }
        request.data = std::move(plain);
      } else if (request.data && !request.data->empty() && !lpvIs35(version)) {
        // A raw payload (a firmware block) travels under the session key, as a body's text would.
        auto cipher = aesEcbEncrypt(*request.data, *realKey);
        if (!cipher) return fail(vanyxsdk_errorWithErrorCode(1501, "frame build failed"));
        request.data = std::move(*cipher);
      }
      request.localKeyData = *realKey;
    }
  } else if (newEncryption) {
    request.localKeyData = bytesOf(request.localKey);
  } else if (version > 3.4 && request.localKey.empty() && type == kLanTypeHotspotPlus) {
    request.localKeyData = VanyxSmartSocketChannelConfig::sharedInstance().zigbeeActiveKey();
  }

  // Checked here, not only inside the log call: the body's JSON text would otherwise be written for every
  // request while logging is off.
  if (VanyxLogSettings::isActive()) {
    VANYX_LOGI(kSocketLogModule, "tcp request type : {}, devId : {}, body : {}, localKey : {}, index : {}", type,
               request.gwId, lanJsonText(lanLoggableRequestBody(type, request.body)), vanyxsdk_redactSecret(request.localKey), request.index);
  }

  auto frame = request.buildRequestData();
  if (!frame) return fail(vanyxsdk_errorWithErrorCode(1501, "frame build failed"));

  const bool fireAndForget = isFireAndForgetType(type);
  std::shared_ptr<VanyxSmartSocketWriteModel> pending;
  if (!fireAndForget && (success || failure)) {
    pending = std::make_shared<VanyxSmartSocketWriteModel>(std::move(request));
    pending->successBlock = std::move(success);
    pending->failureErrorBlock = std::move(failure);
    std::lock_guard lock(mutex_);
    auto it = tcpConnectedList_.find(pending->gwId);
    if (it == tcpConnectedList_.end() || it->second != connection) {
      // Lost while the frame was built: the disconnection already failed the others.
      auto failed = std::move(pending->failureErrorBlock);
      return vanyxsdk_dispatch_async_on_main_thread([failed] { failed(tcpDisconnectError()); });
    }
    requestList_[pending->gwId][pending->index] = pending;
    // A device that never answers must not keep the request waiting for the rest of the session.
    std::weak_ptr<VanyxSmartSocketChannel> weak = weak_from_this();
    std::weak_ptr<VanyxSmartSocketWriteModel> weakRequest = pending;
    mainQueue()->after(requestTimeout_, [weak, gwId = pending->gwId, index = pending->index, weakRequest] {
      if (auto self = weak.lock()) self->expireRequest(gwId, index, weakRequest);
    });
  }
  connection->stream->write(std::move(*frame));
  if (fireAndForget && success) vanyxsdk_dispatch_async_on_main_thread([success] { success(Value()); });
}

void VanyxSmartSocketChannel::expireRequest(const std::string& devId, int32_t index,
                                            const std::weak_ptr<VanyxSmartSocketWriteModel>& request) {
  std::shared_ptr<VanyxSmartSocketWriteModel> expired;
  {
    std::lock_guard lock(mutex_);
    auto device = requestList_.find(devId);
    if (device == requestList_.end()) return;
    auto it = device->second.find(index);
    // Answered, failed or closed already: the request is no longer (or another one is) filed there.
    if (it == device->second.end() || it->second != request.lock()) return;
    expired = std::move(it->second);
    device->second.erase(it);
  }
  VANYX_LOGW(kSocketLogModule, "tcp request timed out, devId : {}, type : {}, index : {}", devId, expired->type, index);
  failRequests({expired}, requestTimeoutError());
}

}  // namespace vanyx
