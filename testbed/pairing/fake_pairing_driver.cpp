#include "testbed/pairing/fake_pairing_driver.h"

#include "foundation/dispatch.h"
#include "foundation/value_convert.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"

namespace vanyx::testbed {

namespace {

constexpr auto kSearchDelay = std::chrono::seconds(2);
constexpr auto kStepTwoDelay = std::chrono::seconds(1);

}  // namespace

struct FakePairingDriver::Installation::Made {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<FakePairingDriver>> drivers;
};

FakePairingDriver::Installation::Installation(std::vector<uint64_t> modes, Script script)
    : modes_(std::move(modes)), made_(std::make_shared<Made>()) {
  for (auto mode : modes_) {
    replaced_.push_back(VanyxPairingManager::setDriverFactory(mode, [made = made_, script]() -> std::shared_ptr<VanyxPairingProtocol> {
      auto driver = std::make_shared<FakePairingDriver>(script);
      std::lock_guard lock(made->mutex);
      made->drivers.push_back(driver);
      return driver;
    }));
  }
}

FakePairingDriver::Installation::~Installation() {
  for (size_t i = 0; i < modes_.size(); ++i) VanyxPairingManager::setDriverFactory(modes_[i], replaced_[i]);
}

std::vector<std::shared_ptr<FakePairingDriver>> FakePairingDriver::Installation::drivers() const {
  std::lock_guard lock(made_->mutex);
  return made_->drivers;
}

std::shared_ptr<FakePairingDriver> FakePairingDriver::Installation::last() const {
  std::lock_guard lock(made_->mutex);
  return made_->drivers.empty() ? nullptr : made_->drivers.back();
}

std::unique_ptr<FakePairingDriver::Installation> FakePairingDriver::install(std::vector<uint64_t> modes, Script script) {
  return std::make_unique<Installation>(std::move(modes), script);
}

FakePairingDriver::FakePairingDriver(Script script) : script_(script) {}

void FakePairingDriver::pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                                 std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) {
  auto token = vanyxsdk_tokenOfRegisterString(config.token);
  token_ = token.value_or("");
  registerString_ = token ? config.token : std::string();
  config_ = config;
  logTrack_ = std::move(logTrack);
  isRunning_ = true;
  step_ = "token";
  std::weak_ptr<FakePairingDriver> weak = shared_from_this();
  delayed_.perform("search", script_.firstSearchDelay, [weak] {
    if (auto self = weak.lock()) self->searchDevice();
  });
}

void FakePairingDriver::stopPairing() {
  ++stopCount_;
  isRunning_ = false;
  devSet_.clear();
  delayed_.cancelAll();
}

bool FakePairingDriver::respondsTo(VanyxPairingDriverOp op) const {
  switch (op) {
    case VanyxPairingDriverOp::searchDevice:
    case VanyxPairingDriverOp::deviceActive:
    case VanyxPairingDriverOp::deviceStatusCheck:
    case VanyxPairingDriverOp::reuseTCPConnection:
    case VanyxPairingDriverOp::resumeWithConfiguration:
      return true;
    default:
      return false;
  }
}

void FakePairingDriver::resumeWithConfiguration(const VanyxSmartPairConfiguration& config) {
  resumes_.push_back(config);
}

void FakePairingDriver::searchDevice() { deviceActive(token_); }

std::shared_ptr<VanyxSmartPairingHandlerDelegate> FakePairingDriver::delegateFor(VanyxPairingHandlerOp op) const {
  auto delegate = delegate_.lock();
  return delegate && delegate->respondsTo(op) ? delegate : nullptr;
}

void FakePairingDriver::deviceActive(const std::string& token) {
  if (!isRunning_) return;
  auto delegate = delegateFor(VanyxPairingHandlerOp::pollingDeviceWithToken);
  if (!delegate) return;
  ++searchCount_;
  std::weak_ptr<FakePairingDriver> weak = shared_from_this();
  auto retry = [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->delayed_.perform("search", kSearchDelay, [weak] {
      if (auto again = weak.lock()) again->searchDevice();
    });
  };
  auto success = [weak](const VanyxSmartPairSuccessDevice& device) {
    auto self = weak.lock();
    if (!self) return;
    if (self->script_.search == Search::Multi) {
      self->foundMulti(device);
    } else {
      self->foundSingle(device);
    }
  };
  auto failure = [weak](const VanyxSmartPairErrorDevice& device) {
    if (auto self = weak.lock()) self->failed(device);
  };
  delegate->pollingDeviceWithToken(token, retry, success, failure);
}

void FakePairingDriver::foundSingle(const VanyxSmartPairSuccessDevice& device) {
  if (!devSet_.insert(device.devId).second) return;
  if (auto d = delegateFor(VanyxPairingHandlerOp::pairingWithResult)) {
    d->pairingWithResult(device.device, std::nullopt, 1);
  }
  deviceStatusCheck(device.devId);
  isRunning_ = false;
  stopPairing();
  reportStepTwoLater(device.device);
}

void FakePairingDriver::foundMulti(const VanyxSmartPairSuccessDevice& device) {
  if (devSet_.count(device.devId)) return;
  if (device.devId.empty() || !device.device.is_object() || !vanyxsdk_toBool(device.device.value("isOnline", Value()))) {
    return;
  }
  if (auto d = delegateFor(VanyxPairingHandlerOp::pairingWithResult)) d->pairingWithResult(device.device, std::nullopt, 1);
  reportStepTwoLater(device.device);
  devSet_.insert(device.devId);
  const std::string meshId = vanyxsdk_toString(device.device.value("meshId", Value()));
  if (!meshId.empty()) {
    if (auto d = delegateFor(VanyxPairingHandlerOp::meshSubDeviceDataUpdate)) {
      d->meshSubDeviceDataUpdateWithMeshId(meshId, device.devId, std::nullopt);
    }
  } else if (auto d = delegateFor(VanyxPairingHandlerOp::deviceDataUpdate)) {
    d->deviceDataUpdate(device.devId);
  }
}

void FakePairingDriver::failed(const VanyxSmartPairErrorDevice& device) {
  if (!devSet_.insert(device.devId).second) return;
  if (auto d = delegateFor(VanyxPairingHandlerOp::pairingWithResult)) d->pairingWithResult(device.device, device.error, 3);
}

void FakePairingDriver::reportStepTwoLater(const Value& device) {
  auto self = shared_from_this();
  mainQueue()->after(kStepTwoDelay, [self, device] {
    if (auto d = self->delegate_.lock()) d->pairingWithResult(device, std::nullopt, 2);
  });
}

void FakePairingDriver::deviceStatusCheck(const std::string& devId) {
  if (!isRunning_) return;
  if (auto d = delegateFor(VanyxPairingHandlerOp::checkDeviceStatusByDevId)) d->checkDeviceStatusByDevId(devId, token_, {});
}

void FakePairingDriver::sendDeviceReady() {
  if (auto d = delegateFor(VanyxPairingHandlerOp::pairingDeviceReady)) d->pairingDeviceReady();
}

void FakePairingDriver::sendDeviceStateError(const VanyxError& error) {
  if (auto d = delegateFor(VanyxPairingHandlerOp::pairingDeviceStateError)) d->pairingDeviceStateError(error);
}

void FakePairingDriver::sendFailedToConnect(const std::string& ssid, const std::string& uuid, const VanyxError& error) {
  if (auto d = delegateFor(VanyxPairingHandlerOp::didFailedToConnectWiFiToDevice)) {
    d->didFailedToConnectWiFiToDevice(ssid, uuid, error);
  }
}

void FakePairingDriver::sendPassWiFiToSecurityLevel(const std::string& uuid) {
  if (auto d = delegateFor(VanyxPairingHandlerOp::pairingDidPassWiFiToSecurityLevelDevice)) {
    d->pairingDidPassWiFiToSecurityLevelDevice(uuid);
  }
}

void FakePairingDriver::sendResult(const Value& result, const std::optional<VanyxError>& error, uint64_t step) {
  if (auto d = delegateFor(VanyxPairingHandlerOp::pairingWithResult)) d->pairingWithResult(result, error, step);
}

}  // namespace vanyx::testbed
