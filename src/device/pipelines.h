// The pipelines of each communication type (see pipeline.h). Each serves when its channel reaches the
// device now and otherwise hands over; pipelines of kit channels (BLE, meshes, beacon, Matter) send
// through the device's kit object and hand over when the device has none.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "device/pipeline.h"

namespace vanyx {

// 0: a TCP session of the LAN service to the device (a sub-device: to its gateway). A failed send to a
// device below protocol 2.2 is retried through the cloud (option code 111 when that fails too).
class VanyxSmartSocketPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override;
};

// 1: the device and its communication node are cloud online and the phone has a network. Sends through the
// device cloud request service (MQTT, else HTTP). A 1505 failure marks the device offline first.
class VanyxSmartMQTTPipeline : public VanyxSmartPipeline {
 public:
  // A command made while a sign-in's connection is being opened waits, once per command, for that
  // connection's first report (at most kVanyxMqttOpeningWait) or for another road of the chain that was
  // closed to open, whichever comes first, and then chooses its road again from the head of the chain (past
  // a pipeline that already sent it). A connection still being opened at the bound is not waited for:
  // the command goes through the device cloud request service, over HTTP. A hand-over for want of a
  // connection that ends the chain says so in the error's message.
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  void publishVanyxMessageWithType(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                                   VanyxFailureError failure) override;
  bool reachesDevice() override;

 private:
  struct OpeningWait;
  // `boundPassed`: the wait's bound passed with the connection still being opened.
  static void endWait(const std::shared_ptr<OpeningWait>& wait, bool boundPassed);
  static bool aClosedRoadOpened(const OpeningWait& wait);
  // The device and its communication node are cloud online (the network aside).
  bool cloudReachable();
  void waitForARoad(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
  void handOverWithoutConnection(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);

  std::atomic<bool> waited_{false};  // this command's wait began (a chain lives for one command)
  std::atomic<bool> outwaitedOpening_{false};  // the wait's bound passed with the connection still opening
};

// How long a DP command waits for the MQTT connection that a sign-in is opening.
inline constexpr std::chrono::seconds kVanyxMqttOpeningWait{10};

// 2: always serves: "vanyx.m.nb.device.dp.publish"; a failure carries option code 101.
class VanyxSmartHTTPPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override { return true; }
  void publishVanyxMessageWithType(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                                   VanyxFailureError failure) override;
};

// 3: the BLE table reports the device reachable.
class VanyxSmartBLEPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override;
};

// 4: the record is mesh-BLE online.
class VanyxSmartSIGMeshPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override;
};

// 5: always serves (when the device has a kit object).
class VanyxSmartBLEMeshPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override;
};

// 6: the beacon table reports the device online, or this is the last pipeline (advertising is the last
// resort).
class VanyxSmartBLEBeaconPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override;
  void batchedDevicePublishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
};

// 8: the device has a kit object (the Matter kit's); a failed send hands over, dropping the kit's error.
class VanyxSmartMatterDpEnginePipeline : public VanyxSmartPipeline {
 public:
  VanyxSmartMatterDpEnginePipeline() { setCommunicationType(VanyxCommunicationTypeMatterDpEngine); }
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override;
};

// 12: the relay network is on and reaches the device through its cloud; DPs filtered by the schema
// (reporting direction). Does not wrap failures and never marks success.
class VanyxSmartQelCloudPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override;
};

// No type number: the relay network's local transport (callers assemble it themselves).
class VanyxSmartQelLocalPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override;
};

// 100: always serves: "vanyx.m.device.dp.publish" 1.0; a failure carries option code 101.
class VanyxSmartCloudPipeline : public VanyxSmartPipeline {
 public:
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  bool reachesDevice() override { return true; }
};

}  // namespace vanyx
