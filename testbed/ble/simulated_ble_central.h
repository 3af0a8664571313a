// A simulated BLE central on the virtual air: scans for what the phone advertises and uses the phone's
// GATT server. Answers are kept for the test to read once the air has settled (settleAir).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx::testbed {

class SimulatedBleCentral {
 public:
  explicit SimulatedBleCentral(VirtualAir& air, std::string identifier = {});

  const std::string& identifier() const { return central_->identifier(); }

  void startScan();
  void stopScan() { central_->stopScan(); }
  std::vector<BleAdvertisementData> advertsSeen() const;

  bool connect(size_t mtu = 185) { return central_->connect(mtu); }
  void disconnect() { central_->disconnect(); }
  bool isConnected() const { return central_->isConnected(); }
  std::vector<VirtualCentralDevice::DiscoveredService> discover() const { return central_->discover(); }

  // The answer of one request: empty until the phone answered.
  struct Answer {
    std::optional<int64_t> attResult;
    Bytes value;
  };
  // Each request answers an index into answers().
  size_t read(const BleUuid& service, const BleUuid& characteristic);
  size_t write(const BleUuid& service, const BleUuid& characteristic, const Bytes& value);
  void writeWithoutResponse(const BleUuid& service, const BleUuid& characteristic, const Bytes& value) {
    central_->writeWithoutResponse(service, characteristic, value);
  }
  std::vector<Answer> answers() const;

  int64_t subscribe(const BleUuid& service, const BleUuid& characteristic, bool on = true);
  // Values the phone sent for the characteristic, oldest first.
  std::vector<Bytes> received(const BleUuid& characteristic) const;

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<BleAdvertisementData> adverts;
    std::vector<Answer> answers;
    std::map<std::string, std::vector<Bytes>> received;
  };
  std::shared_ptr<VirtualCentralDevice> central_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vanyx::testbed
