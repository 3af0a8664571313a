// The quick-provisioning message catalogue: the bytes the phone sends, and which device answers the
// readers accept (and which they drop before reading a field).
#include <gtest/gtest.h>

#include "mesh/mesh_test_support.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/quick/quick_messages.h"
#include "mesh/sig_manager/quick/quick_record_marks.h"

namespace vanyx::mesh_test {
namespace {

// Checks the quick-provisioning messages as plain bytes, with no device or link behind them. The
// parameter builders are compared as hex text, where "none" stands for a builder that gave nothing
// back, and the readers are fed hand-written messages that start with two source bytes and three
// opcode bytes. The last test turns to the marks kept in a record's extendInfo. The tests share no
// state.
std::string hexOf(const std::optional<Bytes>& bytes) { return bytes ? vanyxsdk_hexString(*bytes) : "none"; }

TEST(MeshQuickMessagesTest, ParametersThePhoneSends) {
  const Bytes netKey = H("00112233445566778899aabbccddeeff");
  const Bytes appKey = H("ffeeddccbbaa99887766554433221100");
  struct Case {
    const char* what;
    std::string got;
    std::string expected;
  };
  // Byte order differs between the messages. The device address goes out low byte first, 0x0102 as
  // 0201, while the group address goes out high byte first, 0xc001 as c001. The delay is low byte
  // first as well: f401 is 500 for one device and d007 is 2000 for three, so it is no plain
  // multiple of the count.
  const std::vector<Case> cases = {
      {"fetch", hexOf(quickFetchLocalAddressParameters()), "ffff1000"},
      {"address", hexOf(quickDistributeAddressParameters("a1b2c3d4e5f6", 0x0102)), "a1b2c3d4e5f6020101"},
      {"address, MAC with a stray character", hexOf(quickDistributeAddressParameters("a1b2c3d4e5:f", 0x0102)), "none"},
      {"address, short MAC", hexOf(quickDistributeAddressParameters("a1b2c3d4e5", 0x0102)), "none"},
      {"recover", hexOf(quickRecoverParameters(0x7b, 0x0005)), "017b0500"},
      {"keys", hexOf(quickDistributeKeysParameters(netKey, H("0000"), H("00"), H("12345678"), appKey)),
       "00112233445566778899aabbccddeeff" "0000" "00" "12345678" "ffff" "000000" "ffeeddccbbaa99887766554433221100"},
      {"keys, short IV index", hexOf(quickDistributeKeysParameters(netKey, H("0000"), H("00"), H("1234"), appKey)), "none"},
      {"group for local id 0x8001", hexOf(quickSetGroupAddressParameters(0x8001 + kQuickGroupAddressBase)), "8602c001"},
      {"delay, one device", hexOf(quickDelayUpdateTimeParameters(1)), "f401"},
      {"delay, three devices", hexOf(quickDelayUpdateTimeParameters(3)), "d007"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // 16 for the network key, 2, 1 and 4 for the next three arguments, 2 for ffff, 3 for the zeros
  // and 16 for the application key make 44.
  EXPECT_EQ(quickDistributeKeysParameters(netKey, H("0000"), H("00"), H("12345678"), appKey)->size(), 44u);
}

TEST(MeshQuickMessagesTest, AddressAcknowledgements) {
  //                 source opcode  node  m  product id        ver  category
  const char* full = "0102" "c3d007" "0200" "01" "0011223344556677" "3130" "0084";
  const auto ack = parseQuickAddressAck(H(full));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->nodeId, "0002");
  EXPECT_EQ(ack->method, 1);
  EXPECT_EQ(ack->productId, "0011223344556677");
  EXPECT_EQ(ack->versionHex, "3130");
  EXPECT_EQ(ack->firmwareVersion, "1.0");
  EXPECT_EQ(ack->categoryHex(), "0084");
  // Without the category the message has 2 + 3 + 2 + 1 + 8 + 2 = 18 bytes, one more than the
  // refused case below, and the category then reads as 0000.
  EXPECT_EQ(parseQuickAddressAck(H("0102c3d007" "0200" "00" "0011223344556677" "3130"))->categoryHex(), "0000");

  struct Refused {
    const char* what;
    const char* hex;
  };
  const std::vector<Refused> refused = {
      {"17 bytes", "0102c3d007" "0200" "00" "0011223344556677" "31"},
      {"method 2", "0102c3d007" "0200" "02" "0011223344556677" "3130"},
      {"another opcode", "0102c6d007" "0200" "00" "0011223344556677" "3130"},
      {"header only", "0102c3d007"},
      {"nothing", ""},
  };
  for (const auto& r : refused) EXPECT_FALSE(parseQuickAddressAck(H(r.hex))) << r.what;
  // A version byte that is no printable character stays valid UTF-8 text.
  EXPECT_EQ(parseQuickAddressAck(H("0102c3d007" "0200" "00" "0011223344556677" "ff31"))->firmwareVersion, "ff.1");
}

TEST(MeshQuickMessagesTest, OtherAnswers) {
  // The local address is the source of the message, taken in wire order, and the two bytes after
  // the MAC do no harm.
  const auto local = parseQuickLocalAddressAnswer(H("7a01" "c1d007" "a1b2c3d4e5f6" "0000"));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->localAddress, "7a01");
  EXPECT_EQ(local->mac, "a1b2c3d4e5f6");
  EXPECT_FALSE(parseQuickLocalAddressAnswer(H("7a01" "c1d007" "a1b2c3d4e5")));

  const auto plain = parseQuickConfirmStatus(H("0003c6d007"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->nodeId, "0003");
  EXPECT_FALSE(plain->recoverResult);
  // The result is the second parameter byte, so 0102 gives 2.
  EXPECT_EQ(parseQuickConfirmStatus(H("0003c6d007" "0102"))->recoverResult, 2);
  EXPECT_FALSE(parseQuickConfirmStatus(H("0003c6d0")));
  EXPECT_FALSE(parseQuickConfirmStatus(H("0003c3d007" "0102")));

  const auto group = parseQuickGroupAddressStatus(H("0004cdd007" "8601" "00"));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->nodeId, "0004");
  EXPECT_TRUE(group->success());
  EXPECT_EQ(parseQuickGroupAddressStatus(H("0004cdd007" "8601" "0a"))->result, 0x0a);
  // 8602 is what the phone itself puts in front of the group address; a status has to carry 8601.
  EXPECT_FALSE(parseQuickGroupAddressStatus(H("0004cdd007" "8602" "00")));
  EXPECT_FALSE(parseQuickGroupAddressStatus(H("0004cdd007" "8601")));
  EXPECT_FALSE(parseQuickGroupAddressStatus(H("0004c9d007" "8601" "00")));

  EXPECT_EQ(quickMessageOpcode(H("0004cdd007")), kQuickOpGroupAddressStatus);
  EXPECT_FALSE(quickMessageOpcode(H("0004cd")));
  EXPECT_EQ(quickVersionFromHex("3130"), "1.0");
  EXPECT_EQ(quickVersionFromHex("313"), "");
  EXPECT_EQ(quickVersionFromHex("31zz"), "");
  EXPECT_EQ(quickRecoverFailedMessage(2), "comfirm receive result: 2");
  EXPECT_EQ(quickGroupRefusedMessage(0x0a), "add group address errorCode:0a");
}

TEST(MeshQuickMessagesTest, MarksReplaceTheRecordsExtendInfo) {
  VanyxSmartSIGMeshDiscoverDeviceInfo record;
  record.extendInfo = Value{{"appKey", "kept"}};
  // Taken before the marks are set: a mark written into a shared dictionary would show up in this
  // copy.
  const Value heldByTheApp = record.extendInfo;
  quickSetRecordMark(record, kQuickNeedAddGroup, true);
  quickSetRecordMark(record, kQuickComfirmReceiveKeySuccess, false);
  EXPECT_EQ(heldByTheApp, (Value{{"appKey", "kept"}}));
  EXPECT_EQ(record.extendInfo["appKey"], "kept");
  EXPECT_TRUE(quickRecordHoldsYes(record, kQuickNeedAddGroup));
  EXPECT_TRUE(quickRecordHasMark(record, kQuickComfirmReceiveKeySuccess));
  EXPECT_FALSE(quickRecordHoldsYes(record, kQuickComfirmReceiveKeySuccess));
  EXPECT_FALSE(quickRecordHasMark(record, kQuickRecoverSuccess));

  // A text cannot hold a mark, so setting one puts a fresh dictionary in its place and the text is
  // gone.
  record.extendInfo = "not a dictionary";
  EXPECT_FALSE(quickRecordHasMark(record, kQuickLocalAddress));
  quickSetRecordMark(record, kQuickLocalAddress, "7a01");
  EXPECT_EQ(record.extendInfo, (Value{{"kQuickLocalAddress", "7a01"}}));
}

}  // namespace
}  // namespace vanyx::mesh_test
