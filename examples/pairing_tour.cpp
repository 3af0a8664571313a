#include "pairing_tour.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <vanyxsdk/device_model/records/device_model.h>
#include <vanyxsdk/home/api/smart_home.h>
#include <vanyxsdk/pairing/front/smart_activator.h>
#include <vanyxsdk/pairing/pairing_models.h>

#include "example_support.h"

namespace vanyx::example {

namespace {

// How long the run may take: the device must hear the smart link, join the network and register.
constexpr double kPairingRunSeconds = 100;

// The app's side of a pairing run: names the home the device is bound into and keeps the reported steps.
class PairingWatcher : public VanyxSmartActivatorDelegate {
 public:
  struct Report {
    uint64_t step = 0;
    std::string devId;
    std::string name;
    std::optional<VanyxError> error;
  };

  explicit PairingWatcher(int64_t homeId) : homeId_(homeId) {}

  void activatorDidReceiveDeviceStep(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                     uint64_t step, const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    reports_.push_back({step, device ? device->devId() : std::string(), device ? device->name() : std::string(), error});
    changed_.notify_all();
  }
  std::optional<int64_t> activatorGetHomeId(VanyxSmartActivator*) override { return homeId_; }

  // The report after the first `seen` ones, or none when it does not come before `deadline`.
  std::optional<Report> next(size_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return reports_.size() > seen; })) return std::nullopt;
    return reports_[seen];
  }

 private:
  const int64_t homeId_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

std::string describeStep(const PairingWatcher::Report& report) {
  const std::string device = report.name + " [" + report.devId + "]";
  switch (report.step) {
    case VanyxPairingStepFound: return "the cloud announces a new device under the token: " + device;
    case VanyxPairingStepRegistered: return device + " is online; the SDK checks it and binds it into the home";
    case VanyxPairingStepActivated: return device + " is bound into the home";
    default: return device;
  }
}

// Reads the home from the cloud again: the device is bound when the cloud lists it among the home's devices.
bool listedInHome(int64_t homeId, const std::string& devId) {
  auto home = VanyxSmartHome::homeWithHomeId(homeId);
  if (!home) return false;
  auto failure = await("reading the home again from the cloud", [&](auto ok, auto fail) {
    home->getHomeDataWithSuccess([ok](const VanyxHomeModelPtr&) { ok(); }, fail);
  });
  if (!failure.empty()) {
    say("reading the home failed: " + failure);
    return false;
  }
  auto devices = home->deviceList();
  return std::any_of(devices.begin(), devices.end(), [&](const auto& model) { return model->devId() == devId; });
}

}  // namespace

bool pairWifiDevice(int64_t homeId, const WifiNetwork& network) {
  auto& activator = VanyxSmartActivator::sharedInstance();
  auto watcher = std::make_shared<PairingWatcher>(homeId);
  activator.setDelegate(watcher);

  // The register string (region, token and secret) is what the device needs to find its way to this home:
  // a secret, like the Wi-Fi password, so neither is printed.
  std::string registerString;
  auto failure = await("asking the cloud for a pairing token", [&](auto ok, auto fail) {
    activator.getTokenWithHomeId(
        homeId,
        [&registerString, ok](const std::string& answer) {
          registerString = answer;
          ok();
        },
        fail);
  });
  if (!failure.empty()) {
    say("the pairing token failed: " + failure);
    return false;
  }
  say("got a pairing token");

  say("pairing in EZ mode: the SDK sends the network " + network.ssid +
      ", its password and the token over the smart link");
  activator.startConfigWiFi(VanyxActivatorModeEZ, network.ssid, network.password, registerString, kPairingRunSeconds);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kPairingRunSeconds));
  std::optional<PairingWatcher::Report> bound;
  for (size_t seen = 0; !bound; ++seen) {
    auto report = watcher->next(seen, deadline);
    if (!report) {
      say("no device was bound within " + std::to_string(static_cast<int>(kPairingRunSeconds)) + " s");
      break;
    }
    if (report->error) {
      say("pairing step " + std::to_string(report->step) + " failed: " + describe(*report->error));
      break;
    }
    if (report->devId.empty()) {
      say("pairing step " + std::to_string(report->step) + " came without a device record");
      break;
    }
    say("pairing step " + std::to_string(report->step) + ": " + describeStep(*report));
    if (report->step == VanyxPairingStepActivated) bound = report;
  }
  activator.stopConfigWiFi();
  if (!bound) return false;

  if (!listedInHome(homeId, bound->devId)) {
    say("the cloud does not list " + bound->name + " in the home");
    return false;
  }
  say(bound->name + " is now one of the home's devices");
  return true;
}

}  // namespace vanyx::example
