// The vendor-mesh GATT channel against a simulated node: encrypted and plain writes as they reach the air,
// reads by index, the session key living only as long as its link, and the notifications it accepts (sealed
// with a good integrity code, or plain before any login) and drops (tampered, plain after login, short),
// and a frame its full link refuses, recorded as a failed send.
#include <gtest/gtest.h>

#include "ble/platform/link_write_backlog.h"
#include "device/device_event_util.h"
#include "device/dp_diagnostics/apm_event_log.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/vendor_mesh_world.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx::vendor_mesh_test {
namespace {

class ChannelLog : public VanyxSmartBleMeshChannelDelegate {
 public:
  void channelDidConnectTargetPeripheral(VanyxSmartBleMeshChannel&, const VanyxBleMeshDeviceModelPtr&) override {
    add("connected");
  }
  void channelDidFailToConnectTargetPeripheral(VanyxSmartBleMeshChannel&, const VanyxBleMeshDeviceModelPtr&,
                                               const VanyxError& e) override {
    add("connect failed " + std::to_string(e.code));
  }
  void channelDidDisconnectTargetPeripheral(VanyxSmartBleMeshChannel&, const VanyxBleMeshDeviceModelPtr& d) override {
    add(fmt::format("disconnected {:08x}", d->mac()));
  }
  void channelDidReciveData(VanyxSmartBleMeshChannel&, const Bytes& frame, const std::optional<VanyxError>&) override {
    add("data " + vanyxsdk_hexString(Bytes(frame.begin() + 7, frame.end())));
  }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const BleUuid& vmctChar(std::string_view text) {
  static std::map<std::string, BleUuid, std::less<>> cache;
  auto it = cache.find(text);
  if (it == cache.end()) it = cache.emplace(std::string(text), *BleUuid::fromString(text)).first;
  return it->second;
}

class VendorMeshChannelTest : public VendorMeshWorldTest {
 protected:
  // Logs in to a node with its factory credentials through a lander; answers the logged-in channel.
  std::shared_ptr<VanyxSmartBleMeshChannel> loggedIn(const std::shared_ptr<SimulatedVendorMeshNode>& node) {
    const auto found = scan("", {node->config().mac});
    if (found.size() != 1) return nullptr;
    lander = VanyxSmartBleMeshLander::create();
    lander->setDelegate(recorder);
    lander->landWithDeviceModel(found[0], "idle_in_fog", "870219");
    run(0.3);
    if (recorder->take() != std::vector<std::string>{fmt::format("landed {:08x}", node->config().mac)}) return nullptr;
    auto channel = lander->activator()->channel();
    channel->setDelegate(log);
    return channel;
  }

  std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();
};

TEST_F(VendorMeshChannelTest, WritesAndReadsAsTheyReachTheAir) {
  auto node = addNode(0x11223344);
  auto channel = loggedIn(node);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(VanyxBLEMeshContext::sharedInstance().sectionKey());
  VanyxBLEMeshCommand command;
  command.commandType = VanyxBLEMeshCommandTypeGetStatusAll;
  command.pcc = "1001";
  command.address = 0;  // the connected node itself
  const Bytes frame = *command.command();
  ASSERT_EQ(frame.size(), 10u);
  channel->writeData(frame, true, kVanyxBLEMeshIndexCommand, nullptr);
  const Bytes plain(17, 0x3C);
  std::optional<VanyxError> plainError{VanyxError()};
  channel->writeData(plain, false, kVanyxBLEMeshIndexPair, [&](const std::optional<VanyxError>& e) { plainError = e; });
  std::optional<VanyxError> longError;
  channel->writeData(Bytes(21, 1), true, kVanyxBLEMeshIndexCommand,
                     [&](const std::optional<VanyxError>& e) { longError = e; });
  Bytes revision;
  channel->read(kVanyxBLEMeshIndexOta, [&](const Bytes& d, const std::optional<VanyxError>&) { revision = d; });
  run(0.3);

  const auto commands = node->writes(vmctChar(kVanyxBLEMeshCommandCharUUID));
  ASSERT_EQ(commands.size(), 1u);  // the 21-byte frame never reached the air
  const Bytes& onAir = commands[0];
  ASSERT_EQ(onAir.size(), 20u);
  EXPECT_EQ(Bytes(onAir.begin(), onAir.begin() + 3), Bytes(frame.begin(), frame.begin() + 3));
  EXPECT_NE(Bytes(onAir.begin() + 5, onAir.begin() + 10), Bytes(frame.begin() + 5, frame.end()));
  ASSERT_EQ(node->obeyed().size(), 1u);  // the node opened it with its own cipher and a good code
  EXPECT_EQ(vanyxsdk_hexString(node->obeyed()[0]), "0000da1001" + std::string(20, '0'));
  EXPECT_EQ(node->rejectedFrames(), 0u);
  EXPECT_EQ(node->writes(vmctChar(kVanyxBLEMeshPairCharUUID)).back(), plain);
  EXPECT_FALSE(plainError);
  ASSERT_TRUE(longError);
  EXPECT_EQ(longError->domain, "com.vanyx.VanyxSmartBleMeshChannel");
  EXPECT_EQ(longError->code, 5088);
  EXPECT_EQ(std::string(revision.begin(), revision.end()), "1.2.0");
}

TEST_F(VendorMeshChannelTest, SealedNotificationsAreAcceptedAndTamperedPlainOrShortOnesDropped) {
  auto node = addNode(0x11223344);
  auto channel = loggedIn(node);
  ASSERT_TRUE(channel);
  const Bytes body = vanyxsdk_dataFromHexString("0000010203040506070809aa");
  node->sendNotification(0xDB, body);
  run(0.2);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"data db0000010203040506070809aa"}));

  using F = SimulatedVendorMeshNode::Faults;
  for (auto fault : {+[](F& f) { f.badIntegrity = true; }, +[](F& f) { f.plainFrames = true; },
                     +[](F& f) { f.shortNotifications = true; }}) {
    F faults;
    fault(faults);
    node->setFaults(faults);
    node->sendNotification(0xDB, body);
    node->sendNotification(0xE1, body);
  }
  run(0.2);
  EXPECT_TRUE(log->take().empty());
  EXPECT_EQ(channel->droppedNotificationCount(), 6u);

  // A pairing reply: 0xDF is the parser's alone, 0xE1 goes on to the delegate as well.
  node->setFaults({});
  int addressReplies = 0;
  auto token = NotificationCenter::defaultCenter().addObserver(std::string(kVanyxBLEMeshModifyAddressNotification),
                                                               [&](const Notification&) { ++addressReplies; });
  node->sendNotification(0xDF, body);
  node->sendNotification(0xE1, body);
  run(0.2);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"data e10000010203040506070809aa"}));
  EXPECT_EQ(addressReplies, 1);
}

TEST_F(VendorMeshChannelTest, PlainBeforeLoginSessionKeyEndsWithItsLinkAndNotConnectedWritesFail) {
  auto node = addNode(0x11223344);
  auto other = addNode(0x55667788);
  const auto found = scan("", {0x11223344, 0x55667788});
  ASSERT_EQ(found.size(), 2u);
  auto channel = VanyxSmartBleMeshChannel::create();
  channel->setDelegate(log);
  std::optional<VanyxError> notConnected;
  channel->writeData(Bytes(10, 1), true, kVanyxBLEMeshIndexCommand,
                     [&](const std::optional<VanyxError>& e) { notConnected = e; });
  ASSERT_TRUE(notConnected);
  EXPECT_EQ(notConnected->code, 5089);
  EXPECT_EQ(notConnected->message, "channel lose connection! Please check and re-connect.");
  std::optional<VanyxError> readError;
  channel->read(kVanyxBLEMeshIndexPair, [&](const Bytes&, const std::optional<VanyxError>& e) { readError = e; });
  EXPECT_EQ(readError->code, 5089);

  channel->connectChannelWithMeshPeripheral(found[0]);
  run(0.2);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"connected"}));
  EXPECT_TRUE(channel->isConnected());
  node->sendNotification(0xDC, vanyxsdk_dataFromHexString("00000102"));  // no session: the node sends it plain
  run(0.2);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"data dc00000102" + std::string(16, '0')}));

  // A session key exists only on its link: a drop of another node's link changes nothing, of this one ends it.
  VanyxBLEMeshContext::sharedInstance().setSectionKey({1, 2, 3});
  auto otherAgent = VanyxBLEAgentHub::hub().getAgentWithAgentKey("BLE_MESH");
  bool otherUp = false;
  otherAgent->connectPeripheral(found[1]->device(), "", "", 10.0,
                                [&](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>& e) {
                                  otherUp = !e;
                                });
  run(0.2);
  ASSERT_TRUE(otherUp);
  other->dropConnection();
  run(0.2);
  EXPECT_TRUE(log->take().empty());
  EXPECT_TRUE(VanyxBLEMeshContext::sharedInstance().sectionKey());
  node->dropConnection();
  run(0.2);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"disconnected 11223344"}));
  EXPECT_FALSE(VanyxBLEMeshContext::sharedInstance().sectionKey());

  // At sign-out too.
  VanyxBLEMeshContext::sharedInstance().setSectionKey({1, 2, 3});
  NotificationCenter::defaultCenter().post("kNotificationLogout");
  EXPECT_FALSE(VanyxBLEMeshContext::sharedInstance().sectionKey());
}

// A frame written while the link holds its bound of waiting writes is refused at once: its caller hears it,
// the frame never reaches the node, and the pipeline records a failed send (5089), not a success. Once the
// link has room a frame goes, as a success.
TEST_F(VendorMeshChannelTest, AFrameTheFullLinkRefusesIsRecordedAsAFailedSend) {
  auto node = addNode(0x11223344);
  node->device().setWriteWithoutResponseCredits(1);
  node->device().setCreditReturnDelay(std::chrono::milliseconds(10));
  auto channel = loggedIn(node);
  ASSERT_TRUE(channel);
  auto link = channel->currentPeripheral()->device();
  std::shared_ptr<VanyxBLECharacteristic> command;
  for (const auto& service : link->services()) {
    for (const auto& c : service->characteristics()) {
      if (c->cbCharacteristic()->uuid() == vmctChar(kVanyxBLEMeshCommandCharUUID)) command = c;
    }
  }
  ASSERT_TRUE(command);
  // Filler the node takes for a frame too short to open: it counts each one as rejected.
  auto writer = DispatchQueue::createOnSharedWorkers("filler writer");
  writer->async([command] {
    for (size_t i = 0; i <= kBLEWriteBacklogLimit; ++i) EXPECT_TRUE(command->writeData({0xEE}, nullptr));
  });
  writer->sync([] {});
  ASSERT_EQ(VanyxBLELinkWriteBacklog::shared().waitingOn(link->cbPeripheral()), kBLEWriteBacklogLimit);

  VanyxBLEMeshCommand status;
  status.commandType = VanyxBLEMeshCommandTypeGetStatusAll;
  status.pcc = "1001";
  status.address = 0;
  const Bytes frame = *status.command();
  ApmEventLog events;
  std::optional<VanyxError> heard;
  channel->writeData(frame, true, kVanyxBLEMeshIndexCommand, [&](const std::optional<VanyxError>& e) {
    heard = e ? *e : VanyxError("ok", 0, "");
  });
  EXPECT_TRUE(events.take("4c60cefc47a93a315dc67c7e484b3029").empty()) << "no success for a refused frame";
  ASSERT_TRUE(heard);
  EXPECT_NE(heard->code, 0) << "the caller hears the refusal";
  channel->writeData(frame, true, kVanyxBLEMeshIndexCommand, nullptr);  // nobody to tell but the record
  auto failed = events.take("98bd46b17e9a04829851a8a9d9decccd");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].attributes["pipelineType"], static_cast<int64_t>(kVanyxEventPipelineVendorMesh));
  EXPECT_EQ(failed[0].attributes["errCode"], "5089");

  run(3);
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().waitingOn(link->cbPeripheral()), 0u);
  EXPECT_TRUE(node->obeyed().empty()) << "no refused frame reached the node";
  channel->writeData(frame, true, kVanyxBLEMeshIndexCommand, nullptr);
  run(0.2);
  EXPECT_EQ(events.take("4c60cefc47a93a315dc67c7e484b3029").size(), 1u);
  EXPECT_EQ(node->obeyed().size(), 1u);
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
