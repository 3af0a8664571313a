// The discovery of a service's characteristics with a limit: answered once, with what the device reported or
// with nothing once the limit passed (a later answer is not passed on), and without a thread of its own
// however many devices are in discovery at once.
#include <map>
#include <mutex>

#include "ble_platform_fixture.h"

namespace vanyx::bleplatformtest {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLimit = 2s;  // as connection set-up gives each service

// What each device's discovery answered: the number of characteristics of each answer, oldest first.
class DiscoveryAnswers {
 public:
  VanyxBLECharacteristicsFound recorder(int device) {
    return [this, device](const VanyxBLECharacteristicList& found) {
      std::lock_guard lock(mutex_);
      answers_[device].push_back(found.size());
    };
  }
  std::map<int, std::vector<size_t>> snapshot() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, std::vector<size_t>> answers_;
};

class BleCharacteristicsDiscoveryTest : public BlePlatformTest {};

// A thousand connected devices, each discovering its characteristics from a queue of its own, as connection
// set-up does; a read in flight before each discovery holds it until the device answers (20 ms later for the
// even devices, 3 s for the odd ones, after their 2 s limit). The callers return at once, so the shared
// workers alone serve every wait.
TEST_F(BleCharacteristicsDiscoveryTest, AThousandDevicesInDiscoveryHoldNoThreadOfTheirOwn) {
  constexpr int kDevices = 1000;
  std::vector<std::shared_ptr<SimulatedBlePeripheral>> sims;
  for (int i = 0; i < kDevices; ++i) {
    sims.push_back(device("discover" + std::to_string(i)));
    sims.back()->stopAdvertising();  // retrieved, not scanned: three seconds of adverts would only cost time
  }
  const auto links = connectDirectly(sims);
  const auto& services = links.services;
  ASSERT_EQ(services.size(), sims.size());
  for (int i = 0; i < kDevices; ++i) {
    ASSERT_TRUE(services[i]);
    sims[i]->setAnswerDelay(i % 2 == 0 ? Duration(20ms) : Duration(3s));
    auto read = services[i]->retrieveCharacteristicByUUID("2b12");
    ASSERT_TRUE(read);
    read->readValueWithBlock(nullptr);
  }
  settle();

  DiscoveryAnswers answers;
  const uint64_t threadsBefore = DispatchQueue::threadsStarted();
  std::vector<std::shared_ptr<DispatchQueue>> callers;
  for (int i = 0; i < kDevices; ++i) {
    callers.push_back(DispatchQueue::createOnSharedWorkers("discovering device"));
    callers.back()->async([service = services[i], found = answers.recorder(i)] {
      service->discoverCharacteristics(kLimit, found);
    });
  }
  ASSERT_TRUE(vanyxsdk_settleTaskLines());  // the callers' queues, which settle() does not watch
  settle();
  EXPECT_LE(DispatchQueue::threadsStarted() - threadsBefore, DispatchQueue::sharedWorkerCount());
  EXPECT_TRUE(answers.snapshot().empty()) << "every device still holds its discovery";
  callers.clear();

  advance(0.02);
  advance(2);  // the odd devices' limit
  advance(1);  // their late answers
  size_t answeredWithTheDatabase = 0, answeredEmptyAtTheLimit = 0;
  const auto got = answers.snapshot();
  for (int i = 0; i < kDevices; ++i) {
    const auto found = got.find(i);
    ASSERT_NE(found, got.end()) << "device " << i << " never answered";
    ASSERT_EQ(found->second.size(), 1u) << "device " << i << " answered more than once";
    if (i % 2 == 0 && found->second.front() == 4) ++answeredWithTheDatabase;
    if (i % 2 == 1 && found->second.front() == 0) ++answeredEmptyAtTheLimit;
  }
  EXPECT_EQ(answeredWithTheDatabase, static_cast<size_t>(kDevices / 2));
  EXPECT_EQ(answeredEmptyAtTheLimit, static_cast<size_t>(kDevices / 2));
  EXPECT_LE(DispatchQueue::threadsStarted() - threadsBefore, DispatchQueue::sharedWorkerCount());
  disconnect(links);
}

}  // namespace
}  // namespace vanyx::bleplatformtest
