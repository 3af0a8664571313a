// The per-device store and the BLE analytics queue.
#include "ble/platform/bluetooth_util.h"
#include "ble_platform_fixture.h"
#include <algorithm>
#include <thread>

namespace vanyx::bleplatformtest {
namespace {

// Checks the two places where the wrapper layer keeps data per device: the stored advertisements
// and serial numbers, and the queue of analytics records. The store is tested by writing, reading
// back and removing. The queue is tested through the notifications it posts, which
// BleAnalyticsTest records as JSON text and batches() reduces to device ids, so a test can compare
// what went out and in which grouping.
class BluetoothStoreTest : public BlePlatformTest {};

TEST_F(BluetoothStoreTest, AdvertisementWithEveryKeyRoundTripsAndSerialNumbersDefaultTo0) {
  BleAdvertisementData full;
  full.localName = "lamp";
  full.manufacturerData = Bytes{0xD0, 0x07, 0x00, 0xFF};
  // One UUID is built from 16 bits and the other parsed from 128-bit text, so both ways of making
  // one must survive storage.
  full.serviceUuids = {BleUuid::from16(0xFD50), *BleUuid::fromString("0000A201-0000-1000-8000-00805F9B34FB")};
  full.serviceData = {{BleUuid::from16(0xFD50), Bytes{0x01, 0x02}}};
  full.overflowServiceUuids = {BleUuid::from32(0x12345678)};
  full.solicitedServiceUuids = {BleUuid::from16(0x180A)};
  full.txPowerLevel = -4;
  full.isConnectable = true;
  VanyxBluetoothUtil::storeAdvertisingData(full, "PERIPHERAL-1");
  EXPECT_EQ(VanyxBluetoothUtil::getAdvertisingDataWithIdentifier("PERIPHERAL-1"), full);

  // An advertisement without service keys is stored with both, empty.
  BleAdvertisementData bare;
  bare.localName = "bare";
  Value stored = VanyxBluetoothUtil::storedFormOfAdvertisement(bare);
  EXPECT_EQ(stored[std::string(kCBAdvDataServiceUUIDs)], Value::array());
  EXPECT_EQ(stored[std::string(kCBAdvDataServiceData)], Value::object());
  EXPECT_EQ(VanyxBluetoothUtil::getAdvertisingDataWithIdentifier(""), std::nullopt);
  EXPECT_EQ(VanyxBluetoothUtil::getAdvertisingDataWithIdentifier("unknown"), std::nullopt);

  // 0 stands for "nothing stored", so a removed serial number looks the same as one that was never
  // set.
  EXPECT_EQ(VanyxBluetoothUtil::getSNWithUUID("dev-1"), 0);
  VanyxBluetoothUtil::storeSNWithUUID("dev-1", 41);
  EXPECT_EQ(VanyxBluetoothUtil::getSNWithUUID("dev-1"), 41);
  // One call clears both entries: the advertisement under the first identifier and the serial
  // number under the second.
  VanyxBluetoothUtil::removeAdvertisingDataWithIdentifier("PERIPHERAL-1", "dev-1");
  EXPECT_EQ(VanyxBluetoothUtil::getSNWithUUID("dev-1"), 0);
  EXPECT_EQ(VanyxBluetoothUtil::getAdvertisingDataWithIdentifier("PERIPHERAL-1"), std::nullopt);
}

class BleAnalyticsTest : public BlePlatformTest {
 protected:
  // The service is a singleton that outlives each test, so records left by an earlier one would
  // shift the batches. Settling before the observer is added keeps leftover posts out of the list.
  BleAnalyticsTest() {
    VanyxSmartBLEAPMService::sharedInstance().resetForTesting();
    settle();
    token = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartAPMEventNotification), [posts = posts](const Notification& n) {
          posts->add(n.userInfo.dump());
        });
  }
  // Posted batches as the lists of their records' device ids.
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const auto& text : posts->take()) {
      Value info = Value::parse(text);
      if (info["event"] != kBLEAPMBatchEventId) continue;
      std::string ids;
      for (const auto& record : info["attributes"]["data"]) ids += record["devId"].get<std::string>() + ",";
      out.push_back(ids);
    }
    return out;
  }
  std::shared_ptr<Lines> posts = std::make_shared<Lines>();
  ObserverToken token;
};

TEST_F(BleAnalyticsTest, TenRecordsMakeOneBatchAndEveryFlushEmptiesTheQueue) {
  auto& apm = VanyxSmartBLEAPMService::sharedInstance();
  // A record with an empty device id and one of type 0 are both dropped before they reach the
  // queue.
  apm.putBLEAPMInDevId("", 2, "", nullptr, nullptr);
  apm.putBLEAPMInDevId("zero", 0, "", nullptr, nullptr);
  EXPECT_EQ(apm.queuedCount(), 0u);
  // The tenth record, d9, completes a batch; the eleventh, d10, stays queued until something
  // flushes it.
  for (int i = 0; i < 11; ++i) apm.putBLEAPMInDevId("d" + std::to_string(i), 2, "", nullptr, nullptr);
  settle();
  EXPECT_EQ(batches(), std::vector<std::string>{"d0,d1,d2,d3,d4,d5,d6,d7,d8,d9,"});
  EXPECT_EQ(apm.queuedCount(), 1u);

  // A background flush and a Bluetooth state change each post what is queued, once.
  AppLifecycle::shared().enterBackground();
  settle();
  EXPECT_EQ(batches(), std::vector<std::string>{"d10,"});
  apm.putBLEAPMInDevId("s", 6, "", Value{{"1", true}}, nullptr);
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  EXPECT_EQ(batches(), std::vector<std::string>{"s,"});
  // With nothing queued, a flush posts no batch at all, not an empty one.
  apm.sendApms();
  settle();
  EXPECT_TRUE(batches().empty());
}

TEST_F(BleAnalyticsTest, RecordsFromManyThreadsGoOutInBatchesOfTenAtMost) {
  auto& apm = VanyxSmartBLEAPMService::sharedInstance();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&apm, t] {
      for (int i = 0; i < 250; ++i) apm.putBLEAPMInDevId("t" + std::to_string(t), 2, "", nullptr, nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  // Sends whatever is left below a full batch; without it the total could fall short.
  apm.sendApms();
  settle();
  size_t records = 0;
  for (const auto& batch : batches()) {
    const auto count = static_cast<size_t>(std::count(batch.begin(), batch.end(), ','));
    EXPECT_LE(count, 10u) << batch;
    records += count;
  }
  // 8 threads with 250 records each make 2000, so a record lost or sent twice under contention
  // shows up here.
  EXPECT_EQ(records, 2000u);
}

TEST_F(BleAnalyticsTest, RecordAttributesAndConnectionResults) {
  VanyxSmartBLEAPMMessageModel record;
  record.devId = "d";
  record.type = 3;
  record.des = "smartphone bluetooth close";
  // Seconds become a string of whole milliseconds: 1767225600.5 turns into "1767225600500". The
  // half is exact in binary, so rounding cannot blur the result.
  record.time = 1767225600.5;
  EXPECT_EQ(record.attributes(),
            (Value{{"devId", "d"}, {"type", 3}, {"des", "smartphone bluetooth close"}, {"time", "1767225600500"}}));

  auto& apm = VanyxSmartBLEAPMService::sharedInstance();
  // These events are posted one by one without waiting for a batch or a flush. The count is
  // written as text, and an error of 0 leaves the "error" key out, while -1 appears as "-1".
  apm.logReconnectEvent("ble_log_connect_success", 0, 0);
  apm.logReconnectEvent("ble_log_reconnect_failure", 2, -1);
  settle();
  auto posted = posts->take();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(Value::parse(posted[0])["attributes"]["data"],
            (Value{{"type", "ble_log_connect_success"}, {"reconnectCount", "0"}}));
  EXPECT_EQ(Value::parse(posted[1])["attributes"]["data"]["error"], "-1");
  EXPECT_EQ(Value::parse(posted[1])["event"], kBLEAPMConnectionEventId);
}

}  // namespace
}  // namespace vanyx::bleplatformtest
