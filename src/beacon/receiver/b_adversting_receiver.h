// VanyxBAdverstingReceiver: what beacon devices say in their adverts. It classifies each advertisement
// (version 1 manufacturer data, quick-beacon UUID lists), drops repeats before any decryption, assembles the
// three-packet announcements of unpaired version 1 devices, asks the cloud about shared devices, decrypts
// the answers of known version 1 devices and tells its delegates, on the main queue, through
// VanyxBAdverstingReceiverProtocol.
#pragma once

#include <array>
#include <cstdint>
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
#include "beacon/receiver/b_serial_window.h"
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
  // The DP reports of a version 1 device carry the 24-bit counter of its answers; a report counts only when
  // its serial is newer than the device's last one, a wrapped counter being taken within 9,999 steps past
  // its wrap, as for quick-beacon answers.
  static constexpr uint64_t kReportSerialModulus = uint64_t{1} << 24;
  static constexpr uint64_t kReportSerialWrapDistance = kReportSerialModulus - 9'999;
  // Reports and answers count on one counter of the device. A frame more than kJumpStep serials past the
  // last one the device is known to have counted to is held, not taken: only a clear header names its
  // command, so a block the phone itself sealed under the key (a command, as anyone on the air records it)
  // can be framed as the device's answer, and now and then its CRC holds, under a serial anywhere on the
  // counter. Taken, it would move the windows past the device's own next serials. A held frame is taken,
  // just before it, by a frame at most kJumpStep serials past it (the device went on counting from there);
  // the frames of at most kHeldSerialLimit serials wait at once, the serial held longest going first. So a
  // device that was out of hearing for more than kJumpStep serials has its first frame taken with its next
  // one, and a forged jump moves nothing.
  static constexpr uint64_t kJumpStep = 1024;
  static constexpr size_t kHeldSerialLimit = 8;
  // The report windows, and the last serial of each device's other answers, outlive the process, sealed
  // under a keychain secret as kept marks; a mark is written this far above the last serial (a
  // crash refuses at most this many genuine reports once, and as many answers count as repeats once).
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
  // The decrypted frames to tell the delegates now, in the device's order: held ones that `frame` confirms,
  // then `frame` itself unless it is held (see kJumpStep) or refused. Reports (commands 5 and 6) count only
  // when their serial is newer than the device's last report (it then is the last one). Every other answer
  // is matched to the task that asked; one whose bytes the device sent before (among its last answers, or at
  // or below the last serial, report or answer, kept from before a restart) is marked as repeating an
  // earlier answer. With mutex_ taken inside.
  std::vector<VanyxBFramePtr> takeFrames(const VanyxBFramePtr& frame, std::string_view localKey);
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
  // The last report serial and the last answers per device MAC; only devices of the cache whose key opened a
  // frame get them. A device paired again under a new key counts afresh (what was recorded under the old key
  // does not open).
  static constexpr size_t kRecentAnswerLimit = 32;
  struct ReportSerials {
    uint64_t keyTag = 0;
    VanyxBSerialWindow reports{kReportSerialModulus, kReportSerialWrapDistance};
    // The newest serial of the device's other answers, kept as a mark of its own.
    VanyxBSerialWindow answers{kReportSerialModulus, kReportSerialWrapDistance};
    // The furthest the device is known to have counted, report or answer: what a jump is measured from.
    VanyxBSerialWindow count{kReportSerialModulus, kReportSerialWrapDistance};
    // Frames held for their confirmation, by serial (modulo the counter) and command: a copy under another
    // command byte is no other frame of the device, and takes no room of its own. Serials oldest first.
    std::map<std::pair<uint64_t, uint8_t>, VanyxBFramePtr> held;
    std::vector<uint64_t> heldSerials;
    // Where the report and answer marks stood when this process read them: an answer at or below either is
    // one the device gave before the restart.
    std::optional<uint64_t> reportsBefore;
    std::optional<uint64_t> answersBefore;
    // Digests of the device's last answers, oldest overwritten first.
    std::array<uint64_t, kRecentAnswerLimit> recentAnswers{};
    size_t recentCount = 0;
    size_t recentNext = 0;
  };
  std::unordered_map<std::string, ReportSerials> reportSerials_;
  // Counts one frame that is no jump (see takeFrames): false when it is refused. mutex_ held.
  bool countFrame(ReportSerials& serials, const VanyxBFramePtr& frame, const std::string& keptKey);
  // What the report windows of earlier processes left: each device's last serial (and the key it counted
  // under, as its stable tag: beacon/receiver/b_window_tag.h), read when the device's window is first needed.
  std::unique_ptr<VanyxKeptMarks> keptReports_;
  // The seen-advert list, bounded: most recently heard at the front.
  std::list<std::string> seenOrder_;
  std::unordered_map<std::string, std::list<std::string>::iterator> seen_;
  size_t seenLimit_ = kDefaultSeenAdvertLimit;
};

}  // namespace vanyx
