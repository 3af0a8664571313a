// The pairing actions' readers and the activator's runs: auth-key chunk reassembly and its refusals, the
// address reply, the login reply check, the single auth-key retry, the sub-device registration, the
// login-only run, empty lists, a type without actions and a refused connection.
#include <gtest/gtest.h>

#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "mesh/vendor/activator/action/ble_mesh_login_action.h"
#include "mesh/vendor/channel/ble_mesh_notify_data_parse_service.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/crypto_action.h"
#include "mesh/vendor/vendor_mesh_vectors.h"
#include "mesh/vendor/vendor_mesh_world.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx::vendor_mesh_test {
namespace {

// Tests the pairing path from single notification frames up to whole activator runs. Hand-built
// frames go through the parser, which gathers its state in the shared mesh context and posts
// notifications that the fixture writes down. Login replies are checked directly against fixed
// vectors, and the activator tests run simulated nodes and compare the recorder's lines in order.
// The context is shared by the whole process, so the parser fixture resets it before and after
// each test, and the gathered key bytes are cleared before a new record is fed.
Bytes vmaChunk(uint8_t index, const Bytes& data, int checkDelta = 0, int lengthOverride = -1) {
  Bytes frame(20, 0);
  frame[7] = kVanyxBLEMeshOpcodeAuthKeyChunk;
  frame[10] = index;
  // A negative override means the real size. Any other value lets the length byte disagree with
  // the data that follows it.
  frame[11] = static_cast<uint8_t>(lengthOverride >= 0 ? lengthOverride : static_cast<int>(data.size()));
  std::copy(data.begin(), data.end(), frame.begin() + 12);
  uint8_t sum = 0;
  // The check byte is the low 8 bits of the sum of index, length and data, and it sits right
  // behind the data. Index 0, length 1 and data 0x05 give 6 at position 13. With 7 data bytes it
  // lands on 19, the last byte of the frame, so callers must not pass more than 7.
  for (size_t i = 10; i < 12 + data.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame[12 + data.size()] = static_cast<uint8_t>(sum + checkDelta);
  return frame;
}

Bytes vmaText(std::string_view s) { return Bytes(s.begin(), s.end()); }

class VendorMeshParserTest : public ::testing::Test {
 protected:
  VendorMeshParserTest() {
    VanyxBLEMeshContext::sharedInstance().resetForTesting();
    VanyxVendorMeshSettings::sharedInstance().resetForTesting();
    node->setType(0x1001);
    // The parser reaches the node through the context, so the node has to be set after the reset
    // above. The tests later read the uuid and the address back from this same object.
    VanyxBLEMeshContext::sharedInstance().setPeripheral(node);
    tokens.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxBLEMeshRequestAuthKeyNotification),
        [this](const Notification& n) { posted.push_back(std::string("auth ") + (n.object.get<bool>() ? "YES" : "NO")); }));
    tokens.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxBLEMeshModifyAddressNotification),
        [this](const Notification& n) { posted.push_back(std::string("address ") + (n.object.get<bool>() ? "YES" : "NO")); }));
  }
  ~VendorMeshParserTest() override { VanyxBLEMeshContext::sharedInstance().resetForTesting(); }

  // Feeds the chunks of a record: 5, 7 and the rest, as indexes 0, 1 and 255.
  void feed(const Bytes& record, uint8_t firstByte) {
    Bytes r = record;
    // Replaces the record's own length byte, so that a caller can feed a total that disagrees with
    // the bytes sent.
    r[0] = firstByte;
    VanyxBLEMeshContext::sharedInstance().clearAuthKeyData();
    EXPECT_TRUE(parser.parseBuffer(vmaChunk(0, Bytes(r.begin(), r.begin() + 5)).data(), 20));
    EXPECT_TRUE(parser.parseBuffer(vmaChunk(1, Bytes(r.begin() + 5, r.begin() + 12)).data(), 20));
    // Index 255 closes the record. The fixed cuts at 5 and 12 need a record of at least 12 bytes,
    // and the 7-byte limit of a chunk allows at most 19.
    EXPECT_TRUE(parser.parseBuffer(vmaChunk(255, Bytes(r.begin() + 12, r.end())).data(), 20));
  }

  VanyxBLEMeshNotifyDataParseService parser;
  VanyxBleMeshDeviceModelPtr node = std::make_shared<VanyxBleMeshDeviceModel>();
  std::vector<std::string> posted;
  std::vector<ObserverToken> tokens;
};

TEST_F(VendorMeshParserTest, AuthKeyChunksAreReassembledAndTheRecordSplit) {
  // 15 bytes: total, K=5, "abcde", U=7, "uuid001".
  Bytes record{15, 5};
  for (char c : std::string("abcde")) record.push_back(static_cast<uint8_t>(c));
  record.push_back(7);
  for (char c : std::string("uuid001")) record.push_back(static_cast<uint8_t>(c));
  // The total counts itself and both length bytes: 1 + 1 + 5 + 1 + 7 = 15.
  ASSERT_EQ(record.size(), 15u);
  feed(record, 15);
  EXPECT_EQ(posted, (std::vector<std::string>{"auth YES"}));
  EXPECT_EQ(VanyxBLEMeshContext::sharedInstance().authKey(), "abcde");
  EXPECT_EQ(VanyxBLEMeshContext::sharedInstance().uuid(), "uuid001");
  EXPECT_EQ(node->uuid(), "uuid001");
  posted.clear();
  feed(record, 16);  // the length byte disagrees: incomplete, nothing posted
  EXPECT_TRUE(posted.empty());

  Bytes zeros = record;
  // Positions 8 to 14 hold the uuid, behind the total, the key length, five key bytes and the uuid
  // length. The lengths still agree, so the record is complete and gets an answer, NO, where an
  // incomplete one gets silence.
  std::fill(zeros.begin() + 8, zeros.end(), 0);
  feed(zeros, 15);
  EXPECT_EQ(posted, (std::vector<std::string>{"auth NO"}));
}

TEST_F(VendorMeshParserTest, RefusedChunksAndRecordsPostNothing) {
  struct Row {
    const char* what;
    Bytes frame;
  };
  // Each row breaks one rule and keeps the others. In the third the total 4 is right, but the key
  // claims 9 bytes where 2 are left; in the fourth the uuid claims 5 where 1 is left. The literals
  // are split because a hex escape would otherwise take the letter "a" as one more digit.
  const std::vector<Row> rows = {
      {"bad check byte", vmaChunk(255, vmaText("\x03\x01" "a"), 1)},
      {"length over 7", vmaChunk(255, vmaText("1234567"), 0, 8)},
      {"inner key length past the record", vmaChunk(255, vmaText("\x04\x09" "ab"))},
      {"inner uuid length past the record", vmaChunk(255, vmaText("\x05\x01" "a\x05" "u"))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    VanyxBLEMeshContext::sharedInstance().clearAuthKeyData();
    // The result is true even for a refused chunk: it tells that the parser took the frame, not
    // that the content was good.
    EXPECT_TRUE(parser.parseBuffer(row.frame.data(), 20));
    EXPECT_TRUE(posted.empty());
  }
  // A record that would pass its 100 bytes: the chunk that would overflow is refused.
  VanyxBLEMeshContext::sharedInstance().clearAuthKeyData();
  // 14 chunks of 7 bytes make 98. One more would make 105, past the limit of 100, and it is
  // refused whole: the length stays at 98 and is not filled up to 100.
  for (int i = 0; i < 14; ++i) parser.parseBuffer(vmaChunk(static_cast<uint8_t>(i), vmaText("1234567")).data(), 20);
  EXPECT_EQ(VanyxBLEMeshContext::sharedInstance().authKeyDataLength(), 98u);
  parser.parseBuffer(vmaChunk(20, vmaText("1234567")).data(), 20);
  EXPECT_EQ(VanyxBLEMeshContext::sharedInstance().authKeyDataLength(), 98u);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(VanyxBLEMeshNotifyDataParseService::check_sum(nullptr, 0), 0);
}

TEST_F(VendorMeshParserTest, KeysOf32CharactersBecomeTheirMiddleMd5Digits) {
  // 32 is the exact length that triggers the digest; 31 shows that a key one character shorter is
  // kept as it is.
  const std::string key32(32, 'k'), key31(31, 'k');
  auto record = [](const std::string& key) {
    Bytes r{0, static_cast<uint8_t>(key.size())};
    r.insert(r.end(), key.begin(), key.end());
    r.push_back(2);
    r.push_back('u');
    r.push_back('1');
    // Set last because the total includes this byte: a 32-character key gives 1 + 1 + 32 + 1 + 2 =
    // 37.
    r[0] = static_cast<uint8_t>(r.size());
    return r;
  };
  // An MD5 text has 32 hex digits; the key is the 16 of them that start at position 8.
  EXPECT_EQ(vanyxsdk_splitVendorMeshAuthKeyRecord(record(key32))->key, vanyxsdk_md5String(key32).substr(8, 16));
  EXPECT_EQ(vanyxsdk_splitVendorMeshAuthKeyRecord(record(key31))->key, key31);
  Bytes high = record("abc");
  // Only the first key byte changes, so the lengths still agree and the record can be split. The
  // key then reads as empty and the record is not accepted.
  high[2] = 0x80;
  EXPECT_EQ(vanyxsdk_splitVendorMeshAuthKeyRecord(high)->key, "");
  EXPECT_FALSE(vanyxsdk_splitVendorMeshAuthKeyRecord(high)->accepted());
}

TEST_F(VendorMeshParserTest, AddressReplyConfirmsOnlyTheExpectedAddress) {
  VanyxBLEMeshContext::sharedInstance().setNewAddress(5);
  Bytes frame(20, 0);
  frame[7] = kVanyxBLEMeshOpcodeAddressReply;
  frame[10] = 6;
  // The return value is false for the wrong address and for the right one alike; only the posted
  // notification tells them apart.
  EXPECT_FALSE(parser.parseBuffer(frame.data(), 20));
  frame[10] = 5;
  EXPECT_FALSE(parser.parseBuffer(frame.data(), 20));
  EXPECT_EQ(posted, (std::vector<std::string>{"address NO", "address YES"}));
  const auto buffer = VanyxBLEMeshContext::sharedInstance().tempbuffer();
  EXPECT_EQ(vanyxsdk_hexString(Bytes(buffer.begin(), buffer.end())), "4e91a73b0df268c51ab957e3822fd46000000000");
  EXPECT_EQ(node->address(), 5u);
  Bytes other(20, 0);
  other[7] = 0xDB;
  EXPECT_FALSE(parser.parseBuffer(other.data(), 20));
}

TEST(VendorMeshLoginReplyTest, MalformedForeignAndReflectedRepliesAreRefused) {
  namespace kv = vendor_mesh_vectors;
  const Bytes rmBytes = vanyxsdk_dataFromHexString(kv::kRm);
  std::array<uint8_t, 8> rm{};
  std::copy(rmBytes.begin(), rmBytes.end(), rm.begin());
  const Bytes good = vanyxsdk_dataFromHexString(std::string("0d") + kv::kRs + kv::kProofRs);
  Bytes altered = good;
  // Byte 0 is the reply code, 1 to 8 the random and 9 to 16 the proof, so this flips one bit
  // inside the proof and leaves the form intact.
  altered[14] ^= 1;
  // The phone's own random with its matching proof: correct for these credentials, yet it must not
  // pass as the node's answer.
  const Bytes reflected = vanyxsdk_dataFromHexString(std::string("0d") + kv::kRm + kv::kProofRm);
  Bytes refused = good;
  refused[0] = 0x0E;
  // 3091 stands for a reply of the wrong form (empty, another first byte, one byte short), 3092
  // for a well-formed one whose content is refused.
  const std::vector<std::pair<Bytes, int64_t>> rows = {
      {good, 0},      {{}, 3091},        {refused, 3091},  {Bytes(good.begin(), good.end() - 1), 3091},
      {altered, 3092}, {reflected, 3092}};
  for (const auto& [reply, code] : rows)
    EXPECT_EQ(vanyxsdk_checkVendorMeshLoginReply(reply, kv::kName, kv::kPassword, rm), code)
        << vanyxsdk_hexString(reply);
  // The reply that passed above fails once the password differs, so the proof depends on the
  // credentials.
  EXPECT_EQ(vanyxsdk_checkVendorMeshLoginReply(good, kv::kName, "other", rm), 3092);
}

TEST(VendorMeshLoginReplyTest, ARequestOfAnyEarlierLoginReplayedAsTheReplyIsRefused) {
  namespace kv = vendor_mesh_vectors;
  // A login request (Rm and its proof) as heard on the air, handed back as the node's reply.
  auto replayed = [](const std::array<uint8_t, 8>& rm) {
    uint8_t proof[16];
    VanyxCryptoAction::encryptPair(kv::kName, kv::kPassword, rm, proof);
    Bytes reply{kVanyxBLEMeshLoginReply};
    reply.insert(reply.end(), proof, proof + 16);
    return reply;
  };
  // 65 logins: every earlier request, the oldest included, is refused at the 65th.
  std::vector<std::array<uint8_t, 8>> logins;
  for (int i = 0; i < 65; ++i) logins.push_back(vanyxsdk_makeVendorMeshLoginRandom());
  const auto& current = logins.back();
  // The last round replays the current login's own request, the earlier ones those of the 64
  // logins before it.
  for (size_t i = 0; i < logins.size(); ++i)
    EXPECT_EQ(vanyxsdk_checkVendorMeshLoginReply(replayed(logins[i]), kv::kName, kv::kPassword, current), 3092)
        << "login " << i;
  // A request this process never made: one of an earlier run of the app (its random written down then).
  const Bytes earlierBytes = vanyxsdk_dataFromHexString("3c5a1e77464fe2d3");
  std::array<uint8_t, 8> earlier{};
  std::copy(earlierBytes.begin(), earlierBytes.end(), earlier.begin());
  // This random was not made by this run, so remembering the requests already sent would not be
  // enough to refuse it.
  EXPECT_EQ(vanyxsdk_checkVendorMeshLoginReply(replayed(earlier), kv::kName, kv::kPassword, current), 3092);
  // A node's own reply is still taken, and the phone's randoms keep the form nodes expect.
  const Bytes good = vanyxsdk_dataFromHexString(std::string("0d") + kv::kRs + kv::kProofRs);
  EXPECT_EQ(vanyxsdk_checkVendorMeshLoginReply(good, kv::kName, kv::kPassword, current), 0);
  // No byte of a login random may be 0xFF.
  for (const auto& rm : logins) EXPECT_EQ(std::count(rm.begin(), rm.end(), 0xFF), 0);
  EXPECT_NE(logins[0], logins[1]);
}

class VendorMeshActivatorTest : public VendorMeshWorldTest {
 protected:
  size_t commandWrites(const std::shared_ptr<SimulatedVendorMeshNode>& node) {
    return node->writes(*BleUuid::fromString(kVanyxBLEMeshCommandCharUUID)).size();
  }
};

TEST_F(VendorMeshActivatorTest, AuthKeyIsAskedTwiceAtMostAndFailsOnlyAfterTheRetry) {
  auto silent = addNode(0x30000001);
  SimulatedVendorMeshNode::Faults faults;
  faults.silentAt = NodeStep::authKey;
  silent->setFaults(faults);
  const auto found = scan("", {0x30000001});
  makeActivator(VanyxSmartBleMeshActivatorTypeSubDevice, homeMesh())->startActiveWithDevList(found);
  // By 5.5 seconds the first wait has ended and the request has gone out again, which makes two
  // writes. The retry itself adds no event.
  run(5.5);
  EXPECT_EQ(recorder->takeEvents(), (std::vector<std::string>{"message 0"}));  // the first time-out: a retry
  EXPECT_EQ(commandWrites(silent), 2u);
  run(5.0);
  EXPECT_EQ(recorder->takeEvents(),
            (std::vector<std::string>{"failed 30000001 com.vanyx.VanyxSmartBleMeshActivator 4011", "finished"}));
  // Still two: the second time-out ends in the failure, not in a third request.
  EXPECT_EQ(commandWrites(silent), 2u);
}

TEST_F(VendorMeshActivatorTest, SubDevicesAreRegisteredWithTheirAuthKeyAndGatewaysAreNot) {
  SimulatedVendorMeshNode::Config config;
  // A 32-character key, so the registration must carry the 16 MD5 digits and not the key as the
  // node sent it.
  config.authKey = std::string(32, 'z');
  addNode(0x30000002, config);
  auto found = scan("", {0x30000002});
  recorder->finale = VanyxError();  // the delegate registers, successfully
  makeActivator(VanyxSmartBleMeshActivatorTypeSubDevice, homeMesh())->startActiveWithDevList(found);
  run(1.0);
  const std::string md5 = vanyxsdk_md5String(std::string(32, 'z')).substr(8, 16);
  // The registration falls between messages 2 and 4, and the node counts as paired only after it.
  EXPECT_EQ(recorder->takeEvents(),
            (std::vector<std::string>{"message 0", "message 1", "message 2",
                                      "register 30000002 " + md5 + " uuid30000002", "message 4", "paired 30000002",
                                      "finished"}));

  addNode(0x30000003);
  found = scan("", {0x30000003});
  makeActivator(VanyxSmartBleMeshActivatorTypeGateway, homeMesh())->startActiveWithDevList(found);
  run(1.0);
  // The same sequence without the register line.
  EXPECT_EQ(recorder->takeEvents(), (std::vector<std::string>{"message 0", "message 1", "message 2", "message 4",
                                                              "paired 30000003", "finished"}));
}

TEST_F(VendorMeshActivatorTest, LoginOnlyRunsEmptyListsTypesWithoutActionsAndRefusedConnections) {
  auto a = addNode(0x30000004);
  auto b = addNode(0x30000005);
  const auto found = scan("", {0x30000004, 0x30000005});
  ASSERT_EQ(found.size(), 2u);
  VanyxSmartBleMeshActivatorModel login;
  login.meshNameForActivator = "idle_in_fog";
  login.meshPasswordForActivator = "870219";
  makeActivator(VanyxSmartBleMeshActivatorTypeLogin, login)->startActiveWithDevList({found[0]});
  run(1.0);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"message 0"}));  // no success, no end, no record
  // The run reports no success, so the session key is the only sign here that the login went
  // through.
  ASSERT_TRUE(VanyxBLEMeshContext::sharedInstance().sectionKey());

  // A second login sends another random.
  makeActivator(VanyxSmartBleMeshActivatorTypeLogin, login)->startActiveWithDevList({found[0]});
  run(1.0);
  const auto logins = a->writes(*BleUuid::fromString(kVanyxBLEMeshPairCharUUID));
  ASSERT_EQ(logins.size(), 2u);
  // Byte 0 of a login write is its code; the eight bytes compared here are the random.
  EXPECT_NE(Bytes(logins[0].begin() + 1, logins[0].begin() + 9), Bytes(logins[1].begin() + 1, logins[1].begin() + 9));
  recorder->take();

  // Taken before the runs with empty lists, to show afterwards that neither asked for a
  // connection.
  const size_t connects = a->connectRequests() + b->connectRequests();
  // Told asynchronously: the call is made on the main queue, where the end is posted, so nothing can be
  // heard before it returns.
  vanyxsdk_dispatch_sync_on_main_thread([&] {
    makeActivator(VanyxSmartBleMeshActivatorTypeSubDevice, homeMesh())->startActiveWithDevList({});
    EXPECT_TRUE(recorder->take().empty());
  });
  run(0.2);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"finished"}));
  makeActivator(VanyxSmartBleMeshActivatorTypeLogin, login)->startActiveWithDevList({});
  run(0.2);
  // Unlike the sub-device run, a login-only run with nothing to do does not even report its end.
  EXPECT_TRUE(recorder->take().empty());
  EXPECT_EQ(a->connectRequests() + b->connectRequests(), connects);

  makeActivator(3, homeMesh())->startActiveWithDevList({found[1]});
  run(1.0);
  // With no actions to carry out, the node is reported as paired without a single progress
  // message.
  EXPECT_EQ(recorder->takeEvents(), (std::vector<std::string>{"paired 30000005", "finished"}));

  a->dropConnection();  // the login-only runs left their link up
  run(0.2);
  a->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::refuse);
  recorder->nodeIds = {2};
  makeActivator(VanyxSmartBleMeshActivatorTypeSubDevice, homeMesh())->startActiveWithDevList(found);
  run(12.0);
  // This take() also returns the record lines, whose place relative to the failure is checked
  // below.
  const auto lines = recorder->take();
  ASSERT_FALSE(lines.empty());
  // The record names the node by its address in decimal, 805306372 being 0x30000004, while the
  // failed and paired lines use hex.
  EXPECT_EQ(lines[0], "record start 805306372 ble_config_bluemesh token");
  // rfind with position 0 matches only at the start of the line, so this tests the prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(lines[1].rfind("record end 805306372 ble_connect ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("failed 30000004 ", 0), 0u) << lines[2];
  EXPECT_EQ(lines.back(), "finished");
  // The refused connection of the first node does not end the run: the second is still paired
  // before the finish.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "paired 30000005"), lines.end());
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
