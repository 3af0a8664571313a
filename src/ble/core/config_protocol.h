// What a connected-session manager offers (the session's configManager), the record of one decoded device
// packet, and the hand-over protocol through which the sessions pass every decoded packet to the frame
// dispatcher of the report layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ble/core/child_node_sec_type.h"
#include "ble/core/cmd_token.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLECryptologyProtcol;
class VanyxBLEWriteNotifyProtocol;
class VanyxSmartBLEActiveDelegate;

// One decoded device packet.
struct VanyxSmartBLEConfigNotifyItem {
  uint8_t frameType = 0;
  uint32_t frameSecType = 0;  // the Security generation's wire code
  Bytes businessData;         // the packet's data
  Bytes decryptData;          // its decoded form
  Bytes snData;
  Bytes ackData;
  Bytes functionData;
  uint64_t configType = 0;  // the command type of the packet
  // The oldest command of that type waiting for an answer, or none.
  std::shared_ptr<VanyxBLECMDToken> token;
};

class VanyxSmartBLEConfigPackageNotify {
 public:
  virtual ~VanyxSmartBLEConfigPackageNotify() = default;
  virtual void classicConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr&, const VanyxSmartBLEConfigNotifyItem&) {}
  virtual void plusConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr&, const VanyxSmartBLEConfigNotifyItem&) {}
  virtual void secretConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr&, const VanyxSmartBLEConfigNotifyItem&) {}
};

class VanyxBLEConfigProtocol {
 public:
  virtual ~VanyxBLEConfigProtocol() = default;

  // Drops the oldest queued command of type 0 (else of type 1) without reporting it.
  virtual void cancelActiveTimer() = 0;

  // Sends a command: `timeout` seconds (0: none) and `needAck` (the answer completes the command; without it
  // the command succeeds once handed to the packet layer). Blocks run on the main thread.
  virtual void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data,
                                            double timeout, bool needAck, VanyxBLEDataSuccess success,
                                            VanyxFailureError failure) = 0;
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data, double timeout,
                                    VanyxBLEDataSuccess success, VanyxFailureError failure) {
    publishCommandWithDeviceInfo(device, type, data, timeout, true, std::move(success), std::move(failure));
  }
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data,
                                    VanyxBLEDataSuccess success, VanyxFailureError failure) {
    publishCommandWithDeviceInfo(device, type, data, 0, true, std::move(success), std::move(failure));
  }

  // ---- data points ----
  virtual void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dps,
                                        VanyxSuccessHandler success, VanyxFailureError failure) = 0;
  // To a child node behind the device, addressed by its node id as `secType` says (child_node_sec_type.h).
  virtual void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& childNodeId,
                                        uint32_t secType, const Value& dps, VanyxSuccessHandler success,
                                        VanyxFailureError failure) = 0;
  // The same with the node id read as hex.
  void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& childNodeId, const Value& dps,
                                VanyxSuccessHandler success, VanyxFailureError failure) {
    publishDpsWithDeviceInfo(device, childNodeId, kVanyxChildNodeSecTypeHexId, dps, std::move(success),
                             std::move(failure));
  }
  virtual void publishDpsStateQueryWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dpIds,
                                                  VanyxSuccessBOOL success, VanyxFailureError failure) = 0;
  virtual void publishDpsUseTransportPipeWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dps,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) = 0;
  virtual std::optional<Value> dpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& dpsData,
                                                 bool isFittingDevice) = 0;
  virtual void publishWifiTransportDataWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& data,
                                                      VanyxBLEDataSuccess success, VanyxFailureError failure) = 0;

  // ---- reports the dispatcher hands back ----
  virtual void handleDpData(const Bytes& klv, const Bytes& ackData, uint64_t type, const std::string& dpsTime,
                            uint64_t reportMode) = 0;
  virtual void handleDPTimeRequest(const std::string& hex, const Bytes& ackData, uint64_t commandType,
                                   uint64_t reportMode) = 0;
  virtual void handleIoTTransparentData(const Bytes&, const Bytes&) {}
  virtual void handleTransparentData(const Bytes&) {}
  virtual void handleDeviceLinkEncryptState(bool) {}

  // Clears the session's link state (the connection code supplies it); the registry calls it when it
  // replaces or removes a session.
  virtual void resetAllparameters() {}
  // Closes the link (the connection code supplies it); no block is called here.
  virtual void disconnectWithDeviceInfo(const VanyxBLEDevicePtr&, VanyxSuccessHandler, VanyxFailureError) {}

  // ---- parts ----
  virtual VanyxBLEDevicePtr deviceInfo() const = 0;
  virtual void setDeviceInfo(const VanyxBLEDevicePtr& device) = 0;
  virtual std::shared_ptr<VanyxBLECryptologyProtcol> cryptologyManager() const = 0;
  virtual void setCryptologyManager(std::shared_ptr<VanyxBLECryptologyProtcol> codec) = 0;
  virtual std::shared_ptr<VanyxBLEWriteNotifyProtocol> writeNotifyManager() const = 0;
  virtual void setWriteNotifyManager(std::shared_ptr<VanyxBLEWriteNotifyProtocol> layer) = 0;
  virtual std::shared_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate() const = 0;
  virtual void setHandlerDelegate(std::weak_ptr<VanyxSmartBLEActiveDelegate> delegate) = 0;
  virtual std::shared_ptr<VanyxSmartBLEConfigPackageNotify> packageNotify() const = 0;
  virtual void setPackageNotify(std::weak_ptr<VanyxSmartBLEConfigPackageNotify> receiver) = 0;

  // True for the Security generation's session classes (their session key is derived by the codec).
  virtual bool isSecretGeneration() const { return false; }
};

}  // namespace vanyx
