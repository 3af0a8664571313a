/*
 * Answers a pairing front's calls in a test and keeps what it was told for the test to read
 * afterwards. An address request is recorded, sent to the mesh service by allocate and judged by
 * answered, which hands the ids to the completion, starts another round through allocate or ends
 * with an error. Completion reports feed back into this, because a finished device's node id joins
 * the used addresses that later answers are checked against. One mutex guards the recorded lists,
 * the settings and the pending count; completions and the onCompleted hook run with it released,
 * so they may call back into the delegate.
 */
#include "testbed/ble/mesh/sig_mesh_pairing_delegate.h"

#include "ble/platform/ble_peripheral.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_service.h"

namespace vanyx::testbed {
namespace {

// Counts the first request too: attempts 1 to 3 may ask again after a clash, and a clash on
// attempt 4 ends in an error.
constexpr int kPairingDelegateAttempts = 4;

std::string pairingDelegateMac(const VanyxSIGMeshDeviceInfoPtr& device) { return device ? device->mac : "?"; }

}  // namespace

void SigMeshPairingDelegate::addUsedAddress(uint32_t address) {
  std::lock_guard lock(mutex_);
  used_.insert(address);
}
void SigMeshPairingDelegate::failSpecialRegistration(std::optional<VanyxError> error) {
  std::lock_guard lock(mutex_);
  specialError_ = std::move(error);
}
void SigMeshPairingDelegate::setCustomModelIds(std::optional<std::vector<uint64_t>> ids) {
  std::lock_guard lock(mutex_);
  customModelIds_ = std::move(ids);
}
std::vector<SigMeshPairingDelegate::Completed> SigMeshPairingDelegate::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}
std::vector<SigMeshPairingDelegate::Failed> SigMeshPairingDelegate::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}
std::vector<int64_t> SigMeshPairingDelegate::addressRequests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
std::vector<int64_t> SigMeshPairingDelegate::addressesGiven() const {
  std::lock_guard lock(mutex_);
  return given_;
}
std::vector<std::string> SigMeshPairingDelegate::specialRegistrations() const {
  std::lock_guard lock(mutex_);
  return special_;
}
size_t SigMeshPairingDelegate::pendingAllocations() const {
  std::lock_guard lock(mutex_);
  return pending_;
}
std::vector<std::string> SigMeshPairingDelegate::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void SigMeshPairingDelegate::activatorDidFinishProxyedDevice(VanyxSmartSIGMeshActivator&,
                                                             const VanyxSIGMeshDeviceInfoPtr& device,
                                                             const std::string& devKey, const std::string& version,
                                                             const std::string& productIdentifier,
                                                             const std::string& companyId, const std::string& venderId,
                                                             bool isFK, const Value& extra) {
  Completed c{device, devKey, version, productIdentifier, companyId, venderId, isFK, extra,
              device && device->peripheral && device->peripheral->isConnected()};
  // Runs before the report is stored, so completed() and log() do not show this device yet. The
  // hook and closePairingRecords are read without the mutex and should be set before reports can
  // arrive.
  if (onCompleted) onCompleted(c);
  if (closePairingRecords && device) {
    if (auto record = VanyxSmartMeshEventManager::sharedInstance().fetchEventFromMac(device->mac)) {
      record->setIsSuccess(true);
      record->setMac(device->mac);
      record->setFirmwareVersion(version);
      VanyxSmartMeshEventManager::sharedInstance().logEventForMac(device->mac);
    }
  }
  std::lock_guard lock(mutex_);
  // The node id is read as hexadecimal, so "001A" is stored as 26. std::stoul throws on text that
  // does not start with a number.
  if (device && !device->nodeId.empty()) used_.insert(static_cast<uint32_t>(std::stoul(device->nodeId, nullptr, 16)));
  completed_.push_back(std::move(c));
  log_.push_back("complete " + pairingDelegateMac(device));
}

void SigMeshPairingDelegate::activatorDidFailedToActiveDevice(VanyxSmartSIGMeshActivator&,
                                                              const VanyxSIGMeshDeviceInfoPtr& device,
                                                              const VanyxError& error) {
  std::lock_guard lock(mutex_);
  failed_.push_back({device, error});
  log_.push_back("failed " + pairingDelegateMac(device) + " " + std::to_string(error.code));
}

std::optional<std::vector<uint64_t>> SigMeshPairingDelegate::listOfCustomModelIdOfActivator(VanyxSmartSIGMeshActivator&) {
  std::lock_guard lock(mutex_);
  return customModelIds_;
}

bool SigMeshPairingDelegate::registCustomCodeForFetchNodeIdsNumber(int64_t count, VanyxSIGMeshNodeIdsBlock completion) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(count);
  }
  if (count < 1) {
    completion({}, VanyxError("number is invalid", 0, "number is invalid"));
    return true;
  }
  allocate(count, 1, std::move(completion));
  return true;
}

// A cloud answer that holds an address a node of the mesh already has is asked for again.
void SigMeshPairingDelegate::allocate(int64_t count, int attempt, VanyxSIGMeshNodeIdsBlock completion) {
  auto service = VanyxSmartSIGMeshConfig::sharedInstance().businessImpl();
  if (!service) service = std::make_shared<VanyxSmartSIGMeshService>();
  {
    std::lock_guard lock(mutex_);
    // Counted before the request goes out, so an answer that comes at once cannot take the count
    // below zero. A retry adds its own count while the first is still held: one request on its
    // second attempt reads as 2.
    ++pending_;
  }
  // Needs a shared_ptr owner; without one this is empty and successful answers are dropped.
  std::weak_ptr<SigMeshPairingDelegate> weak = weak_from_this();
  auto shared = std::make_shared<VanyxSIGMeshNodeIdsBlock>([weak, completion = std::move(completion)](
                                                               const std::vector<int64_t>& ids,
                                                               const std::optional<VanyxError>& error) {
    // The completion runs before the count drops, so a request still reads as pending until its
    // completion has returned.
    completion(ids, error);
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      --self->pending_;
    }
  });
  service->getSIGMeshAddressIdNumber(
      count, meshId_,
      [weak, count, attempt, shared](const Value& answer) {
        auto self = weak.lock();
        if (!self) return;
        self->answered(count, attempt, shared, answer);
      },
      [shared](const VanyxError& error) { (*shared)({}, error); });
}

void SigMeshPairingDelegate::answered(int64_t count, int attempt, const std::shared_ptr<VanyxSIGMeshNodeIdsBlock>& shared,
                                      const Value& answer) {
  std::vector<int64_t> ids;
  bool clash = false;
  {
    std::lock_guard lock(mutex_);
    // An answer that is not an array leaves ids empty, which counts as no clash and reaches the
    // completion as an empty list without an error.
    if (answer.is_array())
      for (const auto& id : answer)
        if (id.is_number_integer()) {
          ids.push_back(id.get<int64_t>());
          // A single used address rejects the whole batch, including its free ids.
          clash = clash || used_.count(static_cast<uint32_t>(ids.back())) > 0;
        }
  }
  if (clash && attempt < kPairingDelegateAttempts) {
    // The mutex must be free here, since allocate locks it again.
    allocate(count, attempt + 1, [shared](const std::vector<int64_t>& again, const std::optional<VanyxError>& e) {
      (*shared)(again, e);
    });
    return;
  }
  if (clash) {
    (*shared)({}, VanyxError("com.meshkit", 204701, "node addresses in use"));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Given addresses do not join used_ here; that happens when the device's completion report
    // arrives.
    given_.insert(given_.end(), ids.begin(), ids.end());
  }
  (*shared)(ids, std::nullopt);
}

bool SigMeshPairingDelegate::registCustomCodeWhenProxyedCompletionForSpecialNode(
    const std::shared_ptr<ProvisionedMeshNode>&, const Bytes&, const std::string& productType,
    VanyxSIGMeshRegistCompletion completion) {
  std::optional<VanyxError> error;
  {
    std::lock_guard lock(mutex_);
    // Special means four characters with "05" in the middle: "1052" matches, "0512" does not. The
    // length test comes first because substr(1, 2) throws on an empty string.
    const bool special = productType.size() == 4 && productType.substr(1, 2) == "05";
    if (special) {
      special_.push_back(productType);
      error = specialError_;
    }
  }
  // A product type that is not special completes without an error, even when a failure has been
  // set.
  completion(error);
  return true;
}

}  // namespace vanyx::testbed
