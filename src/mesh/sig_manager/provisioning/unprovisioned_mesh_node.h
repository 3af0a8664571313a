// UnprovisionedMeshNode: one PB-GATT provisioning of one discovered device. It connects the device's Mesh
// Provisioning Service 1827, subscribes to Data Out (2ADC), writes every PDU to Data In (2ADB), reads the
// firmware revision, runs the provisioning states, asks its delegate for the new node's address, and
// reports success (with the device key) or failure once. A dropped link is reported with the code of the
// step under way (613 to 617).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/platform/agent.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "mesh/sig_manager/provisioning/unprovision_states.h"

namespace vanyx {

class MeshLinkWrites;
class MeshStateManager;
class VanyxBLEPeripheral;
class VanyxSIGMeshGCDTimer;
struct VanyxSmartSIGMeshDiscoverDeviceInfo;
class UnprovisionedMeshNode;

inline constexpr std::string_view kVanyxMeshProvisionErrorDomain = "com.vanyx.meshprovisionerror";

class UnprovisionedMeshNodeDelegate {
 public:
  virtual ~UnprovisionedMeshNodeDelegate() = default;
  virtual void nodeProvisioningCompleted(UnprovisionedMeshNode&) {}
  virtual void nodeProvisioningFailed(UnprovisionedMeshNode&, const VanyxError&) {}
  // The new node's unicast address, or an error. A delegate that cannot answer returns false (the node then
  // fails with 604).
  virtual bool registCustomCodeForFetchNodeIdWithCompletion(
      std::function<void(uint32_t address, const std::optional<VanyxError>& error)>) {
    return false;
  }
};

class UnprovisionedMeshNode : public ProvisioningTarget,
                              public VanyxBLEAgentDelegate,
                              public std::enable_shared_from_this<UnprovisionedMeshNode> {
 public:
  static constexpr double kConnectTimeoutSeconds = 30;
  static constexpr double kConnectGuardSeconds = 31;
  static constexpr std::chrono::milliseconds kInviteDelay{500};

  static std::shared_ptr<UnprovisionedMeshNode> initWithBLEDevInfo(
      std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> devInfo, std::shared_ptr<VanyxBLEAgent> agent,
      std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<UnprovisionedMeshNodeDelegate> delegate);
  static std::shared_ptr<UnprovisionedMeshNode> initWithBLEPeripheral(
      std::shared_ptr<VanyxBLEPeripheral> peripheral, std::shared_ptr<VanyxBLEAgent> agent,
      std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<UnprovisionedMeshNodeDelegate> delegate);
  ~UnprovisionedMeshNode() override;

  // Provisions when the device is for standard provisioning (activator type 0); otherwise stays idle.
  void start();
  void nodeShouldDisconnect();

  uint64_t activatorType = 0;
  const std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>& devInfo() const { return devInfo_; }
  const std::shared_ptr<VanyxBLEPeripheral>& peripheral() const { return peripheral_; }
  const std::shared_ptr<MeshStateManager>& meshState() const { return meshState_; }
  // "major.minor" of the firmware revision; empty when it could not be read or is shorter than 4 bytes.
  std::string firmwareVersion() const;
  // The transcript's device key; the one-argument form is the state's report of it.
  using ProvisioningTarget::calculatedDeviceKey;
  Bytes calculatedDeviceKey() const { return transcript().deviceKey; }
  uint64_t provisionErrorCode() const;

  // --- For the states ---
  [[nodiscard]] bool writeData(const Bytes& data) override;
  void writeHexDataString(std::string_view hex) override;
  void finishWithErrorCode(int64_t code, const std::string& message) override;
  size_t maximumWriteValueLength() const override;
  void dataDistributionProvisioning() override;
  ProvisioningData provisioningData() const override;
  // The address request: the allocated address must be unicast, not the phone's, and leave the device's
  // elements inside its block of 8.
  void parsedCapabilities(const InviteCapabilities& capabilities) override;
  void calculatedECDH(const Bytes& secret) override;
  void receivedDeviceConfirmationValue(const Bytes& value) override;
  void provisioningSucceeded(bool) override;

  // Only this node's peripheral counts.
  void onCentralDidDisconnectFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                            const std::optional<VanyxError>& error) override;

 private:
  UnprovisionedMeshNode(std::shared_ptr<VanyxBLEPeripheral> peripheral, std::shared_ptr<VanyxBLEAgent> agent,
                        std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<UnprovisionedMeshNodeDelegate> delegate);
  void startWithStandard();
  void connectTimeout();
  void readFirmwareRevision();
  void prepareNotifyAndDelayWriteForProvision();
  void switchToState(uint64_t errorCode, std::shared_ptr<UnprovisionBaseState> state);
  void finishWithError(const VanyxError& error);
  void invaildTimer();
  std::shared_ptr<UnprovisionBaseState> currentState() const;
  std::shared_ptr<VanyxBLEAgent> agent() const { return agent_.lock(); }

  std::shared_ptr<VanyxBLEPeripheral> peripheral_;
  std::weak_ptr<VanyxBLEAgent> agent_;
  std::shared_ptr<MeshStateManager> meshState_;
  std::weak_ptr<UnprovisionedMeshNodeDelegate> delegate_;
  const std::shared_ptr<MeshLinkWrites> writes_;  // the PDUs in order, waiting for the link's room
  std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> devInfo_;
  mutable std::mutex nodeMutex_;
  std::string firmwareVersion_;
  ProvisioningData provisioningData_;
  std::shared_ptr<UnprovisionBaseState> provisioningState_;
  std::shared_ptr<VanyxSIGMeshGCDTimer> timer_;
  uint64_t provisionErrorCode_ = 0;
  bool finished_ = false;
  DelayedCalls delayed_;
};

}  // namespace vanyx
