// The Security session against a simulated Security device: the link in both GATT layouts, the connect of a
// bound device with the cloud keys and the pair request the device checks, the device's refusals, the
// link-encryption wait, the refusal window, DP publish forms, device reports, tampered frames, remove and
// reset, and the guard and total timers on the manual clock.
#include "ble/frame/base_cryptology.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/klv_list.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble_secret_fixture.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"

namespace vanyx::blesecrettest {
namespace {

// The default MTU of 23 is the smallest that Bluetooth LE allows and leaves 20 bytes per write, so
// longer frames have to be split in these tests unless a case asks for more.
SecurityDeviceProfile secretProfile(const std::string& pv, int gattVersion = 4, size_t mtu = 23) {
  SecurityDeviceProfile profile;
  profile.pv = pv;
  profile.gattVersion = gattVersion;
  profile.maximumMtu = mtu;
  return profile;
}

const Value kSecretSchema = Value::parse(
    R"([{"id":"1","type":"obj","property":{"type":"bool"}},{"id":"2","type":"obj","property":{"type":"value","min":0,"max":1000}}])");

TEST_F(BleSecretSessionTest, LinkUpFindsTheCharacteristicsOfBothLayouts) {
  struct Case {
    int gattVersion;
    size_t mtu;
    std::string write, notify;
  };
  const Case cases[] = {
      {3, 23, "2B11", "2B10"},
      {4, 185, "00000001-0000-1001-8001-00805F9B07D0", "00000002-0000-1001-8001-00805F9B07D0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gattVersion);
    // The status service is one instance for the whole process and the cases share one uuid, so
    // the device left by the case before has to be cleared first.
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto link = make(secretProfile("4.8", c.gattVersion, c.mtu));
    const size_t before = outcomes.lines().size();
    link.config->connectPeripheral(link.device, outcomes.success("link"), outcomes.failure("link"));
    // The state is already connecting when the call returns, before any answer of the radio has
    // been waited for.
    EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnecting);
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), "link ok");
    const auto f = link.device->fields();
    ASSERT_TRUE(f.writeCharacteristic && f.notifyCharacteristic && f.otaCharacteristic);
    auto upper = [](std::string s) {
      // The cast to unsigned char is needed because std::toupper is undefined for negative char
      // values.
      for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return s;
    };
    EXPECT_EQ(upper(f.writeCharacteristic->UUIDString()), c.write);
    EXPECT_EQ(upper(f.notifyCharacteristic->UUIDString()), c.notify);
    // Three bytes of the MTU go to the ATT header: 23 leaves 20 and 185 leaves 182.
    EXPECT_EQ(f.maxMtuLen, c.mtu - 3);
    // The subscription has to be in place when the link reports success, or the device's first
    // answer would be lost.
    EXPECT_TRUE(link.peer->isSubscribed(SecurityBleDevice::notifyUuid(c.gattVersion)));
  }
}

TEST_P(BleSecretRoadTest, BoundDeviceConnectsWithCloudKeysAndEachPairRequestLayout) {
  struct Case {
    const char* name;
    std::string pv;
    bool v2;
    uint32_t capability;
    int layout;
    // An absent value and an empty one are different results: 4.1 expects none, 4.8 without bit 19
    // expects an empty one, and 4.8 with bit 19 expects the bytes 00 01.
    std::optional<Bytes> flags;
  };
  const Case cases[] = {
      {"pv 2.2", "2.2", false, 0, 3, std::nullopt},
      {"pv 3.5", "3.5", false, 0, 2, std::nullopt},
      {"pv 3.5 second version", "3.5", true, 0, 2, std::nullopt},
      {"pv 4.1", "4.1", false, 0, 1, std::nullopt},
      {"pv 4.8 without bit 19", "4.8", false, 0, 1, Bytes{}},
      {"pv 4.8 with bit 19", "4.8", true, 1u << 19, 1, Bytes{0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto profile = secretProfile(c.pv);
    profile.supportV2 = c.v2;
    profile.capability = c.capability;
    auto link = make(profile);
    const size_t before = outcomes.lines().size();
    // The counter runs on over the cases, so a rise above this value is what shows that the
    // present connect caused an update.
    const int updates = activeUpdates_.load();
    connect(link, c.name);
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), std::string(c.name) + " ok");
    const auto request = link.peer->pairRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->layout, c.layout);
    EXPECT_TRUE(request->identityMatches);
    EXPECT_TRUE(request->keyBlockMatches);
    EXPECT_EQ(request->appFlags, c.flags);
    EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
    EXPECT_FALSE(cloud->onlineChanges().empty());
    EXPECT_TRUE(cloud->onlineChanges().back());
    EXPECT_TRUE(pacedUntil([&] { return activeUpdates_.load() > updates; }));
    // All DPs are asked for once bound (with capability bit 19 through the Wi-Fi transport data instead).
    if (!(c.capability & (1u << 19))) {
      EXPECT_TRUE(pacedUntil([&] { return !link.peer->commandsOfType(0x0003).empty(); }));
    }
    EXPECT_EQ(link.peer->rejectedFrames(), 0u);
  }
}

// Answers 01 and 07 both reach the caller as the same error 105; the device's own code does not
// show in the result.
TEST_F(BleSecretSessionTest, DeviceRefusalsEndTheConnect) {
  struct Case {
    const char* name;
    Bytes answer;
  };
  const Case cases[] = {{"answer 01", {0x01}}, {"answer 07", {0x07}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto link = make(secretProfile("4.8"));
    link.peer->setPairAnswer(c.answer);
    const size_t before = outcomes.lines().size();
    connect(link, c.name);
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), std::string(c.name) + " 105");
    // The failed pairing step disconnects and forgets the device.
    EXPECT_EQ(VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(keys.uuid), nullptr);
    EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  }
}

TEST_F(BleSecretSessionTest, SecondVersionFlagDisagreementFailsOnlyForSingleModeDevices) {
  // The device information says second version (supported, or supported and in use); the advertisement
  // said otherwise.
  struct Case {
    int64_t bleType;
    bool executedDisagrees;
    int64_t expected;
  };
  // The first two rows differ in the device type alone: the same disagreement gives 115 for the
  // single-mode device and no error for the dual-mode one. The third row agrees on support and
  // disagrees on use.
  const Case cases[] = {{VanyxBLETypeSecurity, false, 115},
                        {VanyxBLETypeSecurityDualMode6, false, 0},
                        {VanyxBLETypeSecurity, true, 115}};
  for (const auto& [bleType, executedDisagrees, expected] : cases) {
    SCOPED_TRACE(std::to_string(bleType) + (executedDisagrees ? " executed" : " supported"));
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto profile = secretProfile("4.8");
    profile.supportV2 = true;
    profile.executedV2 = executedDisagrees;
    auto link = make(profile, bleType, [executedDisagrees](VanyxBLEDeviceFields& f) {
      f.isSupportV2Secret = executedDisagrees;  // agrees on support when it is the second flag that differs
      f.isExecutedV2Secret = false;
    });
    // -1 means no answer yet, 0 success, and other values are the error code. It is shared with
    // the callbacks, so a late one still finds it alive after the loop has moved on.
    auto seen = std::make_shared<std::atomic<int64_t>>(-1);
    VanyxSmartActiveBLEParams params;
    params.deviceInfo = link.device;
    params.uuid = keys.uuid;
    params.devId = keys.devId;
    params.pwd = keys.localKey;
    params.localKey = keys.localKey;
    params.secretKey = keys.secretKey;
    params.sign = keys.signHex;
    auto config = link.config;
    // Pairing starts from the link's success callback, since it needs the link. With no failure
    // callback given, a failed link leaves -1 and shows as a failed wait below.
    config->connectPeripheral(link.device, [config, params, seen] {
      config->activeBLEWithParams(params, [seen] { *seen = 0; }, [seen](const VanyxError& e) { *seen = e.code; });
    }, nullptr);
    ASSERT_TRUE(pacedUntil([&] { return seen->load() >= 0; }));
    EXPECT_EQ(seen->load(), expected);
    // The flags are compared before the pair request goes out, so a device that fails the
    // comparison gets no 0x0001 command.
    EXPECT_EQ(link.peer->commandsOfType(0x0001).size(), expected ? 0u : 1u);
  }
}

TEST_F(BleSecretSessionTest, ForcedLinkDeviceGetsThePairRequestOnlyAfterLinkEncryption) {
  auto profile = secretProfile("4.5");
  profile.forceLink = true;
  auto link = make(profile);
  connect(link);
  // The reply has been read once the device information is applied (on the main queue).
  ASSERT_TRUE(pacedUntil([&] { return link.device->fields().encryptType == 1; }));
  testbed::drainMainQueue();
  // One second passes in 20 steps. Without it the two checks below could pass simply because
  // nothing had had time to happen.
  for (int i = 0; i < 20; ++i) advance(0.05);
  EXPECT_TRUE(link.peer->commandsOfType(0x0001).empty());
  EXPECT_TRUE(outcomes.lines().empty());
  link.peer->sendLinkEncryption(true);
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines().back(), "connect ok");
  // Exactly one request: the report of link encryption releases the waiting one and must not cause
  // a second.
  EXPECT_EQ(link.peer->commandsOfType(0x0001).size(), 1u);
  EXPECT_TRUE(link.device->fields().isLinkEncrypt);
}

TEST_F(BleSecretSessionTest, LinkEncryptionReportedBeforeTheReplyIsReadIsNotLost) {
  auto profile = secretProfile("4.5");
  profile.forceLink = true;
  auto link = make(profile);
  link.config->connectPeripheral(link.device, outcomes.success("link"), outcomes.failure("link"));
  ASSERT_TRUE(outcomeCount(1));
  // The state arrives before the device information is asked for, so it has to be kept and show up
  // in the reply. A reply that overwrote it would end in 2 below instead of 1; 3 stands for a
  // failure.
  link.config->handleDeviceLinkEncryptState(true);
  // Key 4 as the bound pairing sets it.
  std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(link.config->cryptologyManager())
      ->setSecretKey4(vanyxsdk_md5String(keys.localKey.substr(0, 6)));
  std::atomic<int> done{0};
  link.config->getDevInfo(link.device, [&](const VanyxBLESecurityDevInfo& reply) { done = reply.isLinkEncrypt ? 1 : 2; },
                          [&](const VanyxError&) { done = 3; });
  ASSERT_TRUE(pacedUntil([&] { return done.load() != 0; }));
  EXPECT_EQ(done.load(), 1);
}

TEST_F(BleSecretSessionTest, RefusalWindowCountsFromTheLastAcceptedConnect) {
  auto link = make(secretProfile("4.8"));
  // The query itself changes state: an accepted call starts the window, so this first one is false
  // and the one 0.5 s later is refused.
  EXPECT_FALSE(link.config->isRefuseConnect(keys.uuid));
  clock.advanceSeconds(0.5);
  EXPECT_TRUE(link.config->isRefuseConnect(keys.uuid));
  clock.advanceSeconds(0.7);  // 1.2 s after the accepted one
  // The 1.2 s count from the first call, not from the refused one at 0.5 s. Being accepted, this
  // call opens a new window, and the connect below runs into it because no further time passes.
  EXPECT_FALSE(link.config->isRefuseConnect(keys.uuid));
  // Two calls in a row with an empty uuid are both accepted, so no window is kept for it.
  EXPECT_FALSE(link.config->isRefuseConnect(""));
  EXPECT_FALSE(link.config->isRefuseConnect(""));
  // A refused connect answers at once with 101 and leaves the device alone.
  connect(link, "refused");
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines()[0], "refused 101");
  EXPECT_EQ(link.peer->connectRequests(), 0u);
}

TEST_P(BleSecretRoadTest, DpPublishFormsAreDecodedByTheDeviceAndItsAckCompletesOnce) {
  struct Case {
    const char* name;
    int gattVersion;
    std::optional<std::string> node;
    uint32_t secType;
    bool child;
    uint16_t type;
    Bytes head;  // after the serial field
  };
  // Protocol and target decide the command: protocol 3 uses 0x0002 with or without a child,
  // protocol 4 uses 0x0027 for the device itself and 0x0028 for a child. A child's payload starts
  // with 00 when there is no node, else with 01 or 02 like the security type; for type 3 no such
  // byte is checked.
  const Case cases[] = {
      {"protocol 3", 3, std::nullopt, 0, false, 0x0002, {}},
      {"protocol 4", 4, std::nullopt, 0, false, 0x0027, {}},
      {"child, no node, protocol 3", 3, std::nullopt, 1, true, 0x0002, {0x00}},
      {"child, no node, protocol 4", 4, std::nullopt, 1, true, 0x0028, {0x00}},
      {"child sec type 1", 4, std::string("0a0b"), 1, true, 0x0028, {0x01}},
      {"child sec type 2", 4, std::string("n1"), 2, true, 0x0028, {0x02}},
      {"child sec type 3", 4, std::string("n1"), 3, true, 0x0028, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto link = make(secretProfile("4.8", c.gattVersion));
    link.device->configSchemaDict(kSecretSchema);
    link.device->configFittingSchemaDict(kSecretSchema);
    const size_t before = outcomes.lines().size();
    connect(link, "connect");
    ASSERT_TRUE(outcomeCount(before + 1));
    ASSERT_EQ(outcomes.lines().back(), "connect ok");
    // 300 does not fit in one byte: it is sent as 00 00 01 2C, so the comparison below also pins
    // the byte order.
    const Value dps{{"1", true}, {"2", 300}};
    if (c.child) {
      link.config->publishDpsWithDeviceInfo(link.device, c.node, c.secType, dps, outcomes.success("publish"),
                                            outcomes.failure("publish"));
    } else {
      link.config->publishDpsWithDeviceInfo(link.device, dps, outcomes.success("publish"), outcomes.failure("publish"));
    }
    ASSERT_TRUE(outcomeCount(before + 2));
    EXPECT_EQ(outcomes.lines().back(), "publish ok");
    const auto sent = link.peer->commandsOfType(c.type);
    ASSERT_EQ(sent.size(), 1u);
    Bytes payload = sent[0].payload;
    // From protocol 4 on, five serial bytes come first. The first three must be 00 and the other
    // two are left open. They are cut off here so that the checks below hold for both forms.
    if (c.gattVersion >= 4) {
      ASSERT_GE(payload.size(), 5u);
      EXPECT_EQ(payload[0], 0x00);
      EXPECT_EQ(payload[1], 0x00);
      EXPECT_EQ(payload[2], 0x00);
      payload.erase(payload.begin(), payload.begin() + 5);
    }
    ASSERT_GE(payload.size(), c.head.size());
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(c.head.size())), c.head);
    // The security type decides how the node is written: type 1 reads "0a0b" as hex, giving 0A 0B,
    // and type 2 sends the characters of "n1" as they are. The search leaves their position open.
    if (c.node && (c.secType == 1 || c.secType == 2)) {
      const Bytes expected = c.secType == 1 ? Bytes{0x0A, 0x0B} : Bytes{'n', '1'};
      auto it = std::search(payload.begin(), payload.end(), expected.begin(), expected.end());
      EXPECT_NE(it, payload.end());
    }
    // The KLV entries: DP 2 (value 300) before DP 1 (true), lengths of the protocol's width.
    const Bytes klv = c.gattVersion >= 4 ? Bytes{0x02, 0x02, 0x00, 0x04, 0x00, 0x00, 0x01, 0x2C, 0x01, 0x01, 0x00, 0x01, 0x01}
                                         : Bytes{0x02, 0x02, 0x04, 0x00, 0x00, 0x01, 0x2C, 0x01, 0x01, 0x01, 0x01};
    ASSERT_GE(payload.size(), klv.size());
    // The entries are compared from the end of the payload, since what stands before them varies
    // with the case.
    EXPECT_EQ(Bytes(payload.end() - static_cast<std::ptrdiff_t>(klv.size()), payload.end()), klv);
    // Half a second more passes, so that a second completion of the same publish would show in the
    // count.
    for (int i = 0; i < 10; ++i) advance(0.05);
    testbed::drainMainQueue();
    EXPECT_EQ(outcomes.lines().size(), before + 2);
  }
}

// A device flagged SIG mesh is written every frame without response. With its link gone, a DP publish (which
// has no time-out of its own) fails once at once with the frame failure, and nothing reports later.
TEST_F(BleSecretSessionTest, ADpPublishToASigMeshDeviceWhoseLinkDroppedFailsOnceAtOnce) {
  auto link = make(secretProfile("4.8"), VanyxBLETypeSecurity, [](VanyxBLEDeviceFields& f) { f.isSIGMesh = true; });
  link.device->configSchemaDict(kSecretSchema);
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines().back(), "connect ok");
  const size_t commandsBefore = link.peer->commands().size();
  link.peer->dropConnection();
  settle();
  ASSERT_FALSE(link.peripheral->isConnected());

  link.config->publishDpsWithDeviceInfo(link.device, Value{{"1", true}}, outcomes.success("publish"),
                                        outcomes.failure("publish"));
  // At once: within the layer's pacing pauses, long before any time-out.
  const MonoTime sent = Clock::monotonicNow();
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_LT(Clock::monotonicNow() - sent, std::chrono::milliseconds(500));
  EXPECT_EQ(outcomes.lines().back(), "publish " + std::to_string(VanyxBLEErrorCommandFailed));
  // Four steps of 60 s go well past the 120 s total timer of a session connect and would bring out
  // a late second answer.
  for (int i = 0; i < 4; ++i) advance(60.0);
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 2u) << "nothing later";
  EXPECT_EQ(link.peer->commands().size(), commandsBefore);
}

TEST_P(BleSecretRoadTest, DeviceReportsReachTheCloudDelegate) {
  auto link = make(secretProfile("4.8", 3));
  link.device->configSchemaDict(kSecretSchema);
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  // Protocol 3 writes the length in one byte: 01 01 01 01 is DP 1, its type, length 1 and the
  // value 1, which the bool schema turns into true.
  link.peer->sendReport(0x0003, {0x01, 0x01, 0x01, 0x01});
  ASSERT_TRUE(pacedUntil([&] { return cloud->reports().size() == 1; }));
  EXPECT_EQ(cloud->reports()[0].dps, (Value{{"1", true}}));
  EXPECT_EQ(cloud->reports()[0].devId, keys.devId);
}

TEST_F(BleSecretSessionTest, TamperedFramesDeliverNothingAndTheLinkGoesOn) {
  auto link = make(secretProfile("4.8", 3));
  link.device->configSchemaDict(kSecretSchema);
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  const Bytes report{0x01, 0x01, 0x01, 0x01};
  // A good report first proves that delivery works, so that a count that stands still afterwards
  // is due to the tampering.
  link.peer->sendReport(0x0003, report);
  ASSERT_TRUE(pacedUntil([&] { return cloud->reports().size() == 1; }));
  using Tamper = SecurityBleDevice::Tamper;
  const std::pair<const char*, Tamper> cases[] = {
      {"wrong CRC", Tamper::wrongCrc}, {"replay", Tamper::replay}, {"flag 7", Tamper::flag7},
      {"plain", Tamper::plain},        {"gap", Tamper::subpacketGap}, {"oversize", Tamper::oversize},
  };
  size_t expected = 1;
  for (const auto& [name, tamper] : cases) {
    SCOPED_TRACE(name);
    // The tampering applies to the next report only: the second send below follows without a reset
    // and is expected to arrive.
    link.peer->setTamper(tamper);
    link.peer->sendReport(0x0003, report);
    for (int i = 0; i < 10; ++i) advance(0.02);
    testbed::drainMainQueue();
    EXPECT_EQ(cloud->reports().size(), expected);
    // A good frame must pass right after the bad one. After the gap case in particular, a frame
    // left half collected must not spoil this one.
    link.peer->sendReport(0x0003, report);
    ASSERT_TRUE(pacedUntil([&] { return cloud->reports().size() == expected + 1; }));
    ++expected;
  }
}

TEST_F(BleSecretSessionTest, ABrokenIoTFrameGetsTheFailureAcknowledgement) {
  auto link = make(secretProfile("4.8"));
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  link.peer->setTamper(SecurityBleDevice::Tamper::wrongCrc);
  // 00 80 is the size field, as in a good frame, and the three bytes after it, 12 34 56, come back
  // at the head of the answer. So a frame with a wrong CRC is still read far enough to be
  // answered, unlike a tampered DP report, which just goes undelivered.
  link.peer->sendReport(0x8019, {0x00, 0x80, 0x12, 0x34, 0x56, 0x01});
  ASSERT_TRUE(pacedUntil([&] { return !link.peer->commandsOfType(0x8019).empty(); }));
  // After the echo, 00 05 is followed by exactly five bytes, which begin with 01. A good frame is
  // answered with 00 01 00 after its echo.
  EXPECT_EQ(link.peer->commandsOfType(0x8019)[0].payload, (Bytes{0x12, 0x34, 0x56, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x02}));
}

TEST_F(BleSecretSessionTest, ReplayProtectionIsASetting) {
  // The setting is not tied to one session. It is changed before the device is made, so the whole
  // session runs without the check, and the replayed frame that the tamper test expects to vanish
  // arrives here as a second report.
  vanyxBLESetSecretReplayProtection(false);
  auto link = make(secretProfile("4.8", 3));
  link.device->configSchemaDict(kSecretSchema);
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  link.peer->sendReport(0x0003, {0x01, 0x01, 0x01, 0x01});
  ASSERT_TRUE(pacedUntil([&] { return cloud->reports().size() == 1; }));
  link.peer->setTamper(SecurityBleDevice::Tamper::replay);
  link.peer->sendReport(0x0003, {0x01, 0x01, 0x01, 0x01});
  ASSERT_TRUE(pacedUntil([&] { return cloud->reports().size() == 2; }));
}

TEST_F(BleSecretSessionTest, RemoveAndResetSendTheirCommandAndForgetTwoSecondsLater) {
  const std::pair<const char*, uint16_t> cases[] = {{"remove", 0x0005}, {"reset", 0x0006}};
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto link = make(secretProfile("4.8"));
    const size_t before = outcomes.lines().size();
    connect(link);
    ASSERT_TRUE(outcomeCount(before + 1));
    if (std::string(name) == "remove") {
      link.config->removeWithDeviceInfo(link.device, outcomes.success(name), outcomes.failure(name));
    } else {
      link.config->resetWithDeviceInfo(link.device, outcomes.success(name), outcomes.failure(name));
    }
    ASSERT_TRUE(outcomeCount(before + 2));
    EXPECT_EQ(outcomes.lines().back(), std::string(name) + " ok");
    EXPECT_EQ(link.peer->commandsOfType(type).size(), 1u);
    // Success comes first and the forgetting later: at this point the device must still be
    // registered.
    EXPECT_NE(VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(keys.uuid), nullptr);
    EXPECT_TRUE(pacedUntil([&] {
      // Each try drains the main queue, so that a removal posted there can run while this thread
      // waits for it.
      testbed::drainMainQueue();
      return VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(keys.uuid) == nullptr;
    }));
    EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  }
  // An unknown device: 122.
  auto stranger = VanyxBLEDeviceInfo::initWithUUID("nobody", "");
  auto config = VanyxBLESecretNewConfig::create();
  config->removeWithDeviceInfo(stranger, outcomes.success("stranger"), outcomes.failure("stranger"));
  // Each of the two cases left two lines, one for the connect and one for the command, so the
  // stranger's is the fifth.
  ASSERT_TRUE(outcomeCount(5));
  EXPECT_EQ(outcomes.lines().back(), "stranger 122");
}

TEST_F(BleSecretSessionTest, GuardAndTotalTimersRunOnTheManualClock) {
  auto link = make(secretProfile("4.8"));
  link.peer->setNeverConnect(true);
  link.config->connectPeripheral(link.device, outcomes.success("guard"), outcomes.failure("guard"));
  // The central manager's time-out (three tries of 10 s) ends the link at 30 s, before the session's 31 s
  // guard, which the link's answer disarms: the caller hears the central manager's 400, once.
  advance(29.9);
  testbed::drainMainQueue();
  EXPECT_TRUE(outcomes.lines().empty());
  // 29.9 s and 0.2 s make 30.1 s, past the central manager's limit and short of the guard. The
  // next second passes 31 s and must bring no second answer.
  advance(0.2);
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines()[0], "guard 400");
  advance(1.0);
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 1u);
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateKnown);
  // The whole history is one change to offline: a connect that never succeeded must not have
  // announced the device as online.
  EXPECT_EQ(cloud->onlineChanges(), std::vector<bool>{false});

  // Without a guard (a kept connection) only the total timer of the session connect ends it.
  link.peripheral->setIsSupportConnectKeep(true);
  connect(link, "total");
  // After 119.5 s there is still no answer; 0.6 s more make 120.1 s, so the total timer has to
  // fire between the two.
  advance(119.5);
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 1u);
  advance(0.6);
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "total 101010");
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateKnown);
}

TEST_F(BleSecretSessionTest, GattFailureIsRetriedOnceWithTheCompatibilityRecord) {
  // The first connect finds no frame service; the retry does.
  auto link = make(secretProfile("4.8"));
  // The fault is gone at the second connect. The test calls connectPeripheral once, so success
  // proves that the session made the retry by itself.
  link.peer->setMissingServiceOnFirstConnect(true);
  link.config->connectPeripheral(link.device, outcomes.success("retry"), outcomes.failure("retry"));
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines()[0], "retry ok");
  EXPECT_GE(link.peer->connectRequests(), 2u);

  // A device that never shows it fails at the same stage twice: 103, and no third attempt.
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  auto broken = make(secretProfile("4.8"));
  broken.peer->setFrameServiceHidden(true);
  broken.config->connectPeripheral(broken.device, outcomes.success("broken"), outcomes.failure("broken"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "broken 103");
}

TEST_F(BleSecretSessionTest, AdvertisementOfASystemConnectedDeviceIsRead) {
  auto profile = secretProfile("4.8");
  // After 00 07, the length, come seven bytes of advertising structures: 02 01 06 is the flags
  // entry and 03 02 50 FD a list of 16-bit service UUIDs holding FD50. Because of that list the
  // result must contain the service UUID key.
  profile.advertisementValue = {0x00, 0x07, 0x02, 0x01, 0x06, 0x03, 0x02, 0x50, 0xFD};
  auto link = make(profile);
  auto reader = VanyxBLESecretNewConfig::create();
  // This is a mutex in spite of its name: it guards value, which the callback writes, possibly on
  // another thread, and the test reads.
  auto result = std::make_shared<std::mutex>();
  auto value = std::make_shared<Value>();
  auto done = std::make_shared<std::atomic<int>>(0);
  reader->connectBLEPeripheral(link.peripheral, link.device->fields().agent,
                               [result, value, done](const Value& advertisement) {
                                 std::lock_guard lock(*result);
                                 *value = advertisement;
                                 // Counted after the value is written, so a test that sees the
                                 // count also finds the value. A failure adds 100, which makes
                                 // exactly 1 mean one success and nothing else.
                                 ++*done;
                               },
                               [done](const VanyxError&) { *done += 100; });
  ASSERT_TRUE(pacedUntil([&] { return done->load() > 0; }));
  EXPECT_EQ(done->load(), 1);
  std::lock_guard lock(*result);
  ASSERT_TRUE(value->is_object());
  EXPECT_TRUE(value->contains(std::string(kCBAdvDataServiceUUIDs)));
}

TEST_F(BleSecretSessionTest, AdvertisementReadFailuresNameWhatWasMissing) {
  using Fault = SecurityBleDevice::DatabaseFault;
  struct Case {
    const char* name;
    Fault fault;
    bool characteristic;
    Bytes value;
    int64_t code;
  };
  // Each row lacks one thing: the first has a readable value but no services, the second has no
  // characteristic, the third has a characteristic with nothing in it. The codes 102, 701 and 101
  // tell them apart.
  const Case cases[] = {
      {"no services", Fault::noServices, true, {0x00, 0x03, 0x02, 0x01, 0x06}, 102},
      {"no advertisement characteristic", Fault::none, false, {}, 701},
      {"an empty advertisement", Fault::none, true, {}, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto profile = secretProfile("4.8");
    profile.name = c.name;
    profile.hasAdvertisementCharacteristic = c.characteristic;
    profile.advertisementValue = c.value;
    auto link = make(profile);
    // The false makes the fault last beyond the first connect, so a retry cannot get past it.
    if (c.fault != Fault::none) link.peer->setDatabaseFault(c.fault, false);
    auto reader = VanyxBLESecretNewConfig::create();
    auto code = std::make_shared<std::atomic<int64_t>>(-1);
    reader->connectBLEPeripheral(link.peripheral, link.device->fields().agent, [code](const Value&) { *code = 0; },
                                 [code](const VanyxError& e) { *code = e.code; });
    ASSERT_TRUE(pacedUntil([&] { return code->load() >= 0; }));
    EXPECT_EQ(code->load(), c.code);
  }
}

TEST_F(BleSecretSessionTest, AdvertisedDevicesAreInterpretedEquippedAndConnected) {
  struct Case {
    const char* name;
    int version;
    bool macId;
  };
  const Case cases[] = {{"version 3, uuid", 3, false}, {"version 4, uuid", 4, false}, {"version 4, MAC", 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto profile = secretProfile("4.8", c.version);
    profile.advertVersion = c.version;
    profile.advertMacId = c.macId;
    profile.name = c.name;
    // The MAC case has to stay last: it replaces the uuid in the shared keys, and nothing puts the
    // old one back for a case after it.
    if (c.macId) keys.uuid = "dc234d010203";
    // The peer is created from the keys as they are now, so the uuid is changed before this. The
    // device info is then built from a scan result, not by make() as in the other tests.
    auto peer = SecurityBleDevice::create(*air, profile, keys);
    auto agent = sessionAgent();
    settle();
    auto peripheral = scanFor(agent, peer->identifier());
    ASSERT_TRUE(peripheral);
    auto device = VanyxBLEDeviceInfo::initWithBLEPeripheral(peripheral, agent);
    const auto f = device->fields();
    ASSERT_TRUE(f.advModel);
    EXPECT_EQ(f.uuid, keys.uuid);
    EXPECT_EQ(f.advModel->bleType, VanyxBLETypeSecurity);
    EXPECT_TRUE(f.advModel->isActive);
    EXPECT_EQ(f.bleProtocolV, c.version);
    // In the MAC form uuid and MAC are the same text; in the uuid form the MAC stays empty.
    EXPECT_EQ(f.mac, c.macId ? keys.uuid : "");
    // What the BLE manager adds from the cloud record.
    device->updateFields([&](VanyxBLEDeviceFields& d) {
      d.agent = agent;
      d.devId = keys.devId;
      d.pairUuid = keys.uuid;
    });
    VanyxBLEFactory::distributionMgr(device);
    // The factory has to pick the config from the advertised type; the cast proves that it chose a
    // Security session.
    auto config = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(device->configManager());
    ASSERT_TRUE(config);
    config->cryptologyManager()->setSecretKey1(keys.registeredKey1Hex);
    config->setHandlerDelegate(cloud);
    config->setPackageNotify(VanyxBLEConfigPackageNotifyHandler::sharedInstance());
    VanyxBLEStatusService::sharedInstance().addDeviceInfo(device);
    const size_t before = outcomes.lines().size();
    config->connectWithDeviceInfo(device, keys.localKey, keys.secretKey, keys.signHex, outcomes.success(c.name),
                                  outcomes.failure(c.name));
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), std::string(c.name) + " ok");
    ASSERT_TRUE(peer->pairRequest());
    EXPECT_TRUE(peer->pairRequest()->identityMatches);
    // The link is closed before the next case, so that its scan does not meet a session still
    // running.
    config->disconnectWithDeviceInfo(device, nullptr, nullptr);
    settle();
  }
}

TEST_F(BleSecretSessionTest, OneRetryPerGattStageAndItsCompatibilityRecord) {
  using Fault = SecurityBleDevice::DatabaseFault;
  struct Case {
    const char* name;
    Fault fault;
    bool firstOnly;
    std::string outcome;
    std::string errorCode;
  };
  // Each fault runs twice: gone after the first connect it ends in ok, lasting it ends in the
  // stage's own error, 103 or 125. The compatibility record names the stage both times, and its
  // result tells the two apart.
  const Case cases[] = {
      {"no frame service, then fixed", Fault::noFrameService, true, "ok", "ble_discover_character_wrong"},
      {"no frame service twice", Fault::noFrameService, false, "103", "ble_discover_character_wrong"},
      {"notify refused, then fixed", Fault::notifyRefused, true, "ok", "ble_discover_notify_character_wrong"},
      {"notify refused twice", Fault::notifyRefused, false, "125", "ble_discover_notify_character_wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto link = make(secretProfile("4.8"));
    link.peer->setDatabaseFault(c.fault, c.firstOnly);
    const size_t before = outcomes.lines().size();
    const size_t records = compatRecords().size();
    link.config->connectPeripheral(link.device, outcomes.success(c.name), outcomes.failure(c.name));
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), std::string(c.name) + " " + c.outcome);
    for (int i = 0; i < 20; ++i) advance(0.05);
    testbed::drainMainQueue();
    EXPECT_EQ(outcomes.lines().size(), before + 1);  // one report, and no third attempt
    EXPECT_LE(link.peer->connectRequests(), 2u);
    if (c.outcome == "ok" && c.fault == Fault::notifyRefused) {
      // The passed notify stage is recorded with the first notification.
      link.peer->sendReport(0x0003, {0x01, 0x01, 0x01, 0x01});
    }
    // There is one new record for the whole connect, not one for each of its two attempts.
    ASSERT_TRUE(pacedUntil([&] { return compatRecords().size() == records + 1; }));
    const Value record = compatRecords().back();
    EXPECT_EQ(record.value("errorCode", ""), c.errorCode);
    EXPECT_EQ(record.value("result", ""), c.outcome == "ok" ? "success" : "failure");
    EXPECT_EQ(record.value("type", ""), "ble_compat_connect");
  }
}

TEST_F(BleSecretSessionTest, PairingStepOfUnboundDevicesAndTheChipCertificateStep) {
  struct Case {
    const char* name;
    bool bound;
    std::string pv;
    int chip;  // 0 answers, 1 refuses with 127, 2 no cloud-work delegate
    int64_t expected;
  };
  // Unbound devices pass at both versions. The bound ones stop at the chip certificate: 127 is the
  // delegate's own error handed through to the caller, 126 the answer when there is no delegate to
  // ask.
  const Case cases[] = {
      {"unbound pv 3.2", false, "3.2", 0, 0},
      {"unbound pv 4.8", false, "4.8", 0, 0},
      {"chip certificate refused", true, "4.8", 1, 127},
      {"no cloud-work delegate", true, "4.8", 2, 126},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto profile = secretProfile(c.pv);
    profile.bound = c.bound;
    // Below 3.3 the whole 32-byte auth key of the device information makes key 1.
    keys.authKey.resize(32, 0x77);
    // The auth key is lengthened before this, because the device is built from the keys as they
    // are now and both sides must derive the same key 1.
    auto link = make(profile);
    if (c.pv == "3.2") link.config->cryptologyManager()->setSecretKey1(vanyxsdk_md5String(keys.authKey));
    // The cloud object serves all cases, so the empty optional is needed to clear a refusal set by
    // an earlier one.
    cloud->setChipEncryptError(c.chip == 1 ? std::optional<VanyxError>(VanyxError("com.ble.www", 127, "refused"))
                                           : std::nullopt);
    if (c.chip == 2) link.config->setHandlerDelegate(std::weak_ptr<VanyxSmartBLEActiveDelegate>());
    VanyxSmartActiveBLEParams params;
    params.deviceInfo = link.device;
    params.uuid = keys.uuid;
    params.devId = keys.devId;
    params.pwd = keys.localKey;
    params.localKey = keys.localKey;
    params.secretKey = keys.secretKey;
    params.sign = keys.signHex;
    auto seen = std::make_shared<std::atomic<int64_t>>(-1);
    auto config = link.config;
    config->connectPeripheral(link.device, [config, params, seen] {
      config->activeBLEWithParams(params, [seen] { *seen = 0; }, [seen](const VanyxError& e) { *seen = e.code; });
    }, nullptr);
    ASSERT_TRUE(pacedUntil([&] { return seen->load() >= 0; }));
    EXPECT_EQ(seen->load(), c.expected);
    const auto request = link.peer->pairRequest();
    // A failed chip step ends the pairing before the pair request, so in those cases the device
    // must have received none.
    EXPECT_EQ(request.has_value(), c.expected == 0);
    if (request) {
      EXPECT_TRUE(request->identityMatches);
      EXPECT_TRUE(request->keyBlockMatches);
      // An unbound device gets its pair request under key 2.
      EXPECT_EQ(link.peer->commandsOfType(0x0001).at(0).flag, 2);
      EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
    }
  }
}

// A forced-link device that answers its device information and then never reports link encryption stalls
// the exchange with no command outstanding (no command time-out can end it): the 30 s pairing step does,
// counted from its start, and a link encryption reported after that changes nothing.
TEST_F(BleSecretSessionTest, AStalledPairingExchangeEndsWithTheThirtySecondStep) {
  auto profile = secretProfile("4.5");
  profile.forceLink = true;
  auto link = make(profile);
  VanyxSmartActiveBLEParams params;
  params.deviceInfo = link.device;
  params.uuid = keys.uuid;
  params.devId = keys.devId;
  params.pwd = keys.localKey;
  params.localKey = keys.localKey;
  params.secretKey = keys.secretKey;
  params.sign = keys.signHex;
  auto seen = std::make_shared<std::atomic<int64_t>>(-1);
  // The start is noted inside the link callback, just before pairing begins, so the time the link
  // took does not count towards the 30 s.
  auto startedAt = std::make_shared<std::atomic<int64_t>>(-1);
  auto config = link.config;
  config->connectPeripheral(link.device, [config, params, seen, startedAt] {
    *startedAt = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::monotonicNow().time_since_epoch()).count();
    config->activeBLEWithParams(params, [seen] { *seen = 0; }, [seen](const VanyxError& e) { *seen = e.code; });
  }, nullptr);
  // The device information is read (its reply applied on the main queue); the pair request then waits.
  ASSERT_TRUE(pacedUntil([&] { return startedAt->load() >= 0 && link.device->fields().encryptType == 1; }));
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::monotonicNow().time_since_epoch()).count() -
           startedAt->load();
  };
  while (elapsed() < 29'900) advance(0.1);
  testbed::drainMainQueue();
  EXPECT_EQ(seen->load(), -1);
  EXPECT_TRUE(link.peer->commandsOfType(0x0001).empty());
  EXPECT_TRUE(link.peripheral->isConnected());
  // 29.9 s and 0.2 s more cross the limit; the check against 30.5 s below keeps a longer timer
  // from passing for this one.
  advance(0.2);
  ASSERT_TRUE(pacedUntil([&] { return seen->load() >= 0; }));
  EXPECT_EQ(seen->load(), VanyxBLEErrorTimeout);
  EXPECT_LT(elapsed(), 30'500);
  // The failed step disconnects and forgets the device.
  EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  EXPECT_EQ(VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(keys.uuid), nullptr);
  // Back to the no-answer mark, so that a second callback, success or failure, would be noticed.
  seen->store(-1);
  link.config->handleDeviceLinkEncryptState(true);
  for (int i = 0; i < 20; ++i) advance(0.1);
  testbed::drainMainQueue();
  EXPECT_EQ(seen->load(), -1);
}

TEST_F(BleSecretSessionTest, ReattachAfterAServicesChangeAndItsGuardTimer) {
  // No pairing takes place in this test: the session key is copied from the simulated device, as
  // if an earlier connect had agreed on it, and the reattach goes on with it.
  auto link = make(secretProfile("4.8"));
  // The session key of the earlier connect.
  link.config->cryptologyManager()->setSessionKey(vanyxsdk_hexString(link.peer->sessionKey()));
  link.peripheral->setIsModifyServices(true);
  link.config->discoverServiceWithDeviceInfo(link.device, keys.localKey, outcomes.success("reattach"),
                                             outcomes.failure("reattach"));
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines()[0], "reattach ok");
  // The device that kept its keys is asked for all its DPs at once.
  EXPECT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(0x0003).size() == 1; }));

  VanyxBLEStatusService::sharedInstance().resetForTesting();
  auto silent = make(secretProfile("4.8"));
  silent.peer->setNeverConnect(true);
  silent.peripheral->setIsModifyServices(true);
  silent.config->discoverService(silent.device, outcomes.success("guard"), outcomes.failure("guard"));
  // The state is put to connecting by hand, so that the known state at the end must come from the
  // failure handling.
  VanyxBLEStatusService::sharedInstance().updateDeviceInfo(keys.uuid, VanyxBLEDeviceStateConnecting);
  // As for a connect, the link's 30 s time-out answers before the 31 s guard and disarms it: the guard would
  // have cleared the service change mark, which stays for the scanner's handler to clear.
  advance(29.9);
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 1u);
  // 29.9 s and 1.2 s make 31.1 s, past the link's limit and the guard's as well, so a guard still
  // armed would have fired by now and cleared the mark.
  advance(1.2);
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "guard 400");
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 2u);
  EXPECT_TRUE(silent.peripheral->isModifyServices());
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateKnown);
}

TEST_F(BleSecretSessionTest, SharedDualModeDeviceIsRemovedWithoutUnbind) {
  // What sets this device apart from the one in the remove test is its dual-mode type and business
  // type 1; with them the removal succeeds without command 0x0005.
  auto link = make(secretProfile("4.8"), VanyxBLETypeSecurityDualMode6,
                   [](VanyxBLEDeviceFields& f) { f.businessType = 1; });
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines()[0], "connect ok");
  link.config->removeWithDeviceInfo(link.device, outcomes.success("remove"), outcomes.failure("remove"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "remove ok");
  // The device is forgotten all the same. The command count is read after that, so an unbind sent
  // late would be seen too.
  EXPECT_TRUE(pacedUntil([&] {
    testbed::drainMainQueue();
    return VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(keys.uuid) == nullptr;
  }));
  EXPECT_TRUE(link.peer->commandsOfType(0x0005).empty());
}

// The road tests run once for each radio kind, and the prefix becomes part of the test name, so
// one radio can be picked with a filter. GoogleTest accepts just letters, digits and underscores
// in the names the function returns.
INSTANTIATE_TEST_SUITE_P(VirtualRadio, BleSecretRoadTest, ::testing::Values(testbed::RadioKind::virtualRadio),
                         [](const auto& info) { return testbed::radioKindName(info.param); });
INSTANTIATE_TEST_SUITE_P(BlueZ, BleSecretRoadTest, ::testing::Values(testbed::RadioKind::bluez),
                         [](const auto& info) { return testbed::radioKindName(info.param); });

}  // namespace
}  // namespace vanyx::blesecrettest
