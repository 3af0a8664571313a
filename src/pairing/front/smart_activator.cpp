/*
 * Fronts the pairing roads for the app: it prepares a run, hands it to the pairing manager, the
 * multi-device service or the sub-device service, and tells the delegate how the run ended. A
 * start usually resets what came before, reports a run it replaces, opens the new one, stamps its
 * clock and then starts the driver. runOpen_ says that the app is still owed an ending, while
 * generation_ lets late answers be recognised as belonging to an earlier run. resetActivator drops
 * the manager, so settings for a run must be made after it. Most calls from other threads are
 * queued to the main thread, where the state is kept.
 */
#include "pairing/front/smart_activator.h"

#include <fmt/format.h>

#include "account/smart_user.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/host_completion.h"
#include "foundation/log.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "lan/socket_channel.h"
#include "pairing/activators/multi_activator_service.h"
#include "pairing/activators/sub_device_activator_service.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_point_helper.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"
#include "sdk/session_end.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

// A time-out of 0 or less becomes the default; 45 stays 45. Applying it twice changes nothing, so
// a call queued to the main thread can pass the raw value along.
double activatorDefaulted(double timeout) { return timeout > 0 ? timeout : kVanyxActivatorDefaultTimeout; }

double activatorSecondsSince(MonoTime since) {
  return std::chrono::duration<double>(Clock::monotonicNow() - since).count();
}

bool activatorSdkFlag(std::string_view key) { return vanyxsdk_toBool(VanyxSmartSDK::sharedInstance().valueForKey(key)); }

}  // namespace

VanyxSmartActivator::VanyxSmartActivator(MakeKey) : pointHelper_(std::make_shared<VanyxActivatorPointHelper>()) {}

VanyxSmartActivator::~VanyxSmartActivator() {
  vanyxsdk_removeSessionEndAction(sessionEndToken_);
  vanyxsdk_removeSessionClosingAction(sessionClosingToken_);
}

// The delegate entry and the session actions need a shared or weak pointer to the front, which
// does not exist inside the constructor, so they are set up here once make_shared has returned.
std::shared_ptr<VanyxSmartActivator> VanyxSmartActivator::create() {
  auto front = std::make_shared<VanyxSmartActivator>(MakeKey{});
  VanyxSmartSocketChannel::sharedInstance().addDelegate(front);
  std::weak_ptr<VanyxSmartActivator> weak = front;
  front->sessionEndToken_ = vanyxsdk_addSessionEndAction([weak] {
    if (auto self = weak.lock()) self->endRunAtSignOut(false);
  });
  // The closing action passes true, so devices can be taken back while the session still accepts
  // requests; the end action passes false.
  front->sessionClosingToken_ = vanyxsdk_addSessionClosingAction([weak] {
    if (auto self = weak.lock()) self->endRunAtSignOut(true);
  });
  return front;
}

VanyxSmartActivator& VanyxSmartActivator::sharedInstance() {
  // Never destroyed: drivers, cloud answers and the LAN channel may still reach it while the process ends.
  static auto* front = new std::shared_ptr<VanyxSmartActivator>(create());
  return **front;
}

// Returns false on the main thread, and the caller carries on. Elsewhere it queues the call,
// holding the front alive until it has run, and returns true; the caller must then return at once
// or the work would be done twice. A start from another thread therefore returns before the run
// has begun.
bool VanyxSmartActivator::hopToMain(std::function<void(VanyxSmartActivator&)> call) {
  if (isMainThread()) return false;
  vanyxsdk_dispatch_async_on_main_thread([self = shared_from_this(), call = std::move(call)] { call(*self); });
  return true;
}

int64_t VanyxSmartActivator::homeId() {
  if (auto d = delegate()) {
    // A delegate that gives no answer leaves the last known home in place, so the value stays
    // usable after the delegate has gone.
    if (auto answer = d->activatorGetHomeId(this)) homeId_ = *answer;
  }
  return homeId_;
}

VanyxActivatorApiService& VanyxSmartActivator::activatorApiService() {
  if (!activatorApiService_) activatorApiService_ = std::make_shared<VanyxActivatorApiService>();
  return *activatorApiService_;
}

const std::shared_ptr<VanyxPairingManager>& VanyxSmartActivator::pairMgr() {
  // Made on demand. After resetActivator the next call creates a new manager, and anything set on
  // the old one does not carry over.
  if (!pairMgr_) pairMgr_ = std::make_shared<VanyxPairingManager>();
  return pairMgr_;
}

// --- Run preparation -------------------------------------------------------------------------------------

void VanyxSmartActivator::beginRun() { ++generation_; }

void VanyxSmartActivator::openRun(bool multiDevice) {
  // Whoever sets runOpen_ back to false takes on telling the app about the ending, so the flag is
  // lowered before the delegate is called.
  runOpen_ = true;
  runMultiDevice_ = multiDevice;
  runEnded_ = false;
}

void VanyxSmartActivator::prepareRun(double timeout, bool newIdentity) {
  // freeDate_ is wall-clock time, while startDate_ is monotonic and is the one isTimeout measures
  // from. Both must be set after resetActivator, which clears them.
  freeDate_ = Clock::wallNow();
  startDate_ = Clock::monotonicNow();
  timeout_ = timeout;
  if (newIdentity) identifier_ = vanyxsdk_md5String(VanyxSDKLogUtils::vanyxsdk_eventIdentifiter());
}

void VanyxSmartActivator::fillUserFields(VanyxSmartPairConfiguration& config) const {
  auto& user = VanyxSmartUser::sharedInstance();
  config.uid = user.uid();
  config.ecode = user.ecode();
  config.gwHost = user.gwHost();
  config.domainDic = user.domain();
}

std::shared_ptr<VanyxSmartLogTrackConfiguration> VanyxSmartActivator::makeLogTrack(std::string_view type) {
  auto logTrack = std::make_shared<VanyxSmartLogTrackConfiguration>();
  logTrack->type = std::string(type);
  logTrack->delegate = weak_from_this();
  // The manager holds it weakly; the front keeps it for the run.
  logTrackConfiguration_ = logTrack;
  // pairMgr() must already be the manager of this run: a reset after this call would drop the
  // manager together with its log track.
  pairMgr()->setLogTrackConfiguration(logTrack);
  return logTrack;
}

void VanyxSmartActivator::logStart(uint64_t mode, bool slApDisable, const std::string& ssid) const {
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> start mode: {}, sl enable {} {}", mode,
             slApDisable ? "1" : "0", slApDisable ? 1 : 0);
  VANYX_LOGD(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> start ssid: {}", ssid.empty() ? "null" : ssid);
}

void VanyxSmartActivator::reportFailureBeforeFound(const VanyxError& error, uint64_t step) {
  // Closed before the delegate hears of it, and also when there is no delegate. A delegate that
  // starts a new run from its callback would otherwise get a cancellation for the run that has
  // just failed.
  if (isFinalAnswer(error, step)) runOpen_ = false;
  auto d = delegate();
  if (!d) return;
  // No device was found yet, so both callbacks get a null device with the same error.
  d->activatorDidReceiveDevice(*this, nullptr, error);
  d->activatorDidReceiveDeviceStep(*this, nullptr, step, error);
}

void VanyxSmartActivator::startManager(const VanyxSmartPairConfiguration& config, uint64_t mode) {
  // A mode without a driver would leave the run waiting for ever: the front has no timer and nobody asks
  // it for work. The app hears of it at once instead.
  if (!VanyxPairingManager::hasDriverForMode(mode)) {
    VANYX_LOGE(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> no driver for mode: {}", mode);
    reportFailureBeforeFound(VanyxError(std::string(kVanyxErrorDomain), 1501, "no pairing driver for this mode"),
                             VanyxPairingStepFailedBeforeFound);
    return;
  }
  pairMgr()->setMode(mode);
  pairMgr()->startPairingWithConfiguration(config, mode, weak_from_this());
}

void VanyxSmartActivator::launch(VanyxSmartPairConfiguration config, uint64_t mode, double timeout) {
  // Raises the generation once more, so an answer still under way for an earlier generation no
  // longer counts as current.
  beginRun();
  openRun(false);
  prepareRun(timeout, true);
  std::string_view type;
  if (mode == VanyxActivatorModeAP) type = kVanyxActivatorTypeAP;
  // A QR code run without a Wi-Fi name is tracked as the 4G type, and one with a name such as
  // "Home" as the plain QR code type.
  if (mode == VanyxActivatorModeQRCode) type = config.ssid.empty() ? kVanyxActivatorTypeQRCode4G : kVanyxActivatorTypeQRCode;
  if (mode == VanyxActivatorModeWired) type = kVanyxActivatorTypeGateway;
  if (mode == VanyxActivatorModeAP) config.isApEncrypted = activatorSdkFlag("isApEncrypted");
  if (mode == VanyxActivatorModeWired) {
    // The wired road sets the product and gateway ids on the manager as well as in the
    // configuration.
    pairMgr()->setProductId(config.productId);
    pairMgr()->setGwId(config.gwId);
  }
  makeLogTrack(type);
  config.slApDisable = activatorSdkFlag("slApDisable");
  logStart(mode, config.slApDisable, config.ssid);
  // With this switch off, enableEzDual keeps the value the caller put in the configuration. With
  // it on, the app key decides and overrides that value.
  if (VanyxSDKConfig::sharedInstance().enableIPCEZDual()) {
    VANYX_LOGI(kVanyxActivatorCoreKitModule, " --- ENABLE IPC EZ DUAL --- ");
    const std::string appKey = VanyxSmartSDK::sharedInstance().appKey();
    config.enableEzDual = VanyxSDKUtil::isVanyxApp(appKey) || VanyxSDKUtil::isHalvine(appKey);
  }
  startManager(config, mode);
}

// --- Starts ----------------------------------------------------------------------------------------------

void VanyxSmartActivator::startConfigWiFi(uint64_t mode, const std::string& ssid, const std::string& password,
                                          const std::string& token, double timeout) {
  startConfigWiFi(mode, ssid, password, token, Value(), timeout);
}

void VanyxSmartActivator::startConfigWiFi(uint64_t mode, const std::string& ssid, const std::string& password,
                                          const std::string& token, const Value& regInfo, double timeout) {
  VanyxSmartPairConfiguration config;
  config.ssid = ssid;
  config.password = password;
  config.token = token;
  config.pskRegInfo = regInfo;
  // The account fields are filled here, not in startActiveDeviceWithConfigurations, which takes a
  // configuration as it is passed. A caller that builds its own configuration has to bring them
  // along.
  fillUserFields(config);
  startActiveDeviceWithConfigurations(std::move(config), mode, timeout);
}

void VanyxSmartActivator::startActiveDeviceWithConfigurations(VanyxSmartPairConfiguration config, uint64_t mode,
                                                              double timeout) {
  // The configuration is captured by copy, since the caller may be gone by the time the main
  // thread gets to the call.
  if (hopToMain([config, mode, timeout](VanyxSmartActivator& a) { a.startActiveDeviceWithConfigurations(config, mode, timeout); })) return;
  timeout = activatorDefaulted(timeout);
  pointHelper_->setExtendParams(config.extendParams);
  // Both EZ modes take the multi-device road, and from the configuration only the Wi-Fi name, the
  // password and the token go with them.
  if (mode == VanyxActivatorModeEZ || mode == VanyxActivatorModeEZMulti) {
    startEZMultiConfigWiFiWithSsid(config.ssid, config.password, config.token, timeout);
    return;
  }
  if (mode == VanyxActivatorModeQRCodeScanned) {
    resetActivator();
    // resetActivator stops the old run's work but leaves runOpen_ as it was, which is how this
    // call can still tell that the old run is owed a cancellation.
    endReplacedRun();
    // The run is under way while its token is fetched: a stop or a sign-out then ends it as any other.
    openRun(false);
    makeLogTrack(kVanyxActivatorTypeQRCodeDevice);
    pairMgr()->setType(std::string(kVanyxActivatorTypeQRCodeDevice));
    fetchQRTokenAndLaunch(std::move(config), timeout);
    return;
  }
  if (mode == VanyxActivatorModeWired) {
    if (!config.gwId.empty()) {
      auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(config.gwId);
      // A gateway that is not in the cache gets an empty local key, replacing whatever the
      // configuration held. Without a gateway id the passed key is left alone.
      config.localKey = cached ? cached->localKey() : std::string();
    }
  } else {
    resetActivator();
  }
  endReplacedRun();
  launch(std::move(config), mode, timeout);
}

void VanyxSmartActivator::fetchQRTokenAndLaunch(VanyxSmartPairConfiguration config, double timeout) {
  // Remembers which run asked for the token. If it is run 7 and a stop raises the generation to 8,
  // the answer for 7 is dropped and no driver starts after the stop.
  const uint64_t run = generation_;
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  const std::string uuid = config.uuid;
  // An empty group id is sent as a null value, not as an empty string.
  const Value gid = config.gid.empty() ? Value() : Value(config.gid);
  activatorApiService().getQRTokenWithUUID(
      uuid, gid,
      [weak, run, config, timeout](const Value& answer) mutable {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        // The driver needs a full register string, so the region code is joined with the token
        // from the answer. The lambda is mutable because it writes into its own copy of the
        // configuration.
        config.token = vanyxsdk_registerStringFromTokenAnswer(VanyxSmartUser::sharedInstance().regionCode(), answer);
        self->logTrackStartWithAttribute(
            Value{{"type", std::string(kVanyxActivatorTypeQRCodeDevice)}, {"token", config.token}}, Value::object());
        // launch stamps the clock again, so the time-out counts from the arrival of the token and
        // the wait for it is not taken off the run.
        self->launch(std::move(config), VanyxActivatorModeQRCodeScanned, timeout);
      },
      [weak, run](const VanyxError& error) {
        auto self = weak.lock();
        if (self && self->isCurrent(run)) self->reportFailureBeforeFound(error, VanyxPairingStepFailedBeforeFound);
      });
}

void VanyxSmartActivator::startEZMultiConfigWiFiWithSsid(const std::string& ssid, const std::string& password,
                                                         const std::string& token, double timeout) {
  if (hopToMain([=](VanyxSmartActivator& a) { a.startEZMultiConfigWiFiWithSsid(ssid, password, token, timeout); })) return;
  timeout = activatorDefaulted(timeout);
  resetActivator();
  endReplacedRun();
  // No beginRun is needed on this road, since resetActivator has already raised the generation.
  openRun(true);
  VanyxSDKConfig::sharedInstance().clearDualList();
  // Passing false leaves the identifier alone here; it is made two lines below and then handed to
  // the service.
  prepareRun(timeout, false);
  if (VanyxSDKUtil::isDomesticApp(VanyxSmartSDK::sharedInstance().appKey())) router_ssid_ = ssid;
  identifier_ = vanyxsdk_md5String(VanyxSDKLogUtils::vanyxsdk_eventIdentifiter());
  auto service = std::make_shared<VanyxMultiActivatorService>();
  multiActivatorService_ = service;
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  service->setPointHelper(pointHelper_);
  // The service and the front share one manager. It is fetched after the reset, so it is the new
  // one that a later stop will reach.
  service->setPairMgr(pairMgr());
  service->setIdentifier(identifier_);
  // The front owns the service and the service keeps these handlers, so they hold the front
  // weakly; a strong reference would keep both alive for ever. The source answers with nothing
  // when the front or its delegate is gone.
  service->setHomeIdSource([weak]() -> std::optional<int64_t> {
    auto self = weak.lock();
    auto d = self ? self->delegate() : nullptr;
    return d ? d->activatorGetHomeId(nullptr) : std::nullopt;
  });
  service->setEzResult([weak](const Value& result, const std::optional<VanyxError>& error, uint64_t step) {
    if (auto self = weak.lock()) self->pairingWithResult(result, error, step);
  });
  // This road starts the service directly and not through startManager, so it has to look for the
  // driver itself.
  if (!VanyxPairingManager::hasDriverForMode(VanyxActivatorModeEZMulti)) {
    startManager({}, VanyxActivatorModeEZMulti);  // reports the missing driver
    return;
  }
  pairMgr()->setMode(VanyxActivatorModeEZMulti);
  service->startMultiActivatorWithSSID(ssid, password, token, timeout);
}

void VanyxSmartActivator::startConfig4GGatewayByAP(const std::string& oper, const std::string& apn,
                                                   const std::string& username, const std::string& password,
                                                   const std::string& token, const Value& regInfo, double timeout) {
  if (hopToMain([=](VanyxSmartActivator& a) {
        a.startConfig4GGatewayByAP(oper, apn, username, password, token, regInfo, timeout);
      })) {
    return;
  }
  resetActivator();
  endReplacedRun();
  beginRun();
  openRun(false);
  // Comes after the reset, which clears the start date; in the opposite order isTimeout would call
  // the new run expired at once.
  prepareRun(activatorDefaulted(timeout), true);
  VanyxSmartPairConfiguration config;
  config.oper = oper;
  config.apn = apn;
  config.username = username;
  config.password = password;
  config.token = token;
  config.pskRegInfo = regInfo;
  fillUserFields(config);
  config.isApEncrypted = activatorSdkFlag("isApEncrypted");
  makeLogTrack(kVanyxActivatorType4GGateway);
  config.slApDisable = activatorSdkFlag("slApDisable");
  logStart(VanyxActivatorModeAP4GGateway, config.slApDisable, config.ssid);
  startManager(config, VanyxActivatorModeAP4GGateway);
}

void VanyxSmartActivator::activeGatewayDeviceWithGwId(const std::string& gwId, const std::string& productId,
                                                      const std::string& token, double timeout) {
  if (hopToMain([=](VanyxSmartActivator& a) { a.activeGatewayDeviceWithGwId(gwId, productId, token, timeout); })) return;
  resetActivator();
  endReplacedRun();
  beginRun();
  openRun(false);
  prepareRun(activatorDefaulted(timeout), true);
  VanyxSmartPairConfiguration config;
  config.token = token;
  // Both ids are optional. With an empty gateway id no local key is looked up, which is how the
  // token-only starts below use this method.
  if (!gwId.empty()) {
    config.gwId = gwId;
    auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(gwId);
    config.localKey = cached ? cached->localKey() : std::string();
  }
  if (!productId.empty()) config.productId = productId;
  makeLogTrack(kVanyxActivatorTypeGateway);
  startManager(config, VanyxActivatorModeWired);
}

void VanyxSmartActivator::startConfigWiFiWithToken(const std::string& token, double timeout) {
  activeGatewayDeviceWithGwId("", "", token, timeout);
}

void VanyxSmartActivator::startConfigWiFiWithToken(const std::string& token, const std::string& productId,
                                                   double timeout) {
  activeGatewayDeviceWithGwId("", productId, token, timeout);
}

void VanyxSmartActivator::startELinkConfigWithToken(const std::string& token, double timeout) {
  if (hopToMain([=](VanyxSmartActivator& a) { a.startELinkConfigWithToken(token, timeout); })) return;
  resetActivator();
  endReplacedRun();
  beginRun();
  openRun(false);
  prepareRun(activatorDefaulted(timeout), false);
  VanyxSmartPairConfiguration config;
  config.token = token;
  // This road runs without a log track, so the one left by an earlier run is dropped from the
  // front and taken off the manager too.
  logTrackConfiguration_.reset();
  pairMgr()->setLogTrackConfiguration(nullptr);
  startManager(config, VanyxActivatorModeELink);
}

void VanyxSmartActivator::connectDeviceAndQueryWifiListWithTimeout(double timeout) {
  connectDeviceAndQueryWifiListWithConfigurations({}, timeout);
}

void VanyxSmartActivator::connectDeviceAndQueryWifiListWithConfigurations(VanyxSmartPairConfiguration config,
                                                                          double timeout) {
  if (hopToMain([config, timeout](VanyxSmartActivator& a) { a.connectDeviceAndQueryWifiListWithConfigurations(config, timeout); })) return;
  endReplacedRun();
  beginRun();
  openRun(false);
  prepareRun(activatorDefaulted(timeout), true);
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> start connect Device And Query WifiList");
  // The manager made or found here has to live on: resumeAPPlusWithSSID later continues on this
  // same manager.
  pairMgr()->setMiniPairId(miniPairId_);
  startManager(config, VanyxActivatorModeAPPlus);
}

void VanyxSmartActivator::resumeAPPlusWithSSID(const std::string& ssid, const std::string& password,
                                               const std::string& token, double timeout, const Value& reg) {
  if (hopToMain([=](VanyxSmartActivator& a) { a.resumeAPPlusWithSSID(ssid, password, token, timeout, reg); })) return;
  if (token.empty()) {
    // A refused resume, not the end of the Wi-Fi list run it was meant to resume: that run stays open.
    const bool open = runOpen_;
    deliverResult(Value(), VanyxError("NSCocoaErrorDomain", kVanyxActivatorBlankTokenCode, "Token is blank"),
                  VanyxPairingStepFailedBeforeFound);
    runOpen_ = open;
    return;
  }
  miniProgramPair_ = true;
  // There is no resetActivator here, as it would drop the manager that holds the Wi-Fi list run,
  // and no endReplacedRun, as the app would then be told that the run it is resuming was
  // cancelled. The new generation and clock give the resumed part its full time-out.
  beginRun();
  openRun(false);
  prepareRun(activatorDefaulted(timeout), true);
  VanyxSmartPairConfiguration config;
  config.ssid = ssid;
  config.password = password;
  config.token = token;
  fillUserFields(config);
  config.pskRegInfo = reg;
  pairMgr()->resumeAPPlusWithConfiguration(config);
}

// --- Gateway sub-devices ---------------------------------------------------------------------------------

void VanyxSmartActivator::prepareSubDeviceRun(double timeout) {
  // Ends an earlier sub-device run completely, including the report to the delegate and the reset,
  // before anything of the new run is set up. Done later, the reset would wipe the new run's
  // state.
  if (subActivatorService_) stopActiveSubDeviceWithGwId(subActivatorService_->gwId());
  beginRun();
  openRun(true);
  freeDate_ = Clock::wallNow();
  startDate_ = Clock::monotonicNow();
  timeout_ = timeout;
  // Sub-devices do not go through startManager, so the flag is set by hand. endRun reads it to
  // decide whether a stop is recorded.
  pairMgr()->setIsPairing(true);
  subActivatorService_ = std::make_shared<VanyxSubDeviceActivatorService>();
  subActivatorService_->setPairMgr(pairMgr());
  subActivatorService_->setPointHelper(pointHelper_);
}

std::function<void(const Value&, const std::optional<VanyxError>&, int64_t)>
VanyxSmartActivator::subDeviceResultHandler() {
  // Held weakly for the same reason as in the EZ run: the front owns the service that is given
  // this handler.
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  return [weak](const Value& result, const std::optional<VanyxError>& error, int64_t step) {
    if (auto self = weak.lock()) self->pairingWithResult(result, error, static_cast<uint64_t>(step));
  };
}

void VanyxSmartActivator::activeSubDeviceWithGwId(const std::string& gwId, double timeout, const Value& extensions) {
  if (hopToMain([=](VanyxSmartActivator& a) { a.activeSubDeviceWithGwId(gwId, timeout, extensions); })) return;
  prepareSubDeviceRun(timeout);
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> Sub device : {}", gwId);
  subActivatorService_->activeSubDeviceWithGwId(gwId, timeout, extensions, subDeviceResultHandler());
}

void VanyxSmartActivator::activeSubDeviceWithGwIdMacInstallCode(const std::string& gwId, const std::string& mac,
                                                                const std::string& installCode, double timeout) {
  if (hopToMain([=](VanyxSmartActivator& a) { a.activeSubDeviceWithGwIdMacInstallCode(gwId, mac, installCode, timeout); })) return;
  prepareSubDeviceRun(timeout);
  // The install code goes before the MAC address here, the other way round from this method's own
  // parameters. Both are strings, so the compiler would not notice a swap.
  subActivatorService_->activeSubDeviceWithGwId(gwId, installCode, mac, VanyxSubDeviceKindInstallCode, timeout,
                                                subDeviceResultHandler());
}

void VanyxSmartActivator::activeSubDeviceWithGwIdMac(const std::string& gwId, const std::string& mac, double timeout) {
  if (hopToMain([=](VanyxSmartActivator& a) { a.activeSubDeviceWithGwIdMac(gwId, mac, timeout); })) return;
  prepareSubDeviceRun(timeout);
  subActivatorService_->activeSubDeviceWithGwId(gwId, "", mac, VanyxSubDeviceKindMac, timeout,
                                                subDeviceResultHandler());
}

void VanyxSmartActivator::activeSubDeviceWithGwIdInstallCodes(const std::string& gwId, const Value& installCodes,
                                                              double timeout) {
  if (hopToMain([=](VanyxSmartActivator& a) { a.activeSubDeviceWithGwIdInstallCodes(gwId, installCodes, timeout); })) return;
  prepareSubDeviceRun(timeout);
  subActivatorService_->activeSubDevicesWithGwId(gwId, installCodes, VanyxSubDeviceKindInstallCodeList, timeout,
                                                 subDeviceResultHandler());
}

// --- During a run ----------------------------------------------------------------------------------------

bool VanyxSmartActivator::isTimeout() {
  // No run (never started, or reset): nothing is left to work for.
  if (!startDate_) return true;
  // For a run of 120 s this turns true at 120 s. Once the app has continued the run, the result is
  // replaced below by the time since the continuation.
  bool expired = activatorSecondsSince(*startDate_) >= timeout_;
  if (isContinue_) {
    // Waiting for the app: the run does not end however long it waits.
    if (!continueDate_) return false;
    // Example with a time-out of 120: the app continues 90 s into the run. At 150 s only 60 s
    // count, so the run goes on, and it expires once 210 s have passed since the start.
    expired = activatorSecondsSince(*continueDate_) > continueTimeout_;
  }
  // Asking has a side effect for a resumed AP Plus run: the manager is stopped at expiry. The
  // member is read directly because pairMgr() would create a manager just to stop it.
  if (miniProgramPair_ && expired && pairMgr_) pairMgr_->stopConfigWiFi();
  return expired;
}

void VanyxSmartActivator::continueConfigSecurityLevelDevice() {
  if (hopToMain([](VanyxSmartActivator& a) { a.continueConfigSecurityLevelDevice(); })) return;
  isContinue_ = true;
  // The continued part gets the whole time-out again, not what was left of it.
  continueTimeout_ = timeout_;
  continueDate_ = Clock::monotonicNow();
  VANYX_LOGI(kVanyxActivatorCoreKitModule,
             "[AC]<VanyxSmartActivator> continueConfigSecurityLevelDevice. timeout:{} continueDate:{}", timeout_,
             Clock::wallSecondsSince1970());
  pairMgr()->continueConfigSecurityLevelDevice();
}

int32_t VanyxSmartActivator::resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam& param,
                                              std::optional<VanyxError>* error) {
  int32_t code = 0;
  // Runs synchronously because the caller needs the code and the error on return. That is also why
  // capturing the locals and the error pointer by reference works here.
  vanyxsdk_dispatch_sync_on_main_thread([&] {
    isContinue_ = true;
    continueTimeout_ = timeout_;
    continueDate_ = Clock::monotonicNow();
    isAPPairingResumed_ = true;
    code = pairMgr()->resumeConfigWiFi(param, error);
  });
  return code;
}

void VanyxSmartActivator::scanConnectableWiFiList(
    const VanyxSmartPairingScanWiFiListParam& param,
    std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The queued call gets copies of the parameter and both handlers. The moves below are reached
  // only on the main thread, when nothing has been queued.
  if (hopToMain([=](VanyxSmartActivator& a) { a.scanConnectableWiFiList(param, success, failure); })) return;
  pairMgr()->scanConnectableWiFiList(param, std::move(success), std::move(failure));
}

void VanyxSmartActivator::resetDeviceWithUUID(const std::string& /*uuid*/) {
  // The id plays no part in the reset, so the queued call passes an empty one.
  if (hopToMain([](VanyxSmartActivator& a) { a.resetDeviceWithUUID(""); })) return;
  pairMgr()->resetDevice();
}

void VanyxSmartActivator::stopActiveSubDeviceWithGwId(const std::string& gwId) {
  if (hopToMain([gwId](VanyxSmartActivator& a) { a.stopActiveSubDeviceWithGwId(gwId); })) return;
  if (subActivatorService_) subActivatorService_->stopActiveSubDeviceWithGwId(gwId);
  // Stopping the sub-device search ends the whole run, so the app gets its cancellation and the
  // manager is reset.
  stopConfigWiFi();
}

void VanyxSmartActivator::stopConfigWiFi() {
  if (hopToMain([](VanyxSmartActivator& a) { a.stopConfigWiFi(); })) return;
  // A multi-device EZ run's devices join the token's home as the cloud registers them: what the stopped run
  // found and did not finish leaves the home again. The single-device roads bind through the SDK, and the
  // stop sends no binding.
  if (runOpen_ && multiActivatorService_) multiActivatorService_->takeBackUnfinishedDevices();
  endRun(vanyxsdk_activatorCancelledError());
}

void VanyxSmartActivator::endRunAtSignOut(bool takeBack) {
  // Synchronous: sign-out answers once every road of the session has ended.
  vanyxsdk_dispatch_sync_on_main_thread([this, takeBack] {
    if (runOpen_) VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> the user signed out: the run ends");
    // As at a stop, while the session still takes the removals.
    if (takeBack && runOpen_ && multiActivatorService_) multiActivatorService_->takeBackUnfinishedDevices();
    // When sign-out calls this twice, first closing and then ended, the second call finds the run
    // already closed and reports nothing more.
    endRun(vanyxsdk_signedOutError());
  });
}

void VanyxSmartActivator::endRun(const VanyxError& error) {
  // Read before the flag is lowered, so that the app is told at most once, and not at all when no
  // run was open.
  const bool owed = runOpen_;
  runOpen_ = false;
  // From here on nothing of this run reaches the delegate, whatever a driver or a service still has under
  // way: the app is told once, below.
  runEnded_ = true;
  auto manager = pairMgr();
  if (!manager->isReported() && manager->isPairing()) {
    // Has to come before resetActivator, which drops the manager and clears the dates of the run.
    // The reported flag keeps the stop from being recorded twice.
    recordStop();
    manager->setIsReported(true);
  }
  resetActivator();
  // Last on purpose: a delegate may start a new run from this callback, and a reset after it would
  // tear that run down.
  if (owed) reportToDelegate(nullptr, error, VanyxPairingStepTimeout);
}

void VanyxSmartActivator::endReplacedRun() {
  if (!runOpen_) return;
  // Lowered before the report, so a start made from the delegate's callback does not report the
  // same run again.
  runOpen_ = false;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> a new start ends the run before it");
  reportToDelegate(nullptr, vanyxsdk_activatorCancelledError(), VanyxPairingStepTimeout);
}

void VanyxSmartActivator::resetActivator() {
  if (hopToMain([](VanyxSmartActivator& a) { a.resetActivator(); })) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> resetActivator. mode:{}",
             pairMgr_ ? pairMgr_->mode() : 0);
  // Every retry and the pending step-3 report belong to the run that ends here.
  delayed_.cancelAll();
  // Raising the generation makes answers that are still on their way, such as the QR token, fail
  // their isCurrent check.
  beginRun();
  pointHelper_->finishPoint();
  auto manager = pairMgr();
  // The manager is told to stop each kind of work, whichever road the run took, so no record of
  // the road is needed here.
  manager->stopConfigWiFi();
  manager->stopConfigWifiUnBind();
  manager->stopConfigZigbeeSubDevice();
  if (multiActivatorService_) multiActivatorService_->stopMultiActivator();
  if (subActivatorService_) subActivatorService_->stopSubDeviceActive();
  subActivatorService_.reset();
  // Without a start date isTimeout returns true, so a driver that still asks whether to go on is
  // told that the time is up.
  startDate_.reset();
  freeDate_.reset();
  // Dropped only after the stops above have gone through it. The next pairMgr() call makes a new
  // manager without this run's mode, ids or log track.
  pairMgr_.reset();
  // A continuation left set would make isTimeout measure the next run by this run's continuation
  // date.
  isContinue_ = false;
  continueTimeout_ = 0;
  continueDate_.reset();
}

}  // namespace vanyx
