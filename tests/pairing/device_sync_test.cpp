// A device record synced for pairing is in the cache by the time the sync reports success: the pairing
// front and the multi-device service read it right then to report the device at step 3.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "home/api/device_model_home.h"
#include "pairing_test_support.h"
#include "platform/http/http_session.h"

namespace vanyx {
namespace {

using pairingtest::PairingTest;

constexpr int64_t kSyncHome = 9300;

class DeviceSyncTest : public PairingTest {};

TEST_F(DeviceSyncTest, TheSyncedRecordIsCachedUnderTheHomeWhenTheSyncSucceeds) {
  homes.addHome({{"gid", kSyncHome}, {"name", "Home"}, {"role", 2}});
  homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
  const auto token = pairing.issueToken(kSyncHome);
  pairing.registerDevice(token.token, testbed::WorldHomes::sampleDevice("sync1", "prodLight"));
  auto queue = VanyxCoreCacheService::sharedInstance().serialQueue();
  ASSERT_TRUE(queue);

  // The cache's queue is held until the cloud has answered: a success that does not wait for the cache's
  // writes would run while the record is not stored yet.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue->async([released] { released.wait(); });
  std::atomic<int> successes{0};
  std::atomic<bool> cachedAtSuccess{false};
  vanyxsdk_syncDeviceInfoWithDevId(
      "sync1", kSyncHome, Value::object(),
      [&] {
        auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("sync1");
        cachedAtSuccess = cached && cached->homeId() == kSyncHome;
        ++successes;
      },
      [](const VanyxError& error) { ADD_FAILURE() << error.message; });
  EXPECT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
  // A success that does not wait for the cache's writes arrives now, while they cannot run; one that waits
  // does not arrive before the release.
  testbed::waitUntil([&] { return successes.load() > 0; }, std::chrono::seconds(1));
  release.set_value();
  ASSERT_TRUE(testbed::waitUntil([&] { return successes.load() == 1; }));
  EXPECT_TRUE(cachedAtSuccess.load());
}

}  // namespace
}  // namespace vanyx
