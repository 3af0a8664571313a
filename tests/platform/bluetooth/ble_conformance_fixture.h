// The fixture of the Bluetooth conformance suite. The phone side is used only through BleRadio and the
// manager interfaces, and runs on each radio by parameter: the virtual radio, and the BlueZ radio over a
// private bus to the BlueZ stand-in; the peers are simulated devices on the virtual air, on the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/ble_recorder.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/air_observer.h"
#include "testbed/ble/settle.h"
#include "testbed/ble/simulated_ble_central.h"
#include "testbed/ble/simulated_ble_peripheral.h"
#include "testbed/bluez/radio_bench.h"

namespace vanyx::bletest {

using Lines = std::vector<std::string>;
using testbed::SimulatedBlePeripheral;

inline const BleUuid kServiceFd50 = BleUuid::from16(0xFD50);
inline const BleUuid kServiceA201 = BleUuid::from16(0xA201);
inline const BleUuid kNotifyChar = BleUuid::from16(0x2B10);    // notify
inline const BleUuid kWriteChar = BleUuid::from16(0x2B11);     // write, write without response
inline const BleUuid kReadChar = BleUuid::from16(0x2B12);      // read
inline const BleUuid kIndicateChar = BleUuid::from16(0x2B13);  // indicate, read

class BleConformanceTest : public ::testing::TestWithParam<testbed::RadioKind> {
 protected:
  void SetUp() override {
    central = radio->makeCentralManager(recorder, mainQueue());
    settle();
    recorder->take();
  }

  void settle() { bench.settle(); }
  bool onBluez() const { return bench.isBluez(); }

  // A device advertising `name` with `services`, with the standard database under FD50.
  std::shared_ptr<SimulatedBlePeripheral> device(const std::string& name,
                                                 std::vector<BleUuid> services = {kServiceFd50},
                                                 VirtualPeripheralConfig config = {}) {
    auto sim = SimulatedBlePeripheral::create(*air, std::move(config));
    sim->addService(kServiceFd50)
        .addCharacteristic(kServiceFd50, kNotifyChar, kBlePropertyNotify)
        .addCharacteristic(kServiceFd50, kWriteChar, kBlePropertyWrite | kBlePropertyWriteWithoutResponse)
        .addCharacteristic(kServiceFd50, kReadChar, kBlePropertyRead, Bytes{0x01, 0x02})
        .addCharacteristic(kServiceFd50, kIndicateChar, kBlePropertyIndicate | kBlePropertyRead)
        .addService(kServiceA201)
        .addCharacteristic(kServiceA201, BleUuid::from16(0x2B14), kBlePropertyRead, Bytes{0xA2});
    sim->publish();
    BleAdvertisementData advert;
    advert.localName = name;
    advert.serviceUuids = std::move(services);
    advert.manufacturerData = Bytes{0xD0, 0x07, 0x01};
    advert.isConnectable = true;
    sim->device().setAdvertisement(advert);
    return sim;
  }

  std::shared_ptr<BlePeripheral> handleOf(const SimulatedBlePeripheral& sim) {
    if (onBluez()) settle();  // the stand-in exports a new peripheral as it sees it on the air
    auto found = central->retrievePeripherals({bench.identifierOf(sim.identifier())});
    EXPECT_EQ(found.size(), 1u);
    found.front()->setDelegate(recorder);
    return found.front();
  }

  std::shared_ptr<BlePeripheral> connected(const SimulatedBlePeripheral& sim) {
    auto peripheral = handleOf(sim);
    central->connect(peripheral);
    settle();
    EXPECT_EQ(recorder->take(), Lines{"connect"});
    return peripheral;
  }

  // Discovers everything and answers the characteristic `uuid` of `service`.
  std::shared_ptr<BleCharacteristic> characteristic(const std::shared_ptr<BlePeripheral>& peripheral,
                                                    const BleUuid& service, const BleUuid& uuid) {
    peripheral->discoverServices();
    settle();
    for (const auto& s : peripheral->services()) {
      if (!(s->uuid() == service)) continue;
      peripheral->discoverCharacteristics(s);
      settle();
      recorder->take();
      return s->characteristic(uuid);
    }
    recorder->take();
    return nullptr;
  }

  ManualClock clock;
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  testbed::RadioBench bench{GetParam(), air};
  std::shared_ptr<BleRadio> radio = bench.radio();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<BleCentralManager> central;
};

inline std::string radioName(const ::testing::TestParamInfo<testbed::RadioKind>& info) {
  return testbed::radioKindName(info.param);
}

}  // namespace vanyx::bletest
