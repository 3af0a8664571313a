/*
 * Builds mesh kit errors and forwards quick control calls to one process-wide hook table. Each
 * call copies the table under a mutex and runs the hook from its copy, or logs when that slot is
 * empty.
 */
#include "mesh/sig/sig_mesh_support.h"

#include <mutex>

#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {
namespace {

// Function-local statics are created on first use, so hooks can be installed even during static
// initialisation.
std::mutex& quickControlHooksMutex() {
  static std::mutex m;
  return m;
}
VanyxSIGMeshQuickControlHooks& quickControlHooks() {
  static VanyxSIGMeshQuickControlHooks h;
  return h;
}
VanyxSIGMeshQuickControlHooks quickControlSnapshot() {
  // The lock ends with the copy, so a hook may install new hooks without deadlock. A call already
  // under way can still run the old ones.
  std::lock_guard lock(quickControlHooksMutex());
  return quickControlHooks();
}
void quickControlNotInstalled(std::string_view what) {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "quick control {}: no beacon-mesh advertisement service", what);
}

}  // namespace

VanyxError VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(int64_t code, std::string_view errorMsg) {
  Value info = Value::object();
  info[std::string(kVanyxErrorFailureReasonKey)] = std::string(errorMsg);
  return VanyxError(std::string(kVanyxMeshKitErrorDomain), code, std::string(errorMsg), std::move(info));
}

void VanyxSIGMeshInstallQuickControlHooks(VanyxSIGMeshQuickControlHooks installed) {
  std::lock_guard lock(quickControlHooksMutex());
  // Replaces the whole table: a slot left empty in the new one loses its earlier hook.
  quickControlHooks() = std::move(installed);
}

void VanyxSIGMeshQuickControl::setAdvDuration(double seconds) {
  auto h = quickControlSnapshot();
  if (h.setAdvDuration) h.setAdvDuration(seconds); else quickControlNotInstalled("setAdvDuration");
}
void VanyxSIGMeshQuickControl::on(const std::string& mac) {
  auto h = quickControlSnapshot();
  if (h.on) h.on(mac); else quickControlNotInstalled("on");
}
void VanyxSIGMeshQuickControl::off(const std::string& mac) {
  auto h = quickControlSnapshot();
  if (h.off) h.off(mac); else quickControlNotInstalled("off");
}
void VanyxSIGMeshQuickControl::reverse(const std::string& mac) {
  auto h = quickControlSnapshot();
  if (h.reverse) h.reverse(mac); else quickControlNotInstalled("reverse");
}
void VanyxSIGMeshQuickControl::flash(const std::string& mac, int64_t duration) {
  auto h = quickControlSnapshot();
  if (h.flash) h.flash(mac, duration); else quickControlNotInstalled("flash");
}

}  // namespace vanyx
