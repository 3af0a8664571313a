// The secure update's queues under threads: requests queued on the write service from several threads
// while the node's acknowledgement frames arrive on the notify service from the main queue, and the
// transfer's answer handler and its failure path racing to the one outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/dispatch.h"
#include "mesh/sig_manager/ota/mesh_security_ota_service.h"
#include "mesh/sig_manager/ota/sig_mesh_secure_frame.h"
#include "mesh/sig_manager/ota/sig_mesh_write_service.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Drives the two services from several threads at once and judges the result only after the queues
// have settled. The first test adds write requests from three producers while the connection check
// flips and acknowledgement sub-packets are fed in from the main queue. The second sends answers
// from its own thread and from the main queue around the start of a transfer, whose two handlers
// share one counter.
class CountingFrames : public VanyxSIGMeshSecurityNotifyServiceDelegate {
 public:
  void didNotifyData(const Bytes& frame) override {
    // Counts only frames of the full 40 bytes, so a frame put together to the wrong length leaves
    // the count short and the wait below fails.
    if (frame.size() == 40) ++frames;
  }
  std::atomic<int> frames{0};
};

TEST(MeshSecureOtaThreadsTest, WriteAndNotifyQueuesWithAcknowledgementsFromTheMainQueue) {
  auto writer = VanyxSIGMeshWriteService::create();
  std::atomic<bool> up{true};
  writer->setConnectionCheck([&up] { return up.load(); });
  auto notify = VanyxSIGMeshSecurityNotifyService::create();
  auto sink = std::make_shared<CountingFrames>();
  notify->setDelegate(sink);

  // One acknowledgement frame's sub-packets, as the node notifies them.
  std::vector<Bytes> parts;
  {
    auto state = sec_create_trsmitr_init_mesh();
    const Bytes frame(40, 0x42);
    // Starting at 3 makes the body run at least once. The sub-packet is stored before the result
    // is tested, so the last one, which ends the loop, is kept too.
    for (uint32_t r = 3; r == 3;) {
      r = sec_trsmitr_send_pkg_encode_mesh(state.get(), 2, frame, 20);
      const uint8_t* p = sec_get_trsmitr_subpkg_mesh(*state);
      parts.emplace_back(p, p + sec_get_trsmitr_subpkg_meshlen_mesh(*state));
    }
  }
  constexpr int kFrames = 40;
  std::vector<std::thread> producers;
  for (int t = 0; t < 3; ++t) {
    producers.emplace_back([&writer, t] {
      for (int i = 0; i < 20; ++i) {
        auto request = std::make_shared<VanyxSIGMeshRequest>();
        request->data = Bytes(30 + i, static_cast<uint8_t>(t));
        request->bleProtocolV = 2;
        request->packageSize = 20;
        request->secType = i % 2 ? 15 : 16;
        writer->addRequest(request);
      }
    });
  }
  for (int i = 0; i < kFrames; ++i) {
    mainQueue()->async([&notify, &parts] {
      // All parts of a frame go in within one block, so two frames never interleave.
      for (const auto& part : parts) notify->addNotifyData(part);
    });
  }
  std::thread toggler([&up] {
    for (int i = 0; i < 50; ++i) up = !up;
    up = true;
  });
  for (auto& p : producers) p.join();
  toggler.join();
  EXPECT_TRUE(testbed::waitUntil([&] { return sink->frames.load() == kFrames; }));
  testbed::drainMainQueue();
  // The main queue is drained first because it feeds this one; the empty block then waits for what
  // was queued before it. The exact count that follows would expose a frame delivered twice.
  notify->notifyQueue()->sync([] {});
  EXPECT_EQ(sink->frames.load(), kFrames);
  // Three producers with 20 requests each make 60.
  EXPECT_TRUE(testbed::waitUntil([&] { return writer->count() >= 60; }));
}

TEST(MeshSecureOtaThreadsTest, AnswersAndFailureRaceToOneOutcome) {
  auto service = VanyxMeshSecurityOTAService::initWithPeripheral(nullptr, nullptr, "00112233445566778899aabbccddeeff",
                                                                 "pid", Bytes(100, 1));
  std::atomic<int> outcomes{0};
  std::thread answers([&service] {
    for (int i = 0; i < 200; ++i) service->recevicedData(Bytes{0x00, 0x00}, i % 2 ? 15 : 16);
  });
  mainQueue()->async([&service, &outcomes] {
    // Both handlers raise the same counter, so a success and a failure together, or either one
    // twice, would show as 2.
    service->startOtaWithSuccess([&outcomes] { ++outcomes; }, [&outcomes] { ++outcomes; });
  });
  for (int i = 0; i < 100; ++i) {
    mainQueue()->async([&service] { service->recevicedData(Bytes{0x00, 0x01}, 15); });
  }
  answers.join();
  testbed::drainMainQueue();
  service->queue()->sync([] {});
  // Zero is allowed: the race need not bring the transfer to an outcome, it must only not bring
  // two.
  EXPECT_LE(outcomes.load(), 1);
}

}  // namespace
}  // namespace vanyx
