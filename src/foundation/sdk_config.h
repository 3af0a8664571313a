// VanyxSDKConfig: the SDK's feature switches, process-wide. Each switch is an atomic field that any thread may
// read and write; `dualList` is guarded by its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxSDKConfig {
 public:
  static VanyxSDKConfig& sharedInstance();

  // Every device with capability bit 10 takes part in the relay network over MQTT. Default NO.
  bool enableQelNetMqtt() const { return enableQelNetMqtt_; }
  void setEnableQelNetMqtt(bool v) { enableQelNetMqtt_ = v; }
  // BLE pairing accepts a device that reports itself already bound and is not shared. Default NO.
  bool isBleBindConfig() const { return isBleBindConfig_; }
  void setIsBleBindConfig(bool v) { isBleBindConfig_ = v; }
  // Disconnect every BLE session when the app terminates. Default YES.
  bool disconnectBleTerminaled() const { return disconnectBleTerminaled_; }
  void setDisconnectBleTerminaled(bool v) { disconnectBleTerminaled_ = v; }
  // Allow the batch disconnect of BLE devices when the app changes its space. Default YES.
  bool enableBatchDisconnectBle() const { return enableBatchDisconnectBle_; }
  void setEnableBatchDisconnectBle(bool v) { enableBatchDisconnectBle_ = v; }
  // A multi-device pairing run has work; scanning and connecting of their own are held back. Default NO.
  bool isMultiPairing() const { return isMultiPairing_; }
  void setIsMultiPairing(bool v) { isMultiPairing_ = v; }
  // The last Bluetooth power state seen (YES powered on). Default NO.
  bool bleState() const { return bleState_; }
  void setBleState(bool v) { bleState_ = v; }
  // A central manager saw the unauthorised Bluetooth state. Default NO.
  bool bleUnAuthorized() const { return bleUnAuthorized_; }
  void setBleUnAuthorized(bool v) { bleUnAuthorized_ = v; }
  // The "BLE_SIGEL" central keeps adverts without manufacturer data. Default NO.
  bool useCacheAdv() const { return useCacheAdv_; }
  void setUseCacheAdv(bool v) { useCacheAdv_ = v; }
  // A known peripheral wrapper keeps its first platform peripheral object. Default NO.
  bool useCacheCB() const { return useCacheCB_; }
  void setUseCacheCB(bool v) { useCacheCB_ = v; }
  // BLE-only activation of dual-mode devices allowed. Default NO.
  bool supportPlugplay() const { return supportPlugplay_; }
  void setSupportPlugplay(bool v) { supportPlugplay_ = v; }
  // Fall back to BLE-only activation automatically. Default NO.
  bool autoPlugPlay() const { return autoPlugPlay_; }
  void setAutoPlugPlay(bool v) { autoPlugPlay_ = v; }
  // Dual EZ pairing for IPC devices. Default NO.
  bool enableIPCEZDual() const { return enableIPCEZDual_; }
  void setEnableIPCEZDual(bool v) { enableIPCEZDual_ = v; }
  // The largest number of devices in their BLE pairing step at once; 0 (the default) means 1.
  uint64_t multiPairMaxConnection() const { return multiPairMaxConnection_; }
  void setMultiPairMaxConnection(uint64_t v) { multiPairMaxConnection_ = v; }

  // Device uuids of the dual-mode compensation, empty on first use.
  std::vector<std::string> dualList() const;
  void addToDualList(std::string uuid);
  void clearDualList();
  bool dualListContains(const std::string& uuid) const;

  // The app keys of the maker's own apps and of its consumer apps (VanyxSDKUtil::isVanyxApp / isHalvine).
  // Defaults: the maker's published keys below; a host may replace either list.
  std::vector<std::string> ownAppKeys() const;
  void setOwnAppKeys(std::vector<std::string> keys);
  std::vector<std::string> consumerAppKeys() const;
  void setConsumerAppKeys(std::vector<std::string> keys);
  // The app keys of domestic-region apps (VanyxSDKUtil::isDomesticApp): their pairing analytics also carry
  // the router's and the device hotspot's names. Empty by default; the host lists its keys.
  std::vector<std::string> domesticAppKeys() const;
  void setDomesticAppKeys(std::vector<std::string> keys);

  // Back to the defaults (tests, and a fresh start of the SDK).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxSDKConfig>;
  VanyxSDKConfig();

  std::atomic<bool> enableQelNetMqtt_{false};
  std::atomic<bool> isBleBindConfig_{false};
  std::atomic<bool> disconnectBleTerminaled_{true};
  std::atomic<bool> enableBatchDisconnectBle_{true};
  std::atomic<bool> isMultiPairing_{false};
  std::atomic<bool> bleState_{false};
  std::atomic<bool> bleUnAuthorized_{false};
  std::atomic<bool> useCacheAdv_{false};
  std::atomic<bool> useCacheCB_{false};
  std::atomic<bool> supportPlugplay_{false};
  std::atomic<bool> autoPlugPlay_{false};
  std::atomic<bool> enableIPCEZDual_{false};
  std::atomic<uint64_t> multiPairMaxConnection_{0};
  mutable std::mutex dualMutex_;
  std::vector<std::string> dualList_;
  mutable std::mutex appKeysMutex_;
  std::vector<std::string> ownAppKeys_;       // guarded by appKeysMutex_
  std::vector<std::string> consumerAppKeys_;  // guarded by appKeysMutex_
  std::vector<std::string> domesticAppKeys_;  // guarded by appKeysMutex_
};

}  // namespace vanyx
