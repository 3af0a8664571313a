// The firmware update's costs, each as a ratio against a baseline measured in the same run.
// 1. A 256 KB Security update of a simulated device at MTU 180 over the bench radio (request, file
//    information, offset, every packet acknowledged before the next, end). The update keeps the radio's
//    pace: a 10 ms pause after every third sub-packet, on the SDK's clock. Waited out, those pauses were 97%
//    of the figure, so that no change in the update's own work could show; here the SDK's clock is a manual
//    one, moved to each timer's deadline as soon as the queues have settled, so the pauses still come in the
//    same places and the same order but cost no waiting, and every figure is the work done. The baselines
//    are paced the same way, on the same clock: the same packets as command frames written straight to the
//    device's characteristic with a pause after every third sub-packet, "ratio" = update time / that time
//    without waiting for any acknowledgement (a lower bound, as the protocol has the device acknowledge each
//    packet before the next), "ratio_acked" = update time / that time where each packet waits until the
//    device holds it before the next goes (the link's round trip per packet, what any client of the protocol
//    pays). Moving the clock lets the queues settle at every pause (the manual clock's own work, which
//    grows with the task queues alive in the process: a fraction of a millisecond a pause when this runs
//    alone, a few after the other benchmarks), the same for the update and the baselines, as they make as
//    many pauses: that share is common to both sides of each ratio and bounds how finely it shows a change
//    in the update.
//    "update_sdk_clock_s" is the SDK's time one update took (its pauses: what a real radio waits),
//    "baseline_sdk_clock_s" the paced baseline's.
// 2. Building the packets of a 1 MB image (the security service's and the version-one service's), against a
//    CRC-32 over the same bytes. "ratio" = building time / CRC-32 time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/ble_bench_radio.h"
#include "ble/extras/firmware/firmware_module.h"
#include "ble/extras/firmware/ota_service.h"
#include "ble/extras/firmware/security_update_ota_service.h"
#include "ble/extras/firmware/update_ota_service.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/transmitter.h"
#include "ble/platform/ble_characteristic.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "testbed/ble/firmware_targets.h"

namespace vanyx {
namespace {

constexpr size_t kFirmwareBenchImage = 256 * 1024;
constexpr size_t kFirmwareBenchBuildImage = 1024 * 1024;
constexpr uint16_t kFirmwareBenchPacketSize = 160;
// The radio's pace the SDK's writer keeps: a pause of this long after every third sub-packet.
constexpr int kFirmwareBenchPaceEvery = 3;
constexpr auto kFirmwareBenchPause = std::chrono::milliseconds(10);

// Moves the manual clock on until `done`: to the next timer's deadline (a pause at most at a time, so that a
// far time-out never jumps ahead of work still on its way), each step once the queues have settled; yields
// while no timer is armed (work in flight on the queues). Answers the SDK's time that passed.
template <typename Done>
Duration firmwareBenchRunClockUntil(ManualClock& clock, Done done) {
  Duration passed{};
  while (!done()) {
    if (const auto next = clock.untilNextTimer()) {
      const Duration step = std::min<Duration>(*next, kFirmwareBenchPause);
      clock.advance(step);
      passed += step;
    } else {
      std::this_thread::yield();
    }
  }
  return passed;
}

// The baseline's writer: the sub-packets of command frames written straight to the characteristic, with the
// same pause after every third one (counted across frames, as the SDK's writer counts) on the SDK's clock.
struct FirmwareBenchPacedWriter {
  ManualClock& clock;
  VanyxBLECharacteristic& characteristic;
  uint8_t version;
  uint32_t subPacketSize;
  std::shared_ptr<DispatchQueue> pauses = DispatchQueue::createOnSharedWorkers("bench.firmwarePace");
  VanyxSecTrsmitrContext cutter{};
  int64_t written = 0;
  Duration passed{};

  // False when the link dropped.
  bool write(const Bytes& frame) {
    sec_trsmitr_init(&cutter);
    uint32_t result = VanyxFrameResultContinue;
    while (result == VanyxFrameResultContinue) {
      result = sec_trsmitr_send_pkg_encode(&cutter, version, frame, subPacketSize);
      if (!bench::writeWaitingForRoom(characteristic, Bytes(cutter.subpkg, cutter.subpkg + cutter.subpkg_len))) {
        return false;
      }
      if (written++ % kFirmwareBenchPaceEvery == 0) {
        auto paused = std::make_shared<std::atomic<bool>>(false);
        TimerService::shared().schedule(pauses, kFirmwareBenchPause, [paused] { *paused = true; });
        passed += firmwareBenchRunClockUntil(clock, [&] { return paused->load(); });
      }
    }
    return true;
  }
};

Bytes firmwareBenchImage(size_t size) {
  Bytes image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  return image;
}

// The security service's packets of `image` (packet size 160, from offset 0).
std::vector<Bytes> firmwareBenchSecurityPackets(const Bytes& image) {
  auto service = VanyxBLESecurityUpdateOTAService::create();
  VanyxBLEOTAReqModel model;
  model.packetSize = kFirmwareBenchPacketSize;
  // No registered device: the file information goes nowhere, but the service keeps the packet size.
  service->startOTAWithUUID("no-such-device", "benchpid", image, 1, "1.0", model, std::nullopt, nullptr, nullptr);
  service->startOTA(image);
  std::vector<Bytes> packets;
  while (auto packet = service->getSubPack()) packets.push_back(std::move(*packet));
  return packets;
}

void BM_BleSecurityFirmwareUpdate(benchmark::State& state) {
  vanyxsdk_registerBleFirmware();
  bench::BleBenchRadio radio("vanyx-blefirmware-bench");
  bench::BleBenchSecurityOptions options;
  options.uuid = "benchuuid00000000007";
  options.devId = "benchdev7";
  options.maximumMtu = 180;
  options.writeWithoutResponseCredits = 1024;
  auto link = radio.connectSecurityDevice(options);
  if (!link.error.empty()) {
    state.SkipWithError(link.error.c_str());
    return;
  }
  auto target = std::make_shared<testbed::SecurityFirmwareTarget>();
  testbed::SecurityFirmwareTarget::Switches switches;
  switches.packetSize = kFirmwareBenchPacketSize;
  target->setSwitches(switches);
  link.device->setFirmwareTargets(target, nullptr, nullptr);
  const Bytes image = firmwareBenchImage(kFirmwareBenchImage);
  const auto packets = firmwareBenchSecurityPackets(image);

  // The baselines: every packet encoded as a command-17 frame (wire code 0x000F) and its sub-packets written
  // straight to the write characteristic as fast as the link and the pace take them (a write the link's
  // backlog refuses waits for room and goes again, as the SDK's writers do), then waited for until the device
  // holds them all; the second one waits for each packet before the next.
  auto codec = link.config->cryptologyManager();
  const auto fields = link.session->fields();
  auto characteristic = fields.writeCharacteristic;
  if (!codec || !characteristic) {
    state.SkipWithError("the session has no codec or write characteristic");
    return;
  }
  // From here the SDK's time is the manual clock's: the pauses pass as soon as the work before them is done.
  ManualClock clock;
  FirmwareBenchPacedWriter writer{clock, *characteristic, static_cast<uint8_t>(fields.bleProtocolV),
                                  static_cast<uint32_t>(fields.maxMtuLen ? fields.maxMtuLen : 20)};
  using Clock = std::chrono::steady_clock;
  auto writeBaseline = [&](bool eachAcked, double& ns, Duration& sdkTime) {
    const size_t before = target->packetCount();
    writer.passed = Duration::zero();
    const auto b0 = Clock::now();
    for (size_t k = 0; k < packets.size(); ++k) {
      const auto frame = codec->encodeWithDeviceInfo(link.session, 17, packets[k], nullptr);
      if (!frame) return std::string("the codec refused a packet");
      if (!writer.write(*frame)) return std::string("the link dropped under the baseline's writes");
      if (eachAcked) {
        const size_t held = before + k + 1;
        writer.passed += firmwareBenchRunClockUntil(clock, [&] { return target->packetCount() >= held; });
      }
    }
    const size_t all = before + packets.size();
    writer.passed += firmwareBenchRunClockUntil(clock, [&] { return target->packetCount() >= all; });
    ns = std::chrono::duration<double, std::nano>(Clock::now() - b0).count();
    sdkTime = writer.passed;
    return std::string();
  };
  double baselineNs = 0, ackedNs = 0;
  Duration baselineSdkTime{}, ackedSdkTime{};
  for (const auto& why :
       {writeBaseline(false, baselineNs, baselineSdkTime), writeBaseline(true, ackedNs, ackedSdkTime)}) {
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
  }

  std::atomic<int64_t> outcomes{0};
  std::atomic<int64_t> failures{0};
  double updateNs = 0;
  Duration updateSdkTime{};
  for (auto _ : state) {
    target->setStoredPrefix({});
    const int64_t due = outcomes.load() + 1;
    const auto t0 = Clock::now();
    // OTA type 1 (controller firmware): the device stays connected for the next round.
    link.config->sendOTAPackWithDeviceInfo(link.session, "benchpid", image, 1, "1.0", [&] { ++outcomes; },
                                           [&](const VanyxError&) {
                                             ++failures;
                                             ++outcomes;
                                           });
    updateSdkTime += firmwareBenchRunClockUntil(clock, [&] { return outcomes.load() >= due; });
    updateNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  if (failures.load() > 0 || target->image() != image) state.SkipWithError("an update failed or its image differs");
  updateNs /= static_cast<double>(state.iterations());
  state.counters["packets"] = static_cast<double>(packets.size());
  state.counters["ratio"] = baselineNs > 0 ? updateNs / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs;
  state.counters["ratio_acked"] = ackedNs > 0 ? updateNs / ackedNs : 0;
  state.counters["baseline_acked_ns"] = ackedNs;
  state.counters["update_ns"] = updateNs;
  const auto seconds = [](Duration d) { return std::chrono::duration<double>(d).count(); };
  state.counters["update_sdk_clock_s"] = seconds(updateSdkTime) / static_cast<double>(state.iterations());
  state.counters["baseline_sdk_clock_s"] = seconds(baselineSdkTime);
  state.counters["baseline_acked_sdk_clock_s"] = seconds(ackedSdkTime);
}
BENCHMARK(BM_BleSecurityFirmwareUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BleFirmwarePacketBuilding(benchmark::State& state) {
  const Bytes image = firmwareBenchImage(kFirmwareBenchBuildImage);
  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 5;
  uint32_t sink = 0;
  const auto b0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) sink ^= VanyxBLEUtils::crc32(image);
  const double baselineNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kRounds;
  auto security = VanyxBLESecurityUpdateOTAService::create();
  VanyxBLEOTAReqModel model;
  model.packetSize = kFirmwareBenchPacketSize;
  security->startOTAWithUUID("no-such-device", "benchpid", image, 1, "1.0", model, std::nullopt, nullptr, nullptr);
  VanyxBLEOTAService versionOne;
  size_t bytes = 0;
  double securityNs = 0;
  double versionOneNs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    security->startOTA(image);
    while (auto packet = security->getSubPack()) bytes += packet->size();
    securityNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    t0 = Clock::now();
    versionOne.startOTA(image);
    while (auto packet = versionOne.getSubPack()) bytes += packet->size();
    versionOneNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  benchmark::DoNotOptimize(sink);
  benchmark::DoNotOptimize(bytes);
  const auto n = static_cast<double>(state.iterations());
  state.counters["security_ratio"] = baselineNs > 0 ? securityNs / n / baselineNs : 0;
  state.counters["version_one_ratio"] = baselineNs > 0 ? versionOneNs / n / baselineNs : 0;
  state.counters["crc32_ns"] = baselineNs;
}
BENCHMARK(BM_BleFirmwarePacketBuilding)->Unit(benchmark::kMillisecond)->Iterations(5);

// The standard generation's packets (index, length, CRC-32 of each chunk) for a 1 MB image, against one
// CRC-32 over the same bytes: the ratio is what the cutting and copying add to the checksum work.
void BM_BleStandardFirmwarePacketBuilding(benchmark::State& state) {
  const Bytes image = firmwareBenchImage(1024 * 1024);
  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 5;
  uint32_t sink = 0;
  const auto b0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) sink ^= VanyxBLEUtils::crc32(image);
  const double baselineNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kRounds;
  auto& standard = VanyxBLEUpdateOTAService::sharedInstance();
  VanyxBLEOTAReqModel model;
  model.packetSize = kFirmwareBenchPacketSize;
  // No such device: the file information goes nowhere, and the packet size stays from the request answer.
  standard.startOTAWithUUID("no-such-device", "benchpid", image, model, nullptr, nullptr);
  size_t bytes = 0;
  double standardNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    standard.startOTA(image);
    while (auto packet = standard.getSubPack()) bytes += packet->size();
    standardNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  standard.stopOTA();
  benchmark::DoNotOptimize(sink);
  benchmark::DoNotOptimize(bytes);
  const auto n = static_cast<double>(state.iterations());
  state.counters["standard_ratio"] = baselineNs > 0 ? standardNs / n / baselineNs : 0;
  state.counters["crc32_ns"] = baselineNs;
}
BENCHMARK(BM_BleStandardFirmwarePacketBuilding)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vanyx
