// App transparent data of 4 KB to a Security device over the virtual radio through the split-package
// transport (acknowledged sub-packages, each a command the device answers), against one frame of the same
// bytes encoded and written straight to the device's characteristic, as a careful client would send it. The
// one frame is timed until the device holds the whole payload (a whole app transparent frame is not
// answered); the split transport until its success block, which follows the device's answer to the last
// sub-package. "ratio" = split transport time / one-frame time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "bench/ble_bench_radio.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/transmitter.h"
#include "ble/platform/ble_characteristic.h"

namespace vanyx {
namespace {

constexpr size_t kTransferBenchBytes = 4096;
constexpr int kTransferBenchBaselineCalls = 50;

void BM_BleSecretTransparentDataSplitTransport(benchmark::State& state) {
  bench::BleBenchRadio radio("vanyx-bletransfer-bench");
  bench::BleBenchSecurityOptions options;
  options.uuid = "benchuuid00000000002";
  options.devId = "benchdev2";
  // Bursts of writes without response must not be dropped for want of credits: both paths send a 4 KB frame
  // in bursts, and the comparison is of the protocol, not of the link's flow control.
  options.writeWithoutResponseCredits = 1024;
  auto link = radio.connectSecurityDevice(options);
  if (!link.error.empty()) {
    state.SkipWithError(link.error.c_str());
    return;
  }
  const auto& device = link.device;
  const auto& session = link.session;
  const auto& config = link.config;

  Bytes payload(kTransferBenchBytes);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13);
  Bytes oneFrame(2 + payload.size(), 0x00);
  std::copy(payload.begin(), payload.end(), oneFrame.begin() + 2);
  // A count, not a copy of every payload so far: the poll takes the device's lock on each turn, and copying a
  // growing list of 4 KB payloads under it would slow the device the baseline is waiting for.
  auto received = [&] { return device->receivedPayloadCount(0x801B); };

  // The baseline is what a careful client does to get the same bytes to the device in one frame: the frame
  // encoded and cut into sub-packets (the codec and the sub-packet encoder, which any client needs) and every
  // sub-packet written straight to the device's write characteristic as fast as the link takes it, then
  // waited for until the device holds the payload: no command queue, no paced packet layer.
  auto codec = config->cryptologyManager();
  auto characteristic = session->fields().writeCharacteristic;
  const auto packetSize = static_cast<uint32_t>(session->fields().maxMtuLen ? session->fields().maxMtuLen : 20);
  const auto version = static_cast<uint8_t>(session->fields().bleProtocolV);
  if (!codec || !characteristic) {
    state.SkipWithError("the session has no codec or write characteristic");
    return;
  }
  VanyxSecTrsmitrContext cutter;
  using Clock = std::chrono::steady_clock;
  const auto b0 = Clock::now();
  for (int i = 0; i < kTransferBenchBaselineCalls; ++i) {
    const size_t target = received() + 1;
    const auto frame = codec->encodeWithDeviceInfo(session, 0x801B, oneFrame, nullptr);
    if (!frame) {
      state.SkipWithError("the codec refused the frame");
      return;
    }
    sec_trsmitr_init(&cutter);
    uint32_t result = VanyxFrameResultContinue;
    while (result == VanyxFrameResultContinue) {
      result = sec_trsmitr_send_pkg_encode(&cutter, version, *frame, packetSize);
      if (!bench::writeWaitingForRoom(*characteristic, Bytes(cutter.subpkg, cutter.subpkg + cutter.subpkg_len))) {
        state.SkipWithError("the link dropped under the baseline's writes");
        return;
      }
    }
    while (received() < target) std::this_thread::yield();
  }
  const double baselineNs =
      std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kTransferBenchBaselineCalls;

  const size_t payloadsBefore = received();
  const size_t subpackagesBefore = device->receivedSubpackages(0x801B);
  std::atomic<int64_t> outcomes{0};
  std::atomic<int64_t> failures{0};
  const auto t0 = Clock::now();
  for (auto _ : state) {
    const int64_t target = outcomes.load() + 1;
    config->publishTransparentDataWithDeviceInfo(session, payload, [&] { ++outcomes; },
                                                 [&](const VanyxError&) {
                                                   ++failures;
                                                   ++outcomes;
                                                 });
    while (outcomes.load() < target) std::this_thread::yield();
  }
  const double opNs =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  if (failures.load() > 0) state.SkipWithError("a transfer failed");
  const auto payloads = device->receivedPayloads(0x801B);
  if (payloads.size() != payloadsBefore + static_cast<size_t>(state.iterations()) || payloads.back() != payload) {
    state.SkipWithError("the device did not receive every payload whole");
  }
  state.counters["subpackages"] = static_cast<double>(device->receivedSubpackages(0x801B) - subpackagesBefore) /
                                  static_cast<double>(state.iterations());
  state.counters["ratio"] = baselineNs > 0 ? opNs / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs;
}
BENCHMARK(BM_BleSecretTransparentDataSplitTransport)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace vanyx
