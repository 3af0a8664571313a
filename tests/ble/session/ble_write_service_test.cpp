// The write service against an echo peripheral: requests are written in sized sub-packets one after the
// other, requests of another type are dropped unwritten, a firmware transfer to a device that went away
// ends with the OTA-end notification, and a thousand paced devices hold no thread of their own.
#include "ble/frame/write_service.h"
#include "ble_link_fixture.h"
#include "foundation/notification_center.h"
#include "testbed/support/main_queue.h"

namespace vanyx::blelinktest {
namespace {

class BleWriteServiceTest : public BleLinkTest {
 protected:
  static std::shared_ptr<VanyxBLERequest> request(uint64_t type, size_t size, uint32_t secType,
                                                  const std::shared_ptr<VanyxBLECharacteristic>& characteristic) {
    auto r = std::make_shared<VanyxBLERequest>();
    r->requestType = type;
    r->data.resize(size);
    for (size_t i = 0; i < size; ++i) r->data[i] = static_cast<uint8_t>(type * 100 + i);
    r->bleProtocolV = 4;
    r->packageSize = 0;  // 20
    r->writeCharacteristic = characteristic;
    r->secType = secType;
    r->uuid = "write-service-device";
    return r;
  }
};

TEST_F(BleWriteServiceTest, OnlySizedWriteRequestsAreWrittenInOrder) {
  auto link = open(5, kBlePropertyWrite | kBlePropertyWriteWithoutResponse, [](VanyxBLEDeviceFields& f) { f.bleProtocolV = 4; });
  auto characteristic = link.device->fields().writeCharacteristic;
  auto service = VanyxBLEWriteService::create();
  EXPECT_EQ(service->queueName().rfind("com.vanyx.kVPWriteQueueName.", 0), 0u);
  service->addRequest(request(1, 30, 0, characteristic));
  service->addRequest(request(2, 50, 0, characteristic));
  service->addRequest(request(2, 10, 0, characteristic));
  ASSERT_TRUE(pacedUntil([&] { return link.peer->frameWrites().size() == 4; }));
  for (int i = 0; i < 10; ++i) advance(0.01);
  const auto writes = link.peer->frameWrites();
  ASSERT_EQ(writes.size(), 4u);
  const auto first = request(2, 50, 0, characteristic)->data;
  const auto expected = subpacketsOf(first, 4, 20);
  ASSERT_EQ(expected.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Same layout; the sequence nibble is the process's own counter.
    EXPECT_EQ(writes[i].size(), expected[i].size());
    EXPECT_EQ(Bytes(writes[i].begin() + (i == 0 ? 3 : 1), writes[i].end()),
              Bytes(expected[i].begin() + (i == 0 ? 3 : 1), expected[i].end()));
  }
  EXPECT_EQ(writes[3].size(), 13u);  // 10 bytes and a 3-byte first header
  EXPECT_TRUE(pacedUntil([&] { return service->count() == 4; }));
  EXPECT_EQ(service->pendingRequests(), 0u);
}

TEST_F(BleWriteServiceTest, AFirmwareTransferToADisconnectedDeviceEndsWithTheNotification) {
  std::mutex mutex;
  std::vector<Value> ended;
  auto token = NotificationCenter::defaultCenter().addObserver("kNotificationBLSecretEDeviceOTAStatusEnd",
                                                               [&](const Notification& n) {
                                                                 std::lock_guard lock(mutex);
                                                                 ended.push_back(n.userInfo);
                                                               });
  auto link = open(5, kBlePropertyWrite | kBlePropertyWriteWithoutResponse, [](VanyxBLEDeviceFields& f) { f.bleProtocolV = 4; });
  auto characteristic = link.device->fields().writeCharacteristic;
  VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON)->disconnectPeripheral(link.peripheral);
  settle();
  ASSERT_FALSE(link.peripheral->isConnected());
  const size_t before = link.peer->frameWrites().size();
  auto service = VanyxBLEWriteService::create();
  service->addRequest(request(2, 50, kVanyxBLERequestSecTypeFirmware, characteristic));
  ASSERT_TRUE(pacedUntil([&] {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return ended.size() == 1;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ended[0], (Value{{"uuid", "write-service-device"}}));
  EXPECT_EQ(link.peer->frameWrites().size(), before);
  EXPECT_EQ(service->count(), 0);
}

// A thousand devices paced at once: each pause is a timer on the SDK clock that queues the next sub-packets,
// so a device waiting for its pause holds no thread, and the shared workers alone serve them all. (All
// write to one link, which takes their writes in turn: the pacing does not depend on the device.)
TEST_F(BleWriteServiceTest, AThousandPacedDevicesHoldNoThreadOfTheirOwn) {
  constexpr int kDevices = 1000;
  auto link = open(5, kBlePropertyWrite | kBlePropertyWriteWithoutResponse, [](VanyxBLEDeviceFields& f) { f.bleProtocolV = 4; });
  auto characteristic = link.device->fields().writeCharacteristic;
  settle();
  const uint64_t threadsBefore = DispatchQueue::threadsStarted();
  std::vector<std::shared_ptr<VanyxBLEWriteService>> services;
  for (int i = 0; i < kDevices; ++i) {
    auto service = VanyxBLEWriteService::create();
    auto sized = request(2, 50, 0, characteristic);  // three sub-packets, the first followed by a pause
    sized->isSIGMesh = true;
    service->addRequest(std::move(sized));
    services.push_back(std::move(service));
  }
  ASSERT_TRUE(vanyxsdk_settleTaskLines());  // the services' queues, which settle() does not watch
  size_t paused = 0;
  for (const auto& service : services) paused += service->count() == 1 ? 1 : 0;
  EXPECT_EQ(paused, services.size()) << "each device waits for its pause after the first sub-packet";
  EXPECT_LE(DispatchQueue::threadsStarted() - threadsBefore, DispatchQueue::sharedWorkerCount());
  advance(0.01);
  ASSERT_TRUE(vanyxsdk_settleTaskLines());
  size_t done = 0;
  for (const auto& service : services) done += service->count() == 3 && service->pendingRequests() == 0 ? 1 : 0;
  EXPECT_EQ(done, services.size());
  EXPECT_LE(DispatchQueue::threadsStarted() - threadsBefore, DispatchQueue::sharedWorkerCount());
}

}  // namespace
}  // namespace vanyx::blelinktest
