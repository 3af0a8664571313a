// What a pairing driver asks of the pairing front (VanyxSmartPairingHandlerDelegate) and where it reports
// its analytics (VanyxSmartLogTrackHandleDelegate). Drivers hold both weakly.
//
// Every member of the handler delegate is optional: a driver calls one only when the delegate answers
// respondsTo() with true for it, and otherwise skips that action silently. An implementation overrides the
// members it serves and lists them in respondsTo().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "pairing/pairing_models.h"

namespace vanyx {

enum class VanyxPairingHandlerOp {
  isTimeout,
  pollingDeviceWithToken,
  pairingWithResult,
  checkDeviceStatusByDevId,
  checkGatewayInfo,
  resetDevice,
  deviceDataUpdate,
  meshSubDeviceDataUpdate,
  fetchInitKeyWithUUID,
  fetchPSKInfoWithSL,
  requestDeviceModel,
  updateDeviceModelWithBody,
  requestDeviceSchema,
  activatorDeviceSuccessed,
  activatorDeviceFailureWithError,
  pairingDidPassWiFiToSecurityLevelDevice,
  didFailedToConnectWiFiToDevice,
  pairingDeviceReady,
  pairingDeviceStateError,
  pairingSuccessWithResult,
  pairingError,
};

using VanyxPairSuccessDeviceBlock = std::function<void(const VanyxSmartPairSuccessDevice&)>;
using VanyxPairErrorDeviceBlock = std::function<void(const VanyxSmartPairErrorDevice&)>;

class VanyxSmartPairingHandlerDelegate {
 public:
  virtual ~VanyxSmartPairingHandlerDelegate() = default;

  // Whether this delegate serves `op`. Drivers ask before each call.
  virtual bool respondsTo(VanyxPairingHandlerOp /*op*/) const { return false; }

  // True once the front's time limit for the run has passed. Not const: the front's answer may end an
  // expired run.
  virtual bool isTimeout() { return false; }
  // One cloud look-up of the devices registered with the 8-character token. `retry` schedules the driver's
  // next look-up; `success` and `failure` take one device each. After the front's time limit no block runs.
  virtual void pollingDeviceWithToken(const std::string& /*token*/, std::function<void()> /*retry*/,
                                      VanyxPairSuccessDeviceBlock /*success*/, VanyxPairErrorDeviceBlock /*failure*/) {}
  // A device was found (step 1, 2), failed (3), or a driver exchange ended (0, 2, 3, 4, 41, 42).
  virtual void pairingWithResult(const Value& /*result*/, const std::optional<VanyxError>& /*error*/,
                                 uint64_t /*step*/) {}
  // Checks the found device in the cloud until it is online, then announces it. `apCompensation` may be empty.
  virtual void checkDeviceStatusByDevId(const std::string& /*devId*/, const std::string& /*token*/,
                                        std::function<void()> /*apCompensation*/) {}
  virtual void checkGatewayInfo(const std::string& /*devId*/, const std::string& /*token*/,
                                VanyxSuccessHandler /*success*/, VanyxFailureError /*failure*/) {}
  virtual void resetDevice(const std::string& /*devId*/, const std::string& /*token*/, VanyxSuccessHandler /*success*/,
                           VanyxFailureError /*failure*/) {}
  // Multi-device runs: a new online device, and a new device that belongs to a mesh.
  virtual void deviceDataUpdate(const std::string& /*devId*/) {}
  virtual void meshSubDeviceDataUpdateWithMeshId(const std::string& /*meshId*/, const std::string& /*devId*/,
                                                 const std::optional<VanyxError>& /*error*/) {}
  virtual void fetchInitKeyWithUUID(const std::string& /*uuid*/, VanyxSuccessString /*success*/,
                                    VanyxFailureError /*failure*/) {}
  virtual void fetchPSKInfoWithSL(const Value& /*securityLevel*/, VanyxSuccessDict /*success*/,
                                  VanyxFailureError /*failure*/) {}
  // Local activation through the device's hotspot.
  virtual Value requestDeviceModel() { return Value(); }
  virtual void updateDeviceModelWithBody(const Value& /*body*/, const Bytes& /*data*/, const std::string& /*lpv*/,
                                         int32_t /*type*/) {}
  virtual Value requestDeviceSchema() { return Value(); }
  virtual void activatorDeviceSuccessed() {}
  virtual void activatorDeviceFailureWithError(const VanyxError& /*error*/) {}
  virtual void pairingDidPassWiFiToSecurityLevelDevice(const std::string& /*uuid*/) {}
  virtual void didFailedToConnectWiFiToDevice(const std::string& /*ssid*/, const std::string& /*uuid*/,
                                              const VanyxError& /*error*/) {}
  // AP+ runs.
  virtual void pairingDeviceReady() {}
  virtual void pairingDeviceStateError(const VanyxError& /*error*/) {}
  // Declared for fronts; no driver calls them.
  virtual void pairingSuccessWithResult(const Value& /*result*/) {}
  virtual void pairingError(const VanyxError& /*error*/, const VanyxSmartPairErrorDevice& /*errorDevice*/) {}
};

// The receiver of a run's analytics hooks; every member is required.
class VanyxSmartLogTrackHandleDelegate {
 public:
  virtual ~VanyxSmartLogTrackHandleDelegate() = default;
  // The run's start event; `domesticExtensions` is {"router_ssid": ...}.
  virtual void logTrackStartWithAttribute(const Value& attribute, const Value& domesticExtensions) = 0;
  virtual void logTrackStartWithAttribute(const Value& attribute) = 0;
  // The run's full-link trace: infos {"step": name}, track type "begin" or "track".
  virtual void logTrackFullLinkWithAttribute(const Value& attribute, const Value& infos,
                                             const std::string& trackType) = 0;
  // The device's own configuration log {"device_config_log": ...}.
  virtual void logTrackDeviceWithAttribute(const Value& attribute) = 0;
};

}  // namespace vanyx
