/*
 * Turns the advertisements the phone hears into calls on delegates, which are registered with the
 * main queue. An advert is tried as a company-data frame first and as a quick frame second; from
 * there, announcements of devices and answers from known devices take separate paths. A
 * company-data answer must decrypt under its device's key and then pass a serial window of that
 * device, which can hold a frame back and release it with a later one. One mutex guards the caches
 * and windows, and it is released before delegates or the awaited-answer callback are called. The
 * window marks are kept across restarts, so an answer recorded earlier is still recognised.
 */
#include "beacon/receiver/b_adversting_receiver.h"

#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/receiver/b_scan_device.h"
#include "beacon/receiver/b_window_tag.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/kept_marks.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"
#include "platform/system/keychain.h"

namespace vanyx {
namespace {

constexpr std::string_view kReceiverModule = kVanyxSmartBeaconKitLogModule;

// Quick frames for any other destination are meant for other nodes; handleQuick uses this test to
// drop them.
bool receiverIsPhoneDestination(std::string_view dst) {
  const std::string lower = vanyxsdk_asciiLower(dst);
  return lower == "8000" || lower == "8001";
}

// Takes the half-open range [from, to), all or nothing: with 10 bytes, (1, 10) gives the nine
// bytes 1 to 9, while with 9 bytes it gives an empty result rather than the eight that exist. The
// caller keeps from at or below to.
Bytes receiverSlice(const Bytes& bytes, size_t from, size_t to) {
  if (bytes.size() < to) return {};
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

// A receiver has to come from here. Delegate calls use weak_from_this, which needs a shared_ptr
// owner, and restoreWindow and keepWindow use keptReports_ without a null check.
std::shared_ptr<VanyxBAdverstingReceiver> VanyxBAdverstingReceiver::create() {
  std::shared_ptr<VanyxBAdverstingReceiver> receiver(new VanyxBAdverstingReceiver());
  receiver->keptReports_ = std::make_unique<VanyxKeptMarks>(
      std::string(kKeptWindowsRecordKey), std::string(kKeptWindowsPurpose),
      VanyxKeychain::shared()->secret(kKeptWindowsSecretName), kKeptWindowsStep);
  return receiver;
}

VanyxBAdverstingReceiver::~VanyxBAdverstingReceiver() = default;

void VanyxBAdverstingReceiver::flushKeptWindows() {
  if (keptReports_) keptReports_->flush();
}

// Waits for the writes first and then drops the marks without the flush, so a test can start a new
// receiver from what a sudden end would have left behind.
void VanyxBAdverstingReceiver::crashKeptWindowsForTesting() {
  if (!keptReports_) return;
  keptReports_->waitForWritesForTesting();
  keptReports_->dropWithoutFlushForTesting();
}

// The main queue given here is where the delegate's calls run, whichever thread heard the advert.
void VanyxBAdverstingReceiver::addDelegate(const std::shared_ptr<VanyxBAdverstingReceiverProtocol>& delegate) {
  multicastDelegate_.addDelegate(delegate, mainQueue());
}

void VanyxBAdverstingReceiver::removeDelegate(const VanyxBAdverstingReceiverProtocol* delegate) {
  multicastDelegate_.removeDelegate(delegate);
}

void VanyxBAdverstingReceiver::removeAllDelegates() { multicastDelegate_.removeAllDelegates(); }

// Forgets only the announcements, so devices that still advertise are announced again. The seen
// adverts, the refusals and the serial windows stay, so an old answer does not count a second time
// after a reset.
void VanyxBAdverstingReceiver::resetCache() {
  std::lock_guard lock(mutex_);
  scanDeviceCacheDict_.clear();
  scanQuickCacheDict_.clear();
}

// Counts devices with some packets still missing: handleAnnouncement erases an entry as soon as
// its set is complete.
size_t VanyxBAdverstingReceiver::pendingAnnouncementCount() {
  std::lock_guard lock(mutex_);
  return scanDeviceCacheDict_.size();
}

size_t VanyxBAdverstingReceiver::quickAnnouncedCount() {
  std::lock_guard lock(mutex_);
  return scanQuickCacheDict_.size();
}

size_t VanyxBAdverstingReceiver::sharedRefusalCount() {
  std::lock_guard lock(mutex_);
  return sharedRefusals_.size();
}

void VanyxBAdverstingReceiver::setSeenAdvertLimit(size_t limit) {
  std::lock_guard lock(mutex_);
  // At least 1: with a limit of 0, rememberAdvert would drop each text right after adding it, and
  // every repeat would pass as new.
  seenLimit_ = std::max<size_t>(limit, 1);
  while (seenOrder_.size() > seenLimit_) {
    // The map entry goes first, because its key is read from the list node that pop_back destroys.
    seen_.erase(seenOrder_.back());
    seenOrder_.pop_back();
  }
}

// Returns true when the text is not in the list, and false for a repeat. The list runs from the
// latest heard to the longest unheard, and a repeat moves its text to the front. With a limit of
// 2, hearing A, B, A, C drops B, since A was heard again after it.
bool VanyxBAdverstingReceiver::rememberAdvert(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (auto it = seen_.find(text); it != seen_.end()) {
    // Splicing moves the node without invalidating its iterator, so the one stored in seen_ stays
    // right.
    seenOrder_.splice(seenOrder_.begin(), seenOrder_, it->second);
    return false;
  }
  seenOrder_.push_front(text);
  seen_[text] = seenOrder_.begin();
  if (seenOrder_.size() > seenLimit_) {
    seen_.erase(seenOrder_.back());
    seenOrder_.pop_back();
  }
  return true;
}

// The first format that fits takes the advert, so it never goes down both paths; one that fits
// neither is ignored.
void VanyxBAdverstingReceiver::didReceivedAdverstingData(const BleAdvertisementData& advertisement) {
  if (VanyxBAdverstingFrame::isVanyxCompanyAdvertisementData(advertisement)) {
    handleVersion1(advertisement);
  } else if (VanyxBAdverstingQuickFrame::validateQuickBeaconformatData(advertisement)) {
    handleQuick(advertisement);
  }
}

void VanyxBAdverstingReceiver::handleVersion1(const BleAdvertisementData& advertisement) {
  auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(advertisement.manufacturerData);
  if (!frame) return;
  // Announcements leave before the repeat check because handleAnnouncement does its own: it must
  // see the packets of a device again after resetCache or after a finished set.
  if (frame->isValidActivationData()) {
    handleAnnouncement(frame);
    return;
  }
  // A shared report serves twice: as a sign of a shared device here, and as an answer further
  // down. It comes before the repeat check because takeSharedQuery counts how often a MAC is
  // heard, and repeats have to reach it.
  if (frame->cmd == VanyxBAdvFrameCommandSharedDpReport) {
    VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received shared dp response. frame {}\n", frame->description());
    handleSharedAnnouncement(frame);
  }
  // Repeats go before any device lookup or decryption: this runs for every advert heard.
  if (!rememberAdvert(vanyxsdk_hexString(frame->frameData))) return;
  handleAnswer(frame);
}

// Collects the packets of one device until the set is complete, then announces it once with all of
// them. An empty MAC is dropped because it is the key that the packets are gathered under.
void VanyxBAdverstingReceiver::handleAnnouncement(const VanyxBFramePtr& frame) {
  if (frame->mac.empty()) return;
  std::shared_ptr<VanyxBScanDevice> device;
  {
    std::lock_guard lock(mutex_);
    const MonoTime now = Clock::monotonicNow();
    if (auto* held = scanDeviceCacheDict_.find(frame->mac, now)) {
      device = *held;
    } else {
      device = scanDeviceCacheDict_.put(frame->mac, std::make_shared<VanyxBScanDevice>(), now);
    }
    // A packet already held adds nothing, so a device repeating one packet does not complete its
    // set.
    if (device->containFrame(frame)) return;
    device->putFrame(frame);
    if (!device->isReady()) return;
    // Erasing the entry ends the round: a device that goes on advertising starts a new set and is
    // announced again when that one is complete. It also leaves this call as the only holder of
    // the device, which is why its packets can be read after the lock is released.
    scanDeviceCacheDict_.erase(frame->mac);
  }
  auto model = modelWithMacId(frame->mac);
  Value packets = Value::object();
  for (const auto& [serial, hex] : device->getAdverstingPackages()) packets[serial] = hex;
  setAdvertisingObject(*model, packets);
  VANYX_LOGI(kReceiverModule, "[VanyxBeacon] Discover device:{} advData:{}", model->mac.value_or(""),
             JSONFromAdvertisingObject(*model).value_or(""));
  // The queued calls hold the receiver weakly: they do not keep it alive, and they do nothing once
  // it is gone.
  std::weak_ptr<VanyxBAdverstingReceiver> weak = weak_from_this();
  multicastDelegate_.invoke([weak, model](VanyxBAdverstingReceiverProtocol& d) {
    if (auto self = weak.lock()) d.receiverDidReceivedAdvModel(*self, model);
  });
}

// Asks whether the device behind a shared report may be used, and announces it if so.
// advFrameCache_ holds one frame per MAC while its question is open, so further adverts of that
// MAC join the same frame and stop at isQuerying instead of asking again.
void VanyxBAdverstingReceiver::handleSharedAnnouncement(const VanyxBFramePtr& frame) {
  // A device of the cache is answered at once, without the cloud.
  const bool known = frame->isDeviceCached();
  VanyxBFramePtr cached;
  {
    std::lock_guard lock(mutex_);
    const MonoTime now = Clock::monotonicNow();
    auto& slot = advFrameCache_[frame->mac];
    if (!slot) {
      // Each new MAC would cost a cloud request: one the cloud refused lately is not asked about again,
      // and the others wait for room under the limit (the device advertises again).
      if (!known && !takeSharedQuery(frame->mac, now)) {
        // The lookup above has already created an entry for this MAC; without the erase, refused
        // and waiting MACs would pile up as empty entries. The slot reference is dead after this,
        // hence the immediate return.
        advFrameCache_.erase(frame->mac);
        return;
      }
      slot = frame;
    }
    cached = slot;
  }
  if (cached->isQuerying()) return;
  std::weak_ptr<VanyxBAdverstingReceiver> weak = weak_from_this();
  const std::string mac = frame->mac;
  const std::string hex = vanyxsdk_hexString(frame->frameData);
  // The callback gets copies of the MAC and the frame text, because the frame's entry is erased in
  // it. Only an answered "no" counts as a refusal: when the request itself fails, answered is
  // false and the MAC may be asked about again.
  cached->asyncQueryBindingAnswer([weak, mac, hex](bool activate, bool answered) {
    auto self = weak.lock();
    if (!self) return;
    // A cached device is no refusal: it is answered without the cloud every time.
    const bool refused = answered && !activate && !queryDeviceFromCacheWithMac(mac);
    {
      std::lock_guard lock(self->mutex_);
      // Erased whatever the outcome, so that the next advert of this MAC can open a new question.
      self->advFrameCache_.erase(mac);
      if (refused) self->sharedRefusals_.put(mac, true, Clock::monotonicNow());
    }
    if (!activate) return;
    auto model = modelWithMacId(mac);
    setIsSharedDevice(*model, true);
    // Here the advertising object is one hex text, while handleAnnouncement stores an object of
    // serials and packets; the shared flag set above tells the two apart.
    setAdvertisingObject(*model, Value(hex));
    self->multicastDelegate_.invoke([weak, model](VanyxBAdverstingReceiverProtocol& d) {
      if (auto me = weak.lock()) d.receiverDidReceivedAdvModel(*me, model);
    });
  });
}

// Decides whether a MAC may cost a cloud request now; the caller holds mutex_. A MAC heard
// repeatedly goes ahead of newcomers: once one is waiting for room, a MAC heard for the first time
// is turned away, so a stream of fresh MACs cannot use up the limit before it.
bool VanyxBAdverstingReceiver::takeSharedQuery(const std::string& mac, MonoTime now) {
  if (sharedRefusals_.find(mac, now)) return false;
  SharedHeard heard;
  if (auto* held = sharedHeard_.find(mac, now)) heard = *held;
  // A count of 0 means nothing was held for this MAC, so its span starts now. If its entry is no
  // longer found, the count begins again at 1.
  if (heard.count == 0) heard.first = now;
  ++heard.count;
  sharedHeard_.put(mac, heard, now);
  // Both conditions are needed. Two adverts closer together than kSharedRepeatSpan give a count of
  // 2 but are not yet repeated; a third one, a full span after the first, is.
  const bool repeated = heard.count >= 2 && now - heard.first >= kSharedRepeatSpan;
  if (!repeated && !sharedWaiting_.empty(now)) return false;
  // Asked last, so that a MAC turned away above takes no room. Only a repeated MAC is put on the
  // waiting list; a newcomer that finds no room is simply counted again at its next advert.
  if (!sharedQueries_.take(now)) {
    if (repeated) sharedWaiting_.put(mac, true, now);
    return false;
  }
  sharedWaiting_.erase(mac);
  return true;
}

// Brings a frame from its cached device through decryption and the serial window to the delegates.
// Decryption must come before takeFrames, which judges the frame by its decrypted serial.
void VanyxBAdverstingReceiver::handleAnswer(const VanyxBFramePtr& frame) {
  auto device = queryDeviceFromCacheWithMac(frame->mac);
  if (!device) {
    VANYX_LOGE(kReceiverModule, "[VanyxBeacon] Device model not found in cache. frame:{}", frame->description());
    return;
  }
  // An answer counts only once it decrypts under the device's key and passes its CRC: a forged advert
  // carrying a known MAC finishes nothing and marks nothing online.
  VanyxError error;
  if (!frame->decryptDataWithKey(device->localKey(), &error)) {
    VANYX_LOGE(kReceiverModule, "[VanyxBeacon] decrypt adversting data error:{} frame:{} \n", error.message, frame->description());
    return;
  }
  // Asked before the lock: the owner of the tasks answers on its own queue.
  const bool report = frame->cmd == VanyxBAdvFrameCommandDpReport || frame->cmd == VanyxBAdvFrameCommandSharedDpReport;
  std::function<bool(const std::string&)> awaited;
  // Reports are never asked for, so only other frames look up the callback. It is copied under the
  // lock and called without it: the callback may wait for its owner's queue, which could itself be
  // waiting for this mutex.
  if (!report) {
    std::lock_guard lock(mutex_);
    awaited = answerAwaited_;
  }
  // With no callback set, the frame counts as not awaited.
  const std::vector<VanyxBFramePtr> taken = takeFrames(frame, device->localKey(), awaited && awaited(frame->mac));
  if (taken.empty()) {
    VANYX_LOGE(kReceiverModule,
               "[VanyxBeacon] frame serial not newer than the device's last one, or held until the device's next. "
               "frame:{}",
               frame->description());
    return;
  }
  // One advert can deliver several frames, since the window may release earlier held ones together
  // with this one; their order is the window's.
  for (const auto& each : taken) deliverAnswer(each, device->devId());
}

// Tells the delegates of one accepted frame: first the filter call, then the general response
// call, then at most one call chosen by command and first parameter byte. A frame of an unknown
// kind still gets the first two.
void VanyxBAdverstingReceiver::deliverAnswer(const VanyxBFramePtr& frame, const std::string& devId) {
  VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received response frame {}\n", frame->description());
  std::weak_ptr<VanyxBAdverstingReceiver> weak = weak_from_this();
  // The outer lambda uses this only while deliverAnswer runs; the block that may run later holds
  // just the weak pointer.
  auto send = [this, weak](std::function<void(VanyxBAdverstingReceiverProtocol&, VanyxBAdverstingReceiver&)> call) {
    multicastDelegate_.invoke([weak, call](VanyxBAdverstingReceiverProtocol& d) {
      if (auto self = weak.lock()) call(d, *self);
    });
  };
  send([frame](auto& d, auto& r) { d.receiverShouldFilterInvalidResponseAdverstingFrame(r, frame); });
  send([frame](auto& d, auto& r) { d.receiverDidReceivedResponseAdverstingFrame(r, frame); });
  // A recorded answer played back shows nothing of the device now.
  if (!frame->repeatsEarlierAnswer) {
    VanyxBeaconOnlineStatus::sharedInstance().updateBeaconOnlineStatusWithDevId(devId, true);
  }

  const Bytes& params = frame->params;
  // The switch below reads params[0], so a frame without parameters ends here, after the general
  // calls and the online mark.
  if (params.empty()) {
    if (frame->cmd == VanyxBAdvFrameCommandChannelResponse) {
      VANYX_LOGE(kReceiverModule, "[VanyxBeacon] Invalid channel response params:(null) frame:{}", frame->description());
    }
    return;
  }
  switch (frame->cmd) {
    case VanyxBAdvFrameCommandChannelResponse: {
      // The first byte is the kind and the next nine are its data. If params has fewer than 10
      // bytes, data is empty and the delegate is still called, so delegates must accept empty
      // data.
      const Bytes data = receiverSlice(params, 1, 10);
      switch (params[0]) {
        case 0:
          VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received sn response frame:{}", frame->description());
          send([frame, data](auto& d, auto& r) { d.receiverDidReceivedSerialNumber(r, data, frame); });
          break;
        case 1:
          VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received active success response frame:{}", frame->description());
          send([frame](auto& d, auto& r) { d.receiverDidReceivedActivateSuccessResponse(r, frame); });
          break;
        case 2:
          VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received ping response frame:{}", frame->description());
          send([frame](auto& d, auto& r) { d.receiverDidReceivedPingResponse(r, frame); });
          break;
        case 3:
          VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received beaconkey response frame:{}", frame->description());
          send([frame](auto& d, auto& r) { d.receiverDidReceivedBeaconKeyResponse(r, frame); });
          break;
        case 4:
          VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received crc error response frame:{}", frame->description());
          send([frame](auto& d, auto& r) { d.receiverDidReceivedCRCErrorResponse(r, frame); });
          break;
        case 5:
          VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received reset success response frame:{}", frame->description());
          send([frame](auto& d, auto& r) { d.receiverDidReceivedResetSuccessResponse(r, frame); });
          break;
        case 6:
          VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received remote control agent auth response frame:{}",
                     frame->description());
          send([frame, data](auto& d, auto& r) { d.receiverDidReceivedRemoteControlAgentAuthData(r, data, frame); });
          break;
        case 7:
          VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received remote control agent check response frame:{}",
                     frame->description());
          send([frame, data](auto& d, auto& r) { d.receiverDidReceivedRemoteControlAgentCheckData(r, data, frame); });
          break;
        case 8:
          VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received remote control handle response frame:{}",
                     frame->description());
          send([frame, data](auto& d, auto& r) { d.receiverDidReceivedRemoteControlHandleResponse(r, data, frame); });
          break;
        default:
          break;
      }
      break;
    }
    // Both report commands pass on the whole parameters, with no leading kind byte cut off.
    case VanyxBAdvFrameCommandSharedDpReport:
      send([frame, params](auto& d, auto& r) { d.receiverDidReceivedSharedDpData(r, params, frame); });
      break;
    case VanyxBAdvFrameCommandDpReport:
      send([frame, params](auto& d, auto& r) { d.receiverDidReceivedDpData(r, params, frame); });
      break;
    case VanyxBAdvFrameCommandGroupResponse: {
      // Eight bytes after the kind byte, so params needs at least 9; a shorter answer arrives with
      // empty data.
      const Bytes data = receiverSlice(params, 1, 9);
      if (params[0] == 2) {
        VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received group address response:{} frame:{}\n", vanyxsdk_hexString(data),
                   frame->description());
        send([frame, data](auto& d, auto& r) { d.receiverDidReceivedGroupAddress(r, data, frame); });
      } else if (params[0] == 3) {
        VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received code matching address response:{} frame:{}\n",
                   vanyxsdk_hexString(data), frame->description());
        send([frame, data](auto& d, auto& r) { d.receiverDidReceivedCodeMatchingAddress(r, data, frame); });
      }
      break;
    }
    default:
      break;
  }
}

namespace {

// The keys of a device's kept window: its report mark (with the key's tag as its extra), its answer and count
// marks, and the rare part (first positions, answers told while held) as an extra of its own.
std::string keptReportKey(const std::string& mac) { return "r/" + mac; }
std::string keptAnswerKey(const std::string& mac) { return "a/" + mac; }
std::string keptCountKey(const std::string& mac) { return "c/" + mac; }
std::string keptRareKey(const std::string& mac) { return "x/" + mac; }

// Anything but an unsigned number, including the null written for a missing start, gives no value.
// It must not become 0, which would be read as a real position.
std::optional<uint64_t> keptNumber(const Value& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<uint64_t>();
}

// The starts are stored by place: reports, answers, count. A missing one is written as null to
// keep the others in place, so a reports start of 7 alone becomes [7, null, null]. readRarePart
// depends on this order.
Value rarePartOf(const VanyxBReportWindow::Kept& kept) {
  Value starts = Value::array();
  for (const auto* window : {&kept.reports, &kept.answers, &kept.count}) {
    starts.push_back(window->start ? Value(*window->start) : Value());
  }
  Value toldAhead = Value::array();
  for (uint64_t digest : kept.toldAhead) toldAhead.push_back(Value(digest));
  Value rare = Value::object();
  rare["starts"] = std::move(starts);
  rare["toldAhead"] = std::move(toldAhead);
  return rare;
}

// Reads what rarePartOf wrote and passes over what does not fit: a starts array of any size but 3
// is ignored whole, since its places could not be told apart, while a bad digest is skipped alone.
void readRarePart(const Value& rare, VanyxBReportWindow::Kept& kept) {
  if (!rare.is_object()) return;
  if (auto starts = rare.find("starts"); starts != rare.end() && starts->is_array() && starts->size() == 3) {
    kept.reports.start = keptNumber((*starts)[0]);
    kept.answers.start = keptNumber((*starts)[1]);
    kept.count.start = keptNumber((*starts)[2]);
  }
  if (auto told = rare.find("toldAhead"); told != rare.end() && told->is_array()) {
    for (const auto& digest : *told) {
      if (auto each = keptNumber(digest)) kept.toldAhead.push_back(*each);
    }
  }
}

}  // namespace

// handleAnswer calls this on the thread that heard the advert and without mutex_, so the callback
// has to be ready for that. An empty function means that no answer is awaited.
void VanyxBAdverstingReceiver::setAnswerAwaited(std::function<bool(const std::string& mac)> awaited) {
  std::lock_guard lock(mutex_);
  answerAwaited_ = std::move(awaited);
}

// Called by takeFrames under the lock, with a fresh window whose keyTag is already set. Either the
// kept marks belong to the present key and are loaded, or they are forgotten and the new tag is
// stored.
void VanyxBAdverstingReceiver::restoreWindow(ReportSerials& serials, const std::string& mac,
                                             std::string_view localKey, bool added) {
  const uint64_t keyTag = serials.keyTag;
  const std::string reportKey = keptReportKey(mac);
  const VanyxBKeptTag tag = vanyxbReadKeptTag(keptReports_->keptExtra(reportKey), localKey);
  // When added is false, the key changed while the receiver was running, so the kept marks belong
  // to the former key and are not loaded, whatever the tag says.
  if (added && tag != VanyxBKeptTag::other) {
    // What the device said before the restart stays said: its reports refused, its answers repeats.
    VanyxBReportWindow::Kept kept;
    kept.reports.last = keptReports_->keptMark(reportKey);
    kept.answers.last = keptReports_->keptMark(keptAnswerKey(mac));
    kept.count.last = keptReports_->keptMark(keptCountKey(mac));
    readRarePart(keptReports_->keptExtra(keptRareKey(mac)), kept);
    serials.window.restore(kept);
    // A tag an earlier build kept is read once and written again as the stable one: forgetting it instead
    // would take every kept window for a new pairing after an upgrade, and a recording made before it
    // would then count once more. Where this build cannot read the earlier tag, the window is forgotten
    // once, as at a new pairing (the device's own frames still count from its next one).
    if (tag == VanyxBKeptTag::earlierBuild) keptReports_->setExtra(reportKey, Value(keyTag));
    return;
  }
  // All four keys go together, or marks of the former key would be mixed into the new window. The
  // tag is an extra of the report key, so it is written after the forgetting, not before.
  for (const auto& key : {reportKey, keptAnswerKey(mac), keptCountKey(mac), keptRareKey(mac)}) keptReports_->forget(key);
  keptReports_->setExtra(reportKey, Value(keyTag));
}

// Runs after each take. A mark that is not set is left alone rather than written as 0, and the
// rare part is written only when the window reports a change in it.
void VanyxBAdverstingReceiver::keepWindow(ReportSerials& serials, const std::string& mac) {
  const VanyxBReportWindow::Kept kept = serials.window.kept();
  if (kept.reports.last) keptReports_->note(keptReportKey(mac), *kept.reports.last);
  if (kept.answers.last) keptReports_->note(keptAnswerKey(mac), *kept.answers.last);
  if (kept.count.last) keptReports_->note(keptCountKey(mac), *kept.count.last);
  if (serials.window.takeRareChange()) keptReports_->setExtra(keptRareKey(mac), rarePartOf(kept));
}

// Puts a decrypted frame through its device's window and returns the frames to deliver now: none,
// this one, or earlier held ones as well. The lock is held throughout, so two frames of one device
// cannot be judged against the same window state.
std::vector<VanyxBFramePtr> VanyxBAdverstingReceiver::takeFrames(const VanyxBFramePtr& frame,
                                                                  std::string_view localKey, bool awaited) {
  // The seen-advert list forgets; the serial does not. The serial checked is the one under the key.
  const uint64_t keyTag = vanyxbStableDigest(localKey);
  std::lock_guard lock(mutex_);
  auto [it, added] = reportSerials_.try_emplace(frame->mac);
  ReportSerials& serials = it->second;
  // A new key means a new pairing: the old window would judge serials that have nothing to do with
  // it. Replacing the whole entry also drops the frames still held under the old key.
  if (added || serials.keyTag != keyTag) {
    serials = ReportSerials{};
    serials.keyTag = keyTag;
    restoreWindow(serials, frame->mac, localKey, added);
  }
  // The window knows frames only by ticket, while serials.held maps a ticket back to its frame.
  const uint64_t ticket = ++nextTicket_;
  const bool report = frame->cmd == VanyxBAdvFrameCommandDpReport || frame->cmd == VanyxBAdvFrameCommandSharedDpReport;
  // The block under the key holds the frame's serial: the same block is the same frame.
  const auto told = serials.window.take({.serial = frame->decryptedSN,
                                         .command = frame->cmd,
                                         .report = report,
                                         .digest = vanyxbStableDigest(frame->encryptData),
                                         .ticket = ticket},
                                        awaited);
  std::vector<VanyxBFramePtr> taken;
  // Suppose frame A with ticket 5 is held and frame B arrives with ticket 6. If the window names 5
  // and then 6, A comes from held and B is the argument, and both are returned in that order.
  for (const auto& each : told) {
    VanyxBFramePtr one = frame;
    if (each.ticket != ticket) {
      auto held = serials.held.find(each.ticket);
      if (held == serials.held.end()) continue;
      one = held->second;
    }
    // The marks are set on the frame object itself, so they reach the delegates with it;
    // deliverAnswer reads this one to leave the online status alone.
    if (each.repeat) one->repeatsEarlierAnswer = true;
    if (each.unconfirmed) one->serialUnconfirmed = true;
    taken.push_back(one);
  }
  if (serials.window.holds(ticket)) serials.held.emplace(ticket, frame);
  // Must come after the loop, which still looks up the released frames here. It also removes
  // frames the window gave up without naming them, so held does not outgrow the window.
  std::erase_if(serials.held, [&](const auto& entry) { return !serials.window.holds(entry.first); });
  // The marks are handed to the store before the frames are returned, and so before any delegate
  // hears of them.
  keepWindow(serials, frame->mac);
  return taken;
}

// Quick frames carry their content in the service UUIDs. Pairing adverts lead to an announcement;
// the rest pass the repeat check and are then sorted by network flag, command and sub-command.
void VanyxBAdverstingReceiver::handleQuick(const BleAdvertisementData& advertisement) {
  auto frame = VanyxBAdverstingQuickFrame::frameWithAdverstingData(advertisement.serviceUuids);
  if (!frame) return;
  std::weak_ptr<VanyxBAdverstingReceiver> weak = weak_from_this();
  auto send = [this, weak](std::function<void(VanyxBAdverstingReceiverProtocol&, VanyxBAdverstingReceiver&)> call) {
    multicastDelegate_.invoke([weak, call](VanyxBAdverstingReceiverProtocol& d) {
      if (auto self = weak.lock()) call(d, *self);
    });
  };
  if (frame->isPairingAdvert()) {
    if (!frame->isQuickBeacon()) return;
    {
      std::lock_guard lock(mutex_);
      const MonoTime now = Clock::monotonicNow();
      // One frame is enough to announce a quick device, unlike the packet sets of
      // handleAnnouncement. The entry stays after the announcement and silences further pairing
      // adverts of this MAC for as long as it is found, or until resetCache.
      if (scanQuickCacheDict_.find(frame->mac, now)) return;
      scanQuickCacheDict_.put(frame->mac, frame, now);
    }
    auto model = modelQuickWithFrame(frame);
    VANYX_LOGI(kReceiverModule, "[VanyxBeacon] Discover device 2.0:{} advData:{}", model->mac.value_or(""), frame->mac);
    send([model](auto& d, auto& r) { d.receiverDidReceivedAdvModel(r, model); });
    return;
  }
  if (!rememberAdvert(VanyxBAdverstingQuickFrame::advStrWithServices(advertisement.serviceUuids))) return;
  // Frames with this flag are answers to activation. They leave before the check for a known
  // sender, since a device being activated need not be in the cache yet.
  if (frame->baseFrame.bSetNetwork) {
    if (frame->baseFrame.command == 3 && frame->sub_cmd == 0 && receiverIsPhoneDestination(frame->dst_addr)) {
      send([frame](auto& d, auto& r) { d.receiverDidReceivedActivationResponseInQuickFrame(r, frame); });
    }
    return;
  }
  if (!receiverIsPhoneDestination(frame->dst_addr)) return;
  // The source address is looked up as a node id; a frame from a node that is not found goes no
  // further.
  if (!queryQucikBeaconDeviceFromNodeId(frame->src_addr)) return;
  // The online mark waits for the frame to decrypt with the home's beacon key (the peripheral manager).
  if (frame->baseFrame.command != 1) return;
  // The frame is passed on still undecrypted, so a delegate must not take its content as proven.
  // Other sub-commands are dropped without a call.
  switch (frame->sub_cmd) {
    case 2:
      send([frame](auto& d, auto& r) { d.receiverDidReceivedManagerResponseUpInQuickFrame(r, frame); });
      break;
    case 7:
      send([frame](auto& d, auto& r) { d.receiverDidReceivedDpResponseInQuickFrame(r, frame); });
      break;
    case 9:
      send([frame](auto& d, auto& r) { d.receiverDidReceivedQueryUpResponsInQuickFrame(r, frame); });
      break;
    case 10:
      send([frame](auto& d, auto& r) { d.receiverDidReceivedAutoUpInQuickFrame(r, frame); });
      break;
    case 11:
      send([frame](auto& d, auto& r) { d.receiverDidReceivedAutoUpWithResponseInQuickFrame(r, frame); });
      break;
    default:
      break;
  }
}

}  // namespace vanyx
