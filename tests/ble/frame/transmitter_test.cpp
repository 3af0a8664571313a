#include "ble/frame/transmitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble/frame/ble_frame_vectors.h"

namespace vanyx {
namespace {


constexpr uint32_t kTransmitterTestFrameBound = 1 << 20;

Bytes countingFrame(size_t size) {
  Bytes frame(size);
  for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i);
  return frame;
}

// The expected sub-packets of a checked-in frame, with the sequence number the encoder took put in.
std::vector<Bytes> expectedSubpackets(const std::string& name, uint8_t seq) {
  const Bytes& info = bleFrameVector(name + "_info");
  const size_t count = (info[0] << 8) | info[1];
  std::vector<Bytes> packets;
  for (size_t i = 0; i < count; ++i) packets.push_back(bleFrameVector(name + "_" + std::to_string(i)));
  packets[0][info[2]] |= seq;
  return packets;
}

std::vector<Bytes> encodePlain(uint8_t type, const Bytes& frame, uint8_t* seq) {
  VanyxTrsmitrContext context;
  std::vector<Bytes> packets;
  uint32_t result = VanyxFrameResultContinue;
  while (result == VanyxFrameResultContinue) {
    result = trsmitr_send_pkg_encode(&context, type, frame);
    EXPECT_TRUE(result == VanyxFrameResultDone || result == VanyxFrameResultContinue) << result;
    packets.emplace_back(context.subpkg, context.subpkg + context.subpkg_len);
  }
  *seq = get_trsmitr_frame_seq(context);
  return packets;
}

std::vector<Bytes> encodeSized(uint8_t version, const Bytes& frame, uint32_t packetSize, uint8_t* seq) {
  VanyxSecTrsmitrContext context;
  std::vector<Bytes> packets;
  uint32_t result = VanyxFrameResultContinue;
  while (result == VanyxFrameResultContinue) {
    result = sec_trsmitr_send_pkg_encode(&context, version, frame, packetSize);
    EXPECT_TRUE(result == VanyxFrameResultDone || result == VanyxFrameResultContinue) << result;
    packets.emplace_back(context.subpkg, context.subpkg + context.subpkg_len);
  }
  *seq = sec_get_trsmitr_frame_seq(context);
  return packets;
}

template <typename Decode>
Bytes reassemble(const std::vector<Bytes>& packets, Decode decode) {
  Bytes frame;
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto [result, payload] = decode(packets[i]);
    EXPECT_EQ(result, i + 1 == packets.size() ? VanyxFrameResultDone : VanyxFrameResultContinue) << i;
    frame.insert(frame.end(), payload.begin(), payload.end());
  }
  return frame;
}

TEST(BleTransmitterTest, PlainFramesMatchTheKnownSubpacketsAndComeBack) {
  for (size_t size : {0, 17, 18, 200, 500, 2600}) {
    SCOPED_TRACE(size);
    const Bytes frame = countingFrame(size);
    uint8_t seq = 0;
    const auto packets = encodePlain(1, frame, &seq);
    EXPECT_EQ(packets, expectedSubpackets("plain_" + std::to_string(size), seq));
    VanyxTrsmitrContext decoder;
    EXPECT_EQ(reassemble(packets,
                         [&](const Bytes& p) {
                           uint32_t r = trsmitr_recv_pkg_decode(&decoder, p, kTransmitterTestFrameBound);
                           return std::make_pair(r, Bytes(decoder.subpkg, decoder.subpkg + decoder.subpkg_len));
                         }),
              frame);
    EXPECT_EQ(get_trsmitr_frame_type(decoder), 1);
    EXPECT_EQ(get_trsmitr_frame_seq(decoder), seq);
    EXPECT_EQ(get_trsmitr_frame_total_len(decoder), size);
  }
}

TEST(BleTransmitterTest, TheFormatsWorkedExamplesHold) {
  uint8_t seq = 0;
  EXPECT_EQ(encodePlain(1, countingFrame(0), &seq)[0].size(), 3u);
  EXPECT_EQ(encodePlain(1, countingFrame(17), &seq).size(), 1u);
  const auto eighteen = encodePlain(1, countingFrame(18), &seq);
  ASSERT_EQ(eighteen.size(), 2u);
  EXPECT_EQ(eighteen[1], (Bytes{0x01, 17}));
  const auto big = encodePlain(1, countingFrame(2600), &seq);
  EXPECT_EQ(Bytes(big[0].begin(), big[0].begin() + 3), (Bytes{0x00, 0xA8, 0x14}));
  EXPECT_EQ(Bytes(big[128].begin(), big[128].begin() + 2), (Bytes{0x80, 0x01}));
  const auto twoHundred = encodePlain(1, countingFrame(200), &seq);
  EXPECT_EQ(twoHundred[0].size() - 4, 16u);  // 00 C8 01 type byte, then 16 payload bytes
}

TEST(BleTransmitterTest, SizedFramesMatchTheKnownSubpacketsAndComeBack) {
  const struct {
    size_t size;
    uint32_t packetSize;
  } cases[] = {{500, 244}, {4096, 244}, {200, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes frame = countingFrame(c.size);
    uint8_t seq = 0;
    const auto packets = encodeSized(3, frame, c.packetSize, &seq);
    EXPECT_EQ(packets,
              expectedSubpackets("sized_" + std::to_string(c.size) + "_" + std::to_string(c.packetSize), seq));
    VanyxSecTrsmitrContext decoder;
    EXPECT_EQ(reassemble(packets,
                         [&](const Bytes& p) {
                           uint32_t r = sec_trsmitr_recv_pkg_decode(&decoder, p, c.packetSize,
                                                                    kTransmitterTestFrameBound);
                           return std::make_pair(r, Bytes(decoder.subpkg, decoder.subpkg + decoder.subpkg_len));
                         }),
              frame);
    EXPECT_EQ(sec_get_trsmitr_frame_version(decoder), 3);
  }
}

TEST(BleTransmitterTest, SequenceNumbersWrapAfterSixteenFramesPerFamily) {
  uint8_t first = 0;
  uint8_t seq = 0;
  encodePlain(1, countingFrame(4), &first);
  encodeSized(2, countingFrame(4), 20, &seq);  // the other family's counter does not move this one
  for (int frame = 2; frame <= 16; ++frame) {
    encodePlain(1, countingFrame(4), &seq);
    EXPECT_EQ(seq, (first + frame - 1) % 16);
  }
  encodePlain(1, countingFrame(4), &seq);
  EXPECT_EQ(seq, first);  // the 17th
  encodePlain(1, countingFrame(4), &seq);
  EXPECT_EQ(seq, (first + 1) % 16);
}

TEST(BleTransmitterTest, EncoderRefusesWhatItCannotCarry) {
  EXPECT_EQ(trsmitr_send_pkg_encode(nullptr, 1, Bytes{1}), VanyxFrameResultInvalidArgument);
  VanyxSecTrsmitrContext sized;
  EXPECT_EQ(sec_trsmitr_send_pkg_encode(&sized, 1, Bytes{1}, 6), VanyxFrameResultInvalidArgument);
  EXPECT_EQ(sec_trsmitr_send_pkg_encode(&sized, 1, Bytes{1}, 1025), VanyxFrameResultInvalidArgument);
  // Another frame than the one started (its offsets would run past the new bytes).
  VanyxTrsmitrContext plain;
  const Bytes frame = countingFrame(40);
  EXPECT_EQ(trsmitr_send_pkg_encode(&plain, 1, frame), VanyxFrameResultContinue);
  EXPECT_EQ(trsmitr_send_pkg_encode(&plain, 1, Bytes(5)), VanyxFrameResultInvalidArgument);
}

TEST(BleTransmitterTest, DecoderHandlesRepeatsGapsRestartsAndBadHeaders) {
  VanyxTrsmitrContext d;
  const Bytes first{0x00, 0x28, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};  // 40 bytes
  const Bytes second{0x01, 18, 19, 20};
  EXPECT_EQ(trsmitr_recv_pkg_decode(&d, first, kTransmitterTestFrameBound), VanyxFrameResultContinue);
  EXPECT_EQ(trsmitr_recv_pkg_decode(&d, second, kTransmitterTestFrameBound), VanyxFrameResultContinue);
  EXPECT_EQ(trsmitr_recv_pkg_decode(&d, second, kTransmitterTestFrameBound), VanyxFrameResultContinue);
  EXPECT_EQ(d.subpkg_len, 0);  // a repeat takes nothing
  EXPECT_EQ(trsmitr_recv_pkg_decode(&d, Bytes{0x03, 1}, kTransmitterTestFrameBound), VanyxFrameResultOutOfOrder);
  EXPECT_EQ(trsmitr_recv_pkg_decode(&d, Bytes{0x00, 0x02, 0x20, 7, 8, 9}, kTransmitterTestFrameBound),
            VanyxFrameResultDone);  // a restart drops the frame in progress; bytes past the frame are ignored
  EXPECT_EQ(Bytes(d.subpkg, d.subpkg + d.subpkg_len), (Bytes{7, 8}));
  EXPECT_EQ(d.frame_type, 2);

  const struct {
    const char* what;
    Bytes packet;
    uint32_t result;
  } cases[] = {
      {"21 bytes", Bytes(21, 0), VanyxFrameResultInvalidArgument},
      {"empty", Bytes{}, VanyxFrameResultInvalidArgument},
      {"no type byte", Bytes{0x00, 0x05}, VanyxFrameResultInvalidArgument},
      {"length varint cut", Bytes{0x00, 0x85}, VanyxFrameResultInvalidArgument},
      {"5-byte varint", Bytes{0x80, 0x80, 0x80, 0x80, 0x01}, VanyxFrameResultInvalidArgument},
      {"later before first", Bytes{0x01, 1, 2}, VanyxFrameResultOutOfOrder},
      {"frame over bound", Bytes{0x00, 0x80, 0x80, 0x80, 0x01, 0x10}, VanyxFrameResultLengthError},
  };
  for (const auto& c : cases) {
    VanyxTrsmitrContext fresh;
    EXPECT_EQ(trsmitr_recv_pkg_decode(&fresh, c.packet, kTransmitterTestFrameBound), c.result) << c.what;
    EXPECT_EQ(trsmitr_recv_pkg_decode(&fresh, Bytes{0x00, 0x01, 0x10, 9}, kTransmitterTestFrameBound),
              VanyxFrameResultDone)
        << c.what << ": a first sub-packet starts cleanly after a refusal";
  }
  VanyxSecTrsmitrContext sized;
  EXPECT_EQ(sec_trsmitr_recv_pkg_decode(&sized, Bytes(30, 0), 29, kTransmitterTestFrameBound),
            VanyxFrameResultInvalidArgument);
  EXPECT_EQ(sec_trsmitr_recv_pkg_decode(&sized, Bytes(1025, 0), 4096, kTransmitterTestFrameBound),
            VanyxFrameResultInvalidArgument);
}

}  // namespace
}  // namespace vanyx
