// The vendor mesh command queue under threads: two threads queue commands while the clock runs the paced
// writes and the main queue parses the node's reports into the device cache. Every command arrives once, in
// each thread's order, and the reports all land.
#include <thread>

#include "mesh/vendor/vendor_mesh_manager_fixture.h"

namespace vanyx::vendor_mesh_test {
namespace {

class VendorMeshCommandQueueThreadsTest : public VendorMeshManagerTest {};

TEST_F(VendorMeshCommandQueueThreadsTest, WritesWhileReportsAreParsed) {
  Value held = Value::object();
  for (int id = 42; id <= 47; ++id) held[std::to_string(id)] = 0;
  cacheDevice("v-switch", 1, "0602", "", held);
  auto node = addMeshNode(0xB1000001, 1, 0x0602, true);
  startLoginScan();
  run(2.0);
  ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
  const size_t before = node->obeyed().size();

  constexpr int kPerThread = 8;
  // Each thread's commands carry its number in the pcc's high byte and their index in the low byte.
  auto sender = [](int thread) {
    for (int i = 0; i < kPerThread; ++i)
      getDeviceStatusAllWithAddress(manager(), 0x0100, fmt::format("{:02x}{:02x}", thread, i));
  };
  std::thread a(sender, 0xA0), b(sender, 0xB0);
  // Meanwhile the node reports, and the main queue decodes into the cache.
  for (int i = 0; i < 10; ++i) {
    auto state = node->familyState();
    state.sub[i % 6] = !state.sub[i % 6];
    node->setFamilyState(state);
    node->report();
    run(0.3);
  }
  a.join();
  b.join();
  // Writes without response from the queue's thread wait for the link's room in real time, so the frames
  // are waited for as a peer's answers are, the clock still moving in steps.
  auto statusCommands = [&] {
    const auto obeyed = node->obeyed();
    std::vector<Bytes> status;
    for (size_t i = before; i < obeyed.size(); ++i)
      if (obeyed[i][2] == 0xDA) status.push_back(obeyed[i]);
    return status;
  };
  EXPECT_TRUE(testbed::waitUntil([&] {
    run(0.4);
    return statusCommands().size() >= 2u * kPerThread;
  }));
  const auto status = statusCommands();
  ASSERT_EQ(status.size(), 2u * kPerThread);
  int nextA = 0, nextB = 0;
  for (const auto& command : status) {
    if (command[3] == 0xA0) { EXPECT_EQ(command[4], nextA++); }
    if (command[3] == 0xB0) { EXPECT_EQ(command[4], nextB++); }
  }
  EXPECT_EQ(nextA, kPerThread);
  EXPECT_EQ(nextB, kPerThread);
  cacheSettled();
  const Value dps = cache().getDeviceInfoWithDevId("v-switch")->dps();
  const auto sub = node->familyState().sub;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dps.value(std::to_string(42 + i), Value()), sub[i] ? 1 : 0) << i;
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
