// VanyxAPSecurityLevelFlow: the second stage of pairing a device that announced a security level. Once the
// device has the router credentials (first stage, on its hotspot) and has joined the router, the phone
// announces itself on the LAN (type 37), waits for the device's own broadcast (type 19, "active" 0), opens
// a LAN TCP session to it and sends it the PSK information of its level (type 36), encrypted with the first
// 16 bytes of the device's initial key. Up to four retries of the connect-and-send sequence; the flow
// reports no result: the device activates itself and the pairing front finds it in the cloud.
//
// The owner forwards the LAN channel's events (socketDidReceiveUdpData, socketDidTcpConnected) and stops
// the flow when its pairing stops. All work runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/blocks.h"
#include "foundation/clock.h"
#include "foundation/value.h"
#include "lan/socket_channel_delegate.h"
#include "pairing/device_combiner.h"

namespace vanyx {

class VanyxAPSecurityLevelFlow;

// Where the flow gets the PSK information of a level and a device's initial key (hex text). Each block is
// called at most once.
class VanyxAPSecurityLevelFlowDataTransfer {
 public:
  virtual ~VanyxAPSecurityLevelFlowDataTransfer() = default;
  virtual void fetchPSKInfoWithSL(VanyxAPSecurityLevelFlow& flow, const Value& SL, VanyxSuccessDict success,
                                  VanyxFailureError failure) = 0;
  virtual void fetchInitKeyWithUUID(VanyxAPSecurityLevelFlow& flow, const std::string& uuid,
                                    VanyxSuccessString success, VanyxFailureError failure) = 0;
};

class VanyxAPSecurityLevelFlow : public VanyxSmartSocketChannelDelegate,
                                 public std::enable_shared_from_this<VanyxAPSecurityLevelFlow> {
 public:
  static constexpr unsigned kMaxRetries = 4;

  // An idle flow for the device's uuid and security level (the announcement's "sl", passed on unchanged).
  static std::shared_ptr<VanyxAPSecurityLevelFlow> initWithUUID(std::string uuid, Value SL);
  ~VanyxAPSecurityLevelFlow() override;

  // Starts the second stage: opens the app-entry UDP server and announces the phone every 2 s.
  void continuePSKConfigureWithTransfer(std::weak_ptr<VanyxAPSecurityLevelFlowDataTransfer> transfer,
                                        std::optional<std::string> token);
  // Stops for good: pending steps are cancelled and later answers of the data source are dropped.
  void stopFlow();

  // VanyxSmartSocketChannelDelegate, forwarded by the owner.
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;
  void socketDidTcpConnected(VanyxSmartSocketChannel& channel, const std::string& devId) override;

  const Value& SL() const { return SL_; }
  const std::string& uuid() const { return uuid_; }
  const std::optional<std::string>& gwId() const { return gwId_; }
  bool isStage2Continue() const { return isStage2Continue_; }
  bool isStage2Connecting() const { return isStage2Connecting_; }
  bool isPreparePSKInfo() const { return isPreparePSKInfo_; }
  bool quit() const { return quit_; }
  unsigned retryCount() const { return retryCount_; }

 private:
  VanyxAPSecurityLevelFlow(std::string uuid, Value SL);
  void sendAppEntryBroadcastPackage();
  void pskStage2ConnectDevice();
  void willFecthPSKInfoAndSend();
  void prepareTransferPSKInfo();
  void fetchInitKeyToEncodeInfo(Value info);
  void sendPSKInfo(const Value& info, const Bytes& key);
  void retryConnectAndSend();
  // Keeps the initial key for the LAN channel's later sessions, unless the id belongs to another device.
  void storeInitKey(const std::string& initKeyHex) const;
  // Runs `step` on the main queue after `delay` while the flow lives.
  TimerHandle after(Duration delay, void (VanyxAPSecurityLevelFlow::*step)());

  Value SL_;
  std::string uuid_;
  std::weak_ptr<VanyxAPSecurityLevelFlowDataTransfer> transfer_;
  std::optional<std::string> token_;
  std::optional<std::string> gwId_;
  VanyxDeviceCombiner deviceCombiner_;
  bool isStage2Continue_ = false;
  bool isStage2Connecting_ = false;
  bool isPreparePSKInfo_ = false;
  bool quit_ = false;
  unsigned retryCount_ = 0;
  TimerHandle announceTimer_;
  TimerHandle connectTimer_;
};

}  // namespace vanyx
