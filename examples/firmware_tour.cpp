#include "firmware_tour.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <vanyxsdk/device/smart_device.h>
#include <vanyxsdk/device_model/records/device_model.h>
#include <vanyxsdk/ota/ota_center.h>

#include "example_support.h"

namespace vanyx::example {
namespace {

// An update of a BLE device moves a few kilobytes over the radio: it gets a step time-out of its own.
constexpr auto kUpdateTimeout = std::chrono::seconds(120);

// Set as the device's delegate: prints the update's progress in steps of 10 % and keeps its end.
class UpdateWatcher : public VanyxSmartDeviceDelegate {
 public:
  explicit UpdateWatcher(std::string name) : name_(std::move(name)) {}

  void otaUpdateStatusChanged(VanyxSmartDevice&, const VanyxSmartFirmwareUpgradeStatusModel& status) override {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (status.upgradeStatus == VanyxFirmwareUpgradeStatusUpgrading) {
      // A line for every 10 % step the reported progress has passed since the last line.
      printUpTo(std::clamp<int64_t>(status.progress, 0, 100));
    } else if (status.upgradeStatus == VanyxFirmwareUpgradeStatusSuccess) {
      printUpTo(100);
      ended_ = true;
      succeeded_ = true;
    } else if (status.upgradeStatus == VanyxFirmwareUpgradeStatusFailure) {
      ended_ = true;
      failure_ = status.error ? describe(*status.error) : std::string("no reason given");
    }
    changed_.notify_all();
  }

  // Empty once the update succeeded; else why it did not.
  std::string waitForEnd() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kUpdateTimeout, [&] { return ended_; })) return "no end within 120 s";
    return succeeded_ ? std::string() : failure_;
  }

 private:
  void printUpTo(int64_t progress) {
    for (; printed_ + 10 <= progress; printed_ += 10) {
      say("firmware: " + name_ + " update at " + std::to_string(printed_ + 10) + " %");
    }
  }

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t printed_ = 0;  // the last step printed
  bool ended_ = false;
  bool succeeded_ = false;
  std::string failure_;
};

// The firmware list the cloud has for the device now, or why there is none.
std::pair<VanyxFirmwareUpgradeModelList, std::string> checkFirmware(const std::string& devId) {
  auto done = std::make_shared<std::promise<std::pair<VanyxFirmwareUpgradeModelList, std::string>>>();
  auto outcome = done->get_future();
  VanyxOTACenter::sharedInstance().checkFirmware(
      devId, Value::object(), [done](const VanyxFirmwareUpgradeModelList& list) { done->set_value({list, ""}); },
      [done](const VanyxError& error) { done->set_value({{}, describe(error)}); });
  if (outcome.wait_for(kStepTimeout) != std::future_status::ready) return {{}, "no answer within 30 s"};
  return outcome.get();
}

}  // namespace

bool tourFirmwareUpdate(const std::string& devId) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  if (!device) {
    say("firmware: " + devId + " is not one of the home's devices");
    return false;
  }
  const std::string name = device->deviceModel()->name();
  say("firmware: checking the firmware of " + name + " ...");
  auto [offers, failure] = checkFirmware(devId);
  if (!failure.empty()) {
    say("firmware: the check failed: " + failure);
    return false;
  }
  VanyxFirmwareUpgradeModelList ready;
  for (const auto& offer : offers) {
    say("firmware: " + name + " runs " + offer->currentVersion() + ", the cloud offers " + offer->version() +
        (offer->desc().empty() ? "" : " (" + offer->desc() + ")"));
    if (offer->upgradeStatus() == VanyxFirmwareUpgradeStatusReady) ready.push_back(offer);
  }
  if (ready.empty()) {
    say("firmware: no update is offered for " + name);
    return false;
  }
  const std::string offered = ready.front()->version();

  auto watcher = std::make_shared<UpdateWatcher>(name);
  device->setDelegate(watcher);
  say("firmware: updating " + name + " to " + offered + " through the update centre");
  VanyxOTACenter::sharedInstance().startFirmwareUpdate(devId, ready);
  failure = watcher->waitForEnd();
  if (!failure.empty()) {
    say("firmware: the update of " + name + " failed: " + failure);
    return false;
  }
  say("firmware: the update of " + name + " is done, the device restarts into it");

  // The version the device reports once it runs again reaches the cloud through the SDK's own reconnection
  // after the update; the check shows it as the current one.
  std::string running;
  for (int attempt = 0; attempt < 30 && running != offered; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    auto [after, error] = checkFirmware(devId);
    for (const auto& offer : after) {
      if (offer->type() == ready.front()->type()) running = offer->currentVersion();
    }
  }
  if (running != offered) {
    say("firmware: " + name + " still reports " + (running.empty() ? std::string("no version") : running) +
        " after its restart");
    return false;
  }
  say("firmware: " + name + " reports firmware " + running + " after its restart");
  return true;
}

}  // namespace vanyx::example
