// The advert receiver fed whole advertisements: announcements assembled across a changed packet, a
// shared device announced after the cloud's binding answer, repeats dropped before any decryption, and
// answers counted only once they decrypt under the device's key.
#include <gtest/gtest.h>

#include <future>

#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/category/device_model_beacon_query.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "device_model/records/device_model.h"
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

}  // namespace
}  // namespace vanyx
