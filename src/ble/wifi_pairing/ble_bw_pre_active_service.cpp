/*
 * Takes BLE devices in an asynchronous chain from connection to a cloud-activated record:
 * appendDevice and start fill a queue, pump hands out a limited number of slots, and runOperation
 * builds a Run that each later step passes on through its callbacks. The normal path is
 * connectToDevice, queryDevInfo, requestDMActive, activeDev, syncDevice and handOver, and an error
 * in a step goes to failed, which decides between a retry and a final report. A slot and an
 * outcome are separate things: the slot can be given up while the run goes on towards its outcome.
 * One non-recursive lock guards the lists and counters, so methods that take it, and the app's
 * callbacks, are called after it is released. Stopping raises a generation number, and callbacks
 * of older runs compare theirs with it and drop out.
 */
#include "ble/wifi_pairing/ble_bw_pre_active_service.h"

#include <algorithm>
#include <atomic>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/packet_service.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/core/config_protocol.h"
#include "ble/core/active_protocols.h"
#include "ble/wifi_pairing/ble_wifi_configuration.h"
#include "ble/wifi_pairing/plug_play_active_post.h"
#include "cloud_api/smart_request.h"
#include "device/paired_device_take_back.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/json.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_config.h"
#include "foundation/value_convert.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

// A prefix, not a whole key: the slot number is appended, so slot 7 waits under "preActSlot7" and
// releaseSlot can cancel that timer without touching the others.
constexpr const char* kPreActSlotKey = "preActSlot";
constexpr const char* kPreActRetryKey = "preActRetry";
constexpr const char* kPreActConnectKey = "preActConnect";
constexpr auto kPreActSlotWait = std::chrono::seconds(15);
constexpr auto kPreActRetryDelay = std::chrono::seconds(2);
constexpr auto kPreActConnectRetry = std::chrono::milliseconds(200);
constexpr double kPreActQueryTimeoutSeconds = 10.0;
constexpr int kPreActJsonIndent = 2;

// Gives empty text for an answer that is not an object, a missing key and a null alike, so callers
// cannot tell these cases apart.
std::string preActText(const Value& answer, const char* key) {
  if (!answer.is_object()) return {};
  auto it = answer.find(key);
  return it == answer.end() || it->is_null() ? std::string() : vanyxsdk_toString(*it);
}

}  // namespace

// One device's way through the steps; `left` guards the slot, `done` the outcome.
struct VanyxBLEBWPreActiveService::Run {
  // Copied from the service when the slot was taken. A stop raises the service's number, and from
  // then on this run no longer counts as current.
  uint64_t generation = 0;
  // Slot numbers are not reused, even across a stop, so a late release cannot free a slot that
  // belongs to a newer run.
  uint64_t slotId = 0;
  std::shared_ptr<VanyxBLEAdvModel> device;
  VanyxBLEDevicePtr session;
  // Taken when the run is built, so a take-back that comes due much later can be checked against
  // the session the device was activated in, not the one signed in by then.
  uint64_t signedInSession = vanyxsdk_sessionNumber();
  // Set with exchange(true) by whichever comes first: the end of the transfer, the 15 s timer or a
  // failure. The others see true and leave the slot alone.
  std::atomic<bool> left{false};
  // Claimed in the same way by handOver or failed, so a run ends once even if a success and an
  // error both arrive.
  std::atomic<bool> done{false};
  // Under the service's lock: the cloud activation under way, the device it registered (one the home did not
  // hold before), and, for a run stopped during its activation, the take-back its answer owes.
  bool activating = false;
  std::string registeredDevId;
  bool takeBackOnAnswer = false;
  std::shared_ptr<VanyxSignOutHold> takeBackHold;
};

std::shared_ptr<VanyxBLEBWPreActiveService> VanyxBLEBWPreActiveService::create() {
  // The constructor is private, which rules out make_shared. The object has to be owned by a
  // shared_ptr because the steps rely on weak_from_this().
  return std::shared_ptr<VanyxBLEBWPreActiveService>(new VanyxBLEBWPreActiveService());
}

VanyxBLEBWPreActiveService::VanyxBLEBWPreActiveService()
    : request_(std::make_shared<VanyxSmartRequest>()), delayed_(mainQueue()) {}

VanyxBLEBWPreActiveService::~VanyxBLEBWPreActiveService() = default;

// The lock is released on return, so a stop may follow at once. This spares useless work in the
// steps; a decision that must be atomic with the stop compares the generation under its own lock,
// as handOver does.
bool VanyxBLEBWPreActiveService::current(uint64_t generation) const {
  std::lock_guard lock(lock_);
  return generation == generation_;
}

void VanyxBLEBWPreActiveService::setConfig(std::shared_ptr<VanyxSmartBLEWifiConfiguration> config) {
  std::lock_guard lock(lock_);
  config_ = std::move(config);
}
// Returns a shared copy, so a step can go on using it while setConfig puts in another. Steps read
// it when they need it: the token at the activation, the home at the sync.
std::shared_ptr<VanyxSmartBLEWifiConfiguration> VanyxBLEBWPreActiveService::config() const {
  std::lock_guard lock(lock_);
  return config_;
}
void VanyxBLEBWPreActiveService::setActiveCallback(ActiveCallback callback) {
  std::lock_guard lock(lock_);
  activeCallback_ = std::move(callback);
}
void VanyxBLEBWPreActiveService::setFailureCallback(FailureCallback callback) {
  std::lock_guard lock(lock_);
  failureCallback_ = std::move(callback);
}
void VanyxBLEBWPreActiveService::setRetryLimit(int limit) {
  std::lock_guard lock(lock_);
  retryLimit_ = limit;
}

void VanyxBLEBWPreActiveService::appendDevice(const std::shared_ptr<VanyxBLEAdvModel>& device) {
  if (!device) return;
  bool startNow = false;
  {
    std::lock_guard lock(lock_);
    // Compares pointers, not uuids: two model objects for the same device are two entries.
    if (std::find(pendingList_.begin(), pendingList_.end(), device) == pendingList_.end()) pendingList_.push_back(device);
    // A device waiting for its retry is still in this list, so appending it again keeps its
    // original place and adds no second entry.
    if (std::find(unanswered_.begin(), unanswered_.end(), device) == unanswered_.end()) unanswered_.push_back(device);
    startNow = acting_;
  }
  // Called after the lock is released, because start takes the same lock.
  if (startNow) start();
}

// Works on devices that start has not yet moved to queued_. For a device already queued or running
// it changes nothing, and its outcome is still reported.
void VanyxBLEBWPreActiveService::removeDevice(const std::shared_ptr<VanyxBLEAdvModel>& device) {
  std::lock_guard lock(lock_);
  auto it = std::find(pendingList_.begin(), pendingList_.end(), device);
  if (it == pendingList_.end()) return;
  // Only a device not yet on its way can be taken back; it is then no longer owed an outcome.
  pendingList_.erase(it);
  forgetUnanswered(device);
}

void VanyxBLEBWPreActiveService::forgetUnanswered(const std::shared_ptr<VanyxBLEAdvModel>& device) {
  unanswered_.erase(std::remove(unanswered_.begin(), unanswered_.end(), device), unanswered_.end());
}

std::vector<std::string> VanyxBLEBWPreActiveService::unansweredUuids() const {
  std::lock_guard lock(lock_);
  std::vector<std::string> uuids;
  // A device without a uuid gives an empty string rather than being skipped, so the result has one
  // entry per unanswered device.
  for (const auto& device : unanswered_) uuids.push_back(device->uuid.value_or(""));
  return uuids;
}

void VanyxBLEBWPreActiveService::start() {
  {
    std::lock_guard lock(lock_);
    // Set even when nothing is pending, so that starting an empty service makes later appendDevice
    // calls start their device themselves.
    acting_ = true;
    if (pendingList_.empty()) return;
    for (auto& device : pendingList_) queued_.push_back(device);
    pendingList_.clear();
    isFinish_ = false;
  }
  VanyxSDKConfig::sharedInstance().setIsMultiPairing(true);
  pump();
}

void VanyxBLEBWPreActiveService::stopTakingBackRegistered() {
  std::vector<std::string> registered;
  {
    std::lock_guard lock(lock_);
    for (const auto& run : live_) {
      // A run that has ended has either been handed over or gone through failed, so it is not
      // collected here.
      if (run->done.load()) continue;
      if (!run->registeredDevId.empty()) {
        registered.push_back(run->registeredDevId);
      } else if (run->activating) {
        // Both marks sit on the Run, which the request's callbacks also hold. They therefore
        // survive stop() emptying live_, and activationAnswered finds them when the answer comes.
        run->takeBackOnAnswer = true;
        run->takeBackHold = vanyxsdk_holdSignOut();
      }
    }
  }
  // Has to follow the loop, since stop clears live_, and has to run without the lock, since stop
  // takes it. The take-backs start once the service is already stopped.
  stop();
  for (const auto& devId : registered) vanyxsdk_takeBackPairedDevice(devId, "preActive");
}

// Pending timers go first, then all lists and counters are reset in one locked step. Requests and
// transfers under way are not aborted; their callbacks find an old generation. The config,
// callbacks and retry limit stay, so the service can be started again.
void VanyxBLEBWPreActiveService::stop() {
  delayed_.cancelAll();
  std::lock_guard lock(lock_);
  live_.clear();
  acting_ = false;
  ++generation_;
  queued_.clear();
  runningSlots_.clear();
  pendingList_.clear();
  unanswered_.clear();
  retriesWaiting_ = 0;
  failures_.clear();
  isFinish_ = true;
}

// Follows slots, queue and waiting retries, not outcomes: it can be true while a device that has
// freed its slot is still being synced and is listed by unansweredUuids. A new service reports
// false.
bool VanyxBLEBWPreActiveService::isFinish() const {
  std::lock_guard lock(lock_);
  return isFinish_;
}
bool VanyxBLEBWPreActiveService::acting() const {
  std::lock_guard lock(lock_);
  return acting_;
}
size_t VanyxBLEBWPreActiveService::pendingCount() const {
  std::lock_guard lock(lock_);
  return pendingList_.size();
}
// Counts held slots. A run that gave up its slot after the transfer or after 15 s is no longer
// included, though it may still be working.
size_t VanyxBLEBWPreActiveService::runningCount() const {
  std::lock_guard lock(lock_);
  return runningSlots_.size();
}

// Fills free slots until the width is reached or the queue is empty. With five devices queued,
// three start here and the other two wait for releaseSlot, which calls this again.
void VanyxBLEBWPreActiveService::pump() {
  for (;;) {
    std::shared_ptr<VanyxBLEAdvModel> device;
    uint64_t slotId = 0, generation = 0;
    {
      std::lock_guard lock(lock_);
      if (!acting_ || queued_.empty() || runningSlots_.size() >= kVanyxBLEPreActiveWidth) return;
      device = queued_.front();
      queued_.erase(queued_.begin());
      slotId = nextSlotId_++;
      runningSlots_.insert(slotId);
      generation = generation_;
    }
    // Runs without the lock, since runOperation takes it and may fail at once. That failure frees
    // the slot and enters pump a second time from inside this loop, which is why the loop reads
    // the shared state afresh on each pass.
    runOperation(generation, slotId, device);
  }
}

void VanyxBLEBWPreActiveService::releaseSlot(uint64_t slotId) {
  {
    std::lock_guard lock(lock_);
    // A stop may have emptied the set already. Returning here keeps a late release from changing
    // isFinish_ or starting devices of a newer start.
    if (runningSlots_.erase(slotId) == 0) return;
    if (runningSlots_.empty() && queued_.empty() && retriesWaiting_ == 0) isFinish_ = true;
  }
  delayed_.cancel(std::string(kPreActSlotKey) + std::to_string(slotId));
  pump();
}

// Expects a slot already reserved by pump. The session is looked up by uuid here, and the later
// steps use run->session without a null check, so a run without one must end in this method.
void VanyxBLEBWPreActiveService::runOperation(uint64_t generation, uint64_t slotId,
                                              const std::shared_ptr<VanyxBLEAdvModel>& device) {
  auto run = std::make_shared<Run>();
  run->generation = generation;
  run->slotId = slotId;
  run->device = device;
  run->session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(device->uuid.value_or(""));
  {
    std::lock_guard lock(lock_);
    // A stop between pump's pick and this point has already cleared the slot, so there is nothing
    // to give back.
    if (generation != generation_) return;
    live_.push_back(run);
  }
  std::weak_ptr<VanyxBLEBWPreActiveService> weak = weak_from_this();
  // The slot is held until the transfer ended or 15 s passed; the steps go on either way.
  delayed_.perform(std::string(kPreActSlotKey) + std::to_string(slotId), kPreActSlotWait, [weak, run] {
    auto self = weak.lock();
    if (self && !run->left.exchange(true)) self->releaseSlot(run->slotId);
  });
  if (!run->session) {
    failed(run, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(110));
    return;
  }
  connectToDevice(run);
}

void VanyxBLEBWPreActiveService::connectToDevice(const std::shared_ptr<Run>& run) {
  if (!current(run->generation)) return;
  const auto fields = run->session->fields();
  // A session that is already connected, by both its peripheral and its state, skips the
  // pre-activation and goes straight to the query.
  if (fields.peripheral && fields.peripheral->isConnected() && fields.state == VanyxBLEDeviceStateConnected) {
    queryDevInfo(run);
    return;
  }
  std::weak_ptr<VanyxBLEBWPreActiveService> weak = weak_from_this();
  if (VanyxBLEStatusHandler::sharedInstance().handleConnectedDevices(run->session->uuid())) {
    delayed_.perform(kPreActConnectKey, kPreActConnectRetry, [weak, run] {
      if (auto self = weak.lock()) self->connectToDevice(run);
    });
    return;
  }
  auto active = run->session->activeManager();
  if (!active) {
    failed(run, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(110));
    return;
  }
  // The delegate is set before the start call so that it is in place for whatever the activation
  // reports.
  active->setHandlerDelegate(std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(VanyxSmartBLEManager::shared()));
  active->startPreActiveWithDevice(
      run->session,
      [weak, run](const Value&) {
        if (auto self = weak.lock()) self->queryDevInfo(run);
      },
      [weak, run](const VanyxError& error) {
        if (auto self = weak.lock()) self->failed(run, error);
      });
}

// Reached from two sides, an existing connection and a finished pre-activation, so the generation
// is checked again here. The reply is turned into hex text because the interpreter reads that
// form; its result may be empty and is passed on as it is.
void VanyxBLEBWPreActiveService::queryDevInfo(const std::shared_ptr<Run>& run) {
  if (!current(run->generation)) return;
  run->session->updateActiveEvent();
  auto config = run->session->configManager();
  if (!config) {
    failed(run, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(110));
    return;
  }
  std::weak_ptr<VanyxBLEBWPreActiveService> weak = weak_from_this();
  config->publishCommandWithDeviceInfo(
      run->session, kVanyxBLEPreActiveQueryType, Bytes{0x00}, kPreActQueryTimeoutSeconds,
      [weak, run](const Bytes& reply) {
        if (auto self = weak.lock())
          self->requestDMActive(run, VanyxBLEDevInfoInterpreter::getPlugPlayDeviceInfo(vanyxsdk_hexString(reply)));
      },
      [weak, run](const VanyxError& error) {
        if (auto self = weak.lock()) self->failed(run, error);
      });
}

Value VanyxBLEBWPreActiveService::activePostParam(const VanyxBLEDevicePtr& session,
                                                  const std::optional<VanyxBLEPlugPlayDevInfo>& info,
                                                  const std::string& token) {
  Value post = vanyxPlugPlayActivePostParam(session, info, token);
  const auto fields = session ? session->fields() : VanyxBLEDeviceFields();
  if (fields.advModel && fields.advModel->isBeaconWiFi) {
    // A beacon-Wi-Fi device is activated without its schema.
    Value options = Value::object();
    // "options" travels as JSON text inside the post data, so it is parsed, extended and written
    // back as text. With {"a":1} the result holds both "a" and "ignoreSchema"; missing or
    // unreadable options give an object with "ignoreSchema" alone.
    if (post.contains("options") && post["options"].is_string()) {
      auto parsed = vanyxsdk_objectFromJSONString(post["options"].get<std::string>());
      if (parsed && parsed->is_object()) options = std::move(*parsed);
    }
    options["ignoreSchema"] = 1;
    post["options"] = options.dump(kPreActJsonIndent);
  }
  return post;
}

std::optional<VanyxBLEBWPreActiveService::ActiveAnswer> VanyxBLEBWPreActiveService::readActiveAnswer(
    const Value& answer, VanyxError* error) {
  // A missing, numeric or empty "errorCode" counts as success; the fields are then read leniently
  // and may be empty.
  const Value code = answer.is_object() ? answer.value("errorCode", Value()) : Value();
  if (code.is_string() && !code.get<std::string>().empty()) {
    if (error) *error = vanyxsdk_errorWithCodeString(code.get<std::string>(), preActText(answer, "errorMsg"), answer);
    return std::nullopt;
  }
  return ActiveAnswer{preActText(answer, "devId"), preActText(answer, "localKey"), preActText(answer, "secKey"),
                      preActText(answer, "sign")};
}

Bytes VanyxBLEBWPreActiveService::transferDataOf(const Value& answer) {
  // Text the cloud sent that is not UTF-8 is replaced rather than refused: the device gets the rest.
  const std::string text = answer.dump(kPreActJsonIndent, ' ', false, Value::error_handler_t::replace);
  Bytes data(text.begin(), text.end());
  // The zero byte follows the text and is part of the data sent. {"a":1} becomes 12 characters
  // over three lines, so 13 bytes.
  data.push_back(0x00);
  return data;
}

void VanyxBLEBWPreActiveService::requestDMActive(const std::shared_ptr<Run>& run,
                                                 const std::optional<VanyxBLEPlugPlayDevInfo>& info) {
  if (!current(run->generation)) return;
  auto config = this->config();
  const std::string registerString = config ? config->token() : std::string();
  // Skips the first two characters and takes the next eight: "XY12345678abcd" gives "12345678".
  // Ten characters are the least that can supply this; anything shorter, or no config, gives an
  // empty token.
  const std::string token = registerString.size() >= 10 ? registerString.substr(2, 8) : std::string();
  const Value post = activePostParam(run->session, info, token);
  std::weak_ptr<VanyxBLEBWPreActiveService> weak = weak_from_this();
  {
    std::lock_guard lock(lock_);
    // Set before the request goes out, so that a stop arriving at any time before the answer sees
    // an activation under way and leaves a take-back for it.
    run->activating = true;
  }
  request_->requestWithApiName(
      kVanyxPlugPlayActiveApi, post, kVanyxPlugPlayActiveApiVersion,
      [weak, run](const Value& result) {
        auto self = weak.lock();
        if (!self) return;
        VanyxError error;
        auto answer = readActiveAnswer(result, &error);
        // Comes before any other use of the answer, for refusals and errors too, because it clears
        // the activating mark and settles a take-back left by a stop.
        if (self->activationAnswered(run, answer ? answer->devId : std::string())) return;
        if (!answer) {
          self->failed(run, error);
          return;
        }
        if (auto config = run->session->configManager()) {
          if (auto crypto = config->cryptologyManager()) {
            // The keys from the answer are stored first, then the session key is updated, and the
            // transfer to the device starts after both.
            crypto->setLocalKey(answer->localKey);
            crypto->setSecretKey(answer->secKey);
            crypto->setSign(answer->sign);
            crypto->updateSesssionKeyWith(run->session);
          }
        }
        self->activeDev(run, transferDataOf(result), answer->devId, answer->secKey);
      },
      [weak, run](const VanyxError& error) {
        auto self = weak.lock();
        if (!self || self->activationAnswered(run, std::string())) return;
        self->failed(run, error);
      });
}

bool VanyxBLEBWPreActiveService::activationAnswered(const std::shared_ptr<Run>& run, const std::string& devId) {
  // A device the home held before this run (a pre-activation of one of its devices) is never the run's.
  const bool isNew = !devId.empty() && !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  std::shared_ptr<VanyxSignOutHold> hold;  // released once the take-back (with its own hold) is under way
  {
    std::lock_guard lock(lock_);
    run->activating = false;
    // The usual case: the new id is remembered under the lock, so a stop from here on can take the
    // device back directly.
    if (!run->takeBackOnAnswer) {
      if (isNew) run->registeredDevId = devId;
      return false;
    }
    hold = std::move(run->takeBackHold);
  }
  // Stopped during the activation: nothing of the run goes on, and nothing reaches the cloud once its
  // session has ended.
  if (isNew && !vanyxsdk_sessionEnded(run->signedInSession)) vanyxsdk_takeBackPairedDevice(devId, "preActive");
  return true;
}

void VanyxBLEBWPreActiveService::activeDev(const std::shared_ptr<Run>& run, const Bytes& data, const std::string& devId,
                                           const std::string& secKey) {
  if (!current(run->generation)) return;
  run->session->updateActiveEvent();
  auto packets = std::make_shared<VanyxBLEPacketService>();
  {
    std::lock_guard lock(lock_);
    services_.push_back(packets);
  }
  std::weak_ptr<VanyxBLEBWPreActiveService> weak = weak_from_this();
  packets->sendDeviceActiveInfo(
      run->session, data, kVanyxBLEPreActiveTransferType, static_cast<int64_t>(run->session->fields().packetMaxSize()),
      [weak, run, devId, secKey] {
        auto self = weak.lock();
        if (!self || !self->current(run->generation)) return;
        // The slot is freed before the sync, so the next queued device can begin while this one's
        // record is fetched. If the 15 s timer got there first, nothing is released twice.
        if (!run->left.exchange(true)) self->releaseSlot(run->slotId);
        self->syncDevice(run, devId, secKey);
      },
      [weak, run](const VanyxError& error) {
        if (auto self = weak.lock()) self->failed(run, error);
      });
}

void VanyxBLEBWPreActiveService::syncDevice(const std::shared_ptr<Run>& run, const std::string& devId,
                                            const std::string& secKey) {
  auto config = this->config();
  // Read once and captured: the home the record is requested for is also the one written to the
  // model, even if the config is replaced in between. Without a config or home the id is 0.
  const int64_t homeId = config ? config->homeId().value_or(0) : 0;
  std::weak_ptr<VanyxBLEBWPreActiveService> weak = weak_from_this();
  VanyxSmartDevice::syncDeviceInfoWithDevId(
      devId, Value{{"gid", homeId}},
      [weak, run, homeId, secKey](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
        auto self = weak.lock();
        // Nothing is written to the session, the model or the cache until handOver has accepted
        // the run, so a sync that returns after a stop leaves no trace there.
        if (!self || !model || !self->handOver(run)) return;
        run->session->updateFields([](VanyxBLEDeviceFields& f) { f.bondState = true; });
        model->setHomeId(homeId);
        model->setSecKey(secKey);
        VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
        VanyxBLEBizTools::updateBLEDeviceOnline(model);
        ActiveCallback callback;
        {
          std::lock_guard lock(self->lock_);
          self->failures_.erase(run->device.get());
          self->forgetUnanswered(run->device);
          // Copied under the lock and called outside it, so the app may call back into the service
          // from its callback without a deadlock.
          callback = self->activeCallback_;
        }
        if (callback) callback(model);
      },
      [weak, run](const VanyxError& error) {
        if (auto self = weak.lock()) self->failed(run, error);
      });
}

bool VanyxBLEBWPreActiveService::handOver(const std::shared_ptr<Run>& run) {
  // One step with the stop's look at the runs: a device is either handed over or taken back, never both.
  std::lock_guard lock(lock_);
  // The generation is compared first, so a stopped run is refused without being marked done. For a
  // current run the exchange turns down a second outcome.
  if (run->generation != generation_ || run->done.exchange(true)) return false;
  std::erase(live_, run);
  return true;
}

// The common end of a run that did not succeed, callable from any step. It claims the outcome,
// counts the failure against the device, frees the slot if still held, and then either sets up a
// retry or reports the device as dropped.
void VanyxBLEBWPreActiveService::failed(const std::shared_ptr<Run>& run, const VanyxError& error) {
  if (run->done.exchange(true)) return;
  {
    std::lock_guard lock(lock_);
    std::erase(live_, run);
  }
  const std::string uuid = run->device->uuid.value_or("");
  VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[preActive] {} failed: {} {}", uuid, error.code, error.message);
  bool retry = false;
  bool live = false;
  FailureCallback failure;
  {
    std::lock_guard lock(lock_);
    // A failure that arrives after a stop is logged but neither counted, retried nor reported,
    // since the stop has already dropped the device.
    live = run->generation == generation_;
    if (live) {
      // Counted per device, not per run, so the number carries over from one retry to the next.
      // With a limit of 3, failures 1, 2 and 3 lead to a retry and the fourth drops the device; a
      // limit of 0 drops it at the first.
      const int failures = ++failures_[run->device.get()];
      retry = failures <= retryLimit_;
      if (retry) {
        ++retriesWaiting_;
      } else {
        failures_.erase(run->device.get());
        forgetUnanswered(run->device);
        failure = failureCallback_;
      }
    }
  }
  // Must come after retriesWaiting_ was raised: otherwise, with the last slot freed and the queue
  // empty, isFinish_ would turn true although a retry is due.
  if (!run->left.exchange(true)) releaseSlot(run->slotId);
  if (!live) return;
  if (retry) {
    std::weak_ptr<VanyxBLEBWPreActiveService> weak = weak_from_this();
    // The timer keeps the device, not the run. A retry gets a fresh Run with a new slot, a new
    // session lookup and cleared flags.
    auto device = run->device;
    delayed_.perform(kPreActRetryKey, kPreActRetryDelay, [weak, device] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->lock_);
        // A stop sets the counter to zero; the test keeps the unsigned value from wrapping round
        // if the timer's call is already under way then.
        if (self->retriesWaiting_ > 0) --self->retriesWaiting_;
      }
      self->appendDevice(device);
    });
    return;
  }
  {
    std::lock_guard lock(lock_);
    // Repeats the test from releaseSlot for a run that had already given up its slot, in which
    // case releaseSlot was not called above.
    if (runningSlots_.empty() && queued_.empty() && retriesWaiting_ == 0) isFinish_ = true;
  }
  if (failure) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setUuid(uuid);
    failure(model, error);
  }
}

}  // namespace vanyx
