/*
 * Keeps one process-wide table of callbacks and, beside it, one factory for the frame receiver,
 * each behind its own mutex. Installers merge their callbacks into the table; a reader gets a copy
 * whose gaps are filled with defaults, so it can call a member without testing it first. The
 * defaults go into the copy and not into the table, so a later install still takes effect, but a
 * copy taken earlier does not see it.
 */
#include "ble/manager/smart_ble_manager_service_hooks.h"

#include <mutex>

#include "foundation/error_table.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

// Holds only what was installed: a member nobody set stays empty here. Take the mutex before
// touching the hooks, as the read, install and reset functions do.
struct ServiceHooksSlot {
  std::mutex mutex;
  VanyxSmartBLEManagerServiceHooks hooks;
};

ServiceHooksSlot& serviceHooksSlot() {
  // Built on the first call, which the language makes thread-safe, so an install that runs during
  // static initialisation already finds a usable slot.
  static NeverDestroyed<ServiceHooksSlot> slot;
  return *slot;
}

// An empty std::function tests false, so an install can replace a callback but cannot clear one.
// If one part sets receiveBigData and the next passes a struct that leaves it empty, the first
// callback stays.
template <typename F>
void takeIfSet(F& into, const F& from) {
  if (from) into = from;
}

}  // namespace

VanyxError vanyxSmartBLEManagerNotOffered() {
  return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "not offered");
}

// The result is a snapshot. Its callbacks run without the slot's mutex held, so a callback may
// itself install or reset hooks without deadlocking on the non-recursive mutex.
VanyxSmartBLEManagerServiceHooks vanyxSmartBLEManagerServiceHooks() {
  VanyxSmartBLEManagerServiceHooks h;
  {
    auto& slot = serviceHooksSlot();
    std::lock_guard lock(slot.mutex);
    h = slot.hooks;
  }
  // Runs the failure block at once, on the calling thread, before the hook returns; a caller must
  // not hold a lock that its own failure block takes. The test matters because calling an empty
  // std::function throws std::bad_function_call.
  auto fail = [](const VanyxFailureError& failure) {
    if (failure) failure(vanyxSmartBLEManagerNotOffered());
  };
  // The defaults for callbacks without outcome blocks are silent, so a caller cannot tell from the
  // call that no service was there.
  if (!h.startBleBeaconListening) h.startBleBeaconListening = [] {};
  if (!h.stopBleBeaconListening) h.stopBleBeaconListening = [] {};
  if (!h.startBleBeaconListeningWithDeviceId) h.startBleBeaconListeningWithDeviceId = [](const std::string&) {};
  if (!h.stopBleBeaconListeningWithDeviceId) h.stopBleBeaconListeningWithDeviceId = [](const std::string&) {};
  if (!h.startListenMQTTState) h.startListenMQTTState = [] {};
  if (!h.receiveBigData) h.receiveBigData = [](const Value&) {};
  if (!h.bindSlaveDevice) {
    // The success handler is left unnamed because this default never calls it: the caller gets the
    // failure alone, exactly once if it passed one.
    h.bindSlaveDevice = [fail](const std::string&, const std::string&, VanyxSuccessHandler, VanyxFailureError f) { fail(f); };
  }
  if (!h.unBindSlaveDevice) {
    h.unBindSlaveDevice = [fail](const std::string&, VanyxSuccessHandler, VanyxFailureError f) { fail(f); };
  }
  if (!h.syncSlaveInfo) {
    h.syncSlaveInfo = [fail](const std::shared_ptr<VanyxSmartDeviceModel>&, VanyxSuccessHandler, VanyxFailureError f) {
      fail(f);
    };
  }
  if (!h.querySlaveInfo) h.querySlaveInfo = [fail](const std::string&, VanyxSuccessID, VanyxFailureError f) { fail(f); };
  if (!h.querySlaveDps) h.querySlaveDps = [fail](const std::string&, VanyxSuccessID, VanyxFailureError f) { fail(f); };
  if (!h.activateExtendedModule) {
    h.activateExtendedModule = [fail](const std::string&, bool, VanyxSuccessHandler, VanyxFailureError f) { fail(f); };
  }
  if (!h.beaconWiFiDiscovered) h.beaconWiFiDiscovered = [](const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>&) {};
  if (!h.setSupportPlugplay) h.setSupportPlugplay = [](bool) {};
  if (!h.listOfSlaveDevices) {
    // An empty list lets callers loop over the result with no special case for an absent service.
    h.listOfSlaveDevices = [](const std::string&) { return std::vector<std::shared_ptr<VanyxSmartDeviceModel>>{}; };
  }
  if (!h.deleteSlaveDevice) h.deleteSlaveDevice = [](const std::shared_ptr<VanyxSmartDeviceModel>&) {};
  if (!h.gatewayConnectDevices) h.gatewayConnectDevices = [](const std::vector<std::string>&, const std::string&) {};
  if (!h.gatewayDisconnectDevices) h.gatewayDisconnectDevices = [](const std::vector<std::string>&, const std::string&) {};
  if (!h.invalidateBeaconHeartbeat) h.invalidateBeaconHeartbeat = [](const std::string&) {};
  if (!h.discoverBleChannel) h.discoverBleChannel = [](const VanyxBLEDevicePtr&, const Value&) {};
  if (!h.getExtModuleType) h.getExtModuleType = [](const std::string&) -> int64_t { return -1; };
  if (!h.activateExtendedWiFiModule) {
    h.activateExtendedWiFiModule = [fail](const std::string&, bool, const std::string&, const std::string&,
                                          VanyxSuccessHandler, VanyxFailureError f) { fail(f); };
  }
  if (!h.activateExtendedModuleWithParams) {
    h.activateExtendedModuleWithParams = [fail](const std::string&, const Value&, VanyxSuccessHandler,
                                                VanyxFailureError f) { fail(f); };
  }
  if (!h.checkDualModuleNetWorkChagne) h.checkDualModuleNetWorkChagne = [](const Notification&) {};
  if (!h.activatorDualDeviceWithBleChannel) {
    h.activatorDualDeviceWithBleChannel = [fail](const std::shared_ptr<VanyxBLEAdvModel>&, int64_t, const std::string&,
                                                 std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>,
                                                 VanyxFailureError f) { fail(f); };
  }
  if (!h.activeDualDeviceWifiChannel) {
    h.activeDualDeviceWifiChannel = [fail](const std::string&, const std::string&, const std::string&, double,
                                           std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>,
                                           VanyxFailureError f) { fail(f); };
  }
  if (!h.activatorZigbeeSubDeviceWithBleChannel) {
    h.activatorZigbeeSubDeviceWithBleChannel = [fail](const VanyxBLEDevicePtr&, int64_t, VanyxSuccessID,
                                                      VanyxFailureError f) { fail(f); };
  }
  if (!h.switchZigbeeSubDeviceToZigbeeActivator) {
    h.switchZigbeeSubDeviceToZigbeeActivator = [fail](const VanyxBLEDevicePtr&, int64_t, VanyxSuccessHandler,
                                                      VanyxFailureError f) { fail(f); };
  }
  return h;
}

// The whole merge happens under one lock, so a reader sees all of an install or none of it. A new
// member of the struct needs a line here as well as a default above; without it, installing that
// member would have no effect. Pass only the members you own: handing back a struct obtained from
// vanyxSmartBLEManagerServiceHooks would store its defaults as real callbacks and overwrite
// anything installed since.
void vanyxInstallSmartBLEManagerServiceHooks(const VanyxSmartBLEManagerServiceHooks& from) {
  auto& slot = serviceHooksSlot();
  std::lock_guard lock(slot.mutex);
  auto& into = slot.hooks;
  takeIfSet(into.startBleBeaconListening, from.startBleBeaconListening);
  takeIfSet(into.stopBleBeaconListening, from.stopBleBeaconListening);
  takeIfSet(into.startBleBeaconListeningWithDeviceId, from.startBleBeaconListeningWithDeviceId);
  takeIfSet(into.stopBleBeaconListeningWithDeviceId, from.stopBleBeaconListeningWithDeviceId);
  takeIfSet(into.startListenMQTTState, from.startListenMQTTState);
  takeIfSet(into.receiveBigData, from.receiveBigData);
  takeIfSet(into.bindSlaveDevice, from.bindSlaveDevice);
  takeIfSet(into.unBindSlaveDevice, from.unBindSlaveDevice);
  takeIfSet(into.syncSlaveInfo, from.syncSlaveInfo);
  takeIfSet(into.querySlaveInfo, from.querySlaveInfo);
  takeIfSet(into.querySlaveDps, from.querySlaveDps);
  takeIfSet(into.activateExtendedModule, from.activateExtendedModule);
  takeIfSet(into.beaconWiFiDiscovered, from.beaconWiFiDiscovered);
  takeIfSet(into.setSupportPlugplay, from.setSupportPlugplay);
  takeIfSet(into.listOfSlaveDevices, from.listOfSlaveDevices);
  takeIfSet(into.deleteSlaveDevice, from.deleteSlaveDevice);
  takeIfSet(into.gatewayConnectDevices, from.gatewayConnectDevices);
  takeIfSet(into.gatewayDisconnectDevices, from.gatewayDisconnectDevices);
  takeIfSet(into.invalidateBeaconHeartbeat, from.invalidateBeaconHeartbeat);
  takeIfSet(into.discoverBleChannel, from.discoverBleChannel);
  takeIfSet(into.getExtModuleType, from.getExtModuleType);
  takeIfSet(into.activateExtendedWiFiModule, from.activateExtendedWiFiModule);
  takeIfSet(into.activateExtendedModuleWithParams, from.activateExtendedModuleWithParams);
  takeIfSet(into.checkDualModuleNetWorkChagne, from.checkDualModuleNetWorkChagne);
  takeIfSet(into.activatorDualDeviceWithBleChannel, from.activatorDualDeviceWithBleChannel);
  takeIfSet(into.activeDualDeviceWifiChannel, from.activeDualDeviceWifiChannel);
  takeIfSet(into.activatorZigbeeSubDeviceWithBleChannel, from.activatorZigbeeSubDeviceWithBleChannel);
  takeIfSet(into.switchZigbeeSubDeviceToZigbeeActivator, from.switchZigbeeSubDeviceToZigbeeActivator);
}

namespace {

// Stores a function that yields the receiver, not the receiver itself, so the object is asked for
// anew on each request.
struct PackageReceiverSlot {
  std::mutex mutex;
  std::function<std::shared_ptr<VanyxSmartBLEConfigPackageNotify>()> receiver;
};

PackageReceiverSlot& packageReceiverSlot() {
  static NeverDestroyed<PackageReceiverSlot> slot;
  return *slot;
}

}  // namespace

std::shared_ptr<VanyxSmartBLEConfigPackageNotify> vanyxSmartBLEManagerPackageReceiver() {
  std::function<std::shared_ptr<VanyxSmartBLEConfigPackageNotify>()> receiver;
  {
    auto& slot = packageReceiverSlot();
    std::lock_guard lock(slot.mutex);
    // Copied out so that the factory runs after the lock is released; a factory that came back to
    // this slot with the mutex still held would deadlock.
    receiver = slot.receiver;
  }
  // Null means either that no factory is installed or that the factory itself returned null.
  return receiver ? receiver() : nullptr;
}

// Unlike the hook install this replaces unconditionally: passing an empty function removes the
// current factory.
void vanyxInstallSmartBLEManagerPackageReceiver(
    std::function<std::shared_ptr<VanyxSmartBLEConfigPackageNotify>()> receiver) {
  auto& slot = packageReceiverSlot();
  std::lock_guard lock(slot.mutex);
  slot.receiver = std::move(receiver);
}

void vanyxResetSmartBLEManagerServiceHooks() {
  auto& slot = serviceHooksSlot();
  std::lock_guard lock(slot.mutex);
  // Empties the table, which the merging install cannot do. Copies handed out earlier keep their
  // callbacks; the next read gets the defaults throughout.
  slot.hooks = {};
}

}  // namespace vanyx
