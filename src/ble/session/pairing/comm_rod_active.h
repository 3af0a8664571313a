// VanyxBLECommRodActive: the local (offline) activation of a Security device that the app uses without the
// cloud. On the pairing pipeline's queue it connects, agrees key 6 with the device (P-256 ECDH; from then on
// every frame goes under key 6), proves the app's machine key, reads the device information, runs the unbound
// pair exchange with an empty key, compares DP schemas by hash and, when they differ, takes the device's
// schema. The outcome goes to the blocks of connectDevice, exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/session/pairing/base_new_active.h"
#include "foundation/crypto/ecdh_service.h"

namespace vanyx {

// The largest schema a device may send (bytes); a longer answer is refused before it is parsed.
size_t vanyxBLELocalSchemaLimit();
void vanyxBLESetLocalSchemaLimit(size_t bytes);

class VanyxBLECommRodActive : public VanyxBLEBaseNewActive, public VanyxLocalBLEActiveProtocol {
 public:
  static std::shared_ptr<VanyxBLECommRodActive> create();

  // ---- VanyxLocalBLEActiveProtocol ----
  void connectDevice(const VanyxBLEDevicePtr& device, VanyxLocalSchemaHandler schemaHandler,
                     VanyxLocalDeviceSuccess success, VanyxFailureError failure) override;
  void configMachineKey(const std::string& machineKey) override;
  void configSchema(const std::string& schema) override;
  void receiveDevicePubKey(const Bytes& key) override;
  void receiveDeviceMachineKeyCheckResult(const Bytes& answer) override;
  void receiveDeviceSchemaCheckResult(const Bytes& answer) override;
  void receiveDeviceSchema(const Bytes& answer) override;
  bool isLocalConnecting() const override { return isLocalConnecting_.load(); }
  void setIsLocalConnecting(bool connecting) override { isLocalConnecting_.store(connecting); }

  bool needSyncSchema() const { return needSyncSchema_.load(); }
  Value schema() const;

  // Every failure of an attempt (its own steps, the pipeline's steps, the end events): disconnect and the
  // failure block, once; no retry and no pairing delegate here.
  void failureError(const VanyxError& error) override;
  void connectFailWithError(const VanyxError& error);

  // Key 6 (MD5 text of the shared secret) for the device's public key; none for an empty key, one that is no
  // P-256 point, or the phone's own.
  static std::optional<std::string> key6ForDeviceKey(VanyxECDHService& ecdh, const Bytes& deviceKey);
  // The device's schema answer as JSON; none when it is too long or not JSON.
  static std::optional<Value> parseDeviceSchema(const Bytes& answer);

  // The frames of the exchange (for the device side of tests).
  static Bytes machineKeyFrame(const std::string& machineKey);
  static Bytes schemaFrame(uint16_t transportType, const Value& schema);

 protected:
  VanyxBLECommRodActive() = default;

  std::vector<Step> hookProcess(const StepOps& ops) override;
  void preActiveConfig() override;
  void doActiveDevice() override;
  std::string activeTypeName() const override { return "VanyxBLECommRodActive"; }

 private:
  enum class Awaiting { nothing, pubKey, machineKey, schemaCheck, schema };

  void ecdhKeyExchange();
  void publishMachineKey();
  void schemaCheck();
  void syncDeviceSchema();
  void connectSuccess();
  // The queue of the step waiting for `what`, taken once: an answer nobody waits for is dropped.
  std::shared_ptr<OperationQueue> takeAwaiting(Awaiting what);
  void await(Awaiting what, const std::shared_ptr<OperationQueue>& queue);
  void sendTransport(uint16_t type, const Bytes& body, int64_t failCode, const std::string& failText,
                     const std::shared_ptr<OperationQueue>& queue);
  void finishWithFailure(const VanyxError& error, bool disconnect);

  VanyxECDHService ecdhService_;
  std::atomic<bool> isLocalConnecting_{false};
  std::atomic<bool> needSyncSchema_{false};
  mutable std::mutex rodMutex_;
  std::string machineKey_;
  Value schema_;
  VanyxLocalSchemaHandler schemaHandler_;
  VanyxLocalDeviceSuccess connectedHandler_;
  VanyxFailureError connectFailure_;
  Awaiting awaiting_ = Awaiting::nothing;
  std::weak_ptr<OperationQueue> awaitingQueue_;
};

}  // namespace vanyx
