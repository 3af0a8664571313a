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

bool receiverIsPhoneDestination(std::string_view dst) {
  const std::string lower = vanyxsdk_asciiLower(dst);
  return lower == "8000" || lower == "8001";
}

Bytes receiverSlice(const Bytes& bytes, size_t from, size_t to) {
  if (bytes.size() < to) return {};
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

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

void VanyxBAdverstingReceiver::crashKeptWindowsForTesting() {
  if (!keptReports_) return;
  keptReports_->waitForWritesForTesting();
  keptReports_->dropWithoutFlushForTesting();
}

void VanyxBAdverstingReceiver::addDelegate(const std::shared_ptr<VanyxBAdverstingReceiverProtocol>& delegate) {
  multicastDelegate_.addDelegate(delegate, mainQueue());
}

void VanyxBAdverstingReceiver::removeDelegate(const VanyxBAdverstingReceiverProtocol* delegate) {
  multicastDelegate_.removeDelegate(delegate);
}

void VanyxBAdverstingReceiver::removeAllDelegates() { multicastDelegate_.removeAllDelegates(); }

void VanyxBAdverstingReceiver::resetCache() {
  std::lock_guard lock(mutex_);
  scanDeviceCacheDict_.clear();
  scanQuickCacheDict_.clear();
}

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
  seenLimit_ = std::max<size_t>(limit, 1);
  while (seenOrder_.size() > seenLimit_) {
    seen_.erase(seenOrder_.back());
    seenOrder_.pop_back();
  }
}

bool VanyxBAdverstingReceiver::rememberAdvert(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (auto it = seen_.find(text); it != seen_.end()) {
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
  if (frame->isValidActivationData()) {
    handleAnnouncement(frame);
    return;
  }
  if (frame->cmd == VanyxBAdvFrameCommandSharedDpReport) {
    VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received shared dp response. frame {}\n", frame->description());
    handleSharedAnnouncement(frame);
  }
  // Repeats go before any device lookup or decryption: this runs for every advert heard.
  if (!rememberAdvert(vanyxsdk_hexString(frame->frameData))) return;
  handleAnswer(frame);
}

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
    if (device->containFrame(frame)) return;
    device->putFrame(frame);
    if (!device->isReady()) return;
    scanDeviceCacheDict_.erase(frame->mac);
  }
  auto model = modelWithMacId(frame->mac);
  Value packets = Value::object();
  for (const auto& [serial, hex] : device->getAdverstingPackages()) packets[serial] = hex;
  setAdvertisingObject(*model, packets);
  VANYX_LOGI(kReceiverModule, "[VanyxBeacon] Discover device:{} advData:{}", model->mac.value_or(""),
             JSONFromAdvertisingObject(*model).value_or(""));
  std::weak_ptr<VanyxBAdverstingReceiver> weak = weak_from_this();
  multicastDelegate_.invoke([weak, model](VanyxBAdverstingReceiverProtocol& d) {
    if (auto self = weak.lock()) d.receiverDidReceivedAdvModel(*self, model);
  });
}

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
  cached->asyncQueryBindingAnswer([weak, mac, hex](bool activate, bool answered) {
    auto self = weak.lock();
    if (!self) return;
    // A cached device is no refusal: it is answered without the cloud every time.
    const bool refused = answered && !activate && !queryDeviceFromCacheWithMac(mac);
    {
      std::lock_guard lock(self->mutex_);
      self->advFrameCache_.erase(mac);
      if (refused) self->sharedRefusals_.put(mac, true, Clock::monotonicNow());
    }
    if (!activate) return;
    auto model = modelWithMacId(mac);
    setIsSharedDevice(*model, true);
    setAdvertisingObject(*model, Value(hex));
    self->multicastDelegate_.invoke([weak, model](VanyxBAdverstingReceiverProtocol& d) {
      if (auto me = weak.lock()) d.receiverDidReceivedAdvModel(*me, model);
    });
  });
}

bool VanyxBAdverstingReceiver::takeSharedQuery(const std::string& mac, MonoTime now) {
  if (sharedRefusals_.find(mac, now)) return false;
  SharedHeard heard;
  if (auto* held = sharedHeard_.find(mac, now)) heard = *held;
  if (heard.count == 0) heard.first = now;
  ++heard.count;
  sharedHeard_.put(mac, heard, now);
  const bool repeated = heard.count >= 2 && now - heard.first >= kSharedRepeatSpan;
  if (!repeated && !sharedWaiting_.empty(now)) return false;
  if (!sharedQueries_.take(now)) {
    if (repeated) sharedWaiting_.put(mac, true, now);
    return false;
  }
  sharedWaiting_.erase(mac);
  return true;
}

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
  const std::vector<VanyxBFramePtr> taken = takeFrames(frame, device->localKey());
  if (taken.empty()) {
    VANYX_LOGE(kReceiverModule,
               "[VanyxBeacon] frame serial not newer than the device's last one, or held until the device's next. "
               "frame:{}",
               frame->description());
    return;
  }
  for (const auto& each : taken) deliverAnswer(each, device->devId());
}

void VanyxBAdverstingReceiver::deliverAnswer(const VanyxBFramePtr& frame, const std::string& devId) {
  VANYX_LOGI(kReceiverModule, "[VanyxBeacon] did received response frame {}\n", frame->description());
  std::weak_ptr<VanyxBAdverstingReceiver> weak = weak_from_this();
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
  if (params.empty()) {
    if (frame->cmd == VanyxBAdvFrameCommandChannelResponse) {
      VANYX_LOGE(kReceiverModule, "[VanyxBeacon] Invalid channel response params:(null) frame:{}", frame->description());
    }
    return;
  }
  switch (frame->cmd) {
    case VanyxBAdvFrameCommandChannelResponse: {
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
    case VanyxBAdvFrameCommandSharedDpReport:
      send([frame, params](auto& d, auto& r) { d.receiverDidReceivedSharedDpData(r, params, frame); });
      break;
    case VanyxBAdvFrameCommandDpReport:
      send([frame, params](auto& d, auto& r) { d.receiverDidReceivedDpData(r, params, frame); });
      break;
    case VanyxBAdvFrameCommandGroupResponse: {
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

// True when `serial` is at or below the kept position `mark` of a device's counter (none: nothing kept).
bool receiverAtOrBelow(const std::optional<uint64_t>& mark, uint64_t serial) {
  if (!mark) return false;
  VanyxBSerialWindow before(VanyxBAdverstingReceiver::kReportSerialModulus,
                            VanyxBAdverstingReceiver::kReportSerialWrapDistance);
  before.restore(*mark);
  return !before.isNew(serial);
}

}  // namespace

std::vector<VanyxBFramePtr> VanyxBAdverstingReceiver::takeFrames(const VanyxBFramePtr& frame,
                                                                  std::string_view localKey) {
  // The seen-advert list forgets; the serial does not. The serial checked is the one under the key.
  const uint64_t keyTag = vanyxbStableDigest(localKey);
  std::lock_guard lock(mutex_);
  auto [it, added] = reportSerials_.try_emplace(frame->mac);
  ReportSerials& serials = it->second;
  // The report window's mark carries the key it counted under; the answers' mark goes with it.
  const std::string keptKey = "r/" + frame->mac;
  auto keptAnswerKey = [&] { return "a/" + frame->mac; };
  if (added || serials.keyTag != keyTag) {
    serials = ReportSerials{};
    serials.keyTag = keyTag;
    const VanyxBKeptTag kept = vanyxbReadKeptTag(keptReports_->keptExtra(keptKey), localKey);
    if (added && kept != VanyxBKeptTag::other) {
      // What the device said before the restart stays said: its reports refused, its answers repeats.
      serials.reportsBefore = keptReports_->keptMark(keptKey);
      serials.answersBefore = keptReports_->keptMark(keptAnswerKey());
      if (serials.reportsBefore) {
        serials.reports.restore(*serials.reportsBefore);
        serials.count.restore(*serials.reportsBefore);
      }
      if (serials.answersBefore) {
        serials.answers.restore(*serials.answersBefore);
        if (!serials.count.lastPosition()) {
          serials.count.restore(*serials.answersBefore);
        } else {
          serials.count.accept(*serials.answersBefore);
        }
      }
      // A tag an earlier build kept is read once and written again as the stable one: forgetting it instead
      // would take every kept window for a new pairing after an upgrade, and a recording made before it
      // would then count once more. Where this build cannot read the earlier tag, the window is forgotten
      // once, as at a new pairing (the device's own frames still count from its next one).
      if (kept == VanyxBKeptTag::earlierBuild) keptReports_->setExtra(keptKey, Value(keyTag));
    } else {
      keptReports_->forget(keptKey);
      keptReports_->forget(keptAnswerKey());
      keptReports_->setExtra(keptKey, Value(keyTag));
    }
  }

  constexpr uint64_t kModulus = kReportSerialModulus;
  const uint64_t serial = frame->decryptedSN % kModulus;
  std::vector<VanyxBFramePtr> confirmed;
  for (auto held = serials.held.begin(); held != serials.held.end();) {
    const uint64_t step = (serial + kModulus - held->first.first) % kModulus;
    if (step == 0 || step > kJumpStep) {
      ++held;
      continue;
    }
    confirmed.push_back(held->second);
    held = serials.held.erase(held);
  }
  if (confirmed.empty()) {
    if (auto step = serials.count.stepTo(serial); step && *step > kJumpStep) {
      if (std::find(serials.heldSerials.begin(), serials.heldSerials.end(), serial) == serials.heldSerials.end()) {
        serials.heldSerials.push_back(serial);
        if (serials.heldSerials.size() > kHeldSerialLimit) {
          const uint64_t oldest = serials.heldSerials.front();
          serials.heldSerials.erase(serials.heldSerials.begin());
          std::erase_if(serials.held, [&](const auto& entry) { return entry.first.first == oldest; });
        }
      }
      serials.held.try_emplace({serial, frame->cmd}, frame);
      return {};
    }
  }
  // The confirmed ones in the device's order: by their distance from where it was known to be.
  const uint64_t from = serials.count.lastPosition().value_or(0) % kModulus;
  std::stable_sort(confirmed.begin(), confirmed.end(), [&](const VanyxBFramePtr& a, const VanyxBFramePtr& b) {
    return (a->decryptedSN % kModulus + kModulus - from) % kModulus < (b->decryptedSN % kModulus + kModulus - from) % kModulus;
  });
  confirmed.push_back(frame);
  std::vector<VanyxBFramePtr> taken;
  for (const auto& each : confirmed) {
    if (countFrame(serials, each, keptKey)) taken.push_back(each);
  }
  // What the device has counted past is no longer waiting for it.
  std::erase_if(serials.heldSerials, [&](uint64_t held) { return !serials.count.isNew(held); });
  std::erase_if(serials.held, [&](const auto& entry) {
    return std::find(serials.heldSerials.begin(), serials.heldSerials.end(), entry.first.first) ==
           serials.heldSerials.end();
  });
  return taken;
}

bool VanyxBAdverstingReceiver::countFrame(ReportSerials& serials, const VanyxBFramePtr& frame,
                                          const std::string& keptKey) {
  const bool report = frame->cmd == VanyxBAdvFrameCommandDpReport || frame->cmd == VanyxBAdvFrameCommandSharedDpReport;
  if (report) {
    if (!serials.reports.accept(frame->decryptedSN)) return false;
    keptReports_->note(keptKey, *serials.reports.lastPosition());
    serials.count.accept(frame->decryptedSN);
    return true;
  }
  if (receiverAtOrBelow(serials.reportsBefore, frame->decryptedSN) ||
      receiverAtOrBelow(serials.answersBefore, frame->decryptedSN)) {
    frame->repeatsEarlierAnswer = true;
    return true;
  }
  // The block under the key holds the answer's serial: the same block is the same answer.
  const uint64_t digest = vanyxbStableDigest(frame->encryptData);
  const auto recentEnd = serials.recentAnswers.begin() + static_cast<std::ptrdiff_t>(serials.recentCount);
  if (std::find(serials.recentAnswers.begin(), recentEnd, digest) != recentEnd) {
    frame->repeatsEarlierAnswer = true;
    return true;
  }
  serials.recentAnswers[serials.recentNext] = digest;
  serials.recentNext = (serials.recentNext + 1) % kRecentAnswerLimit;
  serials.recentCount = std::min(serials.recentCount + 1, kRecentAnswerLimit);
  if (serials.answers.accept(frame->decryptedSN)) {
    keptReports_->note("a/" + frame->mac, *serials.answers.lastPosition());
  }
  serials.count.accept(frame->decryptedSN);
  return true;
}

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
      if (scanQuickCacheDict_.find(frame->mac, now)) return;
      scanQuickCacheDict_.put(frame->mac, frame, now);
    }
    auto model = modelQuickWithFrame(frame);
    VANYX_LOGI(kReceiverModule, "[VanyxBeacon] Discover device 2.0:{} advData:{}", model->mac.value_or(""), frame->mac);
    send([model](auto& d, auto& r) { d.receiverDidReceivedAdvModel(r, model); });
    return;
  }
  if (!rememberAdvert(VanyxBAdverstingQuickFrame::advStrWithServices(advertisement.serviceUuids))) return;
  if (frame->baseFrame.bSetNetwork) {
    if (frame->baseFrame.command == 3 && frame->sub_cmd == 0 && receiverIsPhoneDestination(frame->dst_addr)) {
      send([frame](auto& d, auto& r) { d.receiverDidReceivedActivationResponseInQuickFrame(r, frame); });
    }
    return;
  }
  if (!receiverIsPhoneDestination(frame->dst_addr)) return;
  if (!queryQucikBeaconDeviceFromNodeId(frame->src_addr)) return;
  // The online mark waits for the frame to decrypt with the home's beacon key (the peripheral manager).
  if (frame->baseFrame.command != 1) return;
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
