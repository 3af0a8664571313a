// Adverts of beacons the home does not hold (a neighbour's, heard all the time in a flat) beside the app's own
// list of the home, at 1,000 and 10,000 listed devices. Each round hands the receiver 1,000 version 1 DP
// reports of the home's devices and 1,000 of 64 strangers', every one with a fresh serial so that it passes
// the repeat check and reaches the device look-up; the home's adverts are the baseline timed in the same run
// ("ratio" = a stranger's advert / a home device's advert). A stranger should cost what a home device does,
// whatever the size of the list: the ratio stays flat from 1,000 to 10,000 devices. The app's list is handed
// over as an app hands it, a new copy at every ask ("asks" counts them). The kept windows land in a scratch
// data folder removed at the end.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "beacon/core/device_model_beacon_query.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "cache_queue.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/sdk_paths.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

namespace sim = testbed::beaconsim;

constexpr int kStrangerBenchAdverts = 1000;
constexpr int kStrangerBenchStrangers = 64;

// One sender of version 1 DP reports: its MAC as the air carries it, its key, its next serial.
struct StrangerBenchSender {
  std::string mac;
  sim::Key16 key;
  uint32_t serial = 100;

  // A DP report (DP 1, bool true) under the next serial, in the company's manufacturer data.
  BleAdvertisementData nextReport() {
    const uint32_t sn = ++serial;
    Bytes plain(16, 0);
    for (int b = 0; b < 4; ++b) plain[b] = static_cast<uint8_t>(sn >> (24 - 8 * b));
    plain[4] = 0x01;
    plain[5] = 0x01;
    plain[6] = 0x01;
    plain[7] = 0x01;
    plain[14] = sim::crc8(plain.data(), 14);
    const Bytes cipher = sim::xxteaBytes(plain, key, true);
    Bytes data = {0x07, 0xD0, 0x06};
    const Bytes macBytes = sim::fromHex(mac);
    data.insert(data.end(), macBytes.begin(), macBytes.end());
    for (int b = 0; b < 4; ++b) data.push_back(static_cast<uint8_t>(sn >> (24 - 8 * b)));
    data.insert(data.end(), cipher.begin(), cipher.end());
    BleAdvertisementData advert;
    advert.manufacturerData = std::move(data);
    return advert;
  }
};

void BM_BeaconStrangerAdvertBesideTheAppsList(benchmark::State& state) {
  bench::drainCacheAndMainQueues();
  testbed::TempDir scratch{"vanyx-beacon-stranger-bench"};
  const auto previousData = VanyxSDKPaths::dataDirectory();
  const auto previousKeys = VanyxSDKPaths::keyDirectory();
  VanyxSDKPaths::setDataDirectory(scratch.path());
  VanyxSDKPaths::setKeyDirectory(scratch.path() / "keys");

  const int deviceCount = static_cast<int>(state.range(0));
  auto list = std::make_shared<VanyxBDeviceList>();
  std::vector<StrangerBenchSender> home;
  for (int d = 0; d < deviceCount; ++d) {
    char mac[13], cloudMac[18], key[17];
    std::snprintf(mac, sizeof mac, "a1b2c3%06x", static_cast<unsigned>(d) & 0xffffffu);  // six hex digits
    std::snprintf(cloudMac, sizeof cloudMac, "A1:B2:C3:%02X:%02X:%02X", (d >> 16) & 0xff, (d >> 8) & 0xff, d & 0xff);
    std::snprintf(key, sizeof key, "BenchLocalKey%03d", d % 1000);
    auto device = std::make_shared<VanyxSmartDeviceModel>();
    device->setDevId("bench-stranger-home-" + std::to_string(d));
    device->setMac(cloudMac);
    device->setLocalKey(key);
    list->push_back(device);
    home.push_back({mac, sim::keyFrom(key)});
  }
  std::vector<StrangerBenchSender> strangers;
  for (int s = 0; s < kStrangerBenchStrangers; ++s) {
    char mac[13];
    std::snprintf(mac, sizeof mac, "5e5e5e%06x", static_cast<unsigned>(s));
    strangers.push_back({mac, sim::keyFrom("NeighboursKey000")});
  }
  auto asks = std::make_shared<std::atomic<uint64_t>>(0);
  vanyxbSetDeviceListProvider([list, asks] {
    ++*asks;
    return std::optional<VanyxBDeviceList>(*list);
  });
  auto receiver = VanyxBAdverstingReceiver::create();
  receiver->setSeenAdvertLimit(kStrangerBenchAdverts);

  std::vector<BleAdvertisementData> homeAdverts;
  std::vector<BleAdvertisementData> strangerAdverts;
  using Clock = std::chrono::steady_clock;
  double homeNs = 0;
  double strangerNs = 0;
  int64_t rounds = 0;
  size_t nextHome = 0;
  for (auto _ : state) {
    homeAdverts.clear();
    strangerAdverts.clear();
    for (int i = 0; i < kStrangerBenchAdverts; ++i) {
      homeAdverts.push_back(home[nextHome++ % home.size()].nextReport());
      strangerAdverts.push_back(strangers[static_cast<size_t>(i) % strangers.size()].nextReport());
    }
    const auto h0 = Clock::now();
    for (const auto& advert : homeAdverts) receiver->didReceivedAdverstingData(advert);
    const auto s0 = Clock::now();
    for (const auto& advert : strangerAdverts) receiver->didReceivedAdverstingData(advert);
    const auto s1 = Clock::now();
    homeNs += std::chrono::duration<double, std::nano>(s0 - h0).count();
    strangerNs += std::chrono::duration<double, std::nano>(s1 - s0).count();
    ++rounds;
  }
  const double adverts = static_cast<double>(rounds) * kStrangerBenchAdverts;
  state.counters["ratio"] = homeNs > 0 ? strangerNs / homeNs : 0;
  state.counters["home_ns"] = homeNs / adverts;
  state.counters["stranger_ns"] = strangerNs / adverts;
  state.counters["asks"] = static_cast<double>(asks->load());
  state.counters["devices"] = deviceCount;
  vanyxbSetDeviceListProvider({});
  receiver.reset();
  vanyxsdk_dispatch_sync_on_main_thread([] {});
  VanyxSDKPaths::setDataDirectory(previousData);
  VanyxSDKPaths::setKeyDirectory(previousKeys);
}
BENCHMARK(BM_BeaconStrangerAdvertBesideTheAppsList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
