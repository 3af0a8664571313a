#include "device/dp_event_error_analysis.h"

#include <cmath>

#include "sdk/user_notifications.h"
#include "device/dp_event_config.h"
#include "device/dp_event_helper.h"
#include "device/dp_event_signal_checker.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx {
namespace {

// 1 January 2001: a repeated-publish time before it was never recorded.
constexpr double kReferenceDate = 978307200;
constexpr size_t kMaxMoments = 3;

double analysisNow() { return Clock::wallSecondsSince1970(); }

void pushMoment(std::deque<double>& moments, double moment) {
  moments.push_front(moment);
  while (moments.size() > kMaxMoments) moments.pop_back();
}

// The configuration when the history's switch is on and the device id is usable.
std::shared_ptr<const VanyxDeviceDpEventConfig> configFor(const std::string& devId,
                                                          bool (*switchOn)(const VanyxDeviceDpEventConfig&)) {
  if (devId.empty()) return nullptr;
  auto config = VanyxSmartDpEventHelper::sharedInstance().config();
  return config && switchOn(*config) ? config : nullptr;
}

bool lanOn(const VanyxDeviceDpEventConfig& c) { return c.checkLan(); }
bool dpsOn(const VanyxDeviceDpEventConfig& c) { return c.checkDps(); }
bool signalOn(const VanyxDeviceDpEventConfig& c) { return c.checkSignal(); }

}  // namespace

// --- Records ------------------------------------------------------------------------------------------

void VanyxDpEventLanLinkInfo::updateConnect(const VanyxDeviceDpEventConfig& config, double at) {
  if (connectDate && disconnectDate) {
    const double a_t = *disconnectDate - *connectDate;
    const double w_t = at - *disconnectDate;
    if (static_cast<double>(config.l_a_time()) > a_t && static_cast<double>(config.l_w_time()) > w_t) {
      VANYX_LOGI(kVanyxSmartKitLogModule, "unstable lan: {}, a_t: {:.0f}, w_t: {:.2f}", devId, a_t, w_t);
      pushMoment(lastUnstables, at);
    }
  }
  _resetAll();
  connectDate = at;
}

void VanyxDpEventLanLinkInfo::updateDisconnect(double at) {
  if (connectDate && !disconnectDate) {
    disconnectDate = at;
  } else {
    _resetAll();
  }
}

void VanyxDpEventLanLinkInfo::_resetAll() {
  connectDate.reset();
  disconnectDate.reset();
}

void VanyxDpEventSameDpsInfo::recordDevId(const VanyxDeviceDpEventConfig& config, const Value& newDps,
                                          uint64_t newSrc, double at) {
  if (!newDps.is_object() || newDps.empty()) return;
  if (lastSameDate >= kReferenceDate && newSrc == src && newDps == dps) {
    const double gap = at - lastSameDate;
    if (static_cast<double>(config.r_i_time()) > gap) {
      ++sameCount;
      lastSameDate = at;
      if (sameCount >= config.r_cnt()) {
        pushMoment(lastSameTimes, at);
        VANYX_LOGI(kVanyxSmartKitLogModule, "record same dps: {}, {}, in {:.2f}", devId, sameCount, gap);
      }
      return;
    }
  }
  dps = newDps;
  src = newSrc;
  lastSameDate = at;
  sameCount = 0;
}

// --- The analysis ---------------------------------------------------------------------------------------

VanyxDpEventErrorAnalysis& VanyxDpEventErrorAnalysis::sharedInstance() {
  static NeverDestroyed<VanyxDpEventErrorAnalysis> instance;
  return *instance;
}

VanyxDpEventErrorAnalysis::VanyxDpEventErrorAnalysis() {
  auto& center = NotificationCenter::defaultCenter();
  for (auto name : {kNotificationLogout, UIApplicationDidEnterBackgroundNotification}) {
    observers_.push_back(center.addObserver(std::string(name), [this](const Notification&) { _clearAnalysisCache(); }));
  }
}

void VanyxDpEventErrorAnalysis::monitorUnstableLan(const std::string& devId, bool isConnect) {
  auto config = configFor(devId, lanOn);
  if (!config) return;
  std::lock_guard lock(lock_);
  auto it = lanLinkInfos_.try_emplace(devId, devId).first;
  if (isConnect) {
    it->second.updateConnect(*config, analysisNow());
  } else {
    it->second.updateDisconnect(analysisNow());
  }
}

void VanyxDpEventErrorAnalysis::stopMonitorLan() {
  auto config = VanyxSmartDpEventHelper::sharedInstance().config();
  if (!config || !config->checkLan()) return;
  std::lock_guard lock(lock_);
  lanLinkInfos_.clear();
}

void VanyxDpEventErrorAnalysis::monitorPublishSameDps(const Value& dps, const std::string& devId, uint64_t src) {
  auto config = configFor(devId, dpsOn);
  if (!config) return;
  std::lock_guard lock(lock_);
  sameDpsInfos_.try_emplace(devId, devId).first->second.recordDevId(*config, dps, src, analysisNow());
}

bool VanyxDpEventErrorAnalysis::checkLastUnstableLan(const std::string& devId) {
  auto config = configFor(devId, lanOn);
  if (!config) return false;
  std::lock_guard lock(lock_);
  auto it = lanLinkInfos_.find(devId);
  if (it == lanLinkInfos_.end() || it->second.lastUnstables.empty()) return false;
  return std::fabs(analysisNow() - it->second.lastUnstables.front()) < static_cast<double>(config->l_b_time());
}

bool VanyxDpEventErrorAnalysis::checkPublishSameDps(const std::string& devId) {
  auto config = configFor(devId, dpsOn);
  if (!config) return false;
  std::lock_guard lock(lock_);
  auto it = sameDpsInfos_.find(devId);
  if (it == sameDpsInfos_.end() || it->second.lastSameTimes.empty()) return false;
  const double newest = it->second.lastSameTimes.front();
  return newest >= kReferenceDate && std::fabs(newest - analysisNow()) < static_cast<double>(config->r_b_time());
}

void VanyxDpEventErrorAnalysis::checkDeviceAvaliableWithDevId(const std::string& devId, SignalHandler handler) {
  if (!configFor(devId, signalOn)) {
    if (handler) handler(VanyxDpSignalNotChecked);
    return;
  }
  // The device object lives on the main queue; so does the checker.
  vanyxsdk_dispatch_async_on_main_thread([devId, handler = std::move(handler)]() mutable {
    auto checker = VanyxDpEventSignalChecker::checkWithDevId(devId, kSignalTimeoutSeconds, std::move(handler));
    if (checker) checker->startCheck();
  });
}

std::optional<VanyxDpEventLanLinkInfo> VanyxDpEventErrorAnalysis::safeGetLanLinkInfo(const std::string& devId) const {
  std::lock_guard lock(lock_);
  auto it = lanLinkInfos_.find(devId);
  if (it == lanLinkInfos_.end()) return std::nullopt;
  return it->second;
}

std::optional<VanyxDpEventSameDpsInfo> VanyxDpEventErrorAnalysis::safeGetSameDpsInfo(const std::string& devId) const {
  std::lock_guard lock(lock_);
  auto it = sameDpsInfos_.find(devId);
  if (it == sameDpsInfos_.end()) return std::nullopt;
  return it->second;
}

void VanyxDpEventErrorAnalysis::_clearAnalysisCache() {
  auto config = VanyxSmartDpEventHelper::sharedInstance().config();
  if (!config || !(config->checkSignal() || config->checkDps())) return;
  std::lock_guard lock(lock_);
  sameDpsInfos_.clear();
}

void VanyxDpEventErrorAnalysis::resetForTesting() {
  std::lock_guard lock(lock_);
  lanLinkInfos_.clear();
  sameDpsInfos_.clear();
}

}  // namespace vanyx
