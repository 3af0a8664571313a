// The batch and group queues at work while the nodes' reports and answers arrive on the main queue and the
// clock runs, under the race checker: every action ends at most once, and the queues drain.
#include "mesh/sig_manager/mesh_publish_node_fixture.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/dispatch.h"

namespace vanyx::mesh_test {
namespace {

class SigMeshBatchQueuesThreadsTest : public MeshPublishNodeTest {
 public:
  SigMeshBatchQueuesThreadsTest() { VanyxSmartSIGMeshDevice::registerDeviceClass(); }
  // An empty block run with sync returns once the blocks queued before it are done, so neither
  // queue is still working for this test when the base fixture is torn down.
  ~SigMeshBatchQueuesThreadsTest() override {
    manager_->batchDpQueue()->sync([] {});
    manager_->serialQueue()->sync([] {});
  }
  void connectManager() {
    connect();
    proxyNode->setReponseHandler(manager_);
  }
  void step(double seconds) {
    // The tolerance absorbs the rounding of repeated 0.05 additions, which could otherwise add a
    // tiny extra step.
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      clock_.advanceSeconds(std::min(0.05, seconds - t));
      manager_->batchDpQueue()->sync([] {});
      manager_->serialQueue()->sync([] {});
      settle();
    }
  }
};

TEST_F(SigMeshBatchQueuesThreadsTest, QueuesWorkWhileReportsAndAnswersArriveOnTheMainQueue) {
  connectManager();
  constexpr int kRounds = 20;
  // One counter per action, raised by success and failure alike. The callbacks share ownership of
  // it, since they may run long after the loop round that made it.
  std::vector<std::shared_ptr<std::atomic<int>>> ends;
  std::mutex endsMutex;
  std::atomic<bool> stop{false};
  std::thread batches([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto end = std::make_shared<std::atomic<int>>(0);
      {
        std::lock_guard lock(endsMutex);
        ends.push_back(end);
      }
      auto a = std::make_shared<VanyxSIGMeshDpActionModel>();
      a->deviceModel = vendorModel;
      a->dp = Value{{"1", i % 2 == 0}};
      a->setDelayMills(10);
      a->success = [end] { ++*end; };
      a->failure = [end](const VanyxError&) { ++*end; };
      // Each batch replaces the one before, whose waiting actions then fail; a report arriving at
      // that moment could also confirm them, which is where a double end would show.
      manager_->batchPublishDps({a}, 1);
      manager_->batchQueryDps({VanyxSIGMeshQueryDpsModel{"0020", {"1", "2"}, 10}}, i % 2 == 1);
    }
  });
  std::thread groups([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager_->addDeviceToGroupWithDevId(vendorModel->devId(), 0xC100 + static_cast<uint32_t>(i));
      manager_->handleDeviceToGroupWithDevId("nobody", 0xC100, true, "remote-1", "wxkg");
      manager_->queryGroupListWithDevid(vendorModel->devId());
    }
  });
  std::thread answers([&] {
    for (int i = 0; i < kRounds && !stop; ++i) {
      // The reports and answers are posted from inside main queue blocks, so they compete with the
      // batch and group queues rather than with this thread.
      mainQueue()->async([this, i] {
        NotificationCenter::defaultCenter().post(kNotificationMeshDeviceDpsChange,
                                                 Value{{"devId", vendorModel->devId()}, {"dps", {{"1", i % 2 == 0}}}});
        manager_->proxyNodeReceivedNodeSubsriptionGroupList(*proxyNode, {"c100"}, addr(kPublishVendor), std::nullopt);
      });
    }
  });
  // The test thread drives 5 s of clock time while the three threads keep handing in work.
  for (int i = 0; i < 10; ++i) step(0.5);
  batches.join();
  groups.join();
  stop = true;
  answers.join();
  // With one retry, an unconfirmed action fails after two waits of 5 s, about 10 s in all, so 15 s
  // is enough for the last batch to end.
  step(15);
  manager_->serialQueue()->sync([] {});
  std::lock_guard lock(endsMutex);
  for (const auto& end : ends) EXPECT_LE(end->load(), 1);
  EXPECT_TRUE(manager_->batchDpActions().empty());
}

}  // namespace
}  // namespace vanyx::mesh_test
