/*
 * Sends commands to a device and pairs each answer with the command waiting for it. A command
 * passes through the optional write queue, is encoded by the codec, gets a token if an answer is
 * expected, and then goes to the packet layer. Tokens wait in one first-in, first-out queue per
 * command type; an answer, a failed write or a time-out completes them, and the caller's blocks
 * are dispatched to the main thread. One mutex guards the parts and the token queues, and outside
 * code is called on copies taken under it.
 */
#include "ble/session/base_new_config.h"

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "fmt/format.h"
#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"

namespace vanyx {

namespace {

// Process-wide override of the grace period, with a lock of its own because every config reads it.
// No value means that each command's own time-out serves as its grace period.
struct BaseConfigGraceSetting {
  std::mutex mutex;
  std::optional<double> seconds;
};

BaseConfigGraceSetting& baseConfigGraceSetting() {
  static NeverDestroyed<BaseConfigGraceSetting> setting;
  return *setting;
}

VanyxError baseConfigCommandFailed() {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorCommandFailed, "device return command error");
}

void baseConfigFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  // An empty block is legal and drops the error. Otherwise the report is asynchronous, so a caller
  // never sees its failure block run inside its own publish call.
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

}  // namespace

std::optional<double> vanyxBLETokenGracePeriod() {
  auto& setting = baseConfigGraceSetting();
  std::lock_guard lock(setting.mutex);
  return setting.seconds;
}

void vanyxBLESetTokenGracePeriod(std::optional<double> seconds) {
  auto& setting = baseConfigGraceSetting();
  std::lock_guard lock(setting.mutex);
  // The value is read when a command is queued, so commands already waiting keep the grace period
  // they began with.
  setting.seconds = seconds;
}

std::shared_ptr<VanyxBLEBaseNewConfig> VanyxBLEBaseNewConfig::create() {
  std::shared_ptr<VanyxBLEBaseNewConfig> config(new VanyxBLEBaseNewConfig());
  // Kept out of the constructor because observeLifecycle() calls shared_from_this(), which throws
  // until a shared_ptr owns the object.
  config->observeLifecycle();
  return config;
}

VanyxBLEBaseNewConfig::VanyxBLEBaseNewConfig() = default;
VanyxBLEBaseNewConfig::~VanyxBLEBaseNewConfig() = default;

void VanyxBLEBaseNewConfig::observeLifecycle() {
  // A host that declares this mode may keep its link in the background, so the background and
  // foreground handlers are not attached to app-state changes at all.
  if (vanyxsdk_hostDeclaresBackgroundMode("bluetooth-central")) return;
  // Weak, so the notification center does not keep a config alive after its session lets go of it.
  std::weak_ptr<VanyxBLEBaseNewConfig> weak = shared_from_this();
  auto& center = NotificationCenter::defaultCenter();
  backgroundObserver_ = center.addObserver(std::string(UIApplicationDidEnterBackgroundNotification),
                                           [weak](const Notification&) {
                                             if (auto self = weak.lock()) self->enterBackground();
                                           });
  foregroundObserver_ = center.addObserver(std::string(UIApplicationWillEnterForegroundNotification),
                                           [weak](const Notification&) {
                                             if (auto self = weak.lock()) self->willEnterForeground();
                                           });
}

// ---- parts ----

VanyxBLEDevicePtr VanyxBLEBaseNewConfig::deviceInfo() const {
  std::lock_guard lock(mutex_);
  // The session, the handler delegate and the package receiver are held weakly, so their getters
  // return null once the owner is gone. The codec, packet layer and write queue are held strongly.
  return deviceInfo_.lock();
}
void VanyxBLEBaseNewConfig::setDeviceInfo(const VanyxBLEDevicePtr& device) {
  std::lock_guard lock(mutex_);
  deviceInfo_ = device;
}
std::shared_ptr<VanyxBLECryptologyProtcol> VanyxBLEBaseNewConfig::cryptologyManager() const {
  std::lock_guard lock(mutex_);
  // The returned copy keeps the codec alive for the caller even if another thread replaces it
  // meanwhile.
  return cryptologyManager_;
}
void VanyxBLEBaseNewConfig::setCryptologyManager(std::shared_ptr<VanyxBLECryptologyProtcol> codec) {
  std::lock_guard lock(mutex_);
  cryptologyManager_ = std::move(codec);
}
std::shared_ptr<VanyxBLEWriteNotifyProtocol> VanyxBLEBaseNewConfig::writeNotifyManager() const {
  std::lock_guard lock(mutex_);
  return writeNotifyManager_;
}
void VanyxBLEBaseNewConfig::setWriteNotifyManager(std::shared_ptr<VanyxBLEWriteNotifyProtocol> layer) {
  std::lock_guard lock(mutex_);
  writeNotifyManager_ = std::move(layer);
}
std::shared_ptr<VanyxSmartBLEActiveDelegate> VanyxBLEBaseNewConfig::handlerDelegate() const {
  std::lock_guard lock(mutex_);
  return handlerDelegate_.lock();
}
void VanyxBLEBaseNewConfig::setHandlerDelegate(std::weak_ptr<VanyxSmartBLEActiveDelegate> delegate) {
  std::lock_guard lock(mutex_);
  handlerDelegate_ = std::move(delegate);
}
std::shared_ptr<VanyxSmartBLEConfigPackageNotify> VanyxBLEBaseNewConfig::packageNotify() const {
  std::lock_guard lock(mutex_);
  return packageNotify_.lock();
}
void VanyxBLEBaseNewConfig::setPackageNotify(std::weak_ptr<VanyxSmartBLEConfigPackageNotify> receiver) {
  std::lock_guard lock(mutex_);
  packageNotify_ = std::move(receiver);
}
std::shared_ptr<DispatchQueue> VanyxBLEBaseNewConfig::writeQueue() const {
  std::lock_guard lock(mutex_);
  return writeQueue_;
}
void VanyxBLEBaseNewConfig::setWriteQueue(std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard lock(mutex_);
  writeQueue_ = std::move(queue);
}

std::shared_ptr<VanyxBLELogEventService> VanyxBLEBaseNewConfig::logEventService() {
  std::lock_guard lock(mutex_);
  // Made on first use and under the lock, so simultaneous first calls share one service.
  if (!logEventService_) logEventService_ = std::make_shared<VanyxBLELogEventService>();
  return logEventService_;
}
std::shared_ptr<VanyxBLELogEventService> VanyxBLEBaseNewConfig::otaEventService() {
  std::lock_guard lock(mutex_);
  // A separate instance of the same type as the one above, which keeps OTA events apart from the
  // general ones.
  if (!otaEventService_) otaEventService_ = std::make_shared<VanyxBLELogEventService>();
  return otaEventService_;
}
std::shared_ptr<VanyxBLECompatEventService> VanyxBLEBaseNewConfig::connectCompatEventService() {
  std::lock_guard lock(mutex_);
  if (!connectCompatEventService_) connectCompatEventService_ = std::make_shared<VanyxBLECompatEventService>();
  return connectCompatEventService_;
}

// ---- commands ----

void VanyxBLEBaseNewConfig::publishCommandWithDeviceInfo(const VanyxBLEDevicePtr& argument, uint64_t type,
                                                         const Bytes& data, double timeout, bool needAck,
                                                         VanyxBLEDataSuccess success, VanyxFailureError failure) {
  // A null argument falls back to the session kept by the config. An argument is kept only when no
  // live session is held; it never replaces one, yet this command still goes to the argument.
  VanyxBLEDevicePtr device = argument;
  {
    std::lock_guard lock(mutex_);
    if (!deviceInfo_.lock() && argument) deviceInfo_ = argument;
    if (!device) device = deviceInfo_.lock();
  }
  if (!device) {
    baseConfigFailOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  auto queue = writeQueue();
  // Without a write queue the command is encoded and handed over on the calling thread, before
  // this method returns.
  if (!queue) {
    sendCommand(device, type, data, timeout, needAck, std::move(success), std::move(failure));
    return;
  }
  // The waiting block holds the session strongly but the config weakly. If the config goes away
  // first, the command is not sent and neither block runs.
  queue->async([weak = weak_from_this(), device, type, data, timeout, needAck, success = std::move(success),
                failure = std::move(failure)]() mutable {
    if (auto self = weak.lock()) {
      self->sendCommand(device, type, data, timeout, needAck, std::move(success), std::move(failure));
    }
  });
}

void VanyxBLEBaseNewConfig::sendCommand(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data,
                                        double timeout, bool needAck, VanyxBLEDataSuccess success,
                                        VanyxFailureError failure) {
  // Both parts are copied once, so a replacement during the send cannot mix an old codec with a
  // new layer or leave a null pointer halfway.
  auto codec = cryptologyManager();
  auto layer = writeNotifyManager();
  if (!codec || !layer) {
    baseConfigFailOnMain(failure, baseConfigCommandFailed());
    return;
  }
  // Starts as the general command error, so a codec that returns no frame without setting a reason
  // still yields a meaningful failure.
  VanyxError refusal = baseConfigCommandFailed();
  auto frame = codec->encodeWithDeviceInfo(device, static_cast<uint32_t>(type), data, &refusal);
  if (!frame) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> command {} -> not sent: {}", device->uuid(), type,
               refusal.code);
    // No token exists yet at this point, so a refused command leaves nothing behind in the queues.
    baseConfigFailOnMain(failure, refusal);
    return;
  }
  VanyxFailureError writeFailed;
  // The token is queued before the frame is written; in the opposite order a quick answer could
  // arrive and find nothing waiting for it.
  if (needAck) {
    // A frame the device never took fails its command at once, rather than at its time-out or, for a
    // command without one, never; the command is dropped from the queue, as no answer can follow.
    std::weak_ptr<VanyxBLECMDToken> weakToken = addCMDTokenWithDeviceInfo(device, type, data, timeout, success, failure);
    // Holds the token weakly: once an answer has completed and released it, a late write error has
    // no effect.
    writeFailed = [weakToken](const VanyxError& error) {
      vanyxsdk_dispatch_async_on_main_thread([weakToken, error] {
        auto token = weakToken.lock();
        // The drop time is set only if this error is the one that completed the token. The token
        // is not erased here; a later pruneLocked() removes it.
        if (token && token->fail(error)) token->setDroppedAt(Clock::monotonicNow());
      });
    };
  }
  layer->writeDataWithDeviceInfo(device, type, *frame, success, writeFailed);
  // A command that expects no answer is done once the packet layer has it.
  if (!needAck && success) vanyxsdk_dispatch_async_on_main_thread([success] { success(Bytes{}); });
}

void VanyxBLEBaseNewConfig::cancelActiveTimer() {
  // The lookup takes the token out of its queue, so an answer arriving later no longer finds this
  // command. The device information request is tried first and the pair request only if there is
  // none; one call handles a single token and runs neither of its blocks.
  auto token = getCMDTokenWithType(kVanyxBLECommandDeviceInfo);
  if (!token) token = getCMDTokenWithType(kVanyxBLECommandPair);
  if (!token) return;
  if (auto timer = token->timer()) timer->invalidate();
}

// ---- tokens ----

std::string VanyxBLEBaseNewConfig::getKey(uint64_t type) { return fmt::format("VanyxBLECMDType_{}", type); }

std::shared_ptr<VanyxBLECMDToken> VanyxBLEBaseNewConfig::addCMDTokenWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                                   uint64_t type, const Bytes& data,
                                                                                   double timeout,
                                                                                   VanyxBLEDataSuccess success,
                                                                                   VanyxFailureError failure) {
  // The blocks always report on the main thread, whoever completes the token.
  VanyxBLEDataSuccess onMainSuccess;
  if (success) {
    // An empty success block stays empty instead of being wrapped, so the token can still tell
    // that there is none.
    onMainSuccess = [success](const Bytes& answer) {
      vanyxsdk_dispatch_async_on_main_thread([success, answer] { success(answer); });
    };
  }
  // The failure block is passed unwrapped, since the calls to fail() in this code already run on
  // the main queue.
  auto token = std::make_shared<VanyxBLECMDToken>(type, data, device, std::move(onMainSuccess), failure);
  // With a time-out of zero or less there is no timer, and the token waits until it is answered,
  // fails or is taken out.
  if (timeout > 0) {
    // With a 5 s time-out and no override, the command fails after 5 s and may be dropped from 10
    // s on; with an override of 2 s, from 7 s on.
    const Duration grace = secondsToDuration(vanyxBLETokenGracePeriod().value_or(timeout));
    std::weak_ptr<VanyxBLECMDToken> weakToken = token;
    auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
        timeout, {}, false, mainQueue(), [weakToken, type, grace](VanyxBLEGCDTimer&) {
          auto expired = weakToken.lock();
          // The token has been answered and released, so there is nothing to time out.
          if (!expired) return;
          // Stays queued for the grace period to absorb its own late answer.
          if (expired->fail(errorTimeoutWithCMDType(type))) expired->setDroppedAt(Clock::monotonicNow() + grace);
        });
    // The token owns its timer while the timer's block holds the token weakly, so the two do not
    // keep each other alive. It is attached before it starts, so that whoever completes the token
    // can reach it.
    token->setTimer(timer);
    timer->fire();
  }
  std::lock_guard lock(mutex_);
  auto& queue = requestList_[type];
  // Pruning on every insertion keeps a type whose answers never come from collecting expired
  // tokens without end.
  pruneLocked(queue);
  queue.push_back(token);
  return token;
}

// The caller must hold mutex_; locking it again here would deadlock.
void VanyxBLEBaseNewConfig::pruneLocked(std::deque<std::shared_ptr<VanyxBLECMDToken>>& queue) const {
  const MonoTime now = Clock::monotonicNow();
  std::erase_if(queue, [now](const auto& token) { return token->isDroppable(now); });
}

// Takes the oldest waiting token out, so a second call returns the next one. Answers are matched
// by type and order alone. If A times out and B of the same type follows, a late answer to A
// within the grace period takes A's token and leaves B waiting for its own.
std::shared_ptr<VanyxBLECMDToken> VanyxBLEBaseNewConfig::getCMDTokenWithType(uint64_t type) {
  std::lock_guard lock(mutex_);
  auto it = requestList_.find(type);
  if (it == requestList_.end()) return nullptr;
  pruneLocked(it->second);
  if (it->second.empty()) return nullptr;
  auto token = std::move(it->second.front());
  it->second.pop_front();
  return token;
}

// Discards the oldest token of the type without running its blocks.
void VanyxBLEBaseNewConfig::removeCMDTokenWithType(uint64_t type) { getCMDTokenWithType(type); }

size_t VanyxBLEBaseNewConfig::queuedTokenCount(uint64_t type) const {
  std::lock_guard lock(mutex_);
  auto it = requestList_.find(type);
  // Counts without pruning, so tokens that have timed out are included until the next insertion or
  // lookup of that type.
  return it == requestList_.end() ? 0 : it->second.size();
}

void VanyxBLEBaseNewConfig::successHandler(const std::shared_ptr<VanyxBLECMDToken>& token, const Bytes& data) {
  // A null token means that no command was waiting for the answer, which is then ignored.
  if (!token) return;
  // The token's own success wrapper dispatches to the main thread once more, so the caller's block
  // runs after this one has returned.
  vanyxsdk_dispatch_async_on_main_thread([token, data] { token->succeed(data); });
}

void VanyxBLEBaseNewConfig::failureHandler(const std::shared_ptr<VanyxBLECMDToken>& token) {
  if (!token) return;
  vanyxsdk_dispatch_async_on_main_thread([token] { token->fail(baseConfigCommandFailed()); });
}

void VanyxBLEBaseNewConfig::handleOTARequest(const std::shared_ptr<VanyxBLECMDToken>& token, const Bytes& data) {
  const std::string hex = vanyxsdk_hexString(data);
  // The first byte is the status, and zero means accepted: "00" and "0003" succeed, "01" and an
  // empty answer fail. On success the whole answer is passed on, status byte included.
  if (hex == "00" || (data.size() >= 2 && data[0] == 0x00)) {
    successHandler(token, data);
  } else {
    failureHandler(token);
  }
}

// Needs no config instance, so a time-out can be reported even after the config has gone.
VanyxError VanyxBLEBaseNewConfig::errorTimeoutWithCMDType(uint64_t type) {
  switch (type) {
    case kVanyxBLECommandDeviceInfo:
      return BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorQueryDeviceInfoTimeout);
    case kVanyxBLECommandPair:
      return BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorPairTimeout);
    case kVanyxBLECommandQueryInfo:
      return BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorQueryInfoTimeout);
    case kVanyxBLECommandActiveInfo:
      return BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorActiveInfoTimeout);
    // Every other type shares the general time-out error, so a new command works without an entry
    // here.
    default:
      return BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorTimeout);
  }
}

}  // namespace vanyx
