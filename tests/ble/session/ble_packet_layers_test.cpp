// The four packet layers against a GATT echo peripheral: how frames are cut, headed, paced and written, and
// how notification streams (repeated, interrupted, gapped and oversized sub-packets) are put together.
#include "ble/frame/ble_device_error.h"
#include "ble/frame/classic_dual_mode_new_write_notify.h"
#include "ble/frame/classic_new_write_notify.h"
#include "ble/frame/secret_new_write_notify.h"
#include "ble_link_fixture.h"

namespace vanyx::blelinktest {
namespace {

Bytes packetLayerFrame(size_t length, uint8_t first = 0x10) {
  Bytes frame(length);
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(first + i);
  return frame;
}

// The bytes after a sub-packet's header (1 byte for later sub-packets below 128, 3 for a first one of a frame
// below 128 bytes).
Bytes packetLayerPayload(const Bytes& packet, size_t header) { return Bytes(packet.begin() + header, packet.end()); }

class BlePacketLayerTest : public BleLinkTest {
 protected:
  // The write traffic of the air (with response, without, and dropped writes without response).
  std::vector<AirEvent> writeTraffic() const {
    std::vector<AirEvent> writes;
    for (const auto& event : air->traffic()) {
      if (event.kind == AirEvent::Kind::write || event.kind == AirEvent::Kind::writeWithoutResponse ||
          event.kind == AirEvent::Kind::writeDropped) {
        writes.push_back(event);
      }
    }
    return writes;
  }
};

TEST_F(BlePacketLayerTest, ClassicCutsFortyBytesIntoThreeSubpacketsAndPausesAfterTheFirst) {
  auto link = open(2, kBlePropertyWriteWithoutResponse, [](auto&) {});
  const Bytes frame = packetLayerFrame(40);
  link.layer->writeDataWithDeviceInfo(link.device, 2, frame, nullptr, nullptr);
  ASSERT_TRUE(testbed::waitUntil([&] { return link.peer->frameWrites().size() == 1 && link.layer->count() == 1; }));
  advance(0.009);  // the layer's first sub-packet is followed by a 10 ms pause
  EXPECT_EQ(link.peer->frameWrites().size(), 1u);
  ASSERT_TRUE(pacedUntil([&] { return link.peer->frameWrites().size() == 3; }));
  const auto writes = link.peer->frameWrites();
  EXPECT_EQ(writes[0][0], 0x00);
  EXPECT_EQ(writes[0][1], 40);
  EXPECT_EQ(writes[0][2] >> 4, 2);  // the frame type
  EXPECT_EQ(packetLayerPayload(writes[0], 3).size(), 17u);
  EXPECT_EQ(packetLayerPayload(writes[1], 1).size(), 19u);
  EXPECT_EQ(packetLayerPayload(writes[2], 1).size(), 4u);
  Bytes joined = packetLayerPayload(writes[0], 3);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(writes[i][0], i);
    auto part = packetLayerPayload(writes[i], 1);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, frame);
}

TEST_F(BlePacketLayerTest, PlusCarriesTheKeySelectorInTheFirstSubpacket) {
  struct Case {
    bool bound;
    uint64_t type;
    uint8_t selector;
  };
  const Case cases[] = {{true, 2, 5}, {false, 0, 9}, {true, 0, 4}, {false, 1, 2}, {true, 1, 5}};
  auto link = open(3, kBlePropertyWriteWithoutResponse, [](auto&) {});
  size_t written = 0;
  for (const auto& c : cases) {
    link.device->updateFields([&](VanyxBLEDeviceFields& f) { f.bondState = c.bound; });
    link.layer->writeDataWithDeviceInfo(link.device, c.type, {0x01, 0x02}, nullptr, nullptr);
    ASSERT_TRUE(pacedUntil([&] { return link.peer->frameWrites().size() == written + 1; }));
    EXPECT_EQ(link.peer->frameWrites()[written][2] >> 4, c.selector) << c.type << " bound " << c.bound;
    ++written;
  }
}

TEST_F(BlePacketLayerTest, SecuritySubpacketSizeFollowsTheLinkAndType17GoesWithoutResponse) {
  auto link = open(5, kBlePropertyWrite, [](VanyxBLEDeviceFields& f) { f.bleProtocolV = 4; }, 185);
  auto layer = std::dynamic_pointer_cast<VanyxBLESecretNewWriteNotify>(link.layer);
  ASSERT_TRUE(layer);
  const Bytes frame = packetLayerFrame(400);
  layer->writeDataWithDeviceInfo(link.device, 2, frame, nullptr, nullptr);
  ASSERT_TRUE(pacedUntil([&] { return link.peer->frameWrites().size() == 22; }));  // 16 + 20 * 19 + 4
  for (const auto& packet : link.peer->frameWrites()) EXPECT_LE(packet.size(), 20u);
  EXPECT_EQ(link.peer->frameWrites()[0][3] >> 4, 4);  // the protocol version (after a 2-byte length)
  EXPECT_EQ(layer->max_mtu_len(), 20u);

  link.device->updateFields([](VanyxBLEDeviceFields& f) { f.maxMtuLen = 180; });
  layer->writeDataWithDeviceInfo(link.device, 2, frame, nullptr, nullptr);
  ASSERT_TRUE(pacedUntil([&] { return link.peer->frameWrites().size() == 25; }));  // 176 + 179 + 45
  const auto writes = link.peer->frameWrites();
  EXPECT_EQ(writes[22].size(), 180u);
  EXPECT_EQ(writes[23].size(), 180u);
  EXPECT_EQ(writes[24].size(), 46u);
  EXPECT_EQ(layer->max_mtu_len(), 180u);
  for (bool withResponse : link.peer->frameWritesWithResponse()) EXPECT_TRUE(withResponse);

  air->clearTraffic();
  layer->writeDataWithDeviceInfo(link.device, kVanyxBLESecretUnansweredWriteType, {0x01}, nullptr, nullptr);
  ASSERT_TRUE(pacedUntil([&] { return !writeTraffic().empty(); }));
  // The characteristic takes only writes with response, so the air refuses this one: it came without.
  EXPECT_EQ(writeTraffic()[0].kind, AirEvent::Kind::writeDropped);
}

TEST_F(BlePacketLayerTest, SecurityFrameWhoseWriteIsRefusedEndsThereAndFailsOnce) {
  auto link = open(5, kBlePropertyWrite, [](VanyxBLEDeviceFields& f) { f.bleProtocolV = 4; });
  auto layer = std::dynamic_pointer_cast<VanyxBLESecretNewWriteNotify>(link.layer);
  ASSERT_TRUE(layer);
  auto failures = std::make_shared<std::atomic<int>>(0);
  auto failure = [failures](const VanyxError& error) {
    EXPECT_EQ(error.code, VanyxBLEErrorCommandFailed);
    ++*failures;
  };
  // The device refuses the first sub-packet of three: the other two are not sent, the sender hears once.
  link.peer->setAttError(kBleAttWriteNotPermitted);
  layer->writeDataWithDeviceInfo(link.device, 2, packetLayerFrame(50), nullptr, failure);
  ASSERT_TRUE(pacedUntil([&] { return failures->load() > 0; }));
  for (int i = 0; i < 20; ++i) advance(0.05);
  EXPECT_EQ(failures->load(), 1);
  EXPECT_EQ(link.peer->frameWrites().size(), 1u);
  // The next frame goes out whole, and a frame sent without a failure block is just dropped.
  link.peer->setAttError(std::nullopt);
  layer->writeDataWithDeviceInfo(link.device, 2, packetLayerFrame(50), nullptr, failure);
  ASSERT_TRUE(pacedUntil([&] { return link.peer->frameWrites().size() == 4; }));
  link.peer->setAttError(kBleAttWriteNotPermitted);
  layer->writeDataWithDeviceInfo(link.device, 2, packetLayerFrame(50), nullptr, nullptr);
  ASSERT_TRUE(pacedUntil([&] { return link.peer->frameWrites().size() == 5; }));
  for (int i = 0; i < 20; ++i) advance(0.05);
  EXPECT_EQ(failures->load(), 1);
  EXPECT_EQ(link.peer->frameWrites().size(), 5u);
}

// The frames the Security layer writes without response (type 17, and every frame of a SIG mesh device) cannot
// go out over a dropped link: the frame ends at its first sub-packet and the sender hears once, at once.
TEST_F(BlePacketLayerTest, SecurityFrameWithoutResponseOverADroppedLinkFailsOnce) {
  struct Case {
    const char* name;
    bool sigMesh;
    uint64_t type;
  };
  for (const Case& c : {Case{"SIG mesh device, type 2", true, 2},
                        Case{"type 17", false, kVanyxBLESecretUnansweredWriteType}}) {
    SCOPED_TRACE(c.name);
    auto link = open(5, kBlePropertyWrite | kBlePropertyWriteWithoutResponse, [&](VanyxBLEDeviceFields& f) {
      f.bleProtocolV = 4;
      f.isSIGMesh = c.sigMesh;
    });
    auto failures = std::make_shared<std::atomic<int>>(0);
    auto failure = [failures](const VanyxError& error) {
      EXPECT_EQ(error.code, VanyxBLEErrorCommandFailed);
      ++*failures;
    };
    link.peer->dropConnection();
    settle();
    ASSERT_FALSE(link.peripheral->isConnected());
    air->clearTraffic();
    link.layer->writeDataWithDeviceInfo(link.device, c.type, packetLayerFrame(50), nullptr, failure);
    ASSERT_TRUE(testbed::waitUntil([&] { return failures->load() > 0; }));  // the clock stands still
    for (int i = 0; i < 4; ++i) advance(60.0);
    EXPECT_EQ(failures->load(), 1);
    EXPECT_TRUE(writeTraffic().empty());
  }
}

TEST_F(BlePacketLayerTest, ClassicDualModeWritesRawChunksAndReassemblesByAnnouncedLength) {
  auto link = open(4, kBlePropertyWriteWithoutResponse, [](auto&) {});
  auto recorder = std::make_shared<FrameRecorder>();
  link.layer->setDelegate(recorder);
  const Bytes frame = packetLayerFrame(45);
  link.layer->writeDataWithDeviceInfo(link.device, 2, frame, nullptr, nullptr);
  ASSERT_TRUE(testbed::waitUntil([&] { return link.peer->frameWrites().size() == 3; }));
  const auto writes = link.peer->frameWrites();
  EXPECT_EQ(writes[0], Bytes(frame.begin(), frame.begin() + 20));
  EXPECT_EQ(writes[1], Bytes(frame.begin() + 20, frame.begin() + 40));
  EXPECT_EQ(writes[2], Bytes(frame.begin() + 40, frame.end()));
  EXPECT_EQ(link.layer->count(), 0);  // no pacing

  const Bytes whole{0x55, 0xAA, 0x00, 0x06, 0x00, 0x02, 0x11, 0x22, 0x33};
  link.peer->notifyFrame(whole);  // 2 + 7 bytes: complete at once
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->frames().size() == 1; }));
  EXPECT_EQ(recorder->frames()[0].second, whole);

  Bytes longer{0x55, 0xAA, 0x00, 0x06, 0x00, 0x10};
  longer.resize(20, 0x01);
  link.peer->notifyFrame(longer);
  link.peer->notifyFrame(Bytes(3, 0x02));  // 23 = 16 + 7
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->frames().size() == 2; }));
  EXPECT_EQ(recorder->frames()[1].second.size(), 23u);

  // A buffer past its announced end is dropped; the next frame still comes through.
  link.peer->notifyFrame({0x55, 0xAA, 0x00, 0x06, 0x00, 0x02, 0x11});
  link.peer->notifyFrame({0x22, 0x33, 0x44, 0x55});
  link.peer->notifyFrame({0x66});
  link.peer->notifyFrame(whole);
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->frames().size() == 3; }));
  EXPECT_EQ(recorder->frames()[2].second, whole);
}

TEST_F(BlePacketLayerTest, PlainReassemblyKeepsRepeatsAndDropsInterruptedGappedAndOversizedFrames) {
  auto link = open(2, kBlePropertyWriteWithoutResponse, [](auto&) {}, 185);  // the air carries 21 bytes
  auto recorder = std::make_shared<FrameRecorder>();
  link.layer->setDelegate(recorder);
  const Bytes frame = packetLayerFrame(45);  // 17 + 19 + 9
  const auto p = subpacketsOf(frame, 3, 20);
  const auto single = subpacketsOf({0xAB, 0xCD}, 7, 20);
  struct Case {
    const char* name;
    std::vector<Bytes> stream;
    std::vector<std::pair<int, Bytes>> expected;
  };
  Bytes tooLong = p[1];
  tooLong.resize(21, 0);
  const Case cases[] = {
      {"repeated", {p[0], p[1], p[1], p[2]}, {{3, frame}}},
      {"interrupted by a one-packet frame", {p[0], p[1], single[0], p[2]}, {{7, {0xAB, 0xCD}}}},
      {"gap", {p[0], p[2], single[0]}, {{7, {0xAB, 0xCD}}}},
      {"oversized sub-packet", {p[0], tooLong, p[2], single[0]}, {{7, {0xAB, 0xCD}}}},
      {"later sub-packet first", {p[1], p[2], p[0], p[1], p[2]}, {{3, frame}}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& packet : c.stream) link.peer->notifyFrame(packet);
    link.peer->notifyFrame(single[0]);  // a marker closing the case
    ASSERT_TRUE(testbed::waitUntil([&] { return recorder->frames().size() >= seen + c.expected.size() + 1; }));
    const auto frames = recorder->frames();
    ASSERT_EQ(frames.size(), seen + c.expected.size() + 1);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(frames[seen + i], c.expected[i]);
    seen = frames.size();
  }
}

TEST_F(BlePacketLayerTest, SecurityReassemblyAcceptsTheLinkSizeFromTheStartAndBoundsTheFrame) {
  auto link = open(5, kBlePropertyWrite, [](VanyxBLEDeviceFields& f) {
    f.bleProtocolV = 4;
    f.maxMtuLen = 180;
  }, 185);
  auto recorder = std::make_shared<FrameRecorder>();
  link.layer->setDelegate(recorder);
  const Bytes frame = packetLayerFrame(300);
  for (const auto& packet : subpacketsOf(frame, 4, 180)) link.peer->notifyFrame(packet);  // before any write
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->frames().size() == 1; }));
  EXPECT_EQ(recorder->frames()[0].second, frame);

  const auto marker = subpacketsOf({0x01}, 4, 180)[0];
  vanyxBLESetMaxFrameLength(200);
  for (const auto& packet : subpacketsOf(frame, 4, 180)) link.peer->notifyFrame(packet);  // announces 300
  auto oversized = subpacketsOf(packetLayerFrame(181), 4, 181);
  link.peer->notifyFrame(oversized[0]);  // a 181-byte sub-packet on a 180-byte link
  link.peer->notifyFrame(marker);
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->frames().size() == 2; }));
  EXPECT_EQ(recorder->frames()[1].second, Bytes{0x01});
}

}  // namespace
}  // namespace vanyx::blelinktest
