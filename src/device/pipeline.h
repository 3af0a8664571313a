// VanyxSmartPipeline: one link of the chain that carries a DP command (or capability-model message) to a
// device. Each pipeline decides at once, from live state, whether its channel reaches the device; if it
// does it sends and reports the outcome, otherwise it hands the command, unchanged, to the next pipeline.
// When the chain runs out it fails with 1501 "system_error", naming in the user info the last pipeline
// that wraps failures (VanyxErrorDpEventPipelineKey) and where it failed (VanyxErrorDpEventOptCodeKey).
//
// Communication types (VanyxCommunicationType) and their pipelines: 0 LAN, 1 MQTT, 2 cloud HTTP for NB-IoT,
// 3 BLE, 4 SIG mesh, 5 vendor BLE mesh, 6 beacon, 8 Matter DP engine, 12 relay cloud, 100 cloud HTTP;
// 7, 9, 10 and 11 have none. A chain lives for one command; its owner keeps the head alive until a callback
// ran. Pipelines take no locks and never move callbacks to another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDevice;

enum VanyxCommunicationType : uint64_t {
  VanyxCommunicationTypeLAN = 0,
  VanyxCommunicationTypeMQTT = 1,
  VanyxCommunicationTypeHTTP = 2,
  VanyxCommunicationTypeBLE = 3,
  VanyxCommunicationTypeSIGMesh = 4,
  VanyxCommunicationTypeBLEMesh = 5,
  VanyxCommunicationTypeBLEBeacon = 6,
  VanyxCommunicationTypeMatterDpEngine = 8,
  VanyxCommunicationTypeQelCloud = 12,
  VanyxCommunicationTypeCloud = 100,
};

// Operation codes of pipeline errors.
inline constexpr int64_t kVanyxPipelineOptChainExhausted = 997;   // no wrapping pipeline handed over
inline constexpr int64_t kVanyxPipelineOptHandedOver = 100;       // the chain ran out after a wrapping pipeline
inline constexpr int64_t kVanyxPipelineOptHttpFailed = 101;       // the cloud HTTP request failed
inline constexpr int64_t kVanyxPipelineOptLanAndCloudFailed = 111;  // LAN send and the cloud fallback failed

class VanyxSmartPipeline : public std::enable_shared_from_this<VanyxSmartPipeline> {
 public:
  VanyxSmartPipeline() = default;
  virtual ~VanyxSmartPipeline() = default;
  VanyxSmartPipeline(const VanyxSmartPipeline&) = delete;
  VanyxSmartPipeline& operator=(const VanyxSmartPipeline&) = delete;

  // Delivers the DPs over this pipeline's channel or hands them on. The base hands on, or fails with 1501
  // (option code 997) at the end of the chain. Either callback may be empty.
  virtual void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
  // The same for a capability-model message (type 0 property set, 1 action call).
  virtual void publishVanyxMessageWithType(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                                           VanyxFailureError failure);
  // Whether this pipeline's channel reaches the device now: what publishDps decides by. The base: never.
  virtual bool reachesDevice() { return false; }
  // A copy of `error` whose user info names this pipeline (its eventAppPipeline when negative, else its
  // communication type), holds `error` as underlying error and carries `optCode` (0: keep the error's own).
  VanyxError pipelineError(const VanyxError& error, int64_t optCode) const;

  std::shared_ptr<VanyxSmartDevice> device() const { return device_; }
  void setDevice(std::shared_ptr<VanyxSmartDevice> device) { device_ = std::move(device); }
  std::shared_ptr<VanyxSmartPipeline> nextPipeline() const { return nextPipeline_; }
  // Where a command that waited chooses its road again: the head of the chain this one was handed the
  // command in, or the pipeline after the last one that sent it and handed over (a send is never repeated).
  std::shared_ptr<VanyxSmartPipeline> resumePoint();
  void setNextPipeline(std::shared_ptr<VanyxSmartPipeline> next) { nextPipeline_ = std::move(next); }
  uint64_t communicationType() const { return communicationType_; }
  void setCommunicationType(uint64_t type) { communicationType_ = type; }
  int64_t eventAppPipeline() const { return eventAppPipeline_; }
  void setEventAppPipeline(int64_t value) { eventAppPipeline_ = value; }
  // YES once this pipeline delivered the command (set before the success callback runs).
  bool success() const { return success_.load(); }
  void setSuccess(bool value) { success_.store(value); }

 protected:
  // Hands over from a pipeline that wraps failures: a chain-exhausted error (997) comes back as this
  // pipeline's error with option code 100.
  void handOver(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
  void handOverVanyxMessage(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                            VanyxFailureError failure);
  // handOver() after this pipeline sent the command and its send failed: a command that waits further down
  // the chain resumes after this pipeline, so that the device is not sent the same command twice.
  void handOverAfterSending(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
  // Marks the delivery and calls `success`.
  void succeed(const VanyxSuccessHandler& success);

 private:
  // Wraps a hand-over's failure block as handOver() describes.
  VanyxFailureError handOverFailure(VanyxFailureError failure);
  // Gives the next pipeline the device and the point a waiting command resumes at.
  void prepareNext();

  std::shared_ptr<VanyxSmartDevice> device_;
  std::shared_ptr<VanyxSmartPipeline> nextPipeline_;
  std::weak_ptr<VanyxSmartPipeline> resumePoint_;  // set by the hand-over; empty on the head
  bool sent_ = false;  // this pipeline sent the command before it handed over
  uint64_t communicationType_ = 0;
  int64_t eventAppPipeline_ = 0;
  std::atomic<bool> success_{false};
};

// The pipeline of a communication type with its type set; none for 7, 9, 10, 11 and unknown numbers.
std::shared_ptr<VanyxSmartPipeline> vanyxMakePipeline(uint64_t type);

}  // namespace vanyx
