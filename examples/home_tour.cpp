/*
 * Runs the signed-in steps one after another on the first home of the user. Listing the homes and
 * opening the first one must work, as the later steps need its id and devices, so a failure there
 * returns at once. After that a failed step only clears allWorked and the remaining steps still
 * run. The BLE step's device id is kept until the end, where the firmware step needs it. The
 * helpers at the top tell whether a device has a local session and switch one device at a time.
 */
#include "home_tour.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <vanyxsdk/device/smart_device.h>
#include <vanyxsdk/device_model/records/device_model.h>
#include <vanyxsdk/home/api/home_manager.h>
#include <vanyxsdk/home/api/smart_home.h>
#include <vanyxsdk/lan/socket_service.h>

#include "beacon_tour.h"
#include "ble_tour.h"
#include "firmware_tour.h"
#include "example_support.h"
#include "household_tour.h"
#include "mesh_tour.h"
#include "message_tour.h"
#include "report_watcher.h"
#include "scene_tour.h"
#include "share_tour.h"

namespace vanyx::example {
namespace {

// The message type whose list the example reads.
constexpr int64_t kExampleMessageType = 1;

bool onLocalNetwork(const VanyxSmartDeviceModel& model) {
  return VanyxSocketService::sharedInstance().hasTcp(model.devId());
}

// Joins two independent facts, the device's online flag and its local session. With the flag false
// and a session open the result is "on the local network only"; with the flag true and no session
// it is "online (cloud)".
std::string onlineState(const VanyxSmartDeviceModel& model) {
  if (!model.isOnline()) return onLocalNetwork(model) ? "on the local network only" : "offline";
  return onLocalNetwork(model) ? "online (cloud and local network)" : "online (cloud)";
}

// Devices on the local network are reached directly once they have announced themselves (every few
// seconds) and the SDK has opened a session with them: give them a moment before sending commands.
void waitForLocalDevices(const std::vector<VanyxDeviceModelPtr>& devices) {
  // Returns as soon as one device has a session, not when all have, so others may still be
  // commanded over MQTT. Running out of time is not a failure of the tour.
  say("giving devices on the local network up to 10 s to announce themselves");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& model : devices) {
      if (onLocalNetwork(*model)) {
        say(model->name() + " is " + onlineState(*model));
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  say("no device answered on the local network");
}

// Flips the first boolean DP of the device and waits for the device's report of the new value.
bool switchDevice(const VanyxDeviceModelPtr& model) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(model->devId());
  if (!device) {
    say("no device object for " + model->devId());
    return false;
  }
  const Value dps = model->dps();
  std::string code;
  // Takes the first boolean in iteration order, whatever it controls. With DPs {"20": false, "22":
  // 500} the code is "20" and the command becomes {"20": true}.
  for (const auto& [key, value] : dps.items()) {
    if (value.is_boolean()) {
      code = key;
      break;
    }
  }
  // A device without a boolean DP counts as worked, so a sensor, for example, does not fail the
  // tour.
  if (code.empty()) {
    say(model->name() + " has no switch to try");
    return true;
  }
  // Set as the delegate before the command goes out, so a report that comes ahead of the
  // confirmation is not missed.
  auto watcher = std::make_shared<ReportWatcher>();
  device->setDelegate(watcher);
  const Value command = {{code, !dps[code].get<bool>()}};
  // The SDK picks the channel itself: the local network when it has a session with the device, else MQTT.
  const std::string route = onLocalNetwork(*model) ? "the local network" : "MQTT";
  auto failure = await("sending " + command.dump() + " to " + model->name() + " (over " + route + ")",
                       [&](auto ok, auto fail) { device->publishDps(command, ok, fail); });
  if (!failure.empty()) {
    say("the command failed: " + failure);
    return false;
  }
  say("command sent; waiting for " + model->name() + " to report");
  Value report = watcher->waitFor(command);
  if (report.is_null()) {
    say("no report from " + model->name() + " within 30 s");
    return false;
  }
  say("report from " + model->name() + " over " + route + ": " + report.dump());
  return true;
}

}  // namespace

bool tourFirstHome(const std::optional<WifiNetwork>& network, bool withBle) {
  auto manager = VanyxSmartHomeManager::create();
  std::vector<VanyxHomeModelPtr> homes;
  auto failure = await("listing the homes", [&](auto ok, auto fail) {
    manager->getHomeListWithSuccess(
        [&homes, ok](const std::vector<VanyxHomeModelPtr>& list) {
          // The list is stored before ok() is called, because ok() releases the waiting thread,
          // which then reads homes.
          homes = list;
          ok();
        },
        fail);
  });
  if (!failure.empty()) {
    say("the home list failed: " + failure);
    return false;
  }
  for (const auto& home : homes) say("home " + std::to_string(home->homeId()) + ": " + home->name());
  // A user without homes is a valid outcome, so the tour ends with true and every later step is
  // left out.
  if (homes.empty()) {
    say("this user has no home");
    return true;
  }

  auto home = VanyxSmartHome::homeWithHomeId(homes.front()->homeId());
  failure = await("opening " + homes.front()->name(),
                  [&](auto ok, auto fail) { home->getHomeDataWithSuccess([ok](const VanyxHomeModelPtr&) { ok(); }, fail); });
  if (!failure.empty()) {
    say("opening the home failed: " + failure);
    return false;
  }
  auto devices = home->deviceList();
  say(homes.front()->name() + " has " + std::to_string(home->roomList().size()) + " room(s) and " +
      std::to_string(devices.size()) + " device(s)");
  for (const auto& model : devices) {
    say("  " + model->name() + " [" + model->devId() + "] " + onlineState(*model) + ", DPs " + model->dps().dump());
  }
  if (!devices.empty()) waitForLocalDevices(devices);
  bool allWorked = true;
  // The call stands left of && on purpose: with allWorked first, one failure would short-circuit
  // and the remaining devices would not be switched. The steps below keep the same order for the
  // same reason.
  for (const auto& model : devices) allWorked = switchDevice(model) && allWorked;
  const int64_t homeId = homes.front()->homeId();
  if (network) {
    allWorked = pairWifiDevice(homeId, *network) && allWorked;
  } else {
    say("no Wi-Fi network given: the pairing step is left out");
  }
  allWorked = tourHousehold(homeId) && allWorked;
  allWorked = tourScenes(homeId) && allWorked;
  allWorked = tourMessages(kExampleMessageType) && allWorked;
  allWorked = tourSharedDevices() && allWorked;
  if (withBle) {
    const std::string bleDevId = tourBleDevice(homeId);
    allWorked = tourMeshLight(homeId) && allWorked;
    allWorked = tourBeaconDevice(homeId) && allWorked;
    // An empty id means the BLE step failed at some point, possibly after pairing. The firmware
    // step is then skipped and the tour counts as failed.
    if (bleDevId.empty()) {
      say("firmware: no BLE device was paired, so there is none to update");
      allWorked = false;
    } else {
      allWorked = tourFirmwareUpdate(bleDevId) && allWorked;
    }
  } else {
    say("no BLE radio named: the BLE step is left out");
  }
  return allWorked;
}

}  // namespace vanyx::example
