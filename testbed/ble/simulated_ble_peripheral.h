// A simulated BLE peripheral on the virtual air: a GATT database built service by service, characteristic
// values that reads answer and writes store, notifications and indications, and fault switches (refuse,
// ignore or drop connections; answer late, never or with an ATT error; change services). Characteristics
// are told apart by UUID alone, across services. Later BLE
// subsystems derive their protocol devices from it and override onRead/onWrite/onWriteWithoutResponse.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx::testbed {

class SimulatedBlePeripheral : public VirtualPeripheralHandler,
                               public std::enable_shared_from_this<SimulatedBlePeripheral> {
 public:
  // Puts a new device on `air`. The device leaves the air when the last reference goes.
  static std::shared_ptr<SimulatedBlePeripheral> create(VirtualAir& air, VirtualPeripheralConfig config = {}) {
    return createAs<SimulatedBlePeripheral>(air, std::move(config));
  }
  // The same for a protocol device derived from this one (its default constructor must be public).
  template <typename Device>
  static std::shared_ptr<Device> createAs(VirtualAir& air, VirtualPeripheralConfig config = {}) {
    std::shared_ptr<Device> device(new Device());
    device->attach(air, std::move(config));
    return device;
  }
  ~SimulatedBlePeripheral() override;

  const std::string& identifier() const { return device_->identifier(); }
  VirtualPeripheralDevice& device() { return *device_; }

  // ---- GATT database: build, then publish (publishing while connected is a services change) ----
  SimulatedBlePeripheral& addService(const BleUuid& service);
  SimulatedBlePeripheral& addCharacteristic(const BleUuid& service, const BleUuid& characteristic, uint32_t properties,
                                            Bytes initialValue = {});
  SimulatedBlePeripheral& removeService(const BleUuid& service);
  void publish();

  // ---- advertising ----
  void advertise(BleAdvertisementData advertisement);
  void stopAdvertising() { device_->stopAdvertising(); }

  // ---- values and traffic ----
  Bytes value(const BleUuid& characteristic) const;
  void setValue(const BleUuid& characteristic, Bytes value);
  // Every value the phone wrote to the characteristic (with or without response), oldest first.
  std::vector<Bytes> writes(const BleUuid& characteristic) const;
  bool isSubscribed(const BleUuid& characteristic) const;
  size_t connectRequests() const;
  uint64_t lastLink() const;
  size_t notify(const BleUuid& service, const BleUuid& characteristic, const Bytes& value) {
    return device_->notify(service, characteristic, value);
  }
  size_t indicate(const BleUuid& service, const BleUuid& characteristic, const Bytes& value) {
    return device_->indicate(service, characteristic, value);
  }
  void dropConnection(BleErrorCode reason = kBleErrorPeripheralDisconnected) { device_->disconnect(reason); }

  // ---- fault switches ----
  void setConnectAnswer(ConnectAnswer answer);
  // Reads and writes with response are answered this much later (SDK clock).
  void setAnswerDelay(Duration delay);
  void setNeverAnswer(bool never);
  // Every read and write with response fails with this ATT error (none: answered normally).
  void setAttError(std::optional<int64_t> attError);

  // VirtualPeripheralHandler: the default behaviour; subclasses override and may call it.
  ConnectAnswer onConnectRequest(uint64_t link) override;
  void onRead(const VirtualGattRequest& request, VirtualGattReply reply) override;
  void onWrite(const VirtualGattRequest& request, VirtualGattReply reply) override;
  void onWriteWithoutResponse(const VirtualGattRequest& request) override;
  void onSubscriptionChanged(uint64_t link, const BleUuid& service, const BleUuid& characteristic, bool on) override;

 protected:
  SimulatedBlePeripheral() = default;
  void attach(VirtualAir& air, VirtualPeripheralConfig config);
  // Answers now, later or never, as the fault switches say.
  void deliver(VirtualGattReply reply, int64_t attResult, Bytes value);

 private:
  std::shared_ptr<VirtualPeripheralDevice> device_;
  std::shared_ptr<DispatchQueue> queue_;  // the device's own thread, for late answers
  mutable std::mutex mutex_;
  std::vector<VirtualGattService> database_;
  std::map<std::string, Bytes> values_;               // by characteristic UUID text
  std::map<std::string, std::vector<Bytes>> writes_;  // by characteristic UUID text
  std::map<std::string, bool> subscribed_;
  ConnectAnswer connectAnswer_ = ConnectAnswer::accept;
  Duration answerDelay_ = Duration::zero();
  bool neverAnswer_ = false;
  std::optional<int64_t> attError_;
  size_t connectRequests_ = 0;
  uint64_t lastLink_ = 0;
};

}  // namespace vanyx::testbed
