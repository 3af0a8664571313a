// VanyxBaseBLEPeripheralServer: a GATT server on the phone for the host app, on its own platform peripheral
// manager: publishes services described by plain models, advertises, hands remote reads and writes to its
// delegate under callback ids, answers them by id, and pushes values to subscribed centrals.
//
// Threads: any; the work runs on the main queue (a call from elsewhere waits for it), where the blocks and
// the delegate are called too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/platform/advertise_request.h"
#include "ble/platform/base_ble_models.h"
#include "foundation/blocks.h"
#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx {

struct VanyxSmartBLEPeripheralServiceProperties {
  bool write = false;
  bool writeNoResponse = false;
  bool read = false;
  bool notify = false;
  bool indicate = false;
};
struct VanyxSmartBLEPeripheralServicePermission {
  bool readable = false;
  bool writeable = false;
  bool readEncryptionRequired = false;
  bool writeEncryptionRequired = false;
};
struct VanyxSmartBLEDescriptorPermission {
  bool write = false;
  bool read = false;
};
struct VanyxSmartBLEPeripheralServiceDescriptor {
  std::string uuid;
  VanyxSmartBLEDescriptorPermission permission;
  Bytes value;
};
struct VanyxSmartBLEPeripheralCharacteristics {
  std::string uuid;
  VanyxSmartBLEPeripheralServiceProperties properties;
  VanyxSmartBLEPeripheralServicePermission permissions;
  std::vector<VanyxSmartBLEPeripheralServiceDescriptor> descriptors;
  Bytes value;  // a fixed value served by the platform; empty: answered at run time
};
struct VanyxSmartBLEPeripheralService {
  std::string uuid;
  std::vector<VanyxSmartBLEPeripheralCharacteristics> characteristics;
};

uint32_t generateCharacteristicProperties(const VanyxSmartBLEPeripheralServiceProperties& properties);
uint32_t generateAttributePermissions(const VanyxSmartBLEPeripheralServicePermission& permissions);

class VanyxBaseBLEPeripheralServer;
class VanyxGCDTimer;

// UUIDs in their platform text form ("FD50").
class VanyxBaseBLEPeripheralServerDelegate {
 public:
  virtual ~VanyxBaseBLEPeripheralServerDelegate() = default;
  virtual void peripheralServerStateChange(VanyxBaseBLEPeripheralServer&, int /*state*/) {}
  virtual void peripheralServerDidReceiveReadRequest(VanyxBaseBLEPeripheralServer&, const std::string& /*service*/,
                                                     const std::string& /*characteristic*/, int64_t /*callbackId*/) {}
  virtual void peripheralServerDidReceiveWriteRequests(VanyxBaseBLEPeripheralServer&, const std::string& /*service*/,
                                                       const std::string& /*characteristic*/, int64_t /*callbackId*/,
                                                       const Bytes& /*value*/) {}
  virtual void peripheralServerDidSubscribeToService(VanyxBaseBLEPeripheralServer&, const std::string& /*service*/,
                                                     const std::string& /*characteristic*/) {}
  virtual void peripheralServerDidUnSubscribeToService(VanyxBaseBLEPeripheralServer&, const std::string& /*service*/,
                                                       const std::string& /*characteristic*/) {}
};

class VanyxBaseBLEPeripheralServer : public BlePeripheralManagerDelegate,
                                     public std::enable_shared_from_this<VanyxBaseBLEPeripheralServer> {
 public:
  static std::shared_ptr<VanyxBaseBLEPeripheralServer> create();
  // A server that advertises the request converted as the advertising scheduler converts it.
  static std::shared_ptr<VanyxBaseBLEPeripheralServer> createServerWithReuqest(
      const VanyxBaseBLEPeripheralAdvertiseRequest& request);

  void setDelegate(std::weak_ptr<VanyxBaseBLEPeripheralServerDelegate> delegate);
  bool stateUpdated();
  const std::optional<std::string>& identifier() const { return identifier_; }
  // The central identifiers of the subscriptions received (one entry per subscription).
  std::vector<std::string> centralList();

  // Publishes the service; answered once by the platform's report (10008 with its description on error).
  // A characteristic with a fixed value that can be written or notified is left out and logged.
  void addService(const VanyxSmartBLEPeripheralService& service, VanyxSuccessHandler success,
                  VanyxFailureError failure);
  // Unpublishes the first added service whose UUID text equals `uuid`.
  void removeService(const std::string& uuid);
  void startAdvertisingSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void stopAdvertising();
  // With a callback id: answers that request (10007 when there is none, also for one answered before).
  // Without: sets the characteristic's value and sends it to the subscribed centrals (those that
  // subscribed here when `needNotify`, every subscriber otherwise); 10005 for a characteristic not added.
  void writeCharacteristicValue(const std::string& serviceId, const std::string& characteristicId, const Bytes& value,
                                bool needNotify, std::optional<int64_t> callBackId, VanyxSuccessHandler success,
                                VanyxFailureError failure);
  // The platform characteristic of the model, or none when the model is refused.
  static std::optional<BleMutableCharacteristic> createCBCharacteristicFrom(
      const VanyxSmartBLEPeripheralCharacteristics& model);

  // Platform callbacks (main queue).
  void peripheralManagerDidUpdateState(BlePeripheralManager&) override;
  void peripheralManagerDidStartAdvertising(BlePeripheralManager&, const std::optional<VanyxError>&) override;
  void peripheralManagerDidAddService(BlePeripheralManager&, const BleMutableService&,
                                      const std::optional<VanyxError>&) override;
  void peripheralManagerDidReceiveRead(BlePeripheralManager&, const BleAttRequest&) override;
  void peripheralManagerDidReceiveWrite(BlePeripheralManager&, const std::vector<BleAttRequest>&) override;
  void peripheralManagerCentralDidSubscribe(BlePeripheralManager&, const BleCentralInfo&, const BleUuid&,
                                            const BleUuid&) override;
  void peripheralManagerCentralDidUnsubscribe(BlePeripheralManager&, const BleCentralInfo&, const BleUuid&,
                                              const BleUuid&) override;
  void peripheralManagerCentralDidDisconnect(BlePeripheralManager&, const BleCentralInfo&) override;

  // Requests kept for the host to answer: only those a central waits for (a write without response is
  // handed over and forgotten), at most kMaxRequestsPerCentral per central (one more is refused at once
  // with "insufficient resources"), each answered with "unlikely error" when the host leaves it unanswered
  // for kRequestTimeout seconds (the ATT transaction time-out), and all of a central dropped when it
  // disconnects.
  static constexpr size_t kMaxRequestsPerCentral = 32;
  static constexpr double kRequestTimeout = 30.0;
  size_t pendingRequestCountForTesting();

 private:
  VanyxBaseBLEPeripheralServer() = default;
  void storeBlocks(VanyxSuccessHandler success, VanyxFailureError failure);
  void answerStored(const std::optional<VanyxError>& error);
  // The callback id the host answers the request with; 0 when the request was refused at once.
  int64_t storeRequest(const BleAttRequest& request);
  void requestTimedOut(int64_t callBackId);
  struct PendingRequest {
    uint64_t requestId = 0;  // the platform's
    std::string central;
    std::shared_ptr<VanyxGCDTimer> timer;
  };

  std::weak_ptr<VanyxBaseBLEPeripheralServerDelegate> delegate_;
  std::shared_ptr<BlePeripheralManager> manger_;
  bool stateUpdated_ = false;
  std::optional<std::string> identifier_;
  std::optional<BleAdvertisingPayload> advertisementData_;
  int64_t callBackId_ = 0;
  std::vector<BleMutableService> serviceList_;
  std::map<std::string, PendingRequest> callbackMap_;  // callback id text → the request waiting for an answer
  std::vector<std::string> centralList_;
  VanyxSuccessHandler success_;
  VanyxFailureError failure_;
};

}  // namespace vanyx
