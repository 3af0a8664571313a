// The connection side of VanyxSmartMQTTChannel: sessions, connection events, back-off, watchdog of pings,
// background and foreground. The message side is in mqtt_channel_messages.cpp.
#include "mqtt/channel/mqtt_channel.h"

#include <fmt/format.h>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/gcd_timer.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "mqtt/channel/mqtt_concurrent_transport.h"
#include "mqtt/channel/mqtt_event_util.h"
#include "mqtt/channel/mqtt_tcp_ssl_transport.h"
#include "mqtt/channel/reconnect_timer.h"
#include "mqtt/codec/core_mq_model.h"
#include "platform/mqtt/mqtt_error.h"
#include "platform/mqtt/mqtt_session.h"
#include "platform/net/network_status_listener.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "sdk/network_settings.h"

namespace vanyx {

namespace {
// The first two bound the reconnect timer's waits, in seconds; init() hands them over.
constexpr double kRetryInterval = 3.0;
constexpr double kMaxRetryInterval = 48.0;
// With the 60 second keep-alive that resetForTesting() sets, this leaves room for two intervals
// and 20 seconds more.
constexpr double kPingWatchdogSeconds = 140.0;

// Only the active state counts; an app that is inactive but still in the foreground is treated
// like one in the background.
bool appIsActive() { return AppLifecycle::shared().applicationState() == UIApplicationStateActive; }

// Text for the log only; an event without a case gives an empty string.
const char* eventName(int event) {
  switch (event) {
    case MqttSessionEventConnected: return "connected";
    case MqttSessionEventConnectionRefused: return "connection refused";
    case MqttSessionEventConnectionClosed: return "connection closed";
    case MqttSessionEventConnectionError: return "connection error";
    case MqttSessionEventProtocolError: return "protocoll error";
    case MqttSessionEventConnectionClosedByBroker: return "connection closed by broker";
    default: return "";
  }
}

// Turns an event into the status the delegates are told. Both kinds of close become Closed,
// whoever ended the connection, and the three failures become Error, so delegates can tell them
// apart only by the error passed along.
int reportedState(int event) {
  switch (event) {
    case MqttSessionEventConnected: return MqttSessionStatusConnected;
    case MqttSessionEventConnectionRefused:
    case MqttSessionEventConnectionError:
    case MqttSessionEventProtocolError: return MqttSessionStatusError;
    case MqttSessionEventConnectionClosed:
    case MqttSessionEventConnectionClosedByBroker: return MqttSessionStatusClosed;
    default: return MqttSessionStatusCreated;
  }
}

// A dotted IPv4 address: four decimal numbers of at most 255, nothing else.
bool isValidIP(const std::string& host) {
  int parts = 0;
  size_t i = 0;
  // The bound includes the end of the text so that a trailing dot gets one more round: "1.2.3."
  // finds no digit there and is rejected. An empty host fails the same way.
  while (i <= host.size()) {
    size_t digits = 0;
    int value = 0;
    // Stopping after four digits keeps the value below 10000, so long input can't overflow it,
    // while the fourth digit is still counted and makes the test below reject the part.
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && digits < 4) {
      value = value * 10 + (host[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (i == host.size()) break;
    // A fourth part must end the text, so "1.2.3.4.5" fails here at the dot after the 4.
    if (host[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

std::string errorText(const std::optional<VanyxError>& error) {
  return error ? fmt::format("{} {} {}", error->domain, error->code, error->message) : std::string("(null)");
}

}  // namespace

// Receives one session's callbacks and hands them to the channel with the session's tag.
struct VanyxSmartMQTTChannel::SessionReceiver : MqttSessionDelegate {
  // The channel is held weakly, so a session that outlives it calls into nothing. The tag is fixed
  // for the receiver's life, which lets the channel recognise callbacks of a session it has since
  // replaced.
  SessionReceiver(std::weak_ptr<VanyxSmartMQTTChannel> channel, uint64_t tag) : channel(std::move(channel)), tag(tag) {}
  void handleEvent(MqttSession&, int event, const std::optional<VanyxError>& error) override {
    if (auto c = channel.lock()) c->sessionEvent(tag, event, error);
  }
  void newMessage(MqttSession&, const Bytes& data, const std::string& topic, uint8_t, bool,
                  uint16_t messageId) override {
    if (auto c = channel.lock()) c->sessionMessage(tag, data, topic, messageId);
  }
  void messageDelivered(MqttSession&, uint16_t messageId, const std::string& topic, const Bytes&, uint8_t,
                        bool) override {
    if (auto c = channel.lock()) c->sessionDelivered(tag, messageId, topic);
  }
  void sending(MqttSession&, const MqttPacket& packet) override {
    if (auto c = channel.lock()) c->sessionSending(tag, packet);
  }
  void received(MqttSession&, const MqttPacket& packet) override {
    if (auto c = channel.lock()) c->sessionReceived(tag, packet);
  }
  const std::weak_ptr<VanyxSmartMQTTChannel> channel;
  const uint64_t tag;
};

VanyxSmartMQTTChannel& VanyxSmartMQTTChannel::sharedInstance() {
  // Never destroyed: at exit its session would close sockets on a network thread that is already gone.
  static const auto* instance = new std::shared_ptr<VanyxSmartMQTTChannel>(create());
  return **instance;
}

// Construction takes two steps because weak_from_this() works only once a shared_ptr owns the
// object. Run from the constructor, init() would hand out empty weak pointers and the reconnect
// timer would never reach the channel.
std::shared_ptr<VanyxSmartMQTTChannel> VanyxSmartMQTTChannel::create() {
  std::shared_ptr<VanyxSmartMQTTChannel> channel(new VanyxSmartMQTTChannel());
  channel->init();
  return channel;
}

// This queue is given to each session and its transport, and reconnect() uses it to ask the
// delegates for a new configuration.
VanyxSmartMQTTChannel::VanyxSmartMQTTChannel() : internalQueue_(DispatchQueue::create(kVPMqttServiceQueueName)) {}

void VanyxSmartMQTTChannel::init() {
  debugVerboss_ = vanyxsdk_toBool(VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxSmartMQTTChannelDebugVerbossKey));
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "mqtt debugVerboss: {}", debugVerboss_ ? 1 : 0);
  pubAckTimout_ = 5.0;
  eventUtil_ = std::make_shared<VanyxMQTTEventUtil>(weak_from_this());
  eventUtil_->resetStartTimes();
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  // The timer fires on the main queue and holds the channel weakly, so a scheduled reconnect does
  // not keep it alive.
  reconnectTimer_ = VanyxReconnectTimer::initWithRetryInterval(kRetryInterval, kMaxRetryInterval, mainQueue(), [weak] {
    if (auto self = weak.lock()) self->reconnect();
  });
}

// Weak pointers to the channel no longer lock at this point, so a callback that still arrives ends
// at its lock() test.
VanyxSmartMQTTChannel::~VanyxSmartMQTTChannel() {
  reconnectTimer_->stop();
  std::lock_guard lock(timerMutex_);
  if (pingTimer_) pingTimer_->invalidate();
  for (auto& [id, timer] : pubAckChecks_) timer->invalidate();
  observers_.clear();
  if (mqttSession_) mqttSession_->setDelegate({});
}

void VanyxSmartMQTTChannel::verbose(const std::string& line) const {
  if (debugVerboss_) VANYX_LOGI(kVanyxMQTTChannelLogModule, "{}", line);
}

// The caller gets its own reference, which stays valid when close() forgets the model. The model
// behind it is still shared, so connectWithHost() copies it before use.
std::shared_ptr<VanyxSmartMQTTConfigModel> VanyxSmartMQTTChannel::mqttConfig() const {
  std::lock_guard lock(stateMutex_);
  return mqttConfig_;
}

std::shared_ptr<MqttSession> VanyxSmartMQTTChannel::mqttSession() const {
  std::lock_guard lock(stateMutex_);
  return mqttSession_;
}

// Without a session the state reads as Created, the same value as for a session that has not begun
// to connect.
int VanyxSmartMQTTChannel::connectState() const {
  auto session = mqttSession();
  return session ? session->status() : MqttSessionStatusCreated;
}

void VanyxSmartMQTTChannel::setDeviceCorrector(std::shared_ptr<VanyxSmartMQTTSubscribeCorrectProtocol> corrector) {
  std::lock_guard lock(stateMutex_);
  deviceCorrector_ = std::move(corrector);
}

std::shared_ptr<VanyxSmartMQTTSubscribeCorrectProtocol> VanyxSmartMQTTChannel::deviceCorrector() const {
  std::lock_guard lock(stateMutex_);
  return deviceCorrector_;
}

// Read when a session is built, so a change takes effect with the next connection and not on the
// present one. The same holds for the system trust store switch.
void VanyxSmartMQTTChannel::setTrustedCertificateFiles(std::vector<std::string> files) {
  std::lock_guard lock(stateMutex_);
  trustedCertificateFiles_ = std::move(files);
}

void VanyxSmartMQTTChannel::setUseSystemTrustStore(bool use) {
  std::lock_guard lock(stateMutex_);
  useSystemTrustStore_ = use;
}

// The pointer alone is not enough, because a timer that has fired stays in pingTimer_ until it is
// stopped.
bool VanyxSmartMQTTChannel::isPingWatchdogArmed() const {
  std::lock_guard lock(timerMutex_);
  return pingTimer_ && pingTimer_->isValid();
}

// --- Delegates --------------------------------------------------------------------------------------------

void VanyxSmartMQTTChannel::addDelegate(const std::shared_ptr<VanyxSmartMQTTChannelDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard lock(delegateLock_);
  // Expired entries are swept out on each add, so the list does not grow with delegates that went
  // away without removing themselves.
  std::erase_if(delegates_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : delegates_) {
    // Adding the same delegate twice keeps one entry, so it is called once per event.
    if (weak.lock() == delegate) return;
  }
  delegates_.push_back(delegate);
}

// Compares by address and takes a plain pointer, so no shared pointer is needed to call it.
// Expired entries go at the same time.
void VanyxSmartMQTTChannel::removeDelegate(const VanyxSmartMQTTChannelDelegate* delegate) {
  std::lock_guard lock(delegateLock_);
  std::erase_if(delegates_, [delegate](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == delegate;
  });
}

// The snapshot lets callbacks run without delegateLock_, so a delegate may add or remove delegates
// from inside one. Its strong pointers keep the delegates alive until the calls are done.
std::vector<std::shared_ptr<VanyxSmartMQTTChannelDelegate>> VanyxSmartMQTTChannel::safeGetDelegates() {
  std::lock_guard lock(delegateLock_);
  std::vector<std::shared_ptr<VanyxSmartMQTTChannelDelegate>> snapshot;
  for (const auto& weak : delegates_) {
    if (auto strong = weak.lock()) snapshot.push_back(std::move(strong));
  }
  return snapshot;
}

// --- Start, connect, close --------------------------------------------------------------------------------

void VanyxSmartMQTTChannel::startConnectToHostWithMqttConfig(std::shared_ptr<VanyxSmartMQTTConfigModel> config) {
  {
    std::lock_guard lock(stateMutex_);
    mqttConfig_ = std::move(config);
  }
  // Stays set until the first event of a session arrives. Until then didEnterForeground() does not
  // reconnect, since the first attempt is still under way.
  isFirstStart_ = true;
  if (!appIsActive()) {
    // A start in the background may be helped along later by tryExtraAwake().
    canTryExtra_ = true;
    VANYX_LOGI(kVanyxMQTTChannelLogModule, "start by background.");
  }
  // A new sequence number and first start time mark a new run for the event reports. Reconnects
  // through the timer keep the old ones; the ping watchdog sets new ones.
  eventUtil_->createSequenceNumber();
  eventUtil_->setFirstStartTime(Clock::wallSecondsSince1970());
  connectToHost();
  // Needed at each start, because close() drops the observers.
  observeAppLifecycle();
}

// The new pair is put in place of any earlier one, so starting twice does not make the channel
// handle each notification twice.
void VanyxSmartMQTTChannel::observeAppLifecycle() {
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  auto active = std::make_shared<ObserverToken>(NotificationCenter::defaultCenter().addObserver(
      std::string(UIApplicationDidBecomeActiveNotification), [weak](const Notification&) {
        if (auto self = weak.lock()) self->didEnterForeground();
      }));
  auto background = std::make_shared<ObserverToken>(NotificationCenter::defaultCenter().addObserver(
      std::string(UIApplicationDidEnterBackgroundNotification), [weak](const Notification&) {
        if (auto self = weak.lock()) self->didEnterBackground();
      }));
  std::vector<std::shared_ptr<ObserverToken>> previous;
  {
    std::lock_guard lock(timerMutex_);
    previous = std::exchange(observers_, {active, background});
  }
  // `previous` is dropped here, outside the lock: dropping a token waits for a call of it running elsewhere.
}

// Ends a live connection before opening the next. After close() there is no configuration left, so
// a late call opens nothing.
void VanyxSmartMQTTChannel::connectToHost() {
  auto config = mqttConfig();
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "will connect to host.({})", config ? 1 : 0);
  auto session = mqttSession();
  if (session && session->status() == MqttSessionStatusConnected) session->close();
  if (config) connectWithHost();
}

// Builds a session, its receiver and its transport from one reading of the settings, makes them
// current and only then connects. The receiver has to be attached before connect(), or the first
// events would have nobody to go to.
void VanyxSmartMQTTChannel::connectWithHost() {
  std::shared_ptr<VanyxSmartMQTTConfigModel> config;
  TlsTrustPolicy policy;
  {
    // Configuration and trust settings are read under one hold of the lock, so the attempt uses a
    // matching set.
    std::lock_guard lock(stateMutex_);
    config = mqttConfig_;
    policy.useSystemTrustStore = useSystemTrustStore_;
    policy.caFiles = trustedCertificateFiles_;
  }
  if (!config) return;
  // The host's own CA files (an SDK setting) are trusted too, and its fixed address for the broker's name is
  // used when HTTP DNS gave none.
  for (auto& file : vanyxsdk_trustedCertificateFiles()) policy.caFiles.push_back(std::move(file));
  // The transport keeps a snapshot: a later change of the shared model applies from the next session.
  auto snapshot = std::make_shared<VanyxSmartMQTTConfigModel>(*config);
  if (!snapshot->mbIp || snapshot->mbIp->empty()) snapshot->mbIp = vanyxsdk_hostAddressFor(snapshot->mbHost);
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "start connect with host.({})", config->clientId);
  // The broker's certificate must be valid for its host name, also when the connection goes to a resolved
  // address.
  policy.domainName = config->mbHost;

  MqttSessionOptions options;
  options.clientId = config->clientId;
  options.userName = config->userName;
  options.password = config->password;
  options.keepAliveInterval = keepAliveInterval_;
  // With a clean session the broker remembers no subscriptions from an earlier connection. That is
  // why reconnect() subscribes again and a lost connection empties subscribeSuccessList_.
  options.cleanSession = true;
  options.protocolLevel = 4;
  auto session = MqttSession::create(std::move(options), internalQueue_, policy);
  // Raising the tag makes earlier receivers outdated at once: if the old session had tag 4, this
  // one gets 5 and an event that still comes with 4 is dropped.
  const uint64_t tag = ++sessionTag_;
  auto receiver = std::make_shared<SessionReceiver>(weak_from_this(), tag);
  session->setDelegate(receiver);
  auto transport = VanyxMQTTConcurrentTransport::initWithConfig(snapshot, internalQueue_, policy, quicEnabled_,
                                                                eventUtil_);
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  // Passed as a question instead of a value, so a later change of the setting reaches a transport
  // that already exists.
  transport->tcpTransport()->setAddressLookupEnabled([weak] {
    auto self = weak.lock();
    return self && self->eventPubAckEnable();
  });
  session->setTransport(transport);

  std::shared_ptr<MqttSession> previous;
  {
    std::lock_guard lock(stateMutex_);
    // The swap happens under the lock, but the old session is closed after it, so its close()
    // can't run into a locked stateMutex_.
    previous = std::exchange(mqttSession_, session);
    sessionReceiver_ = receiver;
  }
  // A previous attempt still under way is given up; its events no longer count (its tag is outdated).
  if (previous && previous->status() == MqttSessionStatusConnecting) previous->close();

  // The message dates and the start event are set before connect(), so an event that comes quickly
  // is measured against this attempt and not the last.
  eventUtil_->clearAllMsgDate();
  eventUtil_->connectStartEvent();
  session->connect({});
  VanyxSDKLogUtils::vanyxsdk_eventWithType(
      kVanyxMQTTEventConnectStart, Value{{"networkStatus", VanyxNetworkStatusListener::sharedInstance().networkStatus()}});
}

// Ends the connection for good: configuration, observers, timers and delegates all go, and a new
// start must supply them again. The session object is kept, so connectState() goes on reading its
// status.
void VanyxSmartMQTTChannel::close() {
  eventUtil_->resetStartTimes();
  eventUtil_->clearAllMsgDate();
  subscribeSuccessList_.removeAllObjects();
  // Whatever the closed session still reports is ignored from here on.
  ++sessionTag_;
  std::shared_ptr<MqttSession> session;
  {
    std::lock_guard lock(stateMutex_);
    session = mqttSession_;
    sessionReceiver_.reset();
    // Forgetting the model keeps any timer or pending reconnect from opening a session for a user who signed out.
    mqttConfig_.reset();
  }
  if (session) {
    // The receiver is detached before the session is closed, so this close is not reported to the
    // delegates.
    session->setDelegate({});
    if (session->status() == MqttSessionStatusConnected) session->close();
  }
  // Stopped after the model is forgotten: a reconnect that slipped through before this line finds
  // no configuration.
  reconnectTimer_->stop();
  std::vector<std::shared_ptr<ObserverToken>> observers;
  std::vector<std::pair<uint16_t, std::shared_ptr<VanyxGCDTimer>>> checks;
  {
    std::lock_guard lock(timerMutex_);
    // Everything is moved out under the lock and let go after it. The clear() that follows makes
    // the member surely empty, since a moved-from vector has no promised content.
    observers = std::move(observers_);
    observers_.clear();
    checks = std::move(pubAckChecks_);
    pubAckChecks_.clear();
    if (pingTimer_) pingTimer_->invalidate();
    pingTimer_.reset();
  }
  for (auto& [id, timer] : checks) timer->invalidate();
  // Dropped outside timerMutex_, because a token waits for its running handler and the background
  // and foreground handlers take that same mutex.
  observers.clear();
  devInfo_.removeAllObjects();
  std::lock_guard lock(delegateLock_);
  delegates_.clear();
}

void VanyxSmartMQTTChannel::resetForTesting() {
  close();
  // close() leaves the failed list, the corrector and the trust settings in place, so they are
  // reset here.
  subscribeFailedList_.removeAllObjects();
  {
    std::lock_guard lock(stateMutex_);
    deviceCorrector_.reset();
    trustedCertificateFiles_.clear();
    useSystemTrustStore_ = true;
  }
  uint64_t task;
  {
    std::lock_guard lock(timerMutex_);
    task = std::exchange(backgroundTaskId_, UIBackgroundTaskInvalid);
  }
  if (task != UIBackgroundTaskInvalid) AppLifecycle::shared().endBackgroundTask(task);
  reconnectTimer_->resetRetryInterval();
  keepAliveInterval_ = 60;
  pubAckTimout_ = 5.0;
  isFirstStart_ = canTryExtra_ = extraAwake_ = false;
  quicEnabled_ = backgroundEnabled_ = eventPubAckEnable_ = eventRevEnable_ = backgroundAutoRec_ = false;
}

// --- Connection events --------------------------------------------------------------------------------------

void VanyxSmartMQTTChannel::sessionEvent(uint64_t tag, int event, const std::optional<VanyxError>& error) {
  // A replaced or closed session must not stop the watchdog, change the reports or start a
  // reconnect for the current one.
  if (!isCurrentSession(tag)) return;
  stopPingAckTimer();
  eventUtil_->setMqttEvent(event);
  const double now = Clock::wallSecondsSince1970();
  // Both kinds of close are left out: they end a connection that existed, while these three mean
  // the attempt or the protocol failed.
  const bool failed = event == MqttSessionEventConnectionRefused || event == MqttSessionEventConnectionError ||
                      event == MqttSessionEventProtocolError;
  if (event == MqttSessionEventConnected) {
    eventUtil_->setEndTime(now);
    // A connection that came up ends the back-off, so the next loss does not begin with a long
    // wait.
    reconnectTimer_->resetRetryInterval();
  } else if (failed) {
    eventUtil_->setEndTime(now);
  }
  // A close from this side is left out, so it does not schedule a reconnect. A close by the broker
  // does.
  if (failed || event == MqttSessionEventConnectionClosedByBroker) {
    auto session = mqttSession();
    auto transport = session ? session->transport() : nullptr;
    // Read now, because by the time the main queue runs the block a new session may have a
    // transport with another host.
    std::string host = transport ? transport->host() : std::string();
    std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
    vanyxsdk_dispatch_async_on_main_thread([weak, tag, error, host] {
      if (auto self = weak.lock()) self->handleDisconnect(tag, error, host);
    });
  }
  isFirstStart_ = false;
  // The range test relies on the numeric order of the event constants: one added between these two
  // would be treated as a lost connection too.
  if (event >= MqttSessionEventConnectionRefused && event <= MqttSessionEventConnectionClosedByBroker)
    subscribeSuccessList_.removeAllObjects();

  auto config = mqttConfig();
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "connect state : {} {} ({}) {}", config ? config->clientId : std::string(), eventName(event),
             event, errorText(error));
  auto times = eventUtil_->times();
  // Seconds become whole milliseconds: a start at 100.25 and an end at 101.5 give "1250".
  std::string duration = fmt::format("{:.0f}", (times.endTime - times.startTime) * 1000);
  if (error) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "connect failure time consuming : {}", duration);
    // The domain decides whether the error is recorded as one of TCP or of MQTT. This comes before
    // the finish or disconnect event below, so the error is already in place when that is called.
    if (error->domain == kVanyxMQTTTCPErrorDomain) {
      eventUtil_->setTcpError(error);
    } else if (error->domain == kMqttErrorDomain) {
      eventUtil_->setMqttError(error);
    } else {
      VANYX_LOGE(kVanyxMQTTChannelLogModule, "unknown error : {}", errorText(error));
    }
  } else if (event == MqttSessionEventConnected) {
    VANYX_LOGI(kVanyxMQTTChannelLogModule, "connect success time consuming : {}", duration);
  }
  // Ends the report that connectStartEvent() began for an attempt, while a close is reported as a
  // disconnect. Other events send neither.
  if (event == MqttSessionEventConnected || failed) {
    eventUtil_->connectFinishedEvent();
  } else if (event == MqttSessionEventConnectionClosed || event == MqttSessionEventConnectionClosedByBroker) {
    eventUtil_->disconnectEvent();
  }

  const int state = reportedState(event);
  // The delegates are those registered when the event came; one added before the main queue gets
  // to the block is not told of it.
  auto delegates = safeGetDelegates();
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, tag, delegates, state, error] {
    auto self = weak.lock();
    // A close() in between means the delegates of that time have been let go.
    if (!self || !self->isCurrentSession(tag)) return;
    for (const auto& d : delegates) d->mqttChannelConnectState(*self, state, error);
  });
}

// Runs on the main queue after a loss, and checks the tag again because the session may have been
// replaced since the event.
void VanyxSmartMQTTChannel::handleDisconnect(uint64_t tag, const std::optional<VanyxError>& error,
                                             const std::string& host) {
  if (!isCurrentSession(tag)) return;
  // In the background the loss is only remembered unless backgroundAutoRec_ is set. The next
  // attempt then comes from didEnterForeground() or tryExtraAwake().
  if (!backgroundAutoRec_ && !appIsActive()) {
    canTryExtra_ = true;
    VANYX_LOGI(kVanyxMQTTChannelLogModule, "mq not auto reconnect in background");
    return;
  }
  // Goes before the schedule, so the delegates have heard about the failing address by the time
  // the next attempt asks them for a configuration.
  degradeHttpDNSWithHost(host, error);
  triggerDelayedReconnect();
}

// Applies only when the lost connection went to a numeric IPv4 address. With a host name in use
// there is no resolved address to give up.
void VanyxSmartMQTTChannel::degradeHttpDNSWithHost(const std::string& host, const std::optional<VanyxError>& error) {
  if (!error || !isValidIP(host)) {
    VANYX_LOGE(kVanyxMQTTChannelLogModule, "degrade cancel (no error or host)");
    return;
  }
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "degrade host (code: {})", error->code);
  // An error with either code leaves the address in use: no event is sent and no delegate is told.
  if (error->code == 57 || error->code == 50) return;
  auto config = mqttConfig();
  if (!config) return;
  VanyxSDKLogUtils::vanyxsdk_eventWithType(
      kVanyxMQTTEventDegrade, Value{{"host", host},
                                    {"domain", config->mbHost},
                                    {"port", config->port},
                                    {"ssl", config->useSSL},
                                    {"error", error->message},
                                    {"errorCode", error->code},
                                    {"clinetId", config->clientId},
                                    {"networkStatus", VanyxNetworkStatusListener::sharedInstance().networkStatus()}});
  // Delegates get the domain name and not the failed address. They are called directly, on the
  // thread that runs this method.
  for (const auto& d : safeGetDelegates()) d->degradeHost(config->mbHost);
}

void VanyxSmartMQTTChannel::triggerDelayedReconnect() { reconnectTimer_->schedule(); }

// Works in three steps: test whether an attempt makes sense, ask the delegates for a fresh
// configuration on the internal queue, then connect and subscribe on the main queue. The tag taken
// at the start is tested after each hop, so a close() or a newer session in between cancels the
// rest.
void VanyxSmartMQTTChannel::reconnect() {
  auto session = mqttSession();
  // No session means the channel was never started, which is treated like being connected: nothing
  // to do.
  if (!session || session->status() == MqttSessionStatusConnected) {
    VANYX_LOGI(kVanyxMQTTChannelLogModule, "mqtt reconnect cancel.(has connected)");
    return;
  }
  // This limit applies only where vanyxsdk_isHostApp() holds, and tryExtraAwake() lifts it by
  // setting the extra flag.
  if (vanyxsdk_isHostApp() && !appIsActive() && !extraAwake()) {
    VANYX_LOGI(kVanyxMQTTChannelLogModule, "mqtt reconnect cancel.(app not active: {})",
               static_cast<int>(AppLifecycle::shared().applicationState()));
    return;
  }
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "will reconnect.(extra: {})", extraAwake() ? 1 : 0);
  auto delegates = safeGetDelegates();
  const uint64_t tag = sessionTag_;
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  internalQueue_->async([weak, delegates, tag] {
    auto self = weak.lock();
    if (!self || !self->isCurrentSession(tag)) return;  // closed or replaced meanwhile
    for (const auto& d : delegates) {
      auto model = d->mqttChannelWillReconnectAndChangeConfig(*self);
      // A configuration counts only with user name, password and client id all filled. If several
      // delegates give a complete one, the last wins; an incomplete one leaves the earlier choice
      // standing.
      if (model && !model->userName.empty() && !model->password.empty() && !model->clientId.empty()) {
        std::lock_guard lock(self->stateMutex_);
        self->mqttConfig_ = model->mutableCopy();
        VANYX_LOGI(kVanyxMQTTChannelLogModule, "mqtt will use new config");
      }
    }
    vanyxsdk_dispatch_async_on_main_thread([weak, tag] {
      auto self = weak.lock();
      if (!self || !self->isCurrentSession(tag)) return;
      VANYX_LOGI(kVanyxMQTTChannelLogModule, "try reconnect");
      self->connectToHost();
      // Comes after connectToHost(), so the topics are asked for on the new session and not on the
      // one it replaces.
      self->reSubscribeTopic();
    });
  });
}

// --- Ping watchdog ----------------------------------------------------------------------------------------------

void VanyxSmartMQTTChannel::startPingAckTimer() {
  std::lock_guard lock(timerMutex_);
  // A timer already held is not restarted, so the limit counts from the first call: calls at 0 and
  // 60 seconds still lead to a timeout at 140.
  if (pingTimer_) {
    verbose("mq ping timer no need");
    return;
  }
  verbose("mq ping timer start");
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  pingTimer_ = VanyxGCDTimer::scheduledTimerWithTimeInterval(kPingWatchdogSeconds, false, mainQueue(), [weak] {
    if (auto self = weak.lock()) self->pingTimerFired();
  });
}

// The pointer is reset as well as the timer, because startPingAckTimer() looks only at the pointer
// and would otherwise never start another.
void VanyxSmartMQTTChannel::stopPingAckTimer() {
  std::lock_guard lock(timerMutex_);
  verbose("mq ping timer stop");
  if (pingTimer_) pingTimer_->invalidate();
  pingTimer_.reset();
}

// The fired timer stays held until the connection event of the new session stops it.
void VanyxSmartMQTTChannel::pingTimerFired() {
  // Reported before the new sequence number is made, so the timeout is still counted under the run
  // it belongs to.
  eventUtil_->pingAckTimeout(true);
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "mq ping time out, force reconnect");
  eventUtil_->createSequenceNumber();
  eventUtil_->setFirstStartTime(Clock::wallSecondsSince1970());
  // Goes straight to the connection, without the reconnect timer's wait and without asking the
  // delegates for a new configuration.
  connectToHost();
}

// --- Background and foreground -------------------------------------------------------------------------------

void VanyxSmartMQTTChannel::didEnterBackground() {
  std::lock_guard lock(timerMutex_);
  // A task still held covers this stay in the background too; beginning another would overwrite
  // its id and leave it without an end.
  if (backgroundTaskId_ != UIBackgroundTaskInvalid) {
    VANYX_LOGD(kVanyxMQTTChannelLogModule, "enter background.(last task:{})", backgroundTaskId_);
    return;
  }
  std::weak_ptr<VanyxSmartMQTTChannel> weak = weak_from_this();
  // The lock is held until the id is stored, so an expiry on another thread waits and then finds
  // the right one.
  backgroundTaskId_ = AppLifecycle::shared().beginBackgroundTask("mqtt_background_check", [weak] {
    if (auto self = weak.lock()) self->backgroundTaskExpired();
  });
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "enter background.(nT: {})", backgroundTaskId_);
}

void VanyxSmartMQTTChannel::backgroundTaskExpired() {
  uint64_t task;
  {
    std::lock_guard lock(timerMutex_);
    // Expiry and return to the foreground may race for the task. The exchange gives its id to
    // whichever comes first and the invalid value to the other, so it is ended once.
    task = std::exchange(backgroundTaskId_, UIBackgroundTaskInvalid);
  }
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "background task expiration.(T:{} E:{})", task, backgroundEnabled_ ? 1 : 0);
  canTryExtra_ = true;
  auto session = mqttSession();
  // The connection is closed before the task is ended, because the system may suspend the app as
  // soon as no task holds it.
  if (session && session->status() == MqttSessionStatusConnected) session->close();
  if (task != UIBackgroundTaskInvalid) AppLifecycle::shared().endBackgroundTask(task);
}

void VanyxSmartMQTTChannel::didEnterForeground() {
  uint64_t task;
  {
    std::lock_guard lock(timerMutex_);
    task = std::exchange(backgroundTaskId_, UIBackgroundTaskInvalid);
  }
  VANYX_LOGI(kVanyxMQTTChannelLogModule, "enter foreground.(cT:{})", task);
  if (task != UIBackgroundTaskInvalid) AppLifecycle::shared().endBackgroundTask(task);
  // The user is back, so waits built up earlier no longer apply to the next attempt.
  reconnectTimer_->resetRetryInterval();
  if (!isFirstStart_) reconnect();
  // Cleared only after reconnect(), which reads the flag when it decides whether it may connect.
  if (extraAwake()) extraAwake_ = false;
}

// Allows one attempt while the app is not active. It needs a background start, loss or expiry that
// set canTryExtra_, and a session whose status is Closed; the flag is used up here, so a second
// call does nothing until it is set again.
void VanyxSmartMQTTChannel::tryExtraAwake() {
  if (!canTryExtra_ || connectState() != MqttSessionStatusClosed) return;
  VANYX_LOGW(kVanyxMQTTChannelLogModule, "extra awake.");
  canTryExtra_ = false;
  // Set before the timer is scheduled, since reconnect() gives up in an inactive host app without
  // it.
  extraAwake_ = true;
  reconnectTimer_->resetRetryInterval();
  triggerDelayedReconnect();
}

}  // namespace vanyx
