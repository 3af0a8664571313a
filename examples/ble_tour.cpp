/*
 * Pairs the first BLE device heard and proves the radio link by sending it a DP and waiting for
 * the matching report. Discovery and pairing answer through callbacks, which a condition variable
 * and a shared promise turn into waits bounded by kStepTimeout. An empty string stands for failure
 * throughout: an empty uuid means nothing was heard, an empty device id means pairing failed. The
 * id is returned only after the report has come, so a device that was paired but stayed silent
 * also gives an empty result.
 */
#include "ble_tour.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <vanyxsdk/ble/manager/smart_ble_manager.h>
#include <vanyxsdk/device/smart_device.h>
#include <vanyxsdk/device_model/records/device_model.h>
#include <vanyxsdk/home/api/smart_home.h>

#include "example_support.h"
#include "report_watcher.h"

namespace vanyx::example {
namespace {

// Hears the first unpaired device the BLE manager reports while listening.
class BleDiscovery : public VanyxSmartBLEManagerDelegate {
 public:
  // The uuid and product key are stored together under the lock and only once, so a second device
  // cannot mix its key with the first one's uuid. An empty uuid_ marks that nothing has been heard
  // yet.
  void didDiscoveryDeviceWithUUID(const std::string& uuid, const std::string& productKey) override {
    std::lock_guard lock(mutex_);
    if (!uuid_.empty()) return;
    uuid_ = uuid;
    productKey_ = productKey;
    heard_.notify_all();
  }
  // The uuid and product key of the device heard, or empty ones after the step time-out.
  std::pair<std::string, std::string> wait() {
    std::unique_lock lock(mutex_);
    heard_.wait_for(lock, kStepTimeout, [&] { return !uuid_.empty(); });
    return {uuid_, productKey_};
  }

 private:
  std::mutex mutex_;
  std::condition_variable heard_;
  std::string uuid_;
  std::string productKey_;
};

// Pairs the device into the home: the paired device's id, or empty.
std::string pair(const std::string& uuid, const std::string& productKey, int64_t homeId) {
  // Owned by the callbacks too, so a late answer still has a promise to set. A null model, a
  // reported failure and a time-out all end as an empty id, so the caller cannot tell them apart.
  auto done = std::make_shared<std::promise<std::string>>();
  auto outcome = done->get_future();
  VanyxSmartBLEManager::sharedInstance().activeBLEWithUUID(
      uuid, homeId, productKey,
      [done](const std::shared_ptr<VanyxSmartDeviceModel>& model) { done->set_value(model ? model->devId() : ""); },
      [done] { done->set_value(""); });
  if (outcome.wait_for(kStepTimeout) != std::future_status::ready) return "";
  return outcome.get();
}

}  // namespace

std::string tourBleDevice(int64_t homeId) {
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  auto discovery = std::make_shared<BleDiscovery>();
  manager.setDelegate(discovery);
  say("BLE: listening on the radio for devices waiting to be paired");
  manager.startListening(false);
  const auto [uuid, productKey] = discovery->wait();
  if (uuid.empty()) {
    say("BLE: no device waiting to be paired was heard within 30 s");
    manager.stopListening(true);
    return "";
  }
  say("BLE: heard a device waiting to be paired: " + uuid + " (product " + productKey + ")");
  const std::string devId = pair(uuid, productKey, homeId);
  // Listening goes on while the device is being paired and is stopped before the result is tested,
  // so it ends whether or not pairing worked.
  manager.stopListening(false);
  if (devId.empty()) {
    say("BLE: pairing " + uuid + " failed");
    return "";
  }
  // The home's data brings the new device's record with its product's DP schema.
  auto home = VanyxSmartHome::homeWithHomeId(homeId);
  auto failure = await("BLE: refreshing the home after pairing", [&](auto ok, auto fail) {
    home->getHomeDataWithSuccess([ok](const auto&) { ok(); }, fail);
  });
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  if (!failure.empty() || !device) {
    say("BLE: the paired device is not in the home: " + (failure.empty() ? devId : failure));
    return "";
  }
  say("BLE: " + device->deviceModel()->name() + " [" + devId + "] is paired and bound into the home");

  // The watcher is in place before the DP is published, since the report may arrive before the
  // publish call is confirmed.
  auto watcher = std::make_shared<ReportWatcher>();
  device->setDelegate(watcher);
  const Value dps = {{"20", true}};
  failure = await("BLE: publishing " + dps.dump() + " to " + device->deviceModel()->name() + " over the radio",
                  [&](auto ok, auto fail) { device->publishDps(dps, ok, fail); });
  if (!failure.empty()) {
    say("BLE: the DP was not taken: " + failure);
    return "";
  }
  // Success of the publish only says that the DP was taken; the report is what shows the device
  // acting on it.
  const Value report = watcher->waitFor(dps);
  if (report.is_null()) {
    say("BLE: no report from " + device->deviceModel()->name() + " within 30 s");
    return "";
  }
  say("BLE: report from " + device->deviceModel()->name() + " over the radio: " + report.dump());
  return devId;
}

}  // namespace vanyx::example
