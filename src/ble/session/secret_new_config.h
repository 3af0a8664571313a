// VanyxBLESecretNewConfig: the connected-session manager of Security-generation devices (bleType 5 to 11). It
// writes on a queue of its own, checks every reassembled frame (CRC, counter, security flag) before handing it
// to the frame dispatcher, publishes DPs to the device and to its child nodes, refuses a second connect of a
// device within one second, and runs the Security pairing exchange: device information, the frame keys, the
// wait for link encryption and the pair request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/frame/scan/dev_info_models.h"
#include "ble/frame/transmitter.h"
#include "ble/session/base_new_config.h"

namespace vanyx {

using VanyxBLESecurityDevInfoSuccess = std::function<void(const VanyxBLESecurityDevInfo&)>;

// Whether a frame whose counter is not above the last one accepted on the link is dropped (default on).
bool vanyxBLESecretReplayProtection();
void vanyxBLESetSecretReplayProtection(bool enabled);

class VanyxBLESecretNewConfig : public VanyxBLEBaseNewConfig {
 public:
  static std::shared_ptr<VanyxBLESecretNewConfig> create();

  bool isSecretGeneration() const override { return true; }

  // ---- incoming frames ----
  void didPackagedNotifyData(const Bytes& frame) override;
  // The notify item of one reassembled frame, or none when it fails its checks.
  std::optional<VanyxSmartBLEConfigNotifyItem> processNotifyData(const Bytes& frame);

  // ---- DP publish ----
  void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dps, VanyxSuccessHandler success,
                                VanyxFailureError failure) override;
  // To a child node (sec type 1: node id as hex bytes; 2: as UTF-8 text), or to the device itself without one.
  void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::optional<std::string>& childNodeId,
                                uint32_t secType, const Value& dps, VanyxSuccessHandler success,
                                VanyxFailureError failure);
  void publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& childNodeId, uint32_t secType,
                                const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) override;
  using VanyxBLEBaseNewConfig::publishDpsWithDeviceInfo;
  std::optional<Value> dpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& dpsData,
                                         bool isFittingDevice) override;

  // ---- firmware update (run by the BLE extras, session_ota_hooks.h) ----
  using VanyxBLEBaseNewConfig::sendOTAPackWithDeviceInfo;
  void sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& pid, const Bytes& otaData,
                                 uint32_t otaType, const std::string& otaVersion, VanyxSuccessHandler success,
                                 VanyxFailureError failure) override;
  // The update of a child node (node id as hex) behind the device.
  void sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& childNodeId,
                                 const std::string& childPid, const std::string& childDevid, const Bytes& otaData,
                                 uint32_t otaType, const std::string& otaVersion, VanyxSuccessHandler success,
                                 VanyxFailureError failure);

  // ---- file transfer (run by the BLE extras, session_ota_hooks.h; 1501 when not installed) ----
  void publishFileWithDeviceInfo(const VanyxBLEDevicePtr& device, int64_t fileId, const std::string& fileIdentifier,
                                 int64_t fileVersion, const Bytes& fileData, uint32_t fileType,
                                 std::function<void(float)> progressBlock, VanyxSuccessHandler success,
                                 VanyxFailureError failure);
  // The same with file type 0.
  void publishFileWithDeviceInfo(const VanyxBLEDevicePtr& device, int64_t fileId, const std::string& fileIdentifier,
                                 int64_t fileVersion, const Bytes& fileData, std::function<void(float)> progressBlock,
                                 VanyxSuccessHandler success, VanyxFailureError failure) {
    publishFileWithDeviceInfo(device, fileId, fileIdentifier, fileVersion, fileData, 0, std::move(progressBlock),
                              std::move(success), std::move(failure));
  }
  void stopFileTransfer(const VanyxBLEDevicePtr& device);

  // ---- connect ----
  void connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                             const std::optional<std::string>& secKey, const std::optional<std::string>& sign,
                             VanyxSuccessHandler success, VanyxFailureError failure) override;
  using VanyxBLEBaseNewConfig::connectWithDeviceInfo;
  // YES when a connect of this uuid came less than a second after the last accepted one.
  bool isRefuseConnect(const std::string& uuid);

  // ---- pairing exchange, device information, keys ----
  void pairWithActiveParams(const VanyxSmartActiveBLEParams& params, VanyxSuccessHandler success,
                            std::function<void(const std::optional<VanyxError>&)> failure) override;
  void getDevInfo(const VanyxBLEDevicePtr& device, VanyxBLESecurityDevInfoSuccess success, VanyxFailureError failure);
  void waitLinkResult(const VanyxBLESecurityDevInfo& reply, const VanyxBLEDevicePtr& device,
                      VanyxBLESecurityDevInfoSuccess success, VanyxFailureError failure);
  void handleDeviceLinkEncryptState(bool encrypted) override;
  void getAdvancedSecretKey(const VanyxBLEDevicePtr& device, VanyxBLEStringSuccess success, VanyxFailureError failure);
  // Asks the device for its accessories' information (an active query or a passive one); the device's answer
  // completes the command.
  void queryFittingInfo(const VanyxBLEDevicePtr& device, bool activeQuery, VanyxBLEDataSuccess success,
                        VanyxFailureError failure);
  // The pair request payload; none without pv or uuid. An identity block that would not fit its 44 bytes
  // gives none and sets `tooLong`.
  static std::optional<Bytes> handlePairRequestDataWithPV(const std::string& pv, const std::optional<std::string>& pwd,
                                                          const std::optional<std::string>& devId,
                                                          const std::string& uuid,
                                                          const std::optional<std::string>& beaconkey,
                                                          const std::optional<std::string>& localKey,
                                                          const std::optional<std::string>& secKey,
                                                          const std::optional<std::string>& sign,
                                                          const std::string& bleCapability, bool* tooLong = nullptr);
  static Bytes handlePairingUUID(const std::string& uuid);
  static std::string secretKeyEncrypyMD5(const std::string& hex);
  static void _addAppFlag(uint16_t* flags, bool enable, uint32_t bit);

  // Also drops a continuation parked for link encryption.
  void resetAllparameters() override;

  // ---- generation values ----
  uint64_t resetType() const override { return 6; }
  uint64_t queryDPType() const override { return 3; }
  bool checkDataSuccess(const Bytes& data) const override { return data == Bytes{0x00}; }

  // ---- state ----
  VanyxSecTrsmitrContext& sec_trsmitr_proc();
  int64_t packageMaxSize() const;
  void setPackageMaxSize(int64_t size);

  // ---- DP reports and acknowledgements ----
  // A report of the device itself (no accessory id) or of an accessory: decodes the KLV data with the
  // device's (accessory's) schema, acknowledges it unless its flag refuses (undecodable data is always
  // acknowledged; wire codes 0x0003 and 0x8020 never are) and reports the DPs to the handler delegate.
  void handleDpData(const Bytes& klv, const Bytes& ackData, uint64_t type, const std::string& dpsTime,
                    uint64_t reportMode) override;
  void handleDpData(const Bytes& klv, const Bytes& ackData, uint64_t type, const std::string& dpsTime,
                    uint64_t reportMode, const std::optional<std::string>& fittingDevId);
  // An accessory's report: its flag byte is read only for 0x8008 and 0x8009; reported under its own id.
  void handleDpDataFittingDevId(const Bytes& klv, const std::string& fittingDevId, const Bytes& ackData,
                                uint64_t type, const std::string& dpsTime, uint64_t reportMode);
  // A report whose DP data follows a time stamp; `dpsTime` is ignored (the stamp gives it).
  void handleDpWithTimeData(const Bytes& data, const std::optional<std::string>& fittingDevId, const Bytes& ackData,
                            uint64_t type, const std::string& dpsTime, uint64_t reportMode);
  // The acknowledgement payload: the ack data, then the status byte 00.
  static Bytes ackdataAppendWithStatedata(const Bytes& ackData, bool isSuccess);

  // ---- transparent data the device pushes ----
  void handleIoTTransparentData(const Bytes& decryptData, const Bytes& businessData) override;
  // Answers an IoT transparent data frame: success without error bytes, failure with them.
  void handleIoTTransparentDataAck(const Bytes& decryptData, const std::optional<Bytes>& errorData);
  void handleTransparentData(const Bytes& data) override;

  // ---- reset, forced delete, transparent and Wi-Fi transport data ----
  // Factory reset under a reset key (AES key 1 as hex) and random (its IV as hex). Fails with 122 for an
  // unregistered device, 124 without a handler delegate, 101 when the link cannot be made, 124 when the
  // device refuses; success 1 s after the disconnect that follows the device's yes.
  void resetDeviceWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& random,
                                 const std::string& resetKey, VanyxSuccessHandler success, VanyxFailureError failure);
  // Unbinds in the cloud, fetches the removal keys and resets the device under them. Reports once: the
  // device's answer, or success 1.5 s after the reset command when the device stays silent.
  void forceDeleteWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                 VanyxFailureError failure);
  void publishIoTTransparentDataWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data,
                                               VanyxSuccessHandler success, VanyxFailureError failure);
  void publishSplitCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& head,
                                         const Bytes& data, VanyxSuccessHandler success, VanyxFailureError failure);
  void getBLECapabilityWithUUID(const std::string& uuid, VanyxBLEStringSuccess success, VanyxFailureError failure);
  void publishTransparentDataWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& data,
                                            VanyxSuccessHandler success, VanyxFailureError failure);
  void publishWifiTransportDataWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& data,
                                              VanyxBLEDataSuccess success, VanyxFailureError failure) override;
  // Cuts `data` into sub-packages of `packageSize` with `headFlag` in front of each, sent as `type`; each is
  // answered with a status (at byte 2 for app transparent data, byte 0 otherwise). Success on the main queue;
  // any failure drops the waiting command, disconnects and fails with 3.
  void splitPackageTransportWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& data, uint64_t type,
                                           const std::optional<Bytes>& headFlag, int64_t packageSize,
                                           VanyxSuccessHandler success, VanyxFailureError failure);
  // DPs as JSON over the Wi-Fi transport channel (transport type 12).
  void publishDpsUseTransportPipeWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dps,
                                                VanyxSuccessHandler success, VanyxFailureError failure) override;

 protected:
  VanyxBLESecretNewConfig() = default;
  void didLinkUp(const VanyxBLEDevicePtr& device) override;

 private:
  void publishDpsPayload(const VanyxBLEDevicePtr& device, const Value& dps, uint64_t configType, const Bytes& head,
                         const Bytes& klv, VanyxSuccessHandler success, VanyxFailureError failure);
  // The registered device fit for a publish, or none after failing the caller.
  VanyxBLEDevicePtr publishTarget(const VanyxBLEDevicePtr& argument, const Value& dps, const VanyxFailureError& failure);
  std::optional<Bytes> klvOf(const VanyxBLEDeviceFields& fields, const Value& dps, bool fitting);
  void sendPairRequest(const VanyxSmartActiveBLEParams& params, const Bytes& payload, bool bound,
                       VanyxSuccessHandler success, std::function<void(const std::optional<VanyxError>&)> failure);
  void answerIoTFailure(uint32_t wireCode, const Bytes& decrypted);

  mutable std::mutex secretMutex_;
  std::map<std::string, double> connectingProtect_;
  std::unique_ptr<VanyxSecTrsmitrContext> secTrsmitrProc_;
  int64_t packageMaxSize_ = 0;
  std::optional<VanyxBLESecurityDevInfo> securityDevInfo_;
  VanyxBLESecurityDevInfoSuccess linkSuccessBlock_;
  // The device's last link-encryption report on the current link.
  bool linkEncryptReported_ = false;
  // The counter of the last frame accepted on the current link (none right after link-up).
  std::optional<uint32_t> lastAcceptedSn_;
};

// Security dual-mode devices (bleType 6, 7, 9, 11): the same session.
class VanyxBLESecretDualModeNewConfig : public VanyxBLESecretNewConfig {
 public:
  static std::shared_ptr<VanyxBLESecretDualModeNewConfig> create();

 protected:
  VanyxBLESecretDualModeNewConfig() = default;
};

// Security devices with a Zigbee module (bleType 8): the same session.
class VanyxBLESecretZigbeeNewConfig : public VanyxBLESecretNewConfig {
 public:
  static std::shared_ptr<VanyxBLESecretZigbeeNewConfig> create();

 protected:
  VanyxBLESecretZigbeeNewConfig() = default;
};

}  // namespace vanyx
