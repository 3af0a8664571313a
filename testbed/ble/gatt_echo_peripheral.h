// A GATT echo peripheral on the virtual air for packet-layer and session tests: the frame service FD50 with
// a write characteristic (its properties chosen by the test) and a notify characteristic. It records every
// value written, answers writes with response at once (or as the base's fault switches say), and sends the
// notifications a test scripts, either at once or in reply to each write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

class GattEchoPeripheral : public SimulatedBlePeripheral {
 public:
  // The frame service and its characteristics, as devices of advertised protocol version 4 and above
  // publish them.
  static const BleUuid& frameService();
  static const BleUuid& writeCharacteristic();
  static const BleUuid& notifyCharacteristic();

  // A device advertising `name` with the frame database published. `writeProperties` is the write
  // characteristic's property set (write, write without response or both).
  static std::shared_ptr<GattEchoPeripheral> create(VirtualAir& air, const std::string& name,
                                                   uint32_t writeProperties, size_t maximumMtu = 23);

  // What the phone wrote to the write characteristic, oldest first, and how each came (with response or not).
  std::vector<Bytes> frameWrites() const { return writes(writeCharacteristic()); }
  std::vector<bool> frameWritesWithResponse() const;

  // Sends one notification on the notify characteristic; answers how many links got it.
  size_t notifyFrame(const Bytes& value) { return notify(frameService(), notifyCharacteristic(), value); }
  // Called with every value written to the write characteristic; the values it answers are notified.
  using Script = std::function<std::vector<Bytes>(const Bytes& written)>;
  void setScript(Script script);

  void onWrite(const VirtualGattRequest& request, VirtualGattReply reply) override;
  void onWriteWithoutResponse(const VirtualGattRequest& request) override;

 private:
  void afterWrite(const VirtualGattRequest& request, bool withResponse);

  mutable std::mutex echoMutex_;
  Script script_;
  std::vector<bool> withResponse_;
};

}  // namespace vanyx::testbed
