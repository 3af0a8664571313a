// Frames built on several threads at once while the channel opens notifications: the process-wide counters
// hand every frame its own cmdIndex, and the stateless cipher serves both sides without a lock of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "testbed/ble/vendor_mesh/vendor_mesh_node_cipher.h"

namespace vanyx {
namespace {

class CountingChannelDelegate : public VanyxSmartBleMeshChannelDelegate {
 public:
  void channelDidReciveData(VanyxSmartBleMeshChannel&, const Bytes& frame, const std::optional<VanyxError>&) override {
    if (frame.size() == 20 && frame[7] == 0xDB && frame[19] == 0x5A) ++accepted;
  }
  std::atomic<int> accepted{0};
};

TEST(VendorMeshFrameCountersTest, FramesFromSeveralThreadsNeverShareACmdIndexWhileNotificationsAreOpened) {
  VanyxBLEMeshCommand::resetCountersForTesting();
  const std::array<uint8_t, 16> key = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  VanyxBLEMeshContext::sharedInstance().resetForTesting();
  VanyxBLEMeshContext::sharedInstance().setSectionKey(key);
  auto channel = VanyxSmartBleMeshChannel::create();
  auto delegate = std::make_shared<CountingChannelDelegate>();
  channel->setDelegate(delegate);

  // Notifications sealed by the node's own cipher for a channel with no node yet (mac 0).
  std::vector<Bytes> notifications;
  for (int i = 0; i < 50; ++i) {
    Bytes frame(20, 0);
    frame[0] = 0x01;
    frame[2] = static_cast<uint8_t>(i + 1);
    frame[7] = 0xDB;
    frame[19] = 0x5A;
    const Bytes nonce{0, 0, 0, frame[0], frame[1], frame[2], frame[3], frame[4]};
    const auto sealed = testbed::vendor_mesh::nodeSeal(Bytes(key.begin(), key.end()), nonce,
                                                       Bytes(frame.begin() + 7, frame.end()), 2);
    std::copy(sealed.payload.begin(), sealed.payload.end(), frame.begin() + 7);
    frame[5] = sealed.mic[0];
    frame[6] = sealed.mic[1];
    notifications.push_back(frame);
  }

  constexpr int kThreads = 4, kFrames = 60;  // 240 frames: fewer than the 253 values of cmdIndex
  std::mutex mutex;
  std::vector<uint8_t> indexes;
  std::set<std::pair<uint8_t, uint8_t>> sequences;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kFrames; ++i) {
        VanyxBLEMeshCommand command;
        command.commandType = VanyxBLEMeshCommandTypeOnOff;
        command.pcc = "1001";
        command.address = 0x0100;
        command.dataParams = {"01"};
        const Bytes frame = *command.command();
        std::lock_guard lock(mutex);
        indexes.push_back(frame[2]);
        sequences.insert({frame[0], frame[1]});
      }
    });
  }
  threads.emplace_back([&] {
    for (const auto& n : notifications) channel->handleNotification(n, std::nullopt);
  });
  threads.emplace_back([&] {
    for (const auto& n : notifications) channel->handleNotification(n, std::nullopt);
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(indexes.size(), static_cast<size_t>(kThreads * kFrames));
  EXPECT_EQ(std::set<uint8_t>(indexes.begin(), indexes.end()).size(), indexes.size());
  EXPECT_EQ(sequences.size(), 1u);
  EXPECT_EQ(delegate->accepted.load(), 100);
  EXPECT_EQ(channel->droppedNotificationCount(), 0u);
  VanyxBLEMeshContext::sharedInstance().resetForTesting();
  VanyxBLEMeshCommand::resetCountersForTesting();
}

}  // namespace
}  // namespace vanyx
