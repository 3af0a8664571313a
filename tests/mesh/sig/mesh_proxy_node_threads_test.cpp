// The proxy node's paced executor under threads: state switches requested from the main queue and from
// other threads run one at a time, in request order, at least 80 ms apart on the SDK clock, while
// notifications reach the current state on the main queue and the clock fires timers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/dispatch.h"
#include "mesh/mesh_test_support.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

struct Trace {
  std::mutex mutex;
  std::vector<std::pair<int, MonoTime>> executed;
};

class CountingState : public VanyxSIGMeshSessionState {
 public:
  CountingState(std::weak_ptr<ProvisionedMeshNodeProtocol> node, std::shared_ptr<MeshStateManager> state, int id,
                std::shared_ptr<Trace> trace)
      : VanyxSIGMeshSessionState(std::move(node), std::move(state), Bytes{0x00, 0x05}), id_(id), trace_(std::move(trace)) {}
  void execute() override {
    std::lock_guard lock(trace_->mutex);
    trace_->executed.emplace_back(id_, Clock::monotonicNow());
  }

 private:
  int id_;
  std::shared_ptr<Trace> trace_;
};

class MeshProxyNodeThreadsTest : public MeshLayersTest {};

TEST_F(MeshProxyNodeThreadsTest, PacedSwitchesWhileNotificationsAndTimersArrive) {
  auto state = MeshStateManager::create();
  state->setNetKey(H("7dd7364cd842ad18c17c2b820c84c3d6"));
  auto node = ProvisionedMeshNode::initWithBLEPeripheral(nullptr, Bytes{}, nullptr, state, {});
  auto trace = std::make_shared<Trace>();
  constexpr int kPerThread = 10;
  std::atomic<int> ids{0};
  auto request = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      node->switchToState(std::make_shared<CountingState>(node, state, ids.fetch_add(1), trace));
    }
  };
  std::thread other(request);
  mainQueue()->async(request);
  // Notifications on the main queue reach whatever state is current. A bounded run: an endless one would
  // keep the main queue from ever draining.
  std::thread notifier([&] {
    for (int i = 0; i < 400; ++i) {
      mainQueue()->async([&] {
        if (auto current = node->cfgState()) current->handleRecivedData(Bytes{0x40, 0x01, 0x02});
      });
      std::this_thread::yield();
    }
  });
  other.join();
  for (int step = 0; step < 2 * kPerThread * 2 + 10; ++step) {
    clock_.advance(std::chrono::milliseconds(40));
    testbed::drainMainQueue();
    node->taskQueue()->sync([] {});
  }
  notifier.join();
  testbed::drainMainQueue();
  node->taskQueue()->sync([] {});

  std::lock_guard lock(trace->mutex);
  ASSERT_EQ(trace->executed.size(), static_cast<size_t>(2 * kPerThread));
  for (size_t i = 1; i < trace->executed.size(); ++i) {
    EXPECT_GE(trace->executed[i].second - trace->executed[i - 1].second, std::chrono::milliseconds(80));
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
