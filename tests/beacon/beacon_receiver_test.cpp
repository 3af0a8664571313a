// The advert receiver fed whole advertisements: announcements assembled across a changed packet, a
// shared device announced after the cloud's binding answer, repeats dropped before any decryption, and
// answers counted only once they decrypt under the device's key. Then what an attacker on the air sends:
// a recorded DP report replayed after the seen-advert list was flushed, quick-beacon pairing adverts with a
// wrong CRC, floods of announcements from made-up MACs, and shared-device adverts that would each cost a
// cloud query.
#include <gtest/gtest.h>

#include <future>

#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "platform/http/http_session.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

namespace sim = testbed::beaconsim;

constexpr const char* kMac = "a1b2c3d4e5f6";
constexpr const char* kKey = "RecvLocalKey0001";

// A version 1 device advert built here, from the frame layout, not by the SDK's codec.
BleAdvertisementData v1Advert(uint8_t cmd, uint32_t clearSn, Bytes params, const std::string& key = kKey,
                              const std::string& mac = kMac) {
  Bytes plain(16, 0);
  for (int i = 0; i < 4; ++i) plain[i] = static_cast<uint8_t>(clearSn >> (24 - 8 * i));
  params.resize(10, 0);
  std::copy(params.begin(), params.end(), plain.begin() + 4);
  plain[14] = sim::crc8(plain.data(), 14);
  const Bytes cipher = sim::xxteaBytes(plain, sim::keyFrom(key), true);
  Bytes data = {0x07, 0xD0, cmd};
  const Bytes macBytes = sim::fromHex(mac);
  data.insert(data.end(), macBytes.begin(), macBytes.end());
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(clearSn >> (24 - 8 * i)));
  data.insert(data.end(), cipher.begin(), cipher.end());
  BleAdvertisementData advert;
  advert.manufacturerData = data;
  return advert;
}

// A quick-beacon pairing advert of 26 bytes as thirteen 16-bit UUIDs (frame bytes in air order): header
// 0x8B (set-network flag, header command 1, ttl 11), device random, MAC, product id, version, flag 0,
// encrypted random, and the CRC-8 of the frame with the ttl bits left out, spoiled when `rightCrc` is false.
BleAdvertisementData quickPairingAdvert(const std::string& mac, bool rightCrc = true) {
  Bytes frame = {0x8B, 0x0A, 0x0B, 0x0C, 0x0D};
  const Bytes macBytes = sim::fromHex(mac);
  frame.insert(frame.end(), macBytes.begin(), macBytes.end());
  const std::string pid = "qpid0001";
  frame.insert(frame.end(), pid.begin(), pid.end());
  frame.insert(frame.end(), {0x10, 0x00, 0xA0, 0xB0, 0xC0, 0xD0});
  Bytes covered = frame;
  covered[0] &= 0xFC;
  frame.push_back(static_cast<uint8_t>(sim::crc8(covered) ^ (rightCrc ? 0 : 0x5A)));
  BleAdvertisementData advert;
  for (size_t i = 0; i < 13; ++i) {
    advert.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(frame[2 * i + 1] << 8 | frame[2 * i])));
  }
  return advert;
}

// Twelve hex digits that differ for every `n`.
std::string madeUpMac(uint32_t n) {
  char text[13];
  std::snprintf(text, sizeof text, "0e%010x", n);
  return text;
}

class Recorder : public VanyxBAdverstingReceiverProtocol {
 public:
  void receiverDidReceivedAdvModel(VanyxBAdverstingReceiver&, const std::shared_ptr<VanyxBLEAdvModel>& m) override {
    add("model " + m->mac.value_or("") + (isSharedDevice(*m) ? " shared" : "") + " " +
        JSONFromAdvertisingObject(*m).value_or(""));
  }
  void receiverDidReceivedResponseAdverstingFrame(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) override {
    add("response");
  }
  void receiverDidReceivedPingResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) override { add("ping"); }
  void receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) override { add("dp"); }
  void receiverDidReceivedSharedDpData(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) override {
    add("shared dp");
  }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class BeaconReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    vanyxbSetDeviceListProvider([this] { return devices; });
    receiver = VanyxBAdverstingReceiver::create();
    receiver->addDelegate(recorder);
  }
  void TearDown() override {
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
    vanyxbSetDeviceListProvider({});
  }
  // Returns once the cloud queries the adverts set off are answered and their answers have run. A query
  // counts as in flight until its answer is queued on the receiver's queue, which must then run it: the HTTP
  // session idle is not enough on its own (on a loaded machine a refusal was counted after the check).
  static void settle() {
    testbed::waitUntil([] {
      return HttpSession::shared()->activeCount() == 0 && vanyxsdk_settleTaskLines() &&
             HttpSession::shared()->activeCount() == 0;
    }, std::chrono::seconds(20));
    testbed::drainMainQueue();
  }
  void knowDevice() {
    auto device = std::make_shared<VanyxSmartDeviceModel>();
    device->setDevId("recv1");
    device->setMac(kMac);
    device->setLocalKey(kKey);
    devices.push_back(device);
  }

  testbed::SdkFixture fixture;
  VanyxBDeviceList devices;
  std::shared_ptr<VanyxBAdverstingReceiver> receiver;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(BeaconReceiverTest, AnAnnouncementIsAssembledFromThreeMatchingPacketsAfterAChangedOne) {
  receiver->didReceivedAdverstingData(v1Advert(1, 0, {0x10}));
  receiver->didReceivedAdverstingData(v1Advert(1, 1, {0x11}));
  receiver->didReceivedAdverstingData(v1Advert(1, 0, {0x99}));  // packet 0 changed: collection starts again
  receiver->didReceivedAdverstingData(v1Advert(1, 2, {0x12}));
  EXPECT_TRUE(recorder->take().empty());
  receiver->didReceivedAdverstingData(v1Advert(1, 1, {0x11}));
  const auto lines = recorder->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(std::string("model ") + kMac + " [", 0), 0u) << lines[0];
  // A packet with serial 3 is an answer, not an announcement (and from no known device).
  receiver->didReceivedAdverstingData(v1Advert(1, 3, {0x13}));
  EXPECT_TRUE(recorder->take().empty());
}

TEST_F(BeaconReceiverTest, ASharedDeviceIsAnnouncedWhenTheCloudSaysItNeedsActivation) {
  fixture.cloud().on("vanyx.m.device.bind.status.get", "2.0", [](const testbed::CloudCall&) {
    return testbed::CloudReply::ok(1);
  });
  receiver->didReceivedAdverstingData(v1Advert(5, 40, {0x01, 0x01, 0x01, 0x01}));
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return fixture.cloud().callsTo("vanyx.m.device.bind.status.get").size() == 1 && HttpSession::shared()->activeCount() == 0;
  }));
  std::vector<std::string> lines;
  ASSERT_TRUE(testbed::waitUntil([&] {
    auto more = recorder->take();
    lines.insert(lines.end(), more.begin(), more.end());
    return !lines.empty();
  }));
  EXPECT_EQ(lines[0].rfind(std::string("model ") + kMac + " shared", 0), 0u) << lines[0];
}

TEST_F(BeaconReceiverTest, AnswersCountOnlyOnceAndOnlyUnderTheDevicesKey) {
  knowDevice();
  const auto ping = v1Advert(4, 200, {0x02});
  receiver->didReceivedAdverstingData(ping);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"response", "ping"}));
  receiver->didReceivedAdverstingData(ping);
  EXPECT_TRUE(recorder->take().empty()) << "a repeat is dropped";
  receiver->didReceivedAdverstingData(v1Advert(4, 201, {0x02}, "SomeoneElsesKey1"));
  EXPECT_TRUE(recorder->take().empty()) << "a forged answer under a known MAC gives no callback";
  receiver->didReceivedAdverstingData(v1Advert(6, 202, {0x01, 0x01, 0x01, 0x01}));
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"response", "dp"}));
}

TEST_F(BeaconReceiverTest, TheSeenAdvertListIsBounded) {
  knowDevice();
  receiver->setSeenAdvertLimit(2);
  const auto first = v1Advert(4, 300, {0x02});
  receiver->didReceivedAdverstingData(first);
  receiver->didReceivedAdverstingData(v1Advert(4, 301, {0x02}));
  receiver->didReceivedAdverstingData(first);  // still remembered: dropped, and now the most recent
  receiver->didReceivedAdverstingData(v1Advert(4, 302, {0x02}));
  receiver->didReceivedAdverstingData(first);
  EXPECT_EQ(recorder->take().size(), 6u) << "three answers, the first never forgotten while it is heard";
  receiver->didReceivedAdverstingData(v1Advert(4, 303, {0x02}));
  receiver->didReceivedAdverstingData(v1Advert(4, 304, {0x02}));
  receiver->didReceivedAdverstingData(first);
  EXPECT_EQ(recorder->take().size(), 6u) << "pushed out by two newer answers, the first counts again";
}

TEST_F(BeaconReceiverTest, AReportReplayedAfterTheSeenAdvertListIsFlushedIsRefusedByItsSerial) {
  knowDevice();
  const auto report = v1Advert(6, 500, {0x01, 0x01, 0x01, 0x01});
  receiver->didReceivedAdverstingData(report);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"response", "dp"}));
  // 1,024 junk adverts in the company format from a MAC nobody owns push the report out of the list.
  for (uint32_t i = 0; i < VanyxBAdverstingReceiver::kDefaultSeenAdvertLimit; ++i) {
    receiver->didReceivedAdverstingData(v1Advert(4, 1000 + i, {0x02}, "JunkJunkJunkJunk", "0badbadbad00"));
  }
  EXPECT_TRUE(recorder->take().empty());
  receiver->didReceivedAdverstingData(report);
  EXPECT_TRUE(recorder->take().empty()) << "the replayed report";
  struct Case {
    uint8_t cmd;
    uint32_t serial;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {6, 499, {}},                             // below the last serial, never heard before
      {5, 500, {}},                             // the same serial as a shared report
      {6, 501, {"response", "dp"}},             // the device's next report
      {5, 502, {"response", "shared dp"}},      // reports of both kinds share the device's counter
      {4, 400, {"response", "ping"}},           // answers are matched to the task that asked, not counted here
  };
  for (const auto& c : cases) {
    receiver->didReceivedAdverstingData(v1Advert(c.cmd, c.serial, {0x02, 0x01, 0x01, 0x01}));
    EXPECT_EQ(recorder->take(), c.expected) << int(c.cmd) << " " << c.serial;
  }
  // Paired again under a new key, the device counts afresh; what was recorded under the old key is dead.
  devices[0]->setLocalKey("RecvLocalKey0002");
  receiver->didReceivedAdverstingData(v1Advert(6, 3, {0x03, 0x01, 0x01, 0x01}, "RecvLocalKey0002"));
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"response", "dp"}));
  receiver->didReceivedAdverstingData(v1Advert(6, 900, {0x03, 0x01, 0x01, 0x01}));
  EXPECT_TRUE(recorder->take().empty());
}

TEST_F(BeaconReceiverTest, AReportWhoseClearSerialWasChangedGivesNoCallback) {
  knowDevice();
  auto report = v1Advert(6, 600, {0x01, 0x01, 0x01, 0x01});
  // The clear serial is outside the CRC: a changed one still decrypts, and would make the text new.
  (*report.manufacturerData)[12] ^= 0x55;
  receiver->didReceivedAdverstingData(report);
  EXPECT_TRUE(recorder->take().empty());
}

TEST_F(BeaconReceiverTest, OnlyAPairingAdvertWithTheRightCrcIsAnnounced) {
  receiver->didReceivedAdverstingData(quickPairingAdvert("c0ffee000001", false));
  EXPECT_TRUE(recorder->take().empty()) << "a wrong CRC";
  receiver->didReceivedAdverstingData(quickPairingAdvert("c0ffee000001"));
  const auto lines = recorder->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("model ", 0), 0u) << lines[0];
  receiver->didReceivedAdverstingData(quickPairingAdvert("c0ffee000001"));
  EXPECT_TRUE(recorder->take().empty()) << "announced once";
}

TEST_F(BeaconReceiverTest, AnnouncementsFromMadeUpMacsStayWithinTheirBoundsAndAgeOut) {
  ManualClock clock;
  // Packet 0 of an announcement, each from a new MAC, and no second packet ever.
  // The packet is not decrypted, so one sealed packet serves with each MAC written in.
  constexpr uint32_t kForged = 200'000;
  auto forged = v1Advert(1, 0, {0x10});
  for (uint32_t i = 0; i < kForged; ++i) {
    const Bytes mac = sim::fromHex(madeUpMac(i));
    std::copy(mac.begin(), mac.end(), forged.manufacturerData->begin() + 3);
    receiver->didReceivedAdverstingData(forged);
  }
  EXPECT_LE(receiver->pendingAnnouncementCount(), VanyxBAdverstingReceiver::kPendingAnnouncementLimit);
  EXPECT_TRUE(recorder->take().empty());
  // A genuine device still completes its announcement among them.
  for (uint32_t n = 0; n < 3; ++n) receiver->didReceivedAdverstingData(v1Advert(1, n, {static_cast<uint8_t>(0x10 + n)}));
  EXPECT_EQ(recorder->take().size(), 1u);
  // Incomplete announcements leave with age.
  clock.advance(VanyxBAdverstingReceiver::kPendingAnnouncementLifetime);
  receiver->didReceivedAdverstingData(v1Advert(1, 0, {0x10}, kKey, madeUpMac(kForged)));
  EXPECT_EQ(receiver->pendingAnnouncementCount(), 1u);

  // Quick-beacon pairing adverts with right CRCs from new MACs: each is announced, the memory of them bounded.
  constexpr uint32_t kPairing = 2'000;
  for (uint32_t i = 0; i < kPairing; ++i) receiver->didReceivedAdverstingData(quickPairingAdvert(madeUpMac(i)));
  EXPECT_EQ(recorder->take().size(), kPairing);
  EXPECT_EQ(receiver->quickAnnouncedCount(), VanyxBAdverstingReceiver::kQuickAnnouncedLimit);
  receiver->didReceivedAdverstingData(quickPairingAdvert(madeUpMac(kPairing - 1)));
  EXPECT_TRUE(recorder->take().empty()) << "the latest ones are still remembered";
  clock.advance(VanyxBAdverstingReceiver::kQuickAnnouncedLifetime);
  receiver->didReceivedAdverstingData(quickPairingAdvert(madeUpMac(kPairing - 1)));
  EXPECT_EQ(recorder->take().size(), 1u) << "forgotten with age, announced again";
  EXPECT_EQ(receiver->quickAnnouncedCount(), 1u);
}

TEST_F(BeaconReceiverTest, SharedDeviceAdvertsAskTheCloudWithinTheLimitAndRememberARefusal) {
  std::atomic<int> bound{0};
  fixture.cloud().on("vanyx.m.device.bind.status.get", "2.0", [&](const testbed::CloudCall&) {
    return testbed::CloudReply::ok(bound.load());
  });
  ManualClock clock;
  auto calls = [&] { return fixture.cloud().callsTo("vanyx.m.device.bind.status.get").size(); };
  // A flood of command 5 adverts, each from a new MAC, within one window.
  for (uint32_t i = 0; i < 200; ++i) {
    receiver->didReceivedAdverstingData(v1Advert(5, 40 + i, {0x01, 0x01, 0x01, 0x01}, kKey, madeUpMac(i)));
  }
  settle();
  EXPECT_EQ(calls(), VanyxBAdverstingReceiver::kSharedQueryLimit);
  EXPECT_EQ(receiver->sharedRefusalCount(), VanyxBAdverstingReceiver::kSharedQueryLimit);
  // A MAC the cloud refused is not asked about again, in the next window either.
  clock.advance(VanyxBAdverstingReceiver::kSharedQueryWindow);
  receiver->didReceivedAdverstingData(v1Advert(5, 900, {0x01, 0x01, 0x01, 0x01}, kKey, madeUpMac(0)));
  settle();
  EXPECT_EQ(calls(), VanyxBAdverstingReceiver::kSharedQueryLimit);
  // A new one is: the window has room again.
  bound = 1;
  receiver->didReceivedAdverstingData(v1Advert(5, 901, {0x01, 0x01, 0x01, 0x01}, kKey, madeUpMac(500)));
  settle();
  EXPECT_EQ(calls(), VanyxBAdverstingReceiver::kSharedQueryLimit + 1);
  const auto lines = recorder->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("model " + madeUpMac(500) + " shared", 0), 0u) << lines[0];
  // Once the refusal is old, the refused MAC is asked about again.
  clock.advance(VanyxBAdverstingReceiver::kSharedRefusalLifetime);
  receiver->didReceivedAdverstingData(v1Advert(5, 902, {0x01, 0x01, 0x01, 0x01}, kKey, madeUpMac(0)));
  settle();
  EXPECT_EQ(calls(), VanyxBAdverstingReceiver::kSharedQueryLimit + 2);
}

TEST_F(BeaconReceiverTest, AGenuineSharedDeviceIsAskedAboutAmongAFloodOfOneTimeMacs) {
  const std::string genuine = madeUpMac(0xabcdef);
  fixture.cloud().on("vanyx.m.device.bind.status.get", "2.0", [&](const testbed::CloudCall& call) {
    return testbed::CloudReply::ok(call.postData.value("mac", "") == genuine);
  });
  ManualClock clock;
  auto askedAbout = [&](const std::string& mac) {
    size_t count = 0;
    for (const auto& call : fixture.cloud().callsTo("vanyx.m.device.bind.status.get")) {
      if (call.postData.value("mac", "") == mac) ++count;
    }
    return count;
  };
  // 200 forged adverts a second, each from a MAC never heard before or after, and the shared device
  // advertising once a second, over three query windows.
  uint32_t forged = 0;
  uint32_t serial = 1;
  for (int second = 0; second < 180; ++second) {
    for (int i = 0; i < 200; ++i) {
      receiver->didReceivedAdverstingData(v1Advert(5, serial++, {0x01, 0x01, 0x01, 0x01}, kKey, madeUpMac(forged++)));
      if (i == 100) receiver->didReceivedAdverstingData(v1Advert(5, serial++, {0x01, 0x01, 0x01, 0x01}, kKey, genuine));
    }
    // The queries of this second end before time moves on (the HTTP time-outs run on the same clock).
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
    clock.advance(std::chrono::seconds(1));
  }
  testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
  EXPECT_GE(askedAbout(genuine), 1u) << "the device heard again and again waited behind one-time MACs";
  EXPECT_LE(fixture.cloud().callsTo("vanyx.m.device.bind.status.get").size(), 3 * VanyxBAdverstingReceiver::kSharedQueryLimit)
      << "the bound holds";
  bool announced = false;
  for (const auto& line : recorder->take()) announced |= line.rfind("model " + genuine + " shared", 0) == 0;
  EXPECT_TRUE(announced);
}

TEST_F(BeaconReceiverTest, ABindingQueryThatFailedIsNoRefusal) {
  std::atomic<bool> failing{true};
  fixture.cloud().on("vanyx.m.device.bind.status.get", "2.0", [&](const testbed::CloudCall&) {
    return failing ? testbed::CloudReply::fail("SERVER_BUSY", "try later") : testbed::CloudReply::ok(true);
  });
  ManualClock clock;
  auto calls = [&] { return fixture.cloud().callsTo("vanyx.m.device.bind.status.get").size(); };
  const std::string mac = madeUpMac(77);
  receiver->didReceivedAdverstingData(v1Advert(5, 10, {0x01, 0x01, 0x01, 0x01}, kKey, mac));
  settle();
  ASSERT_EQ(calls(), 1u);
  EXPECT_EQ(receiver->sharedRefusalCount(), 0u) << "a failed query remembered as the cloud's no";
  failing = false;
  receiver->didReceivedAdverstingData(v1Advert(5, 11, {0x01, 0x01, 0x01, 0x01}, kKey, mac));
  settle();
  EXPECT_EQ(calls(), 2u) << "asked again";
  const auto lines = recorder->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("model " + mac + " shared", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace vanyx
