// VanyxBLEDeviceInfo: the session object of one single BLE device, from the first interpreted advertisement
// until the status registry drops it. Fields sit behind one lock and are handed out by copy; the strategy
// objects (pairing, session, local activation) are owned here.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ble/core/device_info_protocol.h"

namespace vanyx {

class VanyxBLEDeviceInfo : public VanyxBLEDeviceInfoProtocol {
 public:
  // Built from a discovered peripheral: state 1, empty MAC, then handlePeripheral.
  static std::shared_ptr<VanyxBLEDeviceInfo> initWithBLEPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                                   const std::shared_ptr<VanyxBLEAgent>& agent);
  // Rebuilt from stored identity: state 0, no advertisement, no strategy objects.
  static std::shared_ptr<VanyxBLEDeviceInfo> initWithUUID(const std::string& uuid, const std::string& mac);

  // The device uuid of a peripheral's advertisement, or none; whether it says the device is paired.
  static std::optional<std::string> getDeviceUUIDWithPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral);
  static bool getDeviceIsActiveWithPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral);

  void handlePeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) override;
  void updateActiveEvent() override;
  void configSchemaDict(const Value& schema) override;
  void configFittingSchemaDict(const Value& schema) override;

  VanyxBLEDeviceFields fields() const override;
  void updateFields(const std::function<void(VanyxBLEDeviceFields&)>& change) override;
  std::shared_ptr<VanyxSDKSafeMutableDictionary<>> bizExt() const override { return bizExt_; }

  std::shared_ptr<VanyxBLEActiveProtocol> activeManager() const override;
  void setActiveManager(std::shared_ptr<VanyxBLEActiveProtocol> manager) override;
  std::shared_ptr<VanyxBLEConfigProtocol> configManager() const override;
  void setConfigManager(std::shared_ptr<VanyxBLEConfigProtocol> manager) override;
  std::shared_ptr<VanyxBLEActiveProtocol> localActiveMgr() const override;
  void setLocalActiveMgr(std::shared_ptr<VanyxBLEActiveProtocol> manager) override;

  // The schema dictionary of schema JSON (text or parsed array), keyed by DP id; empty when it does not read.
  static std::shared_ptr<const VanyxBLESchemaDict> schemaDictOf(const Value& schema);

 private:
  VanyxBLEDeviceInfo();
  mutable std::mutex mutex_;
  VanyxBLEDeviceFields fields_;
  std::shared_ptr<VanyxBLEActiveProtocol> activeManager_;
  std::shared_ptr<VanyxBLEConfigProtocol> configManager_;
  std::shared_ptr<VanyxBLEActiveProtocol> localActiveMgr_;
  const std::shared_ptr<VanyxSDKSafeMutableDictionary<>> bizExt_ = std::make_shared<VanyxSDKSafeMutableDictionary<>>();
};

}  // namespace vanyx
