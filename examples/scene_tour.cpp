#include "scene_tour.h"

#include <memory>
#include <vector>

#include <vanyxsdk/device/smart_device.h>
#include <vanyxsdk/device_model/records/device_model.h>
#include <vanyxsdk/scene/model/scene_action_executor.h>
#include <vanyxsdk/scene/smart_scene_manager.h>

#include "example_support.h"
#include "report_watcher.h"

namespace vanyx::example {

namespace {
// The rule genre of a scene the user runs by tapping it (automations have other genres).
constexpr uint64_t kTapToRunGenre = 1;

// A device that one of the scene's actions sets DPs of, watched for the report that shows the action done.
struct WatchedAction {
  std::shared_ptr<VanyxSmartDevice> device;
  std::string name;
  Value dps;
  std::shared_ptr<ReportWatcher> watcher;
};

// Watches every device the scene sends DPs to; set up before the run so that no report is missed.
std::vector<WatchedAction> watchDpActions(const VanyxSmartSceneModel& scene) {
  std::vector<WatchedAction> watched;
  for (const auto& action : scene.actions()) {
    if (action->actionExecutor() != ACTION_EXECUTOR_DP_ISSUE) continue;
    auto device = VanyxSmartDevice::deviceWithDeviceId(action->entityId());
    if (!device) {
      say("  the scene's device " + action->entityId() + " is not among this user's devices");
      continue;
    }
    auto model = device->deviceModel();
    WatchedAction entry{device, model ? model->name() : action->entityId(), action->executorProperty(),
                        std::make_shared<ReportWatcher>()};
    device->setDelegate(entry.watcher);
    say("  the scene sets " + entry.dps.dump() + " on " + entry.name);
    watched.push_back(std::move(entry));
  }
  return watched;
}
}  // namespace

bool tourScenes(int64_t homeId) {
  auto& manager = VanyxSmartSceneManager::sharedInstance();
  VanyxSceneList scenes;
  auto failure = await("listing the home's scenes", [&](auto ok, auto fail) {
    manager.getSceneListWithHomeId(
        homeId,
        [&scenes, ok](const VanyxSceneList& list) {
          scenes = list;
          ok();
        },
        fail);
  });
  if (!failure.empty()) {
    say("the scene list failed: " + failure);
    return false;
  }
  std::shared_ptr<VanyxSmartSceneModel> tapToRun;
  for (const auto& scene : scenes) {
    const bool manual = scene->ruleGenre() == kTapToRunGenre;
    say("  scene " + scene->name() + " [" + scene->sceneId() + "]" + (manual ? " (tap-to-run)" : " (automation)"));
    if (manual && !tapToRun) tapToRun = scene;
  }
  if (!tapToRun) {
    say("no tap-to-run scene to run");
    return true;
  }
  const auto watched = watchDpActions(*tapToRun);
  failure = await("running " + tapToRun->name(), [&](auto ok, auto fail) {
    manager.executeSmartSceneWithId(tapToRun->sceneId(), [ok](const Value&) { ok(); }, fail);
  });
  if (!failure.empty()) {
    say("running the scene failed: " + failure);
    return false;
  }
  say("the cloud ran " + tapToRun->name());
  // The cloud has the devices carry the actions out; each reports its new DPs.
  bool allReported = true;
  for (const auto& action : watched) {
    Value report = action.watcher->waitFor(action.dps);
    if (report.is_null()) {
      say("no report from " + action.name + " after the scene within 30 s");
      allReported = false;
      continue;
    }
    say("report from " + action.name + " after the scene: " + report.dump());
  }
  return allReported;
}

}  // namespace vanyx::example
