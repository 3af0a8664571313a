// What the LAN device service asks of the device layer, the DP diagnostics and the analytics events. Each
// subsystem installs its hook at start-up; an empty hook does what is noted at it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

// The communication type of the local network in device operation events and communication plans.
inline constexpr int kVanyxCommunicationTypeLan = 0;

class VanyxSmartDeviceModel;

struct VanyxSocketServiceHooks {
  // The device object: reports the phone's location for a device to the cloud. Default: nothing.
  std::function<void(const std::string& devId)> syncLocationToDevice;
  // The device object: asks the cloud for the current local keys of a gateway (and of the sub-devices named
  // by their node ids); success gets a list of {"devId", "localKey"}. Default: the message service's hook
  // of the same purpose, else a failure with 1501.
  std::function<void(const std::string& gwId, const Value& nodeIds, VanyxSuccessList success,
                     VanyxFailureError failure)>
      syncSubDeviceLocalKey;
  // The DP error analysis: a device's LAN link came up or went down; LAN monitoring ends. Default: nothing.
  std::function<void(const std::string& devId, bool isConnect)> monitorUnstableLan;
  std::function<void()> stopMonitorLan;
  // The device operation events (the LAN reports as communication type kVanyxCommunicationTypeLan). Default:
  // nothing.
  std::function<void(int pipelineType)> pipelineSuccessEvent;
  std::function<void(int pipelineType, double pv, const VanyxError& error, const Value& extendInfo)>
      pipelineFailedEvent;
  std::function<void(const Value& dps, const std::shared_ptr<VanyxSmartDeviceModel>& model, int communicationType,
                     bool isPublish)>
      reportDpsEvent;
  std::function<void(const std::string& devId, const Value& dps, const VanyxError& error)> reportFailEvent;
  // "lan connected" / "lan control" events, raised only for the maker's own apps. Default: nothing.
  std::function<void(std::string_view event, const Value& attribute)> lanEvent;
  // Whether the host app is one of the maker's own apps. Default: false.
  std::function<bool()> isMakersApp;
  // The command filter of the messaging layer: whether a non-zero report number was already seen for the
  // device. Default: the anti-replay service's record of report numbers.
  std::function<bool(int64_t s, const std::string& devId)> isDuplicate;
  // The MQTT channel's connection state (2: connected). Default: the device layer's channel table.
  std::function<int()> mqttConnectState;
};

}  // namespace vanyx
