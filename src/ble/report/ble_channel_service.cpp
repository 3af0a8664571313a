/*
 * Runs the history transfer as a small state machine driven by device frames: a launch is written,
 * a Start frame opens the transfer, Transport frames fill one packet after another, a Validation
 * frame checks one packet and a TransportEnd frame checks them all joined. Packet state lives
 * under mutex_ and the analyser under analyzeMutex_; the handlers copy data out of one lock before
 * they take the other or call the app. Decoded records flow through postDpsData to
 * updateHistoryData in groups, and a fresh group that fails goes to the offline document, which
 * the next postDpsData with a usable device id sends again. A process-wide table at the end ties a
 * channel to its session without keeping the session alive.
 */
#include "ble/report/ble_channel_service.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "ble/frame/crc32.h"
#include "ble/frame/write_service.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_peripheral.h"
#include "cloud_api/smart_request.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

// Compared with the hex text of an F-Stop payload, so the payload must be these two bytes and
// nothing more.
constexpr std::string_view kChannelMarker = "5a56";
constexpr double kChannelWriteTimeout = 5.0;
// The four bytes that open a packet; two bytes of packet number follow. A frame 55 AA 5A A5 00 01
// therefore starts packet "0001".
const Bytes kChannelPacketHead{0x55, 0xAA, 0x5A, 0xA5};

// Codes of the frames the device sends. The frames written here begin with bytes of their own: 00,
// 06, 08 and 09.
enum ChannelFrameCode : uint8_t {
  kChannelFrameStart = 0x01,
  kChannelFrameTransport = 0x04,
  kChannelFrameValidation = 0x05,
  kChannelFrameTransportEnd = 0x07,
  kChannelFrameFStop = 0x0A,
};
// Second byte of a Start frame: whether a transfer follows, there is nothing to send, or the
// device wants to be asked later.
enum ChannelStartStatus : uint8_t { kChannelStartTransfer = 0, kChannelStartNoData = 1, kChannelStartBusy = 2 };

// Shared by the channels of the process and read again for each data fragment, so a changed limit
// also applies to a transfer already running.
std::atomic<size_t>& channelMaxTransfer() {
  static std::atomic<size_t> bytes{1024 * 1024};
  return bytes;
}

// One lock for the offline document of every channel: a save and a removal never interleave.
std::mutex& channelDocumentMutex() {
  static std::mutex mutex;
  return mutex;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a plain char can hold.
std::string channelUpper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Only `uuid` is brought to upper case, so both forms must be passed in upper case or they never
// match.
bool channelUuidIs(const std::string& uuid, std::string_view shortForm, std::string_view fullForm) {
  const std::string upper = channelUpper(uuid);
  return upper == shortForm || upper == fullForm;
}

// The caller must have checked that at + n lies within the data, and n must be at most 8 to fit
// the result. The bytes 01 F4 give 1 * 256 + 244 = 500.
uint64_t channelBigEndian(const Bytes& data, size_t at, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = (value << 8) | data[at + i];
  return value;
}

// Needs two bytes at `at`. The packet head and the Validation frame both go through this function,
// so the same number gives the same map key.
std::string channelPacketNumber(const Bytes& data, size_t at) { return vanyxsdk_hexString(Bytes(data.begin() + at, data.begin() + at + 2)); }

// Needs four bytes at `at`. The upper case matters: the text is compared as a string with what
// VanyxCRC32::crc32 returns.
std::string channelCrcText(const Bytes& data, size_t at) {
  return channelUpper(vanyxsdk_hexString(Bytes(data.begin() + at, data.begin() + at + 4)));
}

// The session is held weakly so that the table does not prolong its life, while the channel is
// held strongly and lives until its entry is replaced or pruned.
struct ChannelEntry {
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> session;
  std::shared_ptr<VanyxBLEChannelService> channel;
};

std::mutex& channelTableMutex() {
  static std::mutex mutex;
  return mutex;
}
// Allocated once and not deleted, so no channel is destroyed by static destruction at exit. The
// key is just the session's address, which a later session may get again; a lookup must therefore
// compare the session too. Access needs channelTableMutex().
std::map<const void*, ChannelEntry>& channelTable() {
  static auto* table = new std::map<const void*, ChannelEntry>();
  return *table;
}

}  // namespace

size_t VanyxBLEChannelService::maxTransferBytes() { return channelMaxTransfer().load(); }
void VanyxBLEChannelService::setMaxTransferBytes(size_t bytes) { channelMaxTransfer() = bytes; }

// Construction takes two steps because weak_from_this() is still empty inside the constructor. The
// delegate can be set only once a shared_ptr owns the object.
std::shared_ptr<VanyxBLEChannelService> VanyxBLEChannelService::create(const VanyxBLEDevicePtr& session) {
  auto channel = std::shared_ptr<VanyxBLEChannelService>(new VanyxBLEChannelService(session));
  channel->init();
  return channel;
}

// The peripheral is taken once, here; a session that later gets another peripheral does not change
// this channel. Without a session it is null, and channelDiscoverWithSuccess reports that as not
// connected.
VanyxBLEChannelService::VanyxBLEChannelService(const VanyxBLEDevicePtr& session)
    : session_(session),
      channelPeripheral_(session ? session->fields().peripheral : nullptr),
      writeService_(VanyxBLEWriteService::create()),
      notifyService_(VanyxBLENotifyService::create()) {}

void VanyxBLEChannelService::init() { notifyService_->setDelegate(weak_from_this()); }

// No lock is needed, as the last owner is gone. The timer handlers hold only weak pointers, so one
// that still runs finds no channel and does nothing.
VanyxBLEChannelService::~VanyxBLEChannelService() {
  if (silenceTimer_) silenceTimer_->invalidate();
  if (busyRetryTimer_) busyRetryTimer_->invalidate();
  // Switching off without a callback leaves the subscription as it is; the custom form sends the request.
  if (notifyCharacteristic_) notifyCharacteristic_->customNotifyValue(false, nullptr);
}

bool VanyxBLEChannelService::isBLEChannelDeviceConnect() const {
  std::lock_guard lock(mutex_);
  return isBLEChannelDeviceConnect_;
}

bool VanyxBLEChannelService::isBusying() const {
  std::lock_guard lock(mutex_);
  return isBusying_;
}

void VanyxBLEChannelService::setBlock(CompletionBlock block) {
  std::lock_guard lock(mutex_);
  block_ = std::move(block);
}

// The block is copied under the lock and called after it, so it may call setBlock or isBusying
// without locking mutex_ twice. The texts passed in this file begin with "1" for success and "0"
// for failure.
void VanyxBLEChannelService::complete(const std::string& text) {
  CompletionBlock block;
  {
    std::lock_guard lock(mutex_);
    block = block_;
  }
  if (block) block(text);
}

// Stores the pair even when one side is null, so an incomplete discovery replaces an earlier
// complete one and the connect flag drops to false.
void VanyxBLEChannelService::setCharacteristics(std::shared_ptr<VanyxBLECharacteristic> notify,
                                                std::shared_ptr<VanyxBLECharacteristic> write) {
  std::lock_guard lock(mutex_);
  notifyCharacteristic_ = std::move(notify);
  writeCharacteristic_ = std::move(write);
  isBLEChannelDeviceConnect_ = notifyCharacteristic_ && writeCharacteristic_;
}

namespace {

using ChannelCharacteristics =
    std::pair<std::shared_ptr<VanyxBLECharacteristic>, std::shared_ptr<VanyxBLECharacteristic>>;

struct ChannelUuids {
  std::string notifyShort, notifyFull, writeShort, writeFull;
};

VanyxBLEServiceList channelServicesOf(const std::vector<std::shared_ptr<VanyxBLEService>>& services) {
  VanyxBLEServiceList channelServices;
  for (const auto& service : services) {
    if (service && channelUuidIs(service->UUIDString(), "1920", "00001920-0000-1000-8000-00805F9B34FB")) {
      channelServices.push_back(service);
    }
  }
  return channelServices;
}

// The notify and write characteristics among the channel services' characteristics, one list per service.
ChannelCharacteristics channelCharacteristicsOf(const std::vector<VanyxBLECharacteristicList>& lists,
                                                const ChannelUuids& uuids) {
  // Until both are found, a later match replaces an earlier one. The break leaves only the inner
  // loop, but the same test then ends each further list at its first entry.
  ChannelCharacteristics found;
  for (const auto& characteristics : lists) {
    for (const auto& c : characteristics) {
      if (found.first && found.second) break;
      if (channelUuidIs(c->UUIDString(), uuids.notifyShort, uuids.notifyFull)) found.first = c;
      else if (channelUuidIs(c->UUIDString(), uuids.writeShort, uuids.writeFull)) found.second = c;
    }
  }
  return found;
}

}  // namespace

void VanyxBLEChannelService::discoverBleChannelServices(const std::vector<std::shared_ptr<VanyxBLEService>>& services) {
  // The session's link set-up discovered the channel's service afresh just before it asked for the channel:
  // what it found is taken as it is, and nothing waits for the device here.
  std::vector<VanyxBLECharacteristicList> lists;
  for (const auto& service : channelServicesOf(services)) lists.push_back(service->characteristics());
  auto [notify, write] = channelCharacteristicsOf(lists, {"2B24", "2B24", "2B23", "2B23"});
  setCharacteristics(notify, write);
  // With either one missing, notifications stay off. If it is the write side, the next
  // appApplyLaunch cannot write and starts a discovery of its own.
  if (notify && write) startNotifyCharacteristic();
}

// Returns at once and reports later. If the channel is gone by the time the characteristics
// arrive, neither block is called.
void VanyxBLEChannelService::channelDiscoverWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto fail = [failure](const VanyxError& error) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  };
  if (!channelPeripheral_) {
    fail(makeCoreBLEError(kCoreBLEErrorNotConnected));
    return;
  }
  std::weak_ptr<VanyxBLEChannelService> weak = weak_from_this();
  channelPeripheral_->discoverServicesWithCompletion(
      [weak, success, fail](const VanyxBLEServiceList& services, const std::optional<VanyxError>& error) {
        if (error) {
          VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel: discoverServicesWithCompletion failure");
          fail(*error);
          return;
        }
        // The services are new: their characteristics are discovered afresh, and no thread waits meanwhile.
        vanyxBLEDiscoverCharacteristicsInTurn(
            channelServicesOf(services), kVanyxBLECharacteristicsDiscoveryLimit,
            [weak, success, fail](const std::vector<VanyxBLECharacteristicList>& lists) {
              auto self = weak.lock();
              if (!self) return;
              // This path looks for another pair than discoverBleChannelServices does, inside the
              // same service.
              auto [notify, write] = channelCharacteristicsOf(
                  lists, {"2B10", "00002B10-0000-1000-8000-00805F9B34FB", "2B11", "00002B11-0000-1000-8000-00805F9B34FB"});
              self->setCharacteristics(notify, write);
              if (!notify || !write) {
                fail(makeCoreBLEError(kCoreBLEErrorSetupDiscoveryFailed));
                return;
              }
              // Notifications are requested before success is queued, because the launch frame
              // written from that block is answered by a notification.
              self->startNotifyCharacteristic();
              if (success) vanyxsdk_dispatch_async_on_main_thread(success);
            });
      });
}

void VanyxBLEChannelService::startNotifyCharacteristic() {
  std::shared_ptr<VanyxBLECharacteristic> notify;
  {
    std::lock_guard lock(mutex_);
    notify = notifyCharacteristic_;
  }
  if (!notify) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel: notifyCharacteristic not init success");
    return;
  }
  // The handler holds the notify service weakly and does not refer to the channel, so the
  // characteristic that stores it keeps neither of them alive.
  std::weak_ptr<VanyxBLENotifyService> weakNotify = notifyService_;
  notify->notifyValue(true, [weakNotify](const Bytes& value, const std::optional<VanyxError>& error) {
    if (error) return;
    if (auto service = weakNotify.lock()) service->addNotifyData(value, kVanyxBLENotifyTypeChannel);
  });
}

bool VanyxBLEChannelService::writeDataString(std::string_view hex) {
  std::shared_ptr<VanyxBLECharacteristic> write;
  {
    std::lock_guard lock(mutex_);
    write = writeCharacteristic_;
  }
  if (!write) return false;
  const Bytes data = vanyxsdk_dataFromHexString(hex);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel write {}", vanyxsdk_hexString(data));
  return writeService_->writeData(write, data, kChannelWriteTimeout);
}

// Testing and setting the busy flag under one lock keeps two callers from both writing a launch.
// The flag is set ahead of the write only when there is a characteristic to write to. On a first
// launch without one it stays false, discovery runs, and the flag is set after the second attempt
// was written.
void VanyxBLEChannelService::appApplyLaunch() {
  {
    std::lock_guard lock(mutex_);
    if (isBusying_) {
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel isBusying yes");
      return;
    }
    if (writeCharacteristic_) {
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel isBusying yes start");
      isBusying_ = true;
    }
  }
  if (writeDataString("00 5A 56")) return;
  std::weak_ptr<VanyxBLEChannelService> weak = weak_from_this();
  channelDiscoverWithSuccess(
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->writeDataString("00 5A 56")) return;
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel isBusying yes start");
        std::lock_guard lock(self->mutex_);
        self->isBusying_ = true;
      },
      nullptr);
}

// Answers one Validation frame with code 06 and the result byte: a CRC failure, 3, goes out as 06
// 03.
bool VanyxBLEChannelService::appCheckResult(uint8_t result) {
  return writeDataString("06 " + vanyxsdk_hexString(Bytes{result}));
}

// The busy flag is cleared whether or not the link takes the frame, so a new launch can follow at
// once.
bool VanyxBLEChannelService::appMandatoryTrans() {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel isBusying No appMandatoryTrans");
  {
    std::lock_guard lock(mutex_);
    isBusying_ = false;
  }
  return writeDataString("09 5A 56");
}

// Closes a transfer in a fixed order: take the packets out, decode, upload, clear the busy flag,
// then answer the device with code 08. The swap leaves the channel empty, so further data is
// ignored until a new packet head arrives.
bool VanyxBLEChannelService::appTransEndResult(uint8_t result) {
  std::vector<std::string> heads;
  std::map<std::string, Bytes> packets;
  {
    std::lock_guard lock(mutex_);
    heads.swap(packageHeadMulArray_);
    packets.swap(packageDataMulDic_);
    packageHead_.reset();
    packageData_.reset();
    transferBytes_ = 0;
  }
  Value records = Value::array();
  {
    std::lock_guard lock(analyzeMutex_);
    // Version 1 was decoded packet by packet in handleValidation and only hands over its collected
    // records here. Other versions are decoded now, from all packets in their order of arrival.
    // mutex_ is free meanwhile because the record filter runs app code.
    records = analyze_.ProtocolVersion1() ? analyze_.startPostDataWhilePV1()
                                          : analyze_.analyzeDataWithHead(heads, packets, recordFilter());
  }
  postDpsData(records);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel isBusying No appTransEndResult");
  {
    // Cleared here as well because postDpsData does so only for a group of fewer than 100 records;
    // with none, with exactly 100 or without a device id it leaves the flag alone.
    std::lock_guard lock(mutex_);
    isBusying_ = false;
  }
  return writeDataString("08 " + vanyxsdk_hexString(Bytes{result}));
}

// Starts the wait for the device's next frame afresh. The device has answered by now, so the busy
// flag goes too: it covers the wait for an answer, not the whole transfer.
void VanyxBLEChannelService::performSelector() {
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    std::lock_guard lock(mutex_);
    isBusying_ = false;
    if (silenceTimer_) silenceTimer_->invalidate();
    std::weak_ptr<VanyxBLEChannelService> weak = weak_from_this();
    silenceTimer_ = VanyxBLEGCDTimer::timerWithTimeInterval(kVanyxBLEChannelSilenceDelay, {}, false, mainQueue(),
                                                            [weak](VanyxBLEGCDTimer&) {
                                                              if (auto self = weak.lock()) self->deviceReportDataTimeout();
                                                            });
    timer = silenceTimer_;
  }
  // Called without the lock, since the timer's handler leads to postDpsData, which takes mutex_
  // itself.
  timer->fire();
}

void VanyxBLEChannelService::cancelPerform() {
  std::lock_guard lock(mutex_);
  if (silenceTimer_) silenceTimer_->invalidate();
  silenceTimer_.reset();
}

void VanyxBLEChannelService::deviceReportDataTimeout() {
  // A version-1 transfer that stopped before its end: the records analysed so far go up (once; a finished
  // transfer has none left).
  Value records;
  {
    std::lock_guard lock(analyzeMutex_);
    // Other versions are decoded only at the transfer's end, so a broken-off one has no records
    // yet. Its packets stay until the next Start that announces a transfer clears them.
    if (!analyze_.ProtocolVersion1()) return;
    records = analyze_.startPostDataWhilePV1();
  }
  // Even an empty list would make postDpsData send the waiting offline groups again, so it is not
  // called without records.
  if (!records.empty()) postDpsData(records);
}

// The code arrives as hex text and must spell exactly one byte; other lengths and unknown codes
// are ignored.
void VanyxBLEChannelService::didNotifyChannelDataWithCode(const std::string& code, const Bytes& data) {
  const auto value = vanyxsdk_dataFromHexString(code);
  if (value.size() != 1) return;
  switch (value[0]) {
    case kChannelFrameStart:
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel Recived Start.");
      handleStart(data);
      break;
    case kChannelFrameTransport:
      handleTransport(data);
      break;
    case kChannelFrameValidation:
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel Recived Validation");
      handleValidation(data);
      break;
    case kChannelFrameTransportEnd:
      handleTransportEnd(data);
      break;
    case kChannelFrameFStop:
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel Recived F-Stop.");
      complete(vanyxsdk_hexString(data) == kChannelMarker ? "1 VanyxBLEChannel: F-Stop Successed"
                                                         : "0 VanyxBLEChannel: F-Stop Failed");
      break;
    default:
      break;
  }
}

// Layout: version, status, then the packet buffer length in two bytes. In 01 00 02 00 the version
// text is "01", a transfer follows, and a packet may hold 512 bytes. A shorter frame is ignored
// without touching any state.
void VanyxBLEChannelService::handleStart(const Bytes& data) {
  if (data.size() < 4) return;
  {
    std::lock_guard lock(analyzeMutex_);
    analyze_.accessProvocolVersion(vanyxsdk_hexString(Bytes{data[0]}));
    // Only a Start that announces a transfer clears the analyser; a busy or no-data answer leaves
    // its records in place.
    if (data[1] == kChannelStartTransfer) analyze_.clearTransfer();
  }
  {
    std::lock_guard lock(mutex_);
    bufferLength_ = channelBigEndian(data, 2, 2);
  }
  switch (data[1]) {
    case kChannelStartTransfer: {
      // The braces end this lock before performSelector, which locks the same non-recursive mutex.
      std::lock_guard lock(mutex_);
      // A new transfer: nothing of an earlier one is joined to it, and it is filed for the user signed in now.
      packageDataMulDic_.clear();
      packageHeadMulArray_.clear();
      packageHead_.reset();
      packageData_.reset();
      transferBytes_ = 0;
      transferOwner_ = VanyxBLELocalEncryption::currentOwner();
    }
      performSelector();
      break;
    case kChannelStartNoData:
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel: no data need transport");
      complete("0 VanyxBLEChannel: No Data Report");
      break;
    case kChannelStartBusy: {
      std::shared_ptr<VanyxBLEGCDTimer> timer;
      {
        std::lock_guard lock(mutex_);
        // The answer ends the launch, so the retry is written.
        isBusying_ = false;
        if (busyRetryTimer_) busyRetryTimer_->invalidate();
        std::weak_ptr<VanyxBLEChannelService> weak = weak_from_this();
        busyRetryTimer_ = VanyxBLEGCDTimer::timerWithTimeInterval(kVanyxBLEChannelBusyRetryDelay, {}, false, mainQueue(),
                                                                  [weak](VanyxBLEGCDTimer&) {
                                                                    if (auto self = weak.lock()) self->appApplyLaunch();
                                                                  });
        timer = busyRetryTimer_;
      }
      // Called between the two locked steps with no lock held, so the block may launch by itself.
      // If that launch is still unanswered when the retry comes due, appApplyLaunch sees the busy
      // flag and writes nothing.
      complete("0 VanyxBLEChannel: Busy");
      timer->fire();
      break;
    }
    default:
      break;
  }
}

// A frame is either a packet head or a fragment of the packet opened last. Both timer calls lock
// mutex_ themselves, so they must come before the lock taken here.
void VanyxBLEChannelService::handleTransport(const Bytes& data) {
  cancelPerform();
  performSelector();
  std::lock_guard lock(mutex_);
  if (data.size() >= 6 && std::equal(kChannelPacketHead.begin(), kChannelPacketHead.end(), data.begin())) {
    packageHead_ = channelPacketNumber(data, 4);
    packageData_ = Bytes{};
    return;
  }
  if (!packageData_) return;  // data before the first head of the transfer has no packet
  // A buffer length of 0 means the device named no bound, and the transfer limit serves instead.
  // With a buffer of 512 and 500 bytes held, a fragment of 20 makes 520 and is dropped whole; the
  // packet stays at 500, and handleValidation answers with an illegal length if the device states
  // another size.
  const size_t packetLimit = bufferLength_ ? bufferLength_ : maxTransferBytes();
  if (packageData_->size() + data.size() > packetLimit || transferBytes_ + data.size() > maxTransferBytes()) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel: packet {} over its bound, {} bytes dropped",
               packageHead_.value_or(""), data.size());
    return;
  }
  packageData_->insert(packageData_->end(), data.begin(), data.end());
  // Counts bytes accepted, not bytes held: a packet sent twice counts twice, although the map
  // keeps one copy.
  transferBytes_ += data.size();
  if (!packageHead_) return;
  // The entry is rewritten after each fragment, so it holds the packet as far as it has come. A
  // packet sent again starts from empty data at its head and replaces the old copy with its first
  // fragment. A new head without data makes no entry.
  packageDataMulDic_[*packageHead_] = *packageData_;
  // Records the order of first arrival, in which handleTransportEnd joins the packets. For 0001,
  // 0002 and 0001 again the list stays 0001, 0002.
  if (std::find(packageHeadMulArray_.begin(), packageHeadMulArray_.end(), *packageHead_) == packageHeadMulArray_.end()) {
    packageHeadMulArray_.push_back(*packageHead_);
  }
}

// Layout: packet number in two bytes, length in two, CRC in four. In a frame starting 00 01 01 F4,
// packet "0001" should hold 500 bytes.
void VanyxBLEChannelService::handleValidation(const Bytes& data) {
  std::optional<std::pair<std::string, Bytes>> received;
  {
    std::lock_guard lock(mutex_);
    if (packageHead_ && packageData_) received.emplace(*packageHead_, *packageData_);
  }
  if (received) {
    std::lock_guard lock(analyzeMutex_);
    // Version 1 decodes the packet opened last as soon as its Validation frame comes. That is why
    // deviceReportDataTimeout can still upload something when the transfer breaks off.
    if (analyze_.ProtocolVersion1()) {
      analyze_.analyzeDataWithHead({received->first}, {{received->first, received->second}}, recordFilter());
    }
  }
  cancelPerform();
  performSelector();
  // A shorter frame gets no answer, though it has already restarted the silence timer.
  if (data.size() < 8) return;
  const std::string number = channelPacketNumber(data, 0);
  const uint64_t length = channelBigEndian(data, 2, 2);
  const std::string crc = channelCrcText(data, 4);
  // The verdict is reached under the lock, and the first failing test decides: number, then
  // length, then CRC. Reporting and answering wait until the lock is released, because complete
  // and writeDataString both take it.
  uint8_t result = kVanyxBLEChannelPacketValid;
  {
    std::lock_guard lock(mutex_);
    auto packet = packageDataMulDic_.find(number);
    if (packet == packageDataMulDic_.end()) {
      result = kVanyxBLEChannelPacketIllegalNumber;
    } else if (packet->second.size() != length) {
      result = kVanyxBLEChannelPacketIllegalLength;
    } else if (VanyxCRC32::crc32(vanyxsdk_hexString(packet->second)) != crc) {
      result = kVanyxBLEChannelPacketCrcFailed;
    }
  }
  switch (result) {
    case kVanyxBLEChannelPacketIllegalNumber:
      complete("0 VanyxBLEChannel: Illegal pack num");
      break;
    case kVanyxBLEChannelPacketIllegalLength:
      complete("0 VanyxBLEChannel: Illegal length");
      break;
    case kVanyxBLEChannelPacketCrcFailed:
      complete("0 VanyxBLEChannel: CRC validate failed");
      break;
    default:
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel CRC check success {}", number);
      break;
  }
  appCheckResult(result);
}

// Layout: total length in four bytes, CRC in four. 00 00 03 E8 stands for 1000 bytes, such as two
// packets of 500.
void VanyxBLEChannelService::handleTransportEnd(const Bytes& data) {
  cancelPerform();
  performSelector();
  if (data.size() < 8) return;
  const uint64_t total = channelBigEndian(data, 0, 4);
  const std::string crc = channelCrcText(data, 4);
  Bytes joined;
  {
    std::lock_guard lock(mutex_);
    for (const auto& head : packageHeadMulArray_) {
      // The entry exists for each head in the list: handleTransport writes the map before it adds
      // the head, and both are emptied together. So operator[] adds nothing here.
      const auto& packet = packageDataMulDic_[head];
      joined.insert(joined.end(), packet.begin(), packet.end());
    }
  }
  uint8_t result = kVanyxBLEChannelTransferValid;
  if (joined.size() != total) {
    result = kVanyxBLEChannelTransferIllegalLength;
    complete("0 VanyxBLEChannel: Total illegal length");
  } else if (VanyxCRC32::crc32(vanyxsdk_hexString(joined)) == crc) {
    complete("1 VanyxBLEChannel: Transport end");
  } else {
    result = kVanyxBLEChannelTransferCrcFailed;
    complete("0 VanyxBLEChannel: Total CRC validate failed");
  }
  // Reached with a good or bad verdict, so the device gets an answer either way. It empties the
  // packets, which is why they are joined and checked first.
  appTransEndResult(result);
}

// The manager and its delegate are looked up for each record, so a delegate set later takes effect
// at once. The call with the time is tried first, the one without it only if that gives no answer.
VanyxChannelRecordFilter VanyxBLEChannelService::recordFilter() const {
  return [](const std::string& uuid, const Value& dps, const std::string& dpsTime) -> std::optional<Value> {
    if (!VanyxSmartBLEManager::exists()) return std::nullopt;
    auto delegate = VanyxSmartBLEManager::sharedInstance().localDataDelegate();
    if (!delegate) return std::nullopt;
    if (auto answer = delegate->filterUploadServerData(uuid, dps, Value(dpsTime))) return answer;
    if (auto answer = delegate->filterUploadServerData(uuid, dps)) return answer;
    return std::nullopt;
  };
}

std::optional<std::string> VanyxBLEChannelService::uploadDeviceId(const std::string& headerUuid) const {
  auto session = session_.lock();
  if (!session) return std::nullopt;
  const auto fields = session->fields();
  // An empty header id is accepted and the records go under the session's own device. Only a
  // header that names a different device stops the upload.
  if (!headerUuid.empty() && headerUuid != fields.uuid) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel: header of {} on the channel of {}: not uploaded",
               headerUuid, fields.uuid);
    return std::nullopt;
  }
  if (fields.devId.empty()) return std::nullopt;
  return fields.devId;
}

void VanyxBLEChannelService::postDpsData(const Value& records) {
  std::string headerUuid;
  VanyxBLELocalOwner owner;
  {
    std::lock_guard lock(analyzeMutex_);
    headerUuid = analyze_.dpModel().devId;
  }
  {
    std::lock_guard lock(mutex_);
    // A transfer's records belong to the user noted at its Start. This method is public and may
    // run before any transfer; then the current user is taken.
    owner = transferOwner_.uid.empty() ? VanyxBLELocalEncryption::currentOwner() : transferOwner_;
  }
  const auto devId = uploadDeviceId(headerUuid);
  // Without a device id neither the new records nor the waiting offline groups are sent.
  if (!devId) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel: {} history records of {}", records.size(), *devId);
  // 250 records go out as 0 to 99, 100 to 199 and 200 to 249. Only the last group can be shorter
  // than 100, and a short one clears the busy flag.
  for (size_t at = 0; at < records.size(); at += kVanyxBLEChannelUploadGroup) {
    const size_t end = std::min(records.size(), at + kVanyxBLEChannelUploadGroup);
    Value group = Value::array();
    for (size_t i = at; i < end; ++i) group.push_back(records[i]);
    if (end - at < kVanyxBLEChannelUploadGroup) {
      std::lock_guard lock(mutex_);
      isBusying_ = false;
    }
    // The null last argument marks the records as fresh, so a failure saves them to the offline
    // document.
    updateHistoryData(Value{{"devId", *devId}, {"batchDps", std::move(group)}, {"gwId", *devId}}, owner, Value());
  }
  // Runs even when `records` is empty, so a finished transfer without records still retries what
  // waits.
  uploadOffileData(*devId, owner);
}

// `offlineSent` selects the bookkeeping. When null, the group is new: success needs nothing more
// and failure stores it. Otherwise it lists records already in the document: success removes them
// and failure leaves them there.
void VanyxBLEChannelService::updateHistoryData(const Value& postData, const VanyxBLELocalOwner& owner,
                                               const Value& offlineSent) {
  std::weak_ptr<VanyxBLEChannelService> weak = weak_from_this();
  const std::string devId = postData.value("devId", "");
  // A request object per group: one object sends one call at a time.
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      kVanyxBLEChannelUploadApi, postData, kVanyxBLEChannelUploadVersion,
      [offlineSent, owner, devId](const Value&) {
        if (offlineSent.is_null()) return;
        // A group sent again leaves the document only now that the cloud took it.
        std::lock_guard lock(channelDocumentMutex());
        // Read again under the lock instead of reusing the copy from the time of sending, because
        // other groups may have been saved while the request was under way.
        auto document = VanyxBLELocalEncryption::getLocalEncryptionDocumentData(kVanyxBLEChannelOfflineDocument, owner,
                                                                                 nullptr);
        if (!document || !document->is_object() || !document->contains(devId)) return;
        Value& list = (*document)[devId];
        for (const auto& sent : offlineSent) {
          // Each sent record removes one equal entry, so duplicates are counted: from A, A, B a
          // sent A leaves A, B. A record already removed by another request is passed over.
          auto found = std::find(list.begin(), list.end(), sent);
          if (found != list.end()) list.erase(found);
        }
        // `list` refers into the document, so it must not be used after this erase.
        if (list.empty()) document->erase(devId);
        VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(*document, kVanyxBLEChannelOfflineDocument, owner);
      },
      [weak, postData, owner, offlineSent](const VanyxError& error) {
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEChannel: upload failed {}", error.code);
        if (!offlineSent.is_null()) return;  // still in the document
        if (auto self = weak.lock()) self->saveOfflineData(postData, owner);
      });
}

// Appends only the records, under their device id. The whole document is read, extended and
// written back under one lock, which keeps other devices' records and saves running at the same
// time.
void VanyxBLEChannelService::saveOfflineData(const Value& postData, const VanyxBLELocalOwner& owner) {
  const std::string devId = postData.value("devId", "");
  if (devId.empty() || !postData.contains("batchDps")) return;
  std::lock_guard lock(channelDocumentMutex());
  auto document =
      VanyxBLELocalEncryption::getLocalEncryptionDocumentData(kVanyxBLEChannelOfflineDocument, owner, nullptr);
  Value stored = document && document->is_object() ? *document : Value::object();
  Value& list = stored[devId];
  // operator[] creates a null value for a device not seen before; it becomes an array before
  // anything is appended.
  if (!list.is_array()) list = Value::array();
  for (const auto& record : postData["batchDps"]) list.push_back(record);
  VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(stored, kVanyxBLEChannelOfflineDocument, owner);
}

// The list is copied and the lock released before sending, since the success handler takes the
// same lock. Earlier failures are regrouped: 30 and 90 waiting records go out as 100 and 20.
void VanyxBLEChannelService::uploadOffileData(const std::string& devId, const VanyxBLELocalOwner& owner) {
  Value waiting;
  {
    std::lock_guard lock(channelDocumentMutex());
    auto document =
        VanyxBLELocalEncryption::getLocalEncryptionDocumentData(kVanyxBLEChannelOfflineDocument, owner, nullptr);
    if (!document || !document->is_object() || !document->contains(devId)) return;
    waiting = (*document)[devId];
  }
  if (!waiting.is_array()) return;
  for (size_t at = 0; at < waiting.size(); at += kVanyxBLEChannelUploadGroup) {
    const size_t end = std::min(waiting.size(), at + kVanyxBLEChannelUploadGroup);
    Value group = Value::array();
    for (size_t i = at; i < end; ++i) group.push_back(waiting[i]);
    // The group is passed twice, as the payload and as the list of records to remove once the
    // cloud has taken them.
    updateHistoryData(Value{{"devId", devId}, {"batchDps", group}, {"gwId", devId}}, owner, group);
  }
}

namespace {
// Drops the channels of sessions that are gone (their notify queues with them), outside the table's lock.
void channelPruneExpired(std::vector<std::shared_ptr<VanyxBLEChannelService>>& dropped) {
  // The caller must hold channelTableMutex(). Channels are moved into `dropped` rather than
  // destroyed here, so their destructors can run after the caller releases it.
  auto& table = channelTable();
  for (auto it = table.begin(); it != table.end();) {
    if (it->second.session.expired()) {
      dropped.push_back(std::move(it->second.channel));
      it = table.erase(it);
    } else {
      ++it;
    }
  }
}
}  // namespace

std::shared_ptr<VanyxBLEChannelService> vanyxBLEChannelServiceOfSession(const VanyxBLEDevicePtr& session) {
  if (!session) return nullptr;
  // Declared before the lock and therefore destroyed after it, which lets the dropped channels be
  // destroyed with the table unlocked.
  std::vector<std::shared_ptr<VanyxBLEChannelService>> dropped;
  std::lock_guard lock(channelTableMutex());
  channelPruneExpired(dropped);
  auto found = channelTable().find(session.get());
  // Comparing the session itself rejects an entry left by an earlier session that had the same
  // address.
  if (found == channelTable().end() || found->second.session.lock() != session) return nullptr;
  return found->second.channel;
}

std::shared_ptr<VanyxBLEChannelService> vanyxBLEDiscoverChannelOfSession(const VanyxBLEDevicePtr& session) {
  if (!session) return nullptr;
  auto channel = VanyxBLEChannelService::create(session);
  const auto peripheral = session->fields().peripheral;
  // Discovery runs before the channel enters the table, so a lookup does not find it half set up.
  // Without a peripheral the list is empty and the channel starts with no characteristics.
  channel->discoverBleChannelServices(peripheral ? peripheral->services() : VanyxBLEServiceList{});
  std::vector<std::shared_ptr<VanyxBLEChannelService>> dropped;
  {
    std::lock_guard lock(channelTableMutex());
    channelPruneExpired(dropped);
    auto& entry = channelTable()[session.get()];
    // The replaced channel moves to `dropped`, which lives outside this block, so it too is
    // destroyed without the table's lock.
    dropped.push_back(std::move(entry.channel));
    entry = ChannelEntry{session, channel};
  }
  return channel;
}

void vanyxBLEResetChannelServicesForTesting() {
  // Takes the table's contents by swap and destroys them on return, when the lock has already been
  // released.
  std::map<const void*, ChannelEntry> old;
  {
    std::lock_guard lock(channelTableMutex());
    old.swap(channelTable());
  }
}

}  // namespace vanyx
