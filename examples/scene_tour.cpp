#include "scene_tour.h"

#include <vanyxsdk/scene/smart_scene_manager.h>

#include "example_support.h"

namespace vanyx::example {

namespace {
// The rule genre of a scene the user runs by tapping it (automations have other genres).
constexpr uint64_t kTapToRunGenre = 1;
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
  failure = await("running " + tapToRun->name(), [&](auto ok, auto fail) {
    manager.executeSmartSceneWithId(tapToRun->sceneId(), [ok](const Value&) { ok(); }, fail);
  });
  if (!failure.empty()) {
    say("running the scene failed: " + failure);
    return false;
  }
  say("the cloud ran " + tapToRun->name());
  return true;
}

}  // namespace vanyx::example
