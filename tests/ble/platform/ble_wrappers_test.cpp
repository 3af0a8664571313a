// The GATT wrappers over the virtual radio: text forms, answers routed to the request they belong to, and
// platform errors reaching callers.
#include "ble/platform/ble_uuid_text.h"
#include "ble_platform_fixture.h"

namespace vanyx::bleplatformtest {
namespace {

// Text forms keep the width a UUID was made with: a 16-bit one stays four digits, a 128-bit one
// keeps its full length even on the Bluetooth base, and a 32-bit one ends in a hyphen. Lookups
// compare this text, so a change here changes what they find.
TEST(BleUuidTextTest, TextFormsOfUuidsAndProperties) {
  struct Case {
    BleUuid uuid;
    std::string text;
  };
  const Case uuids[] = {
      {BleUuid::from16(0xFD50), "fd50"},
      {*BleUuid::fromString("0000180A-0000-1000-8000-00805F9B34FB"), "0000180a-0000-1000-8000-00805f9b34fb"},
      {BleUuid::from32(0x1234ABCD), "1234abcd-"},
  };
  for (const auto& c : uuids) EXPECT_EQ(vp_CoreBLE_UUID2String(c.uuid), c.text);

  // 0x1A is 0x02, 0x08 and 0x10 together. A space follows every name, the last one too, so the
  // result ends in a space.
  EXPECT_EQ(vp_CoreBLE_Characteristic2String(0x1A), "Read Write Notify ");
  EXPECT_EQ(vp_CoreBLE_Characteristic2String(0), "");
  // 0x40 (signed write) reads as Write and 0x200 (encrypted indicate) as Indicate. Names do not
  // follow the bit values: 0x200 comes out before 0x80.
  EXPECT_EQ(vp_CoreBLE_Characteristic2String(0x01 | 0x40 | 0x200 | 0x80), "Broadcast Write Indicate ExtendedProperties ");
}

class BleWrappersTest : public BlePlatformTest {
 protected:
  // The assertions are fatal, so a failed discovery or connect skips the test body, which uses the
  // peripheral unchecked.
  void SetUp() override {
    sim = device("dev");
    central = agent();
    peripheral = discovered(central, *sim);
    ASSERT_TRUE(peripheral);
    ASSERT_EQ(connect(central, peripheral), std::vector<std::string>{"connect ok"});
  }
  // Gives null when the service or the characteristic is not found. The tests use the result
  // directly, so a wrong id here crashes rather than fails.
  std::shared_ptr<VanyxBLECharacteristic> characteristic(std::string_view uuid) {
    auto service = peripheral->retrieveServiceByUUID("fd50");
    return service ? service->retrieveCharacteristicByUUID(uuid) : nullptr;
  }

  std::shared_ptr<SimulatedBlePeripheral> sim;
  std::shared_ptr<VanyxBLEAgent> central;
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
};

TEST_F(BleWrappersTest, LookupsUseTheLowerCaseTextForm) {
  EXPECT_TRUE(peripheral->retrieveServiceByUUID("fd50"));
  // Same UUID, other letter case: the match is on text, so callers must pass lower case.
  EXPECT_FALSE(peripheral->retrieveServiceByUUID("FD50"));
  EXPECT_TRUE(characteristic("2b11"));
  EXPECT_FALSE(peripheral->retrieveServiceByUUID("fd50")->isDeviceInfo());
}

TEST_F(BleWrappersTest, EachWriteWithResponseGetsItsOwnAnswer) {
  // The delay keeps the first answer outstanding while the second write is asked, so two callbacks
  // wait at the same time.
  sim->setAnswerDelay(std::chrono::seconds(1));
  auto write = characteristic("2b11");
  EXPECT_TRUE(write->writeData({0x01}, [this](const auto& e) { lines->add("first " + outcomeText(e)); }));
  EXPECT_TRUE(write->writeData({0x02}, [this](const auto& e) { lines->add("second " + outcomeText(e)); }));
  settle();
  sim->setAttError(kBleAttWriteNotPermitted);  // the second write reaches the device only now
  // The first step brings the first answer and lets the second write go; the second step brings
  // that one's answer, ATT error 3. Swapped callbacks would show as "first 3".
  advance(1);
  advance(1);
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"first ok", "second 3"}));
  EXPECT_EQ(sim->writes(kWriteUuid), (std::vector<Bytes>{{0x01}, {0x02}}));
}

TEST_F(BleWrappersTest, WriteWithoutCallbackGoesWithoutResponseAndDisconnectedWriteFails) {
  EXPECT_TRUE(characteristic("2b11")->writeData({0x07}, nullptr));
  settle();
  EXPECT_EQ(sim->writes(kWriteUuid), std::vector<Bytes>{{0x07}});
  // Fetched while connected, so the write below goes through an object that outlived its link.
  auto write = characteristic("2b11");
  sim->dropConnection();
  settle();
  // The failure is told twice, by the false result and by the callback. Nothing settles before the
  // lines are taken, so the callback has to run inside the call.
  EXPECT_FALSE(write->writeData({0x08}, [this](const auto& e) { lines->add("write " + outcomeText(e)); }));
  EXPECT_EQ(lines->take(), std::vector<std::string>{"write 1501"});
}

TEST_F(BleWrappersTest, ABurstOfWritesWithoutResponseWaitsForRoomOnTheLinkInsteadOfLosingItsTail) {
  // The link takes four writes; a credit comes back 10 ms after the device took a write, so each further
  // write of the burst must wait for the clock.
  sim->device().setCreditReturnDelay(std::chrono::milliseconds(10));
  auto write = characteristic("2b11");
  std::vector<Bytes> burst;
  for (uint8_t i = 0; i < 12; ++i) burst.push_back({i});
  // The burst has its own queue, which leaves the test thread free to move the clock the writes
  // wait for.
  auto writer = DispatchQueue::create("burst writer");
  writer->async([write, burst] {
    for (const auto& packet : burst) EXPECT_TRUE(write->writeData(packet, nullptr));
  });
  EXPECT_TRUE(testbed::waitUntil([&] {
    advance(0.01);
    return sim->writes(kWriteUuid).size() == burst.size();
  }));
  // The empty block runs after the burst's block, so the writer's expectations are finished before
  // the results are compared.
  writer->sync([] {});
  EXPECT_EQ(sim->writes(kWriteUuid), burst);
  for (const auto& event : air->traffic()) EXPECT_NE(event.kind, AirEvent::Kind::writeDropped);
}

TEST_F(BleWrappersTest, ReadOfReadNotifyCharacteristicCompletesTheReadAndNotificationsGoToNotify) {
  auto readNotify = characteristic("2b13");
  // Subscribed before the read is asked, so the read's answer arrives with both callbacks in place
  // and could go to either.
  readNotify->notifyValue(true, [this](const Bytes& v, const auto& e) {
    lines->add("notify " + vanyxsdk_hexString(v) + " " + outcomeText(e));
  });
  readNotify->readValueWithBlock([this](const Bytes& v, const auto& e) {
    lines->add("read " + vanyxsdk_hexString(v) + " " + outcomeText(e));
  });
  // Lets the read complete first; the 0x55 sent next then finds no read pending and belongs to the
  // notify callback.
  settle();
  sim->notify(kFd50, kReadNotifyUuid, {0x55});
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"read 0a ok", "notify 55 ok"}));
}

TEST_F(BleWrappersTest, NotifyWithoutCallbackChangesNothing) {
  auto notify = characteristic("2b10");
  notify->notifyValue(true, [this](const Bytes& v, const auto&) { lines->add("notify " + vanyxsdk_hexString(v)); });
  settle();
  // Without a callback the call is ignored as a whole, even when it asks to switch off: the device
  // stays subscribed and the earlier callback keeps receiving.
  notify->notifyValue(false, nullptr);
  settle();
  EXPECT_TRUE(sim->isSubscribed(kNotifyUuid));
  sim->notify(kFd50, kNotifyUuid, {0x01});
  settle();
  EXPECT_EQ(lines->take(), std::vector<std::string>{"notify 01"});
}

TEST_F(BleWrappersTest, PlatformErrorsOfDiscoveryAndNotificationStateReachTheCaller) {
  // The read-only characteristic refuses a subscription.
  characteristic("2b12")->notifyValue(true, [this](const Bytes&, const auto& e) {
    // A refused subscription is reported through the same callback as values, here with ATT error
    // 6, request not supported.
    lines->add("notify " + outcomeText(e));
  });
  settle();
  // The device drops FD50 from its database: a characteristic discovery of the old service fails.
  auto oldService = peripheral->retrieveServiceByUUID("fd50");
  // The service object was taken before this change, so the discovery below asks about a service
  // the device no longer has.
  sim->removeService(kFd50).addService(BleUuid::from16(0xA201)).publish();
  settle();
  oldService->discoverCharacteristicsWithCompletion([this](const auto&, const auto& e) {
    lines->add("characteristics " + std::string(e ? "error" : "ok"));
  });
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"notify 6", "characteristics error"}));
}

TEST_F(BleWrappersTest, DiscoveryAndRssiWhileDisconnectedFailWith401) {
  sim->dropConnection();
  settle();
  // Neither call is followed by a settle, so both must answer with 401 before they return, without
  // waiting on the radio.
  peripheral->discoverServicesWithCompletion([this](const auto&, const auto& e) { lines->add("services " + outcomeText(e)); });
  peripheral->readRSSIValueCompletion([this](auto, const auto& e) { lines->add("rssi " + outcomeText(e)); });
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"services 401", "rssi 401"}));
}

}  // namespace
}  // namespace vanyx::bleplatformtest
