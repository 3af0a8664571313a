// Races of the extension-module manager: records the device sends by itself arrive on the BLE notify path
// while app threads read the module type, register and unregister listeners and start activations that are
// confirmed from another thread; listeners are called on the main queue. Announcements follow the order in
// which records were stored (never the same state twice in a row), and every call ends with one block.
#include <thread>

#include "ble_ext_module_fixture.h"

namespace vanyx::extmoduletest {
namespace {

class BleExtModuleThreadsTest : public BleExtModuleTest {};

// Joins the threads it holds when the test leaves, also through a failed assertion.
struct ExtThreads {
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  ~ExtThreads() {
    done = true;
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

TEST_F(BleExtModuleThreadsTest, DeviceRecordsAgainstAppCallsAndListeners) {
  auto peer = pairedModuleDevice({});
  ASSERT_FALSE(HasFailure());
  setQueryAnswer(peer, testbed::extModuleRecord(2, 1));
  auto steady = std::make_shared<RecordingPlugListener>();
  modules().registerExtModuleStatusListeningDelegate(steady);
  constexpr int kRecords = 24;
  constexpr size_t kActivations = 3;
  std::vector<std::unique_ptr<ExtOutcome>> outcomes;
  for (size_t i = 0; i < kActivations; ++i) outcomes.push_back(std::make_unique<ExtOutcome>());
  std::atomic<size_t> started{0};
  ExtThreads app;
  // Listeners coming and going, and module type reads, from app threads.
  app.threads.emplace_back([&] {
    while (!app.done) {
      auto passing = std::make_shared<RecordingPlugListener>();
      modules().registerExtModuleStatusListeningDelegate(passing);
      (void)modules().getExtModuleType(kDevId);
      modules().unregisterExtModuleStatusListeningDelegate(passing);
    }
  });
  app.threads.emplace_back([&] {
    while (!app.done) {
      const auto type = manager().getExtModuleType(kDevId);
      EXPECT_TRUE(type == -1 || type == 0 || type == 2) << type;
      (void)modules().moduleInfoData(kDevId);
      std::this_thread::yield();
    }
  });
  // Manual activations from an app thread, one written after the other (one transfer at a time per session).
  app.threads.emplace_back([&] {
    for (auto& o : outcomes) {
      const size_t written = peer->activations().size();
      modules().activateExtendedWiFiModule(kDevId, false, "net", "pw", o->success(), o->failure());
      ++started;
      testbed::waitUntil([&] { return app.done || peer->activations().size() > written; });
    }
  });
  ASSERT_TRUE(pacedUntil([&] { return started == kActivations && peer->activations().size() == kActivations; }));
  std::thread confirmer([&] {
    for (size_t i = 0; i < kActivations; ++i) confirm(kDevId);
  });
  confirmer.join();
  ASSERT_TRUE(pacedUntil([&] {
    int ends = 0;
    for (auto& o : outcomes) ends += o->ends();
    return ends == static_cast<int>(kActivations);
  }));
  // The device's own records come once no query waits: a record that arrives while one does answers it
  // (and is reported through that road), so how many reach the listeners as the device's own would depend
  // on timing. The app threads keep running against them.
  for (int i = 0; i < kRecords; ++i) peer->sendModuleRecord(testbed::extModuleRecord(2, i % 2 ? 1 : 0));
  ASSERT_TRUE(pacedUntil([&] { return steady->seen().size() >= kRecords; }));
  app.done = true;
  for (auto& t : app.threads) t.join();
  settle();
  for (auto& o : outcomes) {
    EXPECT_EQ(o->successes.load(), 1) << o->message();
    EXPECT_FALSE(o->offMain.load());
  }
  EXPECT_TRUE(steady->allOnMain);
  const auto seen = steady->seen();
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << i;
  EXPECT_EQ(modules().pendingActivations(kDevId), 0u);
}

}  // namespace
}  // namespace vanyx::extmoduletest
