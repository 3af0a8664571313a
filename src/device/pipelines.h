// The pipelines of each communication type (see pipeline.h). Each serves when its channel reaches the
// device now and otherwise hands over; pipelines of kit channels (BLE, meshes, beacon, Matter) send
// through the device's kit object and hand over when the device has none.
#pragma once

#include <chrono>

#include "device/pipeline.h"

namespace vanyx {

// 0: a TCP session of the LAN service to the device (a sub-device: to its gateway). A failed send to a
// device below protocol 2.2 is retried through the cloud (option code 111 when that fails too).
class VanyxSmartSocketPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
};

// 1: the device and its communication node are cloud online and the phone has a network. Sends through the
// device cloud request service (MQTT, else HTTP). A 1505 failure marks the device offline first.
class VanyxSmartMQTTPipeline : public VanyxSmartPipeline {
 public:
  // A command made while a sign-in's connection is being opened waits for that connection's first report
  // (at most kVanyxMqttOpeningWait) and then decides; a hand-over for want of a connection that ends the
  // chain says so in the error's message.
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  void publishVanyxMessageWithType(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                                   VanyxFailureError failure) override;

 private:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure, bool mayWait);
};

// How long a DP command waits for the MQTT connection that a sign-in is opening.
inline constexpr std::chrono::seconds kVanyxMqttOpeningWait{10};

// 2: always serves: "vanyx.m.nb.device.dp.publish"; a failure carries option code 101.
class VanyxSmartHTTPPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  void publishVanyxMessageWithType(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                                   VanyxFailureError failure) override;
};

// 3: the BLE table reports the device reachable.
class VanyxSmartBLEPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
};

// 4: the record is mesh-BLE online.
class VanyxSmartSIGMeshPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
};

// 5: always serves (when the device has a kit object).
class VanyxSmartBLEMeshPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
};

// 6: the beacon table reports the device online, or this is the last pipeline (advertising is the last
// resort).
class VanyxSmartBLEBeaconPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  void batchedDevicePublishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
};

// 8: the device has a kit object (the Matter kit's); a failed send hands over, dropping the kit's error.
class VanyxSmartMatterDpEnginePipeline : public VanyxSmartPipeline {
 public:
  VanyxSmartMatterDpEnginePipeline() { setCommunicationType(VanyxCommunicationTypeMatterDpEngine); }
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
};

// 12: the relay network is on and reaches the device through its cloud; DPs filtered by the schema
// (reporting direction). Does not wrap failures and never marks success.
class VanyxSmartQelCloudPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
};

// No type number: the relay network's local transport (callers assemble it themselves).
class VanyxSmartQelLocalPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
};

// 100: always serves: "vanyx.m.device.dp.publish" 1.0; a failure carries option code 101.
class VanyxSmartCloudPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
};

}  // namespace vanyx
