// The secure update's frames: known answers computed independently (data/make_mesh_ota_vectors.py), the
// mesh transmitter's sub-packets and frame sequence, the reasons a received frame is dropped, and the
// notify service's reassembly and the write service's disconnect rule.
#include <gtest/gtest.h>

#include <map>

#include "ble/scanner/ble_scan.h"
#include "foundation/crypto/crc.h"
#include "foundation/hex.h"
#include "foundation/notification_center.h"
#include "mesh/mesh_test_support.h"
#include "mesh/sig_manager/ota/sig_mesh_secure_frame.h"
#include "mesh/sig_manager/ota/sig_mesh_write_service.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

const std::map<std::string, Bytes>& meshOtaVectors() {
  static const std::map<std::string, Bytes> vectors = [] {
    std::map<std::string, Bytes> out;
#define MESH_OTA_VECTOR(name, hex) out[name] = vanyxsdk_dataFromHexString(hex);
#include "mesh/sig_manager/ota/data/mesh_ota_vectors.inc"
#undef MESH_OTA_VECTOR
    return out;
  }();
  return vectors;
}
const Bytes& V(const std::string& name) { return meshOtaVectors().at(name); }

TEST(MeshSecureFrameTest, FramesEqualTheIndependentlyComputedOnes) {
  const Bytes key4 = *vanyxsdk_meshSecureFrameKey(kVanyxMeshSecretDeviceKey, V("in_device_key"), V("in_srand"));
  const Bytes key5 = *vanyxsdk_meshSecureFrameKey(kVanyxMeshSecretDeviceKeyAndSrand, V("in_device_key"), V("in_srand"));
  EXPECT_EQ(key4, V("key4"));
  EXPECT_EQ(key5, V("key5"));
  EXPECT_FALSE(vanyxsdk_meshSecureFrameKey(0x03, V("in_device_key"), V("in_srand")));
  const Bytes check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(vanyxsdk_crc32(check), 0xCBF43926u);

  struct Row {
    const char* vector;
    uint8_t type;
    uint32_t sn;
    uint16_t code;
    Bytes data;
    size_t cipherLength;
  };
  const Row rows[] = {
      {"frame_dev_info", 4, 1, 0, {}, 32},                   // 14-byte body: zeros to 16, one more block
      {"frame_offset", 5, 4, 14, H("0000000064"), 48},
      {"frame_two_bytes", 5, 7, 16, H("0000"), 32},          // 16 bytes already: still one block more
      {"frame_file_info", 5, 3, 13, V("file_info"), 80},
      {"frame_packet", 5, 5, 15, V("packet"), 96},
  };
  for (const auto& row : rows) {
    const Bytes& key = row.type == 4 ? key4 : key5;
    const auto frame = vanyxsdk_meshSecureFrameSeal(row.type, key, V("in_iv"),
                                                    vanyxsdk_meshSecureFrameBody(row.sn, 0, row.code, row.data));
    ASSERT_TRUE(frame) << row.vector;
    EXPECT_EQ(*frame, V(row.vector)) << row.vector;
    EXPECT_EQ(frame->size(), 17 + row.cipherLength) << row.vector;
    // The phone reads a node's frame the same way: the IV from the frame, the key by the flag.
    const auto opened = vanyxsdk_meshSecureFrameOpen(V(row.vector), key4, key5);
    ASSERT_TRUE(opened) << row.vector;
    EXPECT_EQ(opened->sn, row.sn);
    EXPECT_EQ(opened->code, row.code);
    EXPECT_EQ(opened->data, row.data) << row.vector;
  }
}

TEST(MeshSecureFrameTest, CodesMapToTypes) {
  const std::pair<uint16_t, uint32_t> rows[] = {{0x0000, 0},  {0x0006, 6},      {0x0007, 0},      {0x000C, 12},
                                                {0x0010, 16}, {0x0012, 18},     {0x0013, 33},     {0x0014, 20},
                                                {0x0011, 0},  {0x8001, 32769},  {0x8012, 32786},  {0x8002, 0}};
  for (const auto& [code, type] : rows) EXPECT_EQ(vanyxsdk_meshSecureCodeToType(code), type) << code;
}

TEST(MeshSecureFrameTest, MalformedFramesAreDropped) {
  const Bytes key = V("key4");
  const Bytes good = vanyxsdk_meshSecureFrameBody(1, 0, 14, H("0000000010"));
  Bytes badCrc = good;
  badCrc.back() ^= 0x01;
  Bytes truncated = good;
  truncated[11] = 0x40;  // claims 64 data bytes
  Bytes plainShort{0x00, 1, 2, 3, 4, 5};
  struct Row {
    const char* name;
    Bytes frame;
    VanyxMeshSecureDrop why;
  };
  Bytes unknownFlag = *vanyxsdk_meshSecureFrameSeal(4, key, V("in_iv"), good);
  unknownFlag[0] = 0x03;
  Bytes cut = *vanyxsdk_meshSecureFrameSeal(4, key, V("in_iv"), good);
  cut.pop_back();
  Bytes plainGood{0x00};
  plainGood.insert(plainGood.end(), good.begin(), good.end());
  const Row rows[] = {
      {"empty", {}, VanyxMeshSecureDrop::empty},
      {"flag 03", unknownFlag, VanyxMeshSecureDrop::unknownFlag},
      {"cipher not whole blocks", cut, VanyxMeshSecureDrop::badCipherLength},
      {"body under 12 bytes", plainShort, VanyxMeshSecureDrop::shortBody},
      {"length beyond the body", *vanyxsdk_meshSecureFrameSeal(4, key, V("in_iv"), truncated),
       VanyxMeshSecureDrop::truncatedBody},
      {"bad crc", *vanyxsdk_meshSecureFrameSeal(4, key, V("in_iv"), badCrc), VanyxMeshSecureDrop::badCrc},
      {"type 5 without its key", *vanyxsdk_meshSecureFrameSeal(5, key, V("in_iv"), good), VanyxMeshSecureDrop::noKey},
  };
  for (const auto& row : rows) {
    VanyxMeshSecureDrop why = VanyxMeshSecureDrop::none;
    EXPECT_FALSE(vanyxsdk_meshSecureFrameOpen(row.frame, key, {}, &why)) << row.name;
    EXPECT_EQ(why, row.why) << row.name;
  }
  const auto opened = vanyxsdk_meshSecureFrameOpen(plainGood, {}, {});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->type, 14u);
}

// Cuts `frame` into the mesh transmitter's sub-packets.
std::vector<Bytes> meshSubpackets(const Bytes& frame, uint32_t maximum, uint8_t version = 2) {
  auto state = sec_create_trsmitr_init_mesh();
  std::vector<Bytes> out;
  for (;;) {
    const uint32_t result = sec_trsmitr_send_pkg_encode_mesh(state.get(), version, frame, maximum);
    if (result != 0 && result != 3) return {};
    const uint8_t* p = sec_get_trsmitr_subpkg_mesh(*state);
    out.emplace_back(p, p + sec_get_trsmitr_subpkg_meshlen_mesh(*state));
    if (result == 0) return out;
  }
}

TEST(MeshSecureFrameTest, SubpacketsAndTheFrameSequence) {
  sec_reset_frame_seq_mesh();
  Bytes frame(30);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  const auto two = meshSubpackets(frame, 20);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(vanyxsdk_hexString(two[0]), "001e20" + vanyxsdk_hexString(Bytes(frame.begin(), frame.begin() + 17)));
  EXPECT_EQ(vanyxsdk_hexString(two[1]), "01" + vanyxsdk_hexString(Bytes(frame.begin() + 17, frame.end())));

  // Frames 2 to 16 carry 1 to 15; the 17th and every later one 0.
  for (uint8_t expected = 1; expected < 16; ++expected) EXPECT_EQ(meshSubpackets(frame, 20)[0][2] & 0x0F, expected);
  EXPECT_EQ(meshSubpackets(frame, 20)[0][2], 0x20);
  EXPECT_EQ(meshSubpackets(frame, 20)[0][2], 0x20);

  // Every frame length around the sub-packet boundaries comes back whole.
  for (uint32_t maximum : {20u, 21u, 182u}) {
    for (size_t length = 1; length <= 3 * maximum + 2; ++length) {
      Bytes f(length);
      for (size_t i = 0; i < length; ++i) f[i] = static_cast<uint8_t>(i * 13 + length);
      const auto parts = meshSubpackets(f, maximum);
      ASSERT_FALSE(parts.empty());
      auto in = sec_create_trsmitr_init_mesh();
      Bytes joined;
      uint32_t last = 99;
      for (const auto& part : parts) {
        EXPECT_LE(part.size(), maximum);
        last = sec_trsmitr_recv_pkg_decode_mesh(in.get(), part, maximum);
        joined.insert(joined.end(), in->subpkg, in->subpkg + sec_get_trsmitr_subpkg_meshlen_mesh(*in));
      }
      EXPECT_EQ(last, 0u) << maximum << " " << length;
      EXPECT_EQ(joined, f) << maximum << " " << length;
    }
  }
  EXPECT_EQ(sec_trsmitr_send_pkg_encode_mesh(nullptr, 2, frame, 20), 1u);
  auto state = sec_create_trsmitr_init_mesh();
  EXPECT_EQ(sec_trsmitr_send_pkg_encode_mesh(state.get(), 2, frame, 1025), 1u);
}

class FrameSink : public VanyxSIGMeshSecurityNotifyServiceDelegate {
 public:
  void didNotifyData(const Bytes& frame) override {
    std::lock_guard lock(mutex);
    frames.push_back(frame);
  }
  std::vector<Bytes> take() {
    std::lock_guard lock(mutex);
    return std::exchange(frames, {});
  }
  std::mutex mutex;
  std::vector<Bytes> frames;
};

TEST(MeshSecureFrameTest, NotificationsAreJoinedRepeatsIgnoredGapsDropped) {
  auto notify = VanyxSIGMeshSecurityNotifyService::create();
  auto sink = std::make_shared<FrameSink>();
  notify->setDelegate(sink);
  EXPECT_EQ(notify->mtuLength(), 20u);
  Bytes frame(50, 0x5A);
  const auto parts = meshSubpackets(frame, 20);
  ASSERT_EQ(parts.size(), 3u);
  auto drain = [&] { notify->notifyQueue()->sync([] {}); };

  for (const auto& p : {parts[0], parts[1], parts[1], parts[2]}) notify->addNotifyData(p);
  drain();
  EXPECT_EQ(sink->take(), std::vector<Bytes>{frame}) << "a repeat adds nothing";

  for (const auto& p : {parts[0], parts[2], parts[1], parts[2]}) notify->addNotifyData(p);
  drain();
  EXPECT_TRUE(sink->take().empty()) << "a gap drops the partial frame";

  Bytes longer(21, 0x00);
  notify->addNotifyData(longer);
  for (const auto& p : parts) notify->addNotifyData(p);
  drain();
  EXPECT_EQ(sink->take(), std::vector<Bytes>{frame}) << "an over-long sub-packet is refused, the next frame comes";
}

TEST(MeshSecureFrameTest, DataFramesStopOnALostLinkWithOneNotification) {
  testbed::drainMainQueue();
  std::vector<Value> posted;
  std::mutex mutex;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLSecretEDeviceOTAStatusEnd), [&](const Notification& n) {
        std::lock_guard lock(mutex);
        posted.push_back(n.userInfo);
      });
  auto writer = VanyxSIGMeshWriteService::create();
  writer->setConnectionCheck([] { return false; });
  for (uint32_t command : {15u, 16u}) {
    auto request = std::make_shared<VanyxSIGMeshRequest>();
    request->data = Bytes(50, 0x11);
    request->bleProtocolV = 2;
    request->packageSize = 20;
    request->secType = command;
    request->uuid = "PERIPHERAL-1";
    writer->addRequest(request);
  }
  EXPECT_TRUE(testbed::waitUntil([&] { return writer->count() >= 3; }));
  std::lock_guard lock(mutex);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["uuid"], "PERIPHERAL-1");
  EXPECT_EQ(writer->count(), 3) << "the data frame stops; another command's frame is written on a lost link";
}

}  // namespace
}  // namespace vanyx::mesh_test
