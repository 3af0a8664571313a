// VanyxBAdverstingReceiver: what beacon devices say in their adverts. It classifies each advertisement
// (version 1 manufacturer data, quick-beacon UUID lists), drops repeats before any decryption, assembles the
// three-packet announcements of unpaired version 1 devices, asks the cloud about shared devices, decrypts
// the answers of known version 1 devices and tells its delegates, on the main queue, through
// VanyxBAdverstingReceiverProtocol.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "beacon/receiver/b_advert_caches.h"
#include "beacon/receiver/b_multicast_delegate.h"
#include "beacon/receiver/b_report_window.h"
#include "foundation/bytes.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

class VanyxKeptMarks;
class VanyxBLEAdvModel;
class VanyxBAdverstingFrame;
class VanyxBAdverstingQuickFrame;
class VanyxBScanDevice;
class VanyxBAdverstingReceiver;

using VanyxBFramePtr = std::shared_ptr<VanyxBAdverstingFrame>;
using VanyxBQuickFramePtr = std::shared_ptr<VanyxBAdverstingQuickFrame>;

// Every method is optional; the receiver is always the first argument.
class VanyxBAdverstingReceiverProtocol {
 public:
  virtual ~VanyxBAdverstingReceiverProtocol() = default;
  virtual void receiverDidReceivedAdvModel(VanyxBAdverstingReceiver&, const std::shared_ptr<VanyxBLEAdvModel>&) {}
  // Asked, never waited for: the receiver goes on as if the answer were no.
  virtual bool receiverShouldFilterInvalidResponseAdverstingFrame(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) {
    return false;
  }
  // An answer of a known device that decrypted and passed its check.
  virtual void receiverDidReceivedResponseAdverstingFrame(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedSerialNumber(VanyxBAdverstingReceiver&, const Bytes& /*data*/, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedActivateSuccessResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedBeaconKeyResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedPingResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedCRCErrorResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedResetSuccessResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedGroupAddress(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedCodeMatchingAddress(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedSharedDpData(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedRemoteControlAgentAuthData(VanyxBAdverstingReceiver&, const Bytes&,
                                                             const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedRemoteControlAgentCheckData(VanyxBAdverstingReceiver&, const Bytes&,
                                                              const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedRemoteControlHandleResponse(VanyxBAdverstingReceiver&, const Bytes&,
                                                              const VanyxBFramePtr&) {}
  virtual void receiverDidReceivedActivationResponseInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) {}
  virtual void receiverDidReceivedManagerResponseUpInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) {}
  virtual void receiverDidReceivedDpResponseInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) {}
  virtual void receiverDidReceivedQueryUpResponsInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) {}
  virtual void receiverDidReceivedAutoUpInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) {}
  virtual void receiverDidReceivedAutoUpWithResponseInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) {}
};

class VanyxBAdverstingReceiver : public std::enable_shared_from_this<VanyxBAdverstingReceiver> {
 public:
  // How many handled advert texts are remembered (least recently heard dropped first) unless set.
  static constexpr size_t kDefaultSeenAdvertLimit = 1024;
  // Anyone on the air can start an announcement or name a new MAC, so what is kept for them is bounded:
  // announcements under assembly (a device sends its three packets together, so one still incomplete after
  // its lifetime has lost a packet and starts again), quick-beacon devices already announced (announced
  // again once forgotten), and shared-device answers.
  static constexpr size_t kPendingAnnouncementLimit = 256;
  static constexpr Duration kPendingAnnouncementLifetime = std::chrono::seconds(60);
  static constexpr size_t kQuickAnnouncedLimit = 256;
  static constexpr Duration kQuickAnnouncedLifetime = std::chrono::minutes(10);
  // Cloud binding queries started by shared-device adverts, at most this many per window; a MAC the cloud
  // said no to is not asked about again for a while.
  static constexpr size_t kSharedQueryLimit = 10;
  static constexpr Duration kSharedQueryWindow = std::chrono::seconds(60);
  static constexpr size_t kSharedRefusalLimit = 1024;
  static constexpr Duration kSharedRefusalLifetime = std::chrono::minutes(10);
  // The queries go first to MACs heard repeatedly: a device advertises again and again, a forged MAC made up
  // for one advert does not. A MAC heard again at least kSharedRepeatSpan after it was first heard (its
  // hearings kept while it is heard within kSharedHeardLifetime) is a repeated one; while a repeated MAC
  // waits for room under the limit (it was heard within kSharedWaitingLifetime), a MAC heard once gets none.
  static constexpr size_t kSharedHeardLimit = 4096;
  static constexpr Duration kSharedHeardLifetime = std::chrono::seconds(60);
  static constexpr Duration kSharedRepeatSpan = std::chrono::seconds(2);
  static constexpr size_t kSharedWaitingLimit = 256;
  static constexpr Duration kSharedWaitingLifetime = std::chrono::seconds(10);
  // The DP reports and answers of a version 1 device count on its 24-bit counter, under its key: see
  // beacon/receiver/b_report_window.h.
  static constexpr uint64_t kReportSerialModulus = VanyxBReportWindow::kModulus;
  static constexpr uint64_t kReportSerialWrapDistance = VanyxBReportWindow::kWrapDistance;
  static constexpr uint64_t kJumpStep = VanyxBReportWindow::kJumpStep;
  static constexpr size_t kHeldSerialLimit = VanyxBReportWindow::kHeldSerialLimit;
  // The report windows, and the last serial of each device's other answers, outlive the process, sealed
  // under a keychain secret as kept marks; a mark is written this far above the last serial (a
  // crash refuses at most this many genuine reports once, and as many answers count as repeats once). The
  // windows' first positions and the answers told while held go with them.
  static constexpr std::string_view kKeptWindowsRecordKey = "beaconReportWindows";
  static constexpr std::string_view kKeptWindowsSecretName = "beaconReplayKey";
  static constexpr std::string_view kKeptWindowsPurpose = "beacon/report-windows-v1";
  static constexpr uint64_t kKeptWindowsStep = 32;

  static std::shared_ptr<VanyxBAdverstingReceiver> create();
  ~VanyxBAdverstingReceiver();
  // Writes the exact last serial of every kept window (a clean stop; the destructor does it too).
  void flushKeptWindows();
  // What a crash leaves of the kept windows: the writes already queued land, and nothing more is written
  // (no exact marks at the end).
  void crashKeptWindowsForTesting();

  // Whether a task of this phone waits for an answer from the device of this MAC (twelve hex digits, as
  // frames carry it): such an answer is told though a jump holds it (see VanyxBReportWindow). Installed by
  // the owner that runs the tasks; called from any thread, never with the receiver's lock held. None: no
  // task waits.
  void setAnswerAwaited(std::function<bool(const std::string& mac)> awaited);

  // Registered delegates are called on the main queue, in registration order; held weakly.
  void addDelegate(const std::shared_ptr<VanyxBAdverstingReceiverProtocol>& delegate);
  void removeDelegate(const VanyxBAdverstingReceiverProtocol* delegate);
  void removeAllDelegates();
  // Forgets the announcements under assembly and the quick-beacon devices already announced.
  void resetCache();
  // The bound of the seen-advert list (at least 1).
  void setSeenAdvertLimit(size_t limit);
  // Entries held: announcements under assembly, quick-beacon devices announced, MACs the cloud said no to.
  size_t pendingAnnouncementCount();
  size_t quickAnnouncedCount();
  size_t sharedRefusalCount();

  // One scanned advertisement. Callable from any thread; the caches are guarded.
  void didReceivedAdverstingData(const BleAdvertisementData& advertisement);

 private:
  VanyxBAdverstingReceiver() = default;
  // True when the text was not seen (it is then remembered); false for a repeat.
  bool rememberAdvert(const std::string& text);
  void handleVersion1(const BleAdvertisementData& advertisement);
  void handleAnnouncement(const VanyxBFramePtr& frame);
  void handleSharedAnnouncement(const VanyxBFramePtr& frame);
  // Whether a shared-device advert of a MAC the cache does not know may start a cloud query now (counted
  // when it may); mutex_ held.
  bool takeSharedQuery(const std::string& mac, MonoTime now);
  void handleAnswer(const VanyxBFramePtr& frame);
  // The decrypted frames to tell the delegates now, in the device's order, as the device's report window
  // decides (beacon/receiver/b_report_window.h); a repeat of an earlier answer is marked so. With mutex_
  // taken inside.
  std::vector<VanyxBFramePtr> takeFrames(const VanyxBFramePtr& frame, std::string_view localKey, bool awaited);
  void deliverAnswer(const VanyxBFramePtr& frame, const std::string& devId);
  void handleQuick(const BleAdvertisementData& advertisement);

  VanyxBMulticastDelegate<VanyxBAdverstingReceiverProtocol> multicastDelegate_;
  std::mutex mutex_;  // guards the caches below
  VanyxBAgingMap<std::shared_ptr<VanyxBScanDevice>> scanDeviceCacheDict_{kPendingAnnouncementLimit,
                                                                          kPendingAnnouncementLifetime};
  // Shared-device frames whose query is under way; as many as the query limit lets start.
  std::map<std::string, VanyxBFramePtr> advFrameCache_;
  VanyxBAgingMap<bool> sharedRefusals_{kSharedRefusalLimit, kSharedRefusalLifetime};
  VanyxBRateLimit sharedQueries_{kSharedQueryLimit, kSharedQueryWindow};
  struct SharedHeard {
    MonoTime first{};
    size_t count = 0;
  };
  VanyxBAgingMap<SharedHeard> sharedHeard_{kSharedHeardLimit, kSharedHeardLifetime};
  VanyxBAgingMap<bool> sharedWaiting_{kSharedWaitingLimit, kSharedWaitingLifetime};
  VanyxBAgingMap<VanyxBQuickFramePtr> scanQuickCacheDict_{kQuickAnnouncedLimit, kQuickAnnouncedLifetime};
  // The report window per device MAC; only devices of the cache whose key opened a frame get one. A device
  // paired again under a new key counts afresh (what was recorded under the old key does not open).
  struct ReportSerials {
    uint64_t keyTag = 0;
    VanyxBReportWindow window;
    // The frames the window holds, by ticket.
    std::map<uint64_t, VanyxBFramePtr> held;
  };
  std::unordered_map<std::string, ReportSerials> reportSerials_;
  uint64_t nextTicket_ = 0;
  std::function<bool(const std::string&)> answerAwaited_;
  // Reads what the device's window kept (when its tag is this key's) and restores it; else forgets it.
  void restoreWindow(ReportSerials& serials, const std::string& mac, std::string_view localKey, bool added);
  // Writes what the window moved to. mutex_ held.
  void keepWindow(ReportSerials& serials, const std::string& mac);
  // What the report windows of earlier processes left: each device's last serial (and the key it counted
  // under, as its stable tag: beacon/receiver/b_window_tag.h), read when the device's window is first needed.
  std::unique_ptr<VanyxKeptMarks> keptReports_;
  // The seen-advert list, bounded: most recently heard at the front.
  std::list<std::string> seenOrder_;
  std::unordered_map<std::string, std::list<std::string>::iterator> seen_;
  size_t seenLimit_ = kDefaultSeenAdvertLimit;
};

}  // namespace vanyx
