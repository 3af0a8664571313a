// The beacon receiver's path for every advert heard while beacons are scanned (repeat check, classification,
// device lookup by MAC in the device cache, decryption and CRC) over 1,000 distinct version 1 answer adverts
// with 100, 1,000 or 10,000 cached devices, against raw XXTEA decryption of the same 1,000 blocks ("ratio" =
// receiver / raw decryption); "lookup_ns" is the MAC lookup alone, which must not grow with the devices.
// Two sets of 1,000 answers alternate so that the bounded seen-advert list (1,000 entries) holds none of a
// round's adverts when it starts: every advert takes the whole path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "beacon/core/device_model_beacon_query.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "cache_queue.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/xxtea.h"
#include "testbed/ble/beacon/simulated_beacons.h"

namespace vanyx {
namespace {

namespace sim = testbed::beaconsim;

constexpr int kBeaconBenchAdverts = 1000;

// Cached devices with MACs as the cloud gives them (upper case, colons); the adverts name the first 1,000.
struct BeaconBenchWorld {
  VanyxBDeviceList devices;
  std::vector<std::string> keys;
  std::vector<std::string> advertMacs;  // as the receiver reads them off the air
  std::vector<std::vector<BleAdvertisementData>> rounds{2};
  std::vector<std::vector<std::pair<Bytes, size_t>>> blocks{2};  // ciphertext, device index

  explicit BeaconBenchWorld(int deviceCount) {
    for (int d = 0; d < deviceCount; ++d) {
      char mac[13], key[17], cloudMac[18];
      std::snprintf(mac, sizeof mac, "a1b2c3d4%04x", static_cast<unsigned>(d & 0xffff));
      std::snprintf(cloudMac, sizeof cloudMac, "A1:B2:C3:D4:%02X:%02X", (d >> 8) & 0xff, d & 0xff);
      std::snprintf(key, sizeof key, "BenchLocalKey%03d", d % 1000);
      auto device = std::make_shared<VanyxSmartDeviceModel>();
      device->setDevId("bench-beacon-rx-" + std::to_string(d));
      device->setMac(cloudMac);
      device->setLocalKey(key);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(device);
      devices.push_back(device);
      keys.push_back(key);
      advertMacs.push_back(mac);
    }
    bench::drainCacheQueue();
    const int advertised = std::min(deviceCount, kBeaconBenchAdverts);
    for (int r = 0; r < 2; ++r) {
      for (int i = 0; i < kBeaconBenchAdverts; ++i) {
        const size_t d = static_cast<size_t>(i % advertised);
        const uint32_t sn = static_cast<uint32_t>(r * kBeaconBenchAdverts + i + 100);
        Bytes plain(16, 0);
        for (int b = 0; b < 4; ++b) plain[b] = static_cast<uint8_t>(sn >> (24 - 8 * b));
        plain[4] = 0x06;  // a DP report's first parameter byte
        plain[14] = sim::crc8(plain.data(), 14);
        const Bytes cipher = sim::xxteaBytes(plain, sim::keyFrom(keys[d]), true);
        Bytes data = {0x07, 0xD0, 0x06};
        const Bytes macBytes = sim::fromHex(advertMacs[d]);
        data.insert(data.end(), macBytes.begin(), macBytes.end());
        for (int b = 0; b < 4; ++b) data.push_back(static_cast<uint8_t>(sn >> (24 - 8 * b)));
        data.insert(data.end(), cipher.begin(), cipher.end());
        BleAdvertisementData advert;
        advert.manufacturerData = data;
        rounds[r].push_back(advert);
        blocks[r].emplace_back(cipher, d);
      }
    }
  }
  ~BeaconBenchWorld() {
    for (const auto& device : devices) VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(device->devId());
    bench::drainCacheQueue();
  }
};

void BM_BeaconReceiver1000Answers(benchmark::State& state) {
  bench::drainCacheAndMainQueues();
  vanyxbSetDeviceListProvider({});  // no list of the app's: the lookups search the device cache
  BeaconBenchWorld world(static_cast<int>(state.range(0)));
  auto receiver = VanyxBAdverstingReceiver::create();
  receiver->setSeenAdvertLimit(kBeaconBenchAdverts);
  std::vector<std::array<uint8_t, 16>> keyBytes;
  for (const auto& key : world.keys) {
    std::array<uint8_t, 16> k{};
    std::copy(key.begin(), key.end(), k.begin());
    keyBytes.push_back(k);
  }
  auto decryptAll = [&](int round) {
    for (const auto& [cipher, d] : world.blocks[static_cast<size_t>(round)]) {
      uint8_t block[16];
      std::copy(cipher.begin(), cipher.end(), block);
      benchmark::DoNotOptimize(vanyx_xxtea_u8(block, -16, keyBytes[d].data()));
      benchmark::DoNotOptimize(block[0]);
    }
  };
  auto receiveAll = [&](int round) {
    for (const auto& advert : world.rounds[static_cast<size_t>(round)]) receiver->didReceivedAdverstingData(advert);
  };
  using Clock = std::chrono::steady_clock;
  constexpr int kBaselineRounds = 20;
  const auto b0 = Clock::now();
  for (int i = 0; i < kBaselineRounds; ++i) decryptAll(i % 2);
  const double baselineNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kBaselineRounds;
  int round = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    receiveAll(round);
    round ^= 1;
  }
  const double opNs =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  // The lookup each answer advert makes, alone.
  constexpr int kLookupRounds = 20;
  const auto l0 = Clock::now();
  for (int i = 0; i < kLookupRounds; ++i) {
    for (size_t a = 0; a < kBeaconBenchAdverts; ++a) {
      benchmark::DoNotOptimize(queryDeviceFromCacheWithMac(world.advertMacs[a % world.advertMacs.size()]));
    }
  }
  const double lookupNs =
      std::chrono::duration<double, std::nano>(Clock::now() - l0).count() / (kLookupRounds * kBeaconBenchAdverts);
  state.counters["ratio"] = baselineNs > 0 ? opNs / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs;
  state.counters["ns_per_advert"] = opNs / kBeaconBenchAdverts;
  state.counters["lookup_ns"] = lookupNs;
  state.counters["devices"] = static_cast<double>(world.devices.size());
}
BENCHMARK(BM_BeaconReceiver1000Answers)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
