// VanyxDpEventErrorAnalysis: three small per-device histories that let the DP event analyser explain a
// failed publish or a missing report: LAN link stability, repeated identical publishes, and a live Wi-Fi
// signal query. Thresholds and switches come from the analyser's configuration, read at each use; without
// one every history is off. Any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxDeviceDpEventConfig;

// A device's LAN link: the current link's dates and the moments of its last three unstable links.
class VanyxDpEventLanLinkInfo {
 public:
  explicit VanyxDpEventLanLinkInfo(std::string devId) : devId(std::move(devId)) {}
  // The link came up: judges a connect-disconnect-connect pattern against `l_a_time` and `l_w_time`, then
  // restarts the link now.
  void updateConnect(const VanyxDeviceDpEventConfig& config, double now);
  // The link went down: kept only after a connect, else the record resets.
  void updateDisconnect(double now);
  void _resetAll();

  std::string devId;
  std::optional<double> connectDate;     // seconds since 1970
  std::optional<double> disconnectDate;  // seconds since 1970
  std::deque<double> lastUnstables;      // newest first, at most 3
};

// A device's last recorded publish and the moments of its last three bursts of identical publishes.
class VanyxDpEventSameDpsInfo {
 public:
  explicit VanyxDpEventSameDpsInfo(std::string devId) : devId(std::move(devId)) {}
  void recordDevId(const VanyxDeviceDpEventConfig& config, const Value& dps, uint64_t src, double now);

  std::string devId;
  Value dps = Value::object();
  uint64_t src = 0;
  double lastSameDate = 0;  // seconds since 1970; 0 until a publish was recorded
  int64_t sameCount = 0;
  std::deque<double> lastSameTimes;  // newest first, at most 3
};

// Answers of a signal check.
enum VanyxDpSignalAnswer : int {
  VanyxDpSignalNotChecked = 0,  // switch off, empty id, or no device object
  VanyxDpSignalAnswered = 1,
  VanyxDpSignalTimeout = 2,
  VanyxDpSignalSendFailed = 3,
};

class VanyxDpEventErrorAnalysis {
 public:
  using SignalHandler = std::function<void(int answer)>;
  // How long a signal check waits for the device.
  static constexpr double kSignalTimeoutSeconds = 3;

  static VanyxDpEventErrorAnalysis& sharedInstance();

  // A device's TCP link came up (true) or went down (false).
  void monitorUnstableLan(const std::string& devId, bool isConnect);
  // The LAN service stopped listening: forgets the link records when `checkLan` is on.
  void stopMonitorLan();
  // A publish is about to be sent.
  void monitorPublishSameDps(const Value& dps, const std::string& devId, uint64_t src);

  // An unstable link less than `l_b_time` seconds ago.
  bool checkLastUnstableLan(const std::string& devId);
  // A burst less than `r_b_time` seconds ago.
  bool checkPublishSameDps(const std::string& devId);
  // Queries the device's Wi-Fi signal; `handler` runs exactly once with the answer, possibly before the call
  // returns (0 at once when no check can be made).
  void checkDeviceAvaliableWithDevId(const std::string& devId, SignalHandler handler);

  // Copies of a device's records (tests and logs).
  std::optional<VanyxDpEventLanLinkInfo> safeGetLanLinkInfo(const std::string& devId) const;
  std::optional<VanyxDpEventSameDpsInfo> safeGetSameDpsInfo(const std::string& devId) const;

  // Sign-out and background: forgets the repeated-publish records when `checkSignal` or `checkDps` is on.
  void _clearAnalysisCache();
  // Forgets everything (tests).
  void resetForTesting();

 private:
  template <class T>
  friend class NeverDestroyed;
  VanyxDpEventErrorAnalysis();

  mutable std::mutex lock_;  // guards both maps, over each whole get-or-create-and-update and each query
  std::map<std::string, VanyxDpEventLanLinkInfo> lanLinkInfos_;
  std::map<std::string, VanyxDpEventSameDpsInfo> sameDpsInfos_;
  std::vector<ObserverToken> observers_;
};

}  // namespace vanyx
