// The beacon receive paths for every advert heard while beacons are scanned, 1,000 adverts a round spread over
// 100, 1,000 or 10,000 devices, each with a fresh serial (every advert is a new report the windows take and
// keep), through the road a report takes: the receiver (repeat check, classification, device look-up,
// decryption and check, the kept replay window), the main queue to its delegate the peripheral manager, and
// for quick beacons the manager's task queue (node look-up, node record, decryption under the home key, the
// kept quick window):
// - BM_BeaconReceiver1000Answers: version 1 DP reports, the devices found in the device cache (its MAC index);
// - BM_BeaconReceiver1000AnswersAppList: the same, the devices found in the app's own list of the home;
// - BM_QuickBeaconReceive1000Reports: quick-beacon DP answers, the devices found by node id in the cache.
// Each against a careful hand-written client of the same adverts timed in the same run, with as many devices:
// it reads the sender off the frame, finds it in a hash map, checks the serial against the last one it took
// and decrypts the block with the device's key ("ratio" = path / client, per advert; flat from 100 to 10,000
// devices when it stays the same). "ns_per_advert" and "client_ns_per_advert" are the two per advert,
// "decrypt_ns_per_advert" the block's decryption alone, "lookup_ns" the SDK's device look-up alone. The windows
// are sealed into a scratch data folder removed at the end.
// "disk_flushes_per_advert" and "disk_flushes_per_s" count the flushes to the disk the kept windows' durable
// writes (and anything else the path stores) asked for while the rounds ran, per advert and per second of
// the rounds, once every device was heard (its window's first number written): at this rate the windows
// pass their marks all the time, so they show what bounds the writes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "beacon/core/device_model_beacon_query.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "cache_queue.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/xxtea.h"
#include "foundation/dispatch.h"
#include "foundation/file_durability.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

namespace sim = testbed::beaconsim;

constexpr int kBeaconBenchAdverts = 1000;
constexpr int64_t kBeaconBenchHome = 4242;
constexpr const char* kBeaconBenchHomeKey = "00112233445566778899aabbccddeeff";

// A scratch data and key folder (the kept windows land there) and a virtual radio for the peripheral
// manager, both put back at the end.
class BeaconBenchScratch {
 public:
  BeaconBenchScratch()
      : previousData_(VanyxSDKPaths::dataDirectory()), previousKeys_(VanyxSDKPaths::keyDirectory()) {
    VanyxSDKPaths::setDataDirectory(dir_.path());
    VanyxSDKPaths::setKeyDirectory(dir_.path() / "keys");
    installBleRadio(VirtualAir::create());
  }
  ~BeaconBenchScratch() {
    installBleRadio(nullptr);
    VanyxSDKPaths::setDataDirectory(previousData_);
    VanyxSDKPaths::setKeyDirectory(previousKeys_);
  }

 private:
  std::filesystem::path previousData_;
  std::filesystem::path previousKeys_;
  testbed::TempDir dir_{"vanyx-beacon-bench"};
};

// Cached devices (MACs as the cloud gives them, upper case with colons; quick beacons by node id), and the
// serial each device's next advert carries.
struct BeaconBenchWorld {
  VanyxBDeviceList devices;
  std::vector<std::array<uint8_t, 16>> keys;
  std::vector<std::string> advertMacs;  // as the receiver reads them off the air
  std::vector<std::string> nodes;       // quick beacons: 4 hex digits
  std::vector<uint32_t> serials;
  bool quick = false;
  int round = 0;

  BeaconBenchWorld(int deviceCount, bool quickBeacons) : quick(quickBeacons) {
    for (int d = 0; d < deviceCount; ++d) {
      char mac[13], key[17], cloudMac[18], node[5];
      std::snprintf(mac, sizeof mac, "a1b2c3%06x", static_cast<unsigned>(d & 0xffffff));
      std::snprintf(cloudMac, sizeof cloudMac, "A1:B2:C3:%02X:%02X:%02X", (d >> 16) & 0xff, (d >> 8) & 0xff, d & 0xff);
      std::snprintf(key, sizeof key, "BenchLocalKey%03d", d % 1000);
      std::snprintf(node, sizeof node, "%04x", static_cast<unsigned>((d + 1) & 0xffff));
      auto device = std::make_shared<VanyxSmartDeviceModel>();
      device->setDevId("bench-beacon-rx-" + std::to_string(d));
      device->setLocalKey(key);
      device->setHomeId(kBeaconBenchHome);
      if (quick) {
        device->setMeta(Value{{"beaconData", Value{{"beaconVer", "2"}, {"beaconNodeId", node}}.dump()}});
      } else {
        device->setMac(cloudMac);
      }
      VanyxCoreCacheService::sharedInstance().addDeviceModel(device);
      devices.push_back(device);
      std::array<uint8_t, 16> k{};
      const std::string keyText = quick ? std::string() : std::string(key);
      const sim::Key16 bytes = sim::keyFrom(quick ? std::string(kBeaconBenchHomeKey) : keyText);
      std::copy(bytes.begin(), bytes.end(), k.begin());
      keys.push_back(k);
      advertMacs.push_back(mac);
      nodes.push_back(node);
      serials.push_back(100);
    }
    bench::drainCacheQueue();
  }
  ~BeaconBenchWorld() {
    for (const auto& device : devices) VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(device->devId());
    bench::drainCacheQueue();
  }

  // The next round's adverts, each a new report of its device, and its ciphertext blocks with the device's
  // key for the baseline; the devices taken in turn, so that every one of them is heard.
  void nextRound(std::vector<BleAdvertisementData>& adverts, std::vector<std::pair<Bytes, size_t>>& blocks) {
    adverts.clear();
    blocks.clear();
    const size_t count = devices.size();
    for (int i = 0; i < kBeaconBenchAdverts; ++i) {
      const size_t d = (static_cast<size_t>(round) * kBeaconBenchAdverts + static_cast<size_t>(i)) % count;
      const uint32_t sn = ++serials[d];
      sim::Key16 key;
      std::copy(keys[d].begin(), keys[d].end(), key.begin());
      BleAdvertisementData advert;
      Bytes cipher;
      if (quick) {
        Bytes plain(16, 0);
        plain[0] = 0x01;
        plain[1] = 0x24;
        for (int b = 0; b < 4; ++b) plain[2 + b] = static_cast<uint8_t>(sn >> (24 - 8 * b));
        cipher = sim::xxteaBytes(plain, key, true);
        const Bytes src = sim::fromHex(nodes[d]);
        Bytes frame = {0x0B, src[0], src[1], 0x80, 0x00, static_cast<uint8_t>(sn >> 8), static_cast<uint8_t>(sn), 7,
                       sim::crc8(plain)};
        Bytes covered = {static_cast<uint8_t>(frame[0] & 0xFC)};
        covered.insert(covered.end(), frame.begin() + 1, frame.end());
        covered.insert(covered.end(), cipher.begin(), cipher.end());
        for (size_t b = 0; b < 16; ++b) frame.push_back(cipher[b] ^ key[b]);
        frame.push_back(sim::crc8(covered));
        for (size_t u = 0; u < 13; ++u) {
          advert.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(frame[2 * u + 1] << 8 | frame[2 * u])));
        }
      } else {
        Bytes plain(16, 0);
        for (int b = 0; b < 4; ++b) plain[b] = static_cast<uint8_t>(sn >> (24 - 8 * b));
        plain[4] = 0x01;  // DP 1, bool, true
        plain[5] = 0x01;
        plain[6] = 0x01;
        plain[7] = 0x01;
        plain[14] = sim::crc8(plain.data(), 14);
        cipher = sim::xxteaBytes(plain, key, true);
        Bytes data = {0x07, 0xD0, 0x06};
        const Bytes macBytes = sim::fromHex(advertMacs[d]);
        data.insert(data.end(), macBytes.begin(), macBytes.end());
        for (int b = 0; b < 4; ++b) data.push_back(static_cast<uint8_t>(sn >> (24 - 8 * b)));
        data.insert(data.end(), cipher.begin(), cipher.end());
        advert.manufacturerData = data;
      }
      adverts.push_back(std::move(advert));
      blocks.emplace_back(std::move(cipher), d);
    }
    ++round;
  }
};

// The baseline: what a client written by hand for exactly these frames does with each advert. It knows its
// devices by the 48-bit MAC of a version 1 frame or the 16-bit node id of a quick frame, keeps each one's
// last serial, refuses a serial not above it, and decrypts the block (a quick frame's unmasked first).
class HandWrittenBeaconClient {
 public:
  explicit HandWrittenBeaconClient(const BeaconBenchWorld& world) : quick_(world.quick) {
    devices_.reserve(world.devices.size());
    for (size_t d = 0; d < world.devices.size(); ++d) {
      const Bytes id = sim::fromHex(quick_ ? world.nodes[d] : world.advertMacs[d]);
      uint64_t key = 0;
      for (uint8_t b : id) key = key << 8 | b;
      devices_.emplace(key, Device{world.keys[d], 0});
    }
  }

  // Whether the advert was a new report of a known device; its plain block lands in `plain_`.
  bool take(const BleAdvertisementData& advert) { return quick_ ? takeQuick(advert) : takeVersionOne(advert); }

 private:
  struct Device {
    std::array<uint8_t, 16> key;
    uint32_t last;
  };

  bool takeVersionOne(const BleAdvertisementData& advert) {
    const Bytes& data = *advert.manufacturerData;
    if (data.size() != 29 || data[0] != 0x07 || data[1] != 0xD0) return false;
    uint64_t mac = 0;
    for (size_t b = 3; b < 9; ++b) mac = mac << 8 | data[b];
    const auto it = devices_.find(mac);
    if (it == devices_.end()) return false;
    const uint32_t serial = uint32_t(data[9]) << 24 | uint32_t(data[10]) << 16 | uint32_t(data[11]) << 8 | data[12];
    if (serial <= it->second.last) return false;
    std::copy(data.begin() + 13, data.end(), plain_);
    vanyx_xxtea_u8(plain_, -16, it->second.key.data());
    it->second.last = serial;
    return true;
  }

  bool takeQuick(const BleAdvertisementData& advert) {
    if (advert.serviceUuids.size() != 13) return false;
    uint8_t frame[26];
    for (size_t u = 0; u < 13; ++u) {
      const uint16_t value = advert.serviceUuids[u].shortValue16().value_or(0);
      frame[2 * u] = static_cast<uint8_t>(value);
      frame[2 * u + 1] = static_cast<uint8_t>(value >> 8);
    }
    const auto it = devices_.find(uint64_t(frame[1]) << 8 | frame[2]);
    if (it == devices_.end()) return false;
    const uint32_t serial = uint32_t(frame[5]) << 8 | frame[6];
    if (serial <= it->second.last) return false;
    for (size_t b = 0; b < 16; ++b) plain_[b] = frame[9 + b] ^ it->second.key[b];
    vanyx_xxtea_u8(plain_, -16, it->second.key.data());
    it->second.last = serial;
    return true;
  }

  bool quick_;
  std::unordered_map<uint64_t, Device> devices_;
  uint8_t plain_[16] = {};
};

// The peripheral manager as the beacon manager wires it: the receiver's delegate, with the node record of
// the home cached and an upload sink that only counts.
class CountingUpload : public VanyxBQuickBeaconUploadSink {
 public:
  void uploadQucikBeaconDpData(const Bytes&, const std::string&, uint64_t) override { ++uploads; }
  std::atomic<size_t> uploads{0};
};

enum class BeaconBenchRoad { cache, appList, quick };

void runBeaconReceiveBench(benchmark::State& state, BeaconBenchRoad road) {
  bench::drainCacheAndMainQueues();
  BeaconBenchScratch scratch;
  const bool quick = road == BeaconBenchRoad::quick;
  BeaconBenchWorld world(static_cast<int>(state.range(0)), quick);
  if (road == BeaconBenchRoad::appList) {
    // The app's list of the home, handed over as an app hands it: a new copy at every ask.
    auto list = std::make_shared<VanyxBDeviceList>(world.devices);
    vanyxbSetDeviceListProvider([list] { return std::optional<VanyxBDeviceList>(*list); });
  } else {
    vanyxbSetDeviceListProvider({});  // no list of the app's: the lookups search the device cache
  }
  auto receiver = VanyxBAdverstingReceiver::create();
  receiver->setSeenAdvertLimit(kBeaconBenchAdverts);
  auto manager = VanyxBPeripheralManager::create();
  auto config = VanyxBNodeSnConfig::create();
  auto record = std::make_shared<VanyxBNodeSnModel>();
  record->homeId = kBeaconBenchHome;
  record->meshId = "bench-mesh";
  record->nodeId = "12";
  record->beaconKey = kBeaconBenchHomeKey;
  config->saveCacheWithNodeSnModel(record);
  manager->setNodeSnConfig(config);
  auto upload = std::make_shared<CountingUpload>();
  manager->setCloudUpload(upload);
  receiver->addDelegate(manager);

  std::vector<BleAdvertisementData> adverts;
  std::vector<std::pair<Bytes, size_t>> blocks;
  using Clock = std::chrono::steady_clock;
  double pathNs = 0;
  int64_t rounds = 0;
  // Each advert's work ends where its delegates' and the task queue's do.
  auto settle = [&] {
    vanyxsdk_dispatch_sync_on_main_thread([] {});
    VanyxBPeripheralManager::taskQueue()->sync([] {});
  };
  // Every device heard once before the rounds are timed and their flushes counted: a window's first number
  // is written at once, and the rounds count the steady run after it.
  for (size_t heard = 0; heard < world.devices.size(); heard += kBeaconBenchAdverts) {
    world.nextRound(adverts, blocks);
    for (const auto& advert : adverts) receiver->didReceivedAdverstingData(advert);
    settle();
  }
  static std::atomic<uint64_t> diskFlushes{0};
  diskFlushes = 0;
  vanyxsdk_setDiskFlushHookForTesting([] { diskFlushes.fetch_add(1, std::memory_order_relaxed); });
  HandWrittenBeaconClient client(world);
  for (const auto& advert : adverts) client.take(advert);  // its map warm, as the path's warm-up left the SDK's
  double clientNs = 0;
  double decryptNs = 0;
  size_t clientTook = 0;
  const auto r0 = Clock::now();
  for (auto _ : state) {
    world.nextRound(adverts, blocks);
    const auto b0 = Clock::now();
    for (const auto& [cipher, d] : blocks) {
      uint8_t block[16];
      std::copy(cipher.begin(), cipher.end(), block);
      benchmark::DoNotOptimize(vanyx_xxtea_u8(block, -16, world.keys[d].data()));
      benchmark::DoNotOptimize(block[0]);
    }
    const auto c0 = Clock::now();
    for (const auto& advert : adverts) clientTook += client.take(advert) ? 1 : 0;
    const auto t0 = Clock::now();
    for (const auto& advert : adverts) receiver->didReceivedAdverstingData(advert);
    settle();
    const auto t1 = Clock::now();
    decryptNs += std::chrono::duration<double, std::nano>(c0 - b0).count();
    clientNs += std::chrono::duration<double, std::nano>(t0 - c0).count();
    pathNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    ++rounds;
  }
  const double roundsSeconds = std::chrono::duration<double>(Clock::now() - r0).count();
  const auto flushes = static_cast<double>(diskFlushes.load());
  vanyxsdk_setDiskFlushHookForTesting({});
  // The look-up each advert makes, alone.
  constexpr int kLookupRounds = 20;
  const auto l0 = Clock::now();
  for (int i = 0; i < kLookupRounds; ++i) {
    for (size_t a = 0; a < kBeaconBenchAdverts; ++a) {
      const size_t d = a % world.devices.size();
      if (quick) {
        benchmark::DoNotOptimize(queryQucikBeaconDeviceFromNodeId(world.nodes[d]));
      } else {
        benchmark::DoNotOptimize(queryDeviceFromCacheWithMac(world.advertMacs[d]));
      }
    }
  }
  const double lookupNs =
      std::chrono::duration<double, std::nano>(Clock::now() - l0).count() / (kLookupRounds * kBeaconBenchAdverts);
  const double advertsTimed = static_cast<double>(rounds) * kBeaconBenchAdverts;
  state.counters["ratio"] = clientNs > 0 ? pathNs / clientNs : 0;
  state.counters["ns_per_advert"] = pathNs / advertsTimed;
  state.counters["client_ns_per_advert"] = clientNs / advertsTimed;
  state.counters["decrypt_ns_per_advert"] = decryptNs / advertsTimed;
  state.counters["client_took"] = static_cast<double>(clientTook) / advertsTimed;
  state.counters["lookup_ns"] = lookupNs;
  state.counters["devices"] = static_cast<double>(world.devices.size());
  state.counters["disk_flushes_per_advert"] = rounds > 0 ? flushes / static_cast<double>(rounds * kBeaconBenchAdverts) : 0;
  state.counters["disk_flushes_per_s"] = roundsSeconds > 0 ? flushes / roundsSeconds : 0;
  if (quick) state.counters["uploads"] = static_cast<double>(upload->uploads.load());
  receiver->removeAllDelegates();
  vanyxbSetDeviceListProvider({});
  manager.reset();
  receiver.reset();
  settle();
}

void BM_BeaconReceiver1000Answers(benchmark::State& state) { runBeaconReceiveBench(state, BeaconBenchRoad::cache); }
void BM_BeaconReceiver1000AnswersAppList(benchmark::State& state) {
  runBeaconReceiveBench(state, BeaconBenchRoad::appList);
}
void BM_QuickBeaconReceive1000Reports(benchmark::State& state) { runBeaconReceiveBench(state, BeaconBenchRoad::quick); }
BENCHMARK(BM_BeaconReceiver1000Answers)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeaconReceiver1000AnswersAppList)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickBeaconReceive1000Reports)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
