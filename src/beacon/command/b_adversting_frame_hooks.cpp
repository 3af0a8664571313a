#include "beacon/command/b_adversting_frame_hooks.h"

#include <mutex>

#include "foundation/dispatch.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

struct FrameHooksSlot {
  std::mutex mutex;
  VanyxBAdverstingFrameHooks hooks;
};

FrameHooksSlot& frameHooksSlot() {
  static NeverDestroyed<FrameHooksSlot> slot;
  return *slot;
}

}  // namespace

VanyxBAdverstingFrameHooks vanyxBAdverstingFrameHooks() {
  VanyxBAdverstingFrameHooks hooks;
  {
    auto& slot = frameHooksSlot();
    std::lock_guard lock(slot.mutex);
    hooks = slot.hooks;
  }
  if (!hooks.queryDeviceBindingStatus) {
    hooks.queryDeviceBindingStatus = [](const std::string&, const std::string&, const std::string&,
                                        VanyxBAdverstingFrameHooks::BindingStatusResult result) {
      vanyxsdk_dispatch_async_on_main_thread([result = std::move(result)] {
        if (result) result(false, false, std::nullopt);
      });
    };
  }
  return hooks;
}

void vanyxInstallBAdverstingFrameHooks(VanyxBAdverstingFrameHooks hooks) {
  auto& slot = frameHooksSlot();
  std::lock_guard lock(slot.mutex);
  slot.hooks = std::move(hooks);
}

}  // namespace vanyx
