// The LAN device service's life cycle: registration with keys, listening and its stop, sign-in and
// sign-out, the host app's UDP switch, the UDP servers and their recovery, and the app's background time.
#include "lan/socket_service.h"

#include "foundation/never_destroyed.h"
#include "sdk/channel_reg_entry_protocol.h"
#include "sdk/user_notifications.h"
#include "cloud_api/core_credential_holder.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/value_convert.h"
#include "lan/lan_crypto.h"
#include "lan/socket_channel.h"
#include "lan/socket_service_internal.h"

namespace vanyx {

using namespace lan_service;
using lan::bytesOf;

namespace {

// Keys of the service's delayed calls.
constexpr const char* kUdpRestartCall = "udpRestart";
// Counts closes of discovery ports since the app last became active; see socketDidUdpClosePort.
constexpr int kMaxUdpRetryTimes = 30;
constexpr Duration kUdpRestartDelay = std::chrono::seconds(2);

std::shared_ptr<VanyxSmartChannelRegEntryProtocol> channelRegEntry() {
  return VanyxSmartModuleRouter::router().entryForProtocolAs<VanyxSmartChannelRegEntryProtocol>(
      kVanyxSmartChannelRegEntryProtocol);
}

}  // namespace

VanyxSocketService& VanyxSocketService::sharedInstance() { return *shared(); }

// Built on first use from the shared channel, of which the service becomes a co-owner.
// NeverDestroyed keeps the instance past static destruction, so late callbacks at process exit
// still find it.
std::shared_ptr<VanyxSocketService> VanyxSocketService::shared() {
  static const NeverDestroyed<std::shared_ptr<VanyxSocketService>> instance([] {
    auto& channel = VanyxSmartSocketChannel::sharedInstance();
    return std::shared_ptr<VanyxSocketService>(new VanyxSocketService(channel.shared_from_this()));
  }());
  return *instance;
}

// Gives a separate service on the supplied channel; the shared instance isn't touched.
std::shared_ptr<VanyxSocketService> VanyxSocketService::create(std::shared_ptr<VanyxSmartSocketChannel> channel) {
  return std::shared_ptr<VanyxSocketService>(new VanyxSocketService(std::move(channel)));
}

// Delayed calls such as the UDP restart run on the main queue.
VanyxSocketService::VanyxSocketService(std::shared_ptr<VanyxSmartSocketChannel> channel)
    : channel_(std::move(channel)), delayed_(mainQueue()) {}

// The observers go before the delayed calls are cancelled. Callbacks that are already under way
// hold weak pointers and do nothing once the service is gone.
VanyxSocketService::~VanyxSocketService() {
  gatewayRemovedToken_.reset();
  backgroundToken_.reset();
  activeToken_.reset();
  delayed_.cancelAll();
}

// One set of hooks serves all instances, and lock_ doesn't guard it.
VanyxSocketServiceHooks& VanyxSocketService::hooks() {
  static NeverDestroyed<VanyxSocketServiceHooks> instance;
  return *instance;
}

// Open servers aren't touched. closeUdpService takes its ports from the settings in force when it
// runs, so change the ports while the service isn't listening.
void VanyxSocketService::setSettings(VanyxSocketServiceSettings settings) {
  std::lock_guard lock(lock_);
  settings_ = std::move(settings);
}

VanyxSocketServiceSettings VanyxSocketService::settings() const {
  std::lock_guard lock(lock_);
  return settings_;
}

bool VanyxSocketService::canInitUdpServer() const {
  std::lock_guard lock(lock_);
  return canInitUdpServer_;
}

std::string VanyxSocketService::uid() const {
  std::lock_guard lock(lock_);
  return uid_;
}

bool VanyxSocketService::isListening() const {
  std::lock_guard lock(lock_);
  return listening_;
}

// ---- registration and listening -------------------------------------------------------------------------

void VanyxSocketService::registWithUniversal(bool universal, const std::string& uid,
                                             const std::optional<std::string>& configKey,
                                             const std::optional<std::string>& broadcastKey,
                                             const std::optional<std::string>& sendKey) {
  {
    std::lock_guard lock(lock_);
    uid_ = uid;
  }
  Bytes config, broadcast, send;
  // Without `universal` the three key arguments are ignored. With it, a missing key becomes an
  // empty one.
  if (!universal) {
    // The shared keys come from the request-signing core, which derives them at run time; they are never
    // logged.
    auto& holder = VanyxCoreCredentialHolder::sharedInstance();
    config = bytesOf(holder.zigbeeActiveKey());
    broadcast = bytesOf(holder.broadcastKey());
    send = bytesOf(holder.sendKey());
  } else {
    config = bytesOf(configKey.value_or(""));
    broadcast = bytesOf(broadcastKey.value_or(""));
    send = bytesOf(sendKey.value_or(""));
  }
  // A missing broadcast key is no reason to stop; registration goes on with the keys there are.
  if (broadcast.empty()) VANYX_LOGW(kServiceLogModule, "[VanyxSocketService]: no broadcast key configured");
  // The order matters. The keys are in place before servers open, and the service is a delegate
  // before the old servers close, since their close callbacks are what reopens the ports. The stop
  // and start then replace connections made under earlier keys.
  channel_->configKeys(std::move(config), std::move(broadcast), std::move(send));
  channel_->addDelegate(shared_from_this());
  stopListening();
  startListening();
}

void VanyxSocketService::stop() {
  // Removed first, so that the closes made by stopListening aren't reported back here.
  channel_->removeDelegate(shared_from_this());
  stopListening();
  // No longer a delegate: the close callbacks of those servers never reach the service.
  std::lock_guard lock(lock_);
  // An entry left behind would make a later, real failure of that port pass for a deliberate close
  // and skip the recovery.
  closingPorts_.clear();
}

void VanyxSocketService::startListening() {
  {
    std::lock_guard lock(lock_);
    // Set before the servers open: a close callback from an earlier stop that arrives from now on
    // sees it and reopens its port.
    listening_ = true;
  }
  initUdpService();
  // Drops a pending UDP restart, which this start has made unnecessary.
  delayed_.cancelAll();
  startHeartbeat();
  startCheckTcpClient();
  startAppEntryMsgWithSub(true);
  observeWhileListening();
}

void VanyxSocketService::observeWhileListening() {
  // The callbacks hold a weak pointer, so the notification center doesn't keep the service alive.
  std::weak_ptr<VanyxSocketService> weak = weak_from_this();
  auto& center = NotificationCenter::defaultCenter();
  // Each token replaces the previous one, so repeated starts observe once.
  gatewayRemovedToken_ =
      center.addObserver(std::string(kNotificationGatewayRemoved), [weak](const Notification& n) {
        if (auto self = weak.lock()) self->deviceRemoved(n);
      });
  backgroundToken_ =
      center.addObserver(std::string(UIApplicationDidEnterBackgroundNotification), [weak](const Notification&) {
        if (auto self = weak.lock()) self->enterBackground();
      });
  activeToken_ =
      center.addObserver(std::string(UIApplicationDidBecomeActiveNotification), [weak](const Notification&) {
        if (auto self = weak.lock()) self->didBecomeActive();
      });
}

// Clears the device lists, cancels delayed calls and closes TCP and UDP. The notification tokens
// stay: after the background expiry handler has called this, didBecomeActive must still be able to
// start listening again.
void VanyxSocketService::stopListening() {
  if (auto& stopMonitor = hooks().stopMonitorLan) stopMonitor();
  {
    std::lock_guard lock(lock_);
    listening_ = false;
    gatewayList_ = Value::object();
    gwList_ = Value::object();
    lastTimeList_ = Value::object();
  }
  // From here on lock_ is free, because closing servers leads to socketDidUdpClosePort, which
  // takes the same lock.
  delayed_.cancelAll();
  channel_->closeAllTcpClient();
  closeUdpService();
}

// Starts nothing itself: it asks the channel registration entry to register, and without an entry
// the LAN part stays off.
void VanyxSocketService::loginAction() {
  std::weak_ptr<VanyxSocketService> weak = weak_from_this();
  mainQueue()->async([weak] {
    if (!weak.lock()) return;
    if (auto entry = channelRegEntry()) {
      entry->registSocket();
    } else {
      VANYX_LOGW(kServiceLogModule, "[VanyxSocketService]: no channel registration entry; LAN not started");
    }
  });
}

void VanyxSocketService::logoutAction() {
  std::weak_ptr<VanyxSocketService> weak = weak_from_this();
  // Uses the same serial queue as loginAction, so a login and a logout take effect in the order
  // they were requested.
  mainQueue()->async([weak] {
    if (auto self = weak.lock()) self->stop();
  });
}

// ---- UDP servers ----------------------------------------------------------------------------------------

void VanyxSocketService::initUdpService() {
  VanyxSocketServiceSettings settings;
  {
    std::lock_guard lock(lock_);
    // The host app's switch blocks just the opening of servers. startListening continues with its
    // other steps when this returns early.
    if (!canInitUdpServer_) {
      VANYX_LOGI(kServiceLogModule,
                 "[VanyxSocketService]: App post the notification - kNotificationCanInitUdpServer, but not allow "
                 "init udp server");
      return;
    }
    settings = settings_;
  }
  // Works on the copy taken under the lock, so the channel is called without holding it.
  for (uint16_t port : settings.discoveryPorts) channel_->initUdpServerWithPort(port);
  channel_->initUdpServerWithPort(settings.announcementPort);
}

void VanyxSocketService::closeUdpService() {
  std::vector<uint16_t> ports;
  {
    std::lock_guard lock(lock_);
    ports = settings_.discoveryPorts;
    ports.push_back(settings_.announcementPort);
  }
  for (uint16_t port : ports) {
    // A port that isn't bound would produce no close callback, and its entry in closingPorts_
    // would stay and hide the next failure.
    if (channel_->boundUdpPort(port) == 0) continue;
    {
      std::lock_guard lock(lock_);
      // Recorded before the close, so the callback finds the entry however soon it comes.
      closingPorts_.insert(port);
    }
    channel_->closeUdpServerWithPort(port);
  }
}

void VanyxSocketService::onCanInitUdpServerNotification(const Notification& notification) {
  VANYX_LOGI(kServiceLogModule,
             "[VanyxSocketService]: Receive the notification - kNotificationCanInitUdpServer, userInfo = {}",
             notification.userInfo.dump());
  const Value& info = notification.userInfo;
  const bool wellFormed = info.is_object() && info.contains(kCanInitUdpServer) &&
                          (info[std::string(kCanInitUdpServer)].is_number() ||
                           info[std::string(kCanInitUdpServer)].is_boolean());
  // A missing key or a value of another type, such as a string, changes nothing: the switch keeps
  // its last state.
  if (!wellFormed) {
    VANYX_LOGD(kServiceLogModule,
               "[VanyxSocketService]: The userInfo property of notification is not correctly set!!! - "
               "kNotificationCanInitUdpServer");
    return;
  }
  const bool allow = vanyxsdk_toBool(info[std::string(kCanInitUdpServer)]);
  bool open = false;
  {
    std::lock_guard lock(lock_);
    if (!allow) {
      canInitUdpServer_ = false;  // servers already open stay open
    } else if (!canInitUdpServer_) {
      canInitUdpServer_ = true;
      open = true;
    }
  }
  // Called after the lock is released, since initUdpService takes it again.
  if (open) initUdpService();
}

// Sorts a closed port into three cases: closed on purpose, announcement port or discovery port.
// The first is reopened if listening has resumed, the second is reopened at once, and the third
// leads to a delayed restart with a retry limit.
void VanyxSocketService::socketDidUdpClosePort(VanyxSmartSocketChannel&, uint16_t port,
                                               const std::optional<VanyxError>& error) {
  {
    std::unique_lock lock(lock_);
    // A server already replaced by a newer one (port 0) is no failure. Neither is one this service closed:
    // when listening started again meanwhile (new keys), the port is opened again now that it is free.
    if (port == 0) return;
    if (auto it = closingPorts_.find(port); it != closingPorts_.end()) {
      closingPorts_.erase(it);
      const bool reopen = listening_ && canInitUdpServer_;
      // Released before the channel is called, because opening a server may report back to this
      // method.
      lock.unlock();
      if (reopen) channel_->initUdpServerWithPort(port);
      return;
    }
  }
  // Outside the active state no recovery is tried; didBecomeActive starts listening again later.
  if (AppLifecycle::shared().applicationState() != UIApplicationStateActive) return;
  uint16_t announcementPort;
  int retries;
  {
    std::lock_guard lock(lock_);
    announcementPort = settings_.announcementPort;
    retries = udpRetryTimes_;
  }
  // The announcement port is reopened without delay and without using up a retry.
  if (port == announcementPort) {
    channel_->initUdpServerWithPort(port);
    return;
  }
  // With a limit of 30, counts 0 to 29 schedule a restart after two seconds. From the 31st close
  // on, the count just grows until didBecomeActive sets it back to 0. The restart goes through
  // startListening, so it covers all configured ports.
  if (retries < kMaxUdpRetryTimes) {
    std::weak_ptr<VanyxSocketService> weak = weak_from_this();
    delayed_.perform(kUdpRestartCall, kUdpRestartDelay, [weak] {
      if (auto self = weak.lock()) self->startListening();
    });
    VANYX_LOGI(kServiceLogModule, "UDP socket server restart, retry time: {}, error: {}", retries,
               error ? error->message : "");
  }
  std::lock_guard lock(lock_);
  ++udpRetryTimes_;
}

// ---- background -----------------------------------------------------------------------------------------

void VanyxSocketService::enterBackground() {
  auto entry = channelRegEntry();
  if (!entry || !entry->disconnect()) return;
  {
    std::lock_guard lock(lock_);
    // One background task at a time: a second call while one is running must not overwrite its id,
    // or the first could no longer be ended.
    if (backgroundTaskId_ != UIBackgroundTaskInvalid) return;
  }
  std::weak_ptr<VanyxSocketService> weak = weak_from_this();
  // Listening goes on in the background until the system calls this expiration handler, which then
  // closes everything and ends the task.
  auto id = AppLifecycle::shared().beginBackgroundTask("vanyx_socket_bg_task", [weak] {
    auto self = weak.lock();
    if (!self) return;
    VANYX_LOGI(kServiceLogModule, "socket expiration handler -- ");
    self->stopListening();
    UIBackgroundTaskIdentifier running;
    {
      std::lock_guard lock(self->lock_);
      // Taking the id and marking it invalid in one locked step means that either this handler or
      // didBecomeActive ends the task, not both.
      running = std::exchange(self->backgroundTaskId_, UIBackgroundTaskInvalid);
    }
    if (running != UIBackgroundTaskInvalid) AppLifecycle::shared().endBackgroundTask(running);
  });
  std::lock_guard lock(lock_);
  backgroundTaskId_ = id;
}

// If the entry is absent or reconnect() returns false, nothing below runs, and the task id and
// retry count stay as they are.
void VanyxSocketService::didBecomeActive() {
  auto entry = channelRegEntry();
  if (!entry || !entry->reconnect()) return;
  UIBackgroundTaskIdentifier running;
  {
    std::lock_guard lock(lock_);
    running = std::exchange(backgroundTaskId_, UIBackgroundTaskInvalid);
    // Coming to the foreground grants the discovery ports a fresh set of retries.
    udpRetryTimes_ = 0;
  }
  if (running != UIBackgroundTaskInvalid) AppLifecycle::shared().endBackgroundTask(running);
  startListening();
}

// Closes the TCP client of the removed gateway and leaves the others connected. A notification
// without a dictionary or with an empty gwId is ignored.
void VanyxSocketService::deviceRemoved(const Notification& notification) {
  const Value* object = vanyxsdk_toDictionary(notification.object);
  if (!object || !object->contains("gwId")) return;
  const std::string gwId = vanyxsdk_toString((*object)["gwId"]);
  if (!gwId.empty()) channel_->closeTcpClientWithDevId(gwId);
}

// Returns the switch, uid, task id and counters to their initial values. settings_ and the shared
// hooks are kept, so a test that changed them has to restore them itself.
void VanyxSocketService::resetForTesting() {
  stop();
  gatewayRemovedToken_.reset();
  backgroundToken_.reset();
  activeToken_.reset();
  std::lock_guard lock(lock_);
  canInitUdpServer_ = true;
  uid_.clear();
  backgroundTaskId_ = UIBackgroundTaskInvalid;
  udpRetryTimes_ = 0;
  closingPorts_.clear();
}

// ---- module registration --------------------------------------------------------------------------------

namespace {

// Holds the module's observer tokens for the life of the process; clearing the vector ends the
// observation.
struct LanModuleObservers {
  std::vector<ObserverToken> tokens;
};

LanModuleObservers& lanModuleObservers() {
  static NeverDestroyed<LanModuleObservers> instance;
  return *instance;
}

// The LAN service as the device record reaches it (the device layer binds its own entries).
void installLanBindings() {
  // The service is looked up at call time, so installing the binding doesn't create it.
  VanyxSmartDeviceModel::hooks().lanProtocolVersion = [](const std::string& devId) {
    return VanyxSocketService::sharedInstance().getLpvFromGwId(devId);
  };
}

}  // namespace

void vanyxsdk_registerLanModule() {
  auto& center = NotificationCenter::defaultCenter();
  auto& tokens = lanModuleObservers().tokens;
  // Makes a second registration replace the first; otherwise one login notification would run
  // loginAction twice.
  tokens.clear();
  tokens.push_back(center.addObserver(std::string(kNotificationLoginSuccess),
                                      [](const Notification&) { VanyxSocketService::sharedInstance().loginAction(); }));
  tokens.push_back(center.addObserver(std::string(kNotificationLogout), [](const Notification&) {
    VanyxSocketService::sharedInstance().logoutAction();
  }));
  tokens.push_back(center.addObserver(std::string(kNotificationCanInitUdpServer), [](const Notification& n) {
    VanyxSocketService::sharedInstance().onCanInitUdpServerNotification(n);
  }));
  installLanBindings();
}

// The module's own observers stay registered, so login, logout and the UDP switch still reach the
// service after a reset.
void vanyxsdk_resetLanModule() {
  VanyxSocketService::sharedInstance().resetForTesting();
  // Tests may have replaced the bindings with their own.
  installLanBindings();
}

}  // namespace vanyx
