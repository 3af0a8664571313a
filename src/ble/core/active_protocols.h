// The three protocols between the pairing managers, their callers and the cloud: what every pairing manager
// offers (VanyxBLEActiveProtocol, plus the local-activation extra), what it tells its caller
// (VanyxBLEActiveDelegate) and the cloud work it asks of the BLE manager (VanyxSmartBLEActiveDelegate).
// Every member is optional: the defaults do nothing (a query answers its neutral value), so a sender can
// call any of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

struct VanyxBLESecurityDevInfo;
class VanyxBLEActiveDelegate;
class VanyxSmartBLEActiveDelegate;

class VanyxBLEActiveProtocol {
 public:
  virtual ~VanyxBLEActiveProtocol() = default;

  virtual void startActiveWithDevice(const VanyxBLEDevicePtr&, std::weak_ptr<VanyxSmartBLEActiveDelegate>) {}
  virtual void startPreActiveWithDevice(const VanyxBLEDevicePtr&, VanyxSuccessID, VanyxFailureError) {}
  virtual void pairWithToken(const std::string& /*token*/, const std::string& /*ssid*/, const std::string& /*pwd*/) {}
  virtual void pairWithTokenWithDevice(const VanyxBLEDevicePtr&, const std::string& /*token*/, const std::string& /*ssid*/,
                                       const std::string& /*pwd*/) {}
  virtual void startActiveWithDeviceSsid(const VanyxBLEDevicePtr&, const std::string& /*ssid*/, const std::string& /*passwd*/,
                                         const std::string& /*token*/, std::weak_ptr<VanyxSmartBLEActiveDelegate>,
                                         VanyxSuccessID, VanyxFailureError) {}
  virtual void multiActiveWithDevice(const VanyxBLEDevicePtr&, const std::string& /*ssid*/, const std::string& /*passwd*/,
                                     const std::string& /*token*/, std::weak_ptr<VanyxSmartBLEActiveDelegate>,
                                     VanyxSuccessID, VanyxFailureError) {}
  virtual void pairZigbeeSubDeviceWithBleChannel(const VanyxBLEDevicePtr&, VanyxSuccessID, VanyxFailureError) {}
  virtual void publishGatewayInfoWithBleChannel(const VanyxBLEDevicePtr&, const Value& /*gatewayInfo*/, VanyxSuccessBOOL,
                                                VanyxFailureError) {}
  virtual void connectToDevice(const VanyxBLEDevicePtr&, VanyxSuccessHandler, VanyxFailureError) {}
  virtual void activeBLEBackUp(const VanyxBLEDevicePtr&, const std::string& /*token*/, VanyxSuccessID,
                               VanyxFailureError) {}
  virtual void activeDualDeviceWifiChannel(const std::string&, const Value&, const std::string& /*ssid*/,
                                           const std::string& /*password*/, VanyxSuccessHandler /*listenState*/,
                                           VanyxFailureError) {}
  virtual void cleanReconnectDevice(const std::string& /*uuid*/) {}
  virtual void stopActive() {}
  virtual void cancelActive() {}
  virtual void sendConfigWifiInfoWithSsid(const std::string& /*ssid*/, const std::string& /*passwd*/,
                                          const std::string& /*token*/) {}
  virtual void queryStateWithDevice(const VanyxBLEDevicePtr&, std::weak_ptr<VanyxSmartBLEActiveDelegate>,
                                    VanyxSuccessID, VanyxFailureError) {}

  // ---- properties (weak delegates: a pairing manager never keeps its callers alive) ----
  std::shared_ptr<VanyxBLEActiveDelegate> delegate() const {
    std::lock_guard lock(activeMutex_);
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<VanyxBLEActiveDelegate> delegate) {
    std::lock_guard lock(activeMutex_);
    delegate_ = std::move(delegate);
  }
  std::shared_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate() const {
    std::lock_guard lock(activeMutex_);
    return handlerDelegate_.lock();
  }
  void setHandlerDelegate(std::weak_ptr<VanyxSmartBLEActiveDelegate> delegate) {
    std::lock_guard lock(activeMutex_);
    handlerDelegate_ = std::move(delegate);
  }
  std::string miniPairId() const {
    std::lock_guard lock(activeMutex_);
    return miniPairId_;
  }
  void setMiniPairId(std::string id) {
    std::lock_guard lock(activeMutex_);
    miniPairId_ = std::move(id);
  }

 private:
  mutable std::mutex activeMutex_;
  std::weak_ptr<VanyxBLEActiveDelegate> delegate_;
  std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate_;
  std::string miniPairId_;
};

class VanyxSmartBLELocalDevice;
// The device's DP schema as JSON; the handle of a locally activated device.
using VanyxLocalSchemaHandler = std::function<void(const Value&)>;
using VanyxLocalDeviceSuccess = std::function<void(const std::shared_ptr<VanyxSmartBLELocalDevice>&)>;

// What the local (offline) activation manager offers: its start, the app's machine key and schema, the
// device's answers (handed over by the packet dispatcher) and the flag the codecs read.
class VanyxLocalBLEActiveProtocol {
 public:
  virtual ~VanyxLocalBLEActiveProtocol() = default;
  virtual void connectDevice(const VanyxBLEDevicePtr&, VanyxLocalSchemaHandler, VanyxLocalDeviceSuccess,
                             VanyxFailureError) {}
  virtual void configMachineKey(const std::string&) {}
  virtual void configSchema(const std::string&) {}
  virtual void receiveDevicePubKey(const Bytes&) {}
  virtual void receiveDeviceMachineKeyCheckResult(const Bytes&) {}
  virtual void receiveDeviceSchemaCheckResult(const Bytes&) {}
  virtual void receiveDeviceSchema(const Bytes&) {}
  // True while an offline local activation runs (every frame then goes under key 6).
  virtual bool isLocalConnecting() const { return false; }
  virtual void setIsLocalConnecting(bool) {}
};

class VanyxBLEActiveDelegate {
 public:
  virtual ~VanyxBLEActiveDelegate() = default;
  virtual void activeManagerStage(VanyxBLEActiveProtocol&, int64_t /*stage*/, const VanyxError& /*error*/) {}
  virtual int64_t activeManagerCheckBLESubDeviceActivedState(VanyxBLEActiveProtocol&, const std::string&) {
    return 0;
  }
  virtual void activeManagerDidScanWifiListSuccess(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr&,
                                                   const Value& /*list*/, const std::optional<VanyxError>&) {}
  // Success with the synced device record and no error; failure with no record and the error.
  virtual void activeManagerDidActiveSuccess(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr&, const Value& /*record*/,
                                             const std::optional<VanyxError>&) {}
  virtual void activeManagerActiveFailRes(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr&, const Value& /*result*/,
                                          const std::optional<VanyxError>&) {}
  // Whether the receiver handles the bind-refusal callback (it gets it only when it does).
  virtual bool implementsActiveFailRes() const { return false; }
};

class VanyxSmartBLEActiveDelegate {
 public:
  virtual ~VanyxSmartBLEActiveDelegate() = default;
  // Key type 1: key material for pairing into the current home; 2: for removing the device.
  // A delegate that does not fetch keys fails the request, so that a pairing waiting for it ends.
  virtual void transEncKeyWithAdvModel(const std::shared_ptr<VanyxBLEAdvModel>&, uint64_t /*encKeyType*/, VanyxSuccessDict,
                                       VanyxFailureError failure) {
    if (failure) failure(VanyxError("com.ble.www", 109, "fetch encryptionKey failed"));
  }
  virtual void registerToServe(const std::string& /*uuid*/, const std::string& /*devId*/, const std::string& /*encryptedAuthKey*/,
                               const std::string& /*productKey*/, const std::string& /*pv*/, const std::string& /*sv*/,
                               const std::string& /*mac*/, bool /*isRegisterKey*/, bool /*isShare*/, const Value& /*options*/,
                               VanyxSuccessDict, VanyxFailureError) {}
  virtual int64_t getExtModuleType(const std::string& /*devId*/) { return 0; }
  // Without a module service the activation fails (a pairing goes on without it).
  virtual void activateExtendedModule(const std::string& /*devId*/, bool /*automatic*/, VanyxSuccessHandler,
                                      VanyxFailureError failure) {
    if (failure) failure(VanyxError("com.ble.www", 1501, "extended module activation not offered"));
  }
  virtual void activateExtendedWiFiModule(const std::string& /*devId*/, bool /*automatic*/, const std::string& /*ssid*/,
                                          const std::string& /*password*/, VanyxSuccessHandler, VanyxFailureError) {}
  // The session of a paired device whose connection is being set up: its secure-channel and capability metas.
  virtual void validateBLEBeaconCapability(const VanyxBLEDevicePtr&) {}
  // The chip-certificate exchange. A delegate that does not run it fails the pairing (126) rather than
  // leaving it waiting for an answer that never comes.
  virtual void handleChipEncrypt(const VanyxBLEDevicePtr&, VanyxSuccessHandler, VanyxFailureError failure) {
    if (failure) failure(VanyxError("com.ble.www", 126, "VANYX_BLE_CHIP_DEVICE_FAILURE"));
  }
  virtual void syncDeviceInfo(const VanyxBLEDevicePtr&, const std::string& /*devId*/, VanyxSuccessID, VanyxFailureError) {}
  virtual void activeFailed(const std::string& /*devId*/) {}
  // A delegate that cannot unbind fails the unbind (124) rather than leaving it waiting for ever.
  virtual void unbindDevice(const VanyxBLEDevicePtr&, VanyxSuccessHandler, VanyxFailureError failure) {
    if (failure) failure(VanyxError("com.ble.www", 124, "VANYX_BLE_COMMON_FAILURE"));
  }
  virtual void updateDeviceInfo(const VanyxBLEDevicePtr&) {}
  virtual void reportDps(const Value& /*dps*/, const std::string& /*devId*/, const std::string& /*dpsTime*/, uint64_t /*mode*/,
                         uint64_t /*reportType*/) {}
  virtual void reportDpsWithMac(const Value& /*dps*/, const std::string& /*mac*/, const std::string& /*dpsTime*/, uint64_t /*mode*/,
                                uint64_t /*reportType*/) {}
  virtual void reportDpsWithTimeMap(const Value& /*dps*/, const std::string& /*devId*/, const Value& /*dpsTimeMap*/,
                                    uint64_t /*mode*/, uint64_t /*reportType*/) {}
  virtual void updateOTAVersion(const VanyxBLEDevicePtr&, uint64_t /*otaType*/, const std::string& /*otaVersion*/) {}
  virtual void updateBLEOnlineStatus(const VanyxBLEDevicePtr&, bool /*isOnline*/) {}
  virtual void discoverBleChannel(const VanyxBLEDevicePtr&, const Value& /*services*/) {}
  virtual void transferPSKInfoWithSL(const Value& /*securityLevel*/, VanyxSuccessDict, VanyxFailureError) {}
  virtual void didScanWifiListSuccess(const Value& /*list*/, const std::optional<VanyxError>&) {}
  // Without a product service the query fails at once.
  virtual void queryDeviceProductInfo(const std::string& /*uuid*/, const std::string& /*productKey*/, VanyxSuccessID,
                                      VanyxFailureError failure) {
    if (failure) failure(VanyxError("com.ble.www", 1501, "product query not offered"));
  }
};

}  // namespace vanyx
