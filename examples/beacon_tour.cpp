/*
 * Takes one beacon device from its first advert to an answered DP, each stage starting only when
 * the one before it worked. The SDK answers through callbacks, and the code turns each answer into
 * a blocking wait of at most kStepTimeout: a delegate with a condition variable for discovery, a
 * shared promise for pairing and await for the other steps. The model the delegate keeps is handed
 * on to pairing, and the device id pairing returns is used for the lookups that follow. The first
 * failure is printed and ends the tour with false.
 */
#include "beacon_tour.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <vanyxsdk/beacon/public/smart_beacon_manager.h>
#include <vanyxsdk/ble/frame/scan/ble_adv_model.h>
#include <vanyxsdk/device/smart_device.h>
#include <vanyxsdk/device_model/records/device_model.h>
#include <vanyxsdk/home/api/smart_home.h>

#include "example_support.h"

namespace vanyx::example {
namespace {

// Hears the first beacon device the beacon manager reports as waiting to be paired.
class BeaconDiscovery : public VanyxSmartBeaconManagerDelegate {
 public:
  // Keeps the first usable model and ignores later ones, so the device does not change while the
  // tour pairs it. A model without a mac is passed over, because the tour dereferences the mac
  // when it prints the device.
  void didDiscoveryDeviceWithDeviceInfo(const std::shared_ptr<VanyxBLEAdvModel>& model) override {
    std::lock_guard lock(mutex_);
    if (found_ || !model || !model->mac) return;
    found_ = model;
    heard_.notify_all();
  }
  // The device heard within `timeout`, or none.
  std::shared_ptr<VanyxBLEAdvModel> wait(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate covers a device reported before the wait began as well as spurious wake-ups.
    // After a time-out found_ is still null, which is what the caller tests.
    heard_.wait_for(lock, timeout, [&] { return found_ != nullptr; });
    return found_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable heard_;
  std::shared_ptr<VanyxBLEAdvModel> found_;
};

// Pairs the device into the home: the paired device's id, or the failure.
std::pair<std::string, std::string> pair(VanyxSmartBeaconManager& beacon,
                                         const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId) {
  // Both callbacks share ownership of the promise, so it still exists if an answer comes after
  // this function has timed out and returned.
  auto done = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
  auto outcome = done->get_future();
  beacon.activateBeacon(
      model, homeId,
      [done](const std::shared_ptr<VanyxSmartDeviceModel>& device) {
        done->set_value({device ? device->devId() : "", device ? "" : "no device record"});
      },
      [done](const VanyxError& error) { done->set_value({"", describe(error)}); });
  if (outcome.wait_for(kStepTimeout) != std::future_status::ready) return {"", "no answer within 30 s"};
  return outcome.get();
}

}  // namespace

bool tourBeaconDevice(int64_t homeId) {
  auto beacon = VanyxSmartBeaconManager::sharedInstance();
  beacon->setup();
  auto discovery = std::make_shared<BeaconDiscovery>();
  // Set before the scan starts, so the first device heard already has a delegate to go to.
  beacon->setDelegate(discovery);
  say("beacon: listening for beacon devices waiting to be paired");
  // One request: asked before the radio is on, the scan starts once it is.
  beacon->startScan();
  std::shared_ptr<VanyxBLEAdvModel> model = discovery->wait(kStepTimeout);
  if (!model) {
    say("beacon: no beacon device waiting to be paired was heard within 30 s");
    return false;
  }
  say("beacon: heard a beacon device waiting to be paired: " + *model->mac +
      (model->productId ? " (product " + *model->productId + ")" : std::string()));
  const auto [devId, pairFailure] = pair(*beacon, model, homeId);
  if (devId.empty()) {
    say("beacon: pairing " + *model->mac + " failed: " + pairFailure);
    return false;
  }
  auto home = VanyxSmartHome::homeWithHomeId(homeId);
  auto failure = await("beacon: refreshing the home after pairing", [&](auto ok, auto fail) {
    home->getHomeDataWithSuccess([ok](const auto&) { ok(); }, fail);
  });
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  // A refresh can succeed and still leave no device to look up; the message then shows the id,
  // otherwise the refresh error.
  if (!failure.empty() || !device) {
    say("beacon: the paired device is not in the home: " + (failure.empty() ? devId : failure));
    return false;
  }
  const std::string name = device->deviceModel()->name();
  say("beacon: " + name + " [" + devId + "] is paired and bound into the home");

  const Value dps = {{"20", true}};
  // The device layer, as for every other kind of device: the beacon's record routes it over the adverts.
  failure = await("beacon: publishing " + dps.dump() + " to " + name + " over the adverts", [&](auto ok, auto fail) {
    device->publishDps(dps, ok, fail);
  });
  if (!failure.empty()) {
    say("beacon: " + name + " did not answer the DP: " + failure);
    return false;
  }
  // Looked up again to print the DPs held after the answer; if the lookup finds nothing, the DPs
  // sent are printed instead.
  auto after = VanyxSmartDevice::deviceWithDeviceId(devId);
  say("beacon: " + name + " answered the DP command, its DPs are now " +
      (after ? after->deviceModel()->dps().dump() : dps.dump()));
  return true;
}

}  // namespace vanyx::example
