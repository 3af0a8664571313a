// The pre-activation service against simulated Security dual-mode devices on the virtual air and the test
// cloud: three devices at a time (the others not even asked to connect), the module query, the cloud
// activation under the run's 8-character token, the answer the device receives as transfer 27, the synced
// record handed over; retries capped with the failure reported; isFinish; a device appended while idle.
#include "ble_wifi_multi_fixture.h"

#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/wifi_pairing/ble_bw_pre_active_service.h"
#include "ble/wifi_pairing/ble_wifi_multier.h"
#include "sdk/session_end.h"

namespace vanyx::blewifitest {
namespace {

// The module information a plug-and-play device answers to command 26, naming `uuid`.
Bytes plugPlayInfoReply(const std::string& uuid) {
  Bytes reply(88, 0);
  reply[0] = 0x02;
  reply[1] = 0x01;
  reply[9] = 0x01, reply[10] = 0x02, reply[11] = 0x03;
  reply[21] = 0x09;
  reply[22] = 0x10;
  reply[24] = 0x03;
  reply[26] = 0x00, reply[27] = 0xF4;
  const std::string key = "keypp1";
  std::copy(key.begin(), key.end(), reply.begin() + 34);
  reply.push_back(static_cast<uint8_t>(uuid.size()));
  reply.insert(reply.end(), uuid.begin(), uuid.end());
  reply.push_back(0x00);
  return reply;
}

// What a multi-device run's delegate heard: "device <devId>" or "error <code> <uuid>", one line each.
struct MultierLines : VanyxSmartBLEWifiMultierDelegate {
  void bleWifiMuliterDidReceiveBLEWifiConfigDevice(VanyxSmartBLEWifiMultier&, const std::shared_ptr<VanyxSmartDeviceModel>& m,
                                                   const std::optional<VanyxError>& e) override {
    std::lock_guard lock(mutex);
    lines.push_back(e ? "error " + std::to_string(e->code) + " " + (m ? m->uuid() : std::string())
                      : "device " + (m ? m->devId() : std::string()));
  }
  std::vector<std::string> taken() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class BleBWPreActiveTest : public BleWifiMultiTest {
 protected:
  void SetUp() override {
    BleWifiMultiTest::SetUp();
    // The cloud activates a device under its own uuid and answers the keys the device already holds.
    fixture.cloud().on("vanyx.m.dm.device.active", "1.0", [this](const testbed::CloudCall& call) {
      std::lock_guard lock(cloudMutex);
      activations.push_back(call.postData);
      const std::string uuid = call.postData.value("uuid", "");
      if (refuse.count(uuid)) return testbed::CloudReply::ok(Value{{"errorCode", "DEVICE_REFUSED"}, {"errorMsg", "no"}});
      return testbed::CloudReply::ok(Value{{"devId", "vpre" + uuid.substr(uuid.size() - 6)},
                                           {"localKey", ""},
                                           {"secKey", "SecretKey0123456"},
                                           {"sign", "a1b2c3d4"},
                                           {"schemaId", "opaque"}});
    });
  }
  DualPeer prePeer(const std::string& uuid, bool answersQuery = true) {
    auto peer = dualPeer(uuid, DualModeAdvertKind::wifi7);
    peer.device->setCommandAnswer(static_cast<uint16_t>(kVanyxBLEPreActiveQueryType),
                                  answersQuery ? std::optional<Bytes>(plugPlayInfoReply(uuid)) : std::nullopt);
    const std::string devId = "vpre" + uuid.substr(uuid.size() - 6);
    pairing.addKnownDevice(Value{{"devId", devId}, {"uuid", uuid}, {"productId", "pidtest1"}, {"name", "Pre"},
                                 {"localKey", "LocalKeyPre00001"}, {"pv", "2.3"}});
    return peer;
  }
  std::shared_ptr<VanyxBLEAdvModel> advOf(const std::string& uuid) {
    auto session = registry().findDeviceInfoWithUUID(uuid);
    return session ? session->fields().advModel : nullptr;
  }
  size_t askedToConnect(const DualPeer& peer) {
    size_t n = 0;
    for (const auto& e : air->traffic()) n += e.device == peer.device->identifier() && e.kind == AirEvent::Kind::connectRequested;
    return n;
  }

  // A multi-device run of the one pre-activated device `uuid`, started, its delegate hearing it.
  std::shared_ptr<VanyxSmartBLEWifiMultier> startPreActivation(const std::string& uuid,
                                                               const std::shared_ptr<MultierLines>& delegate) {
    auto multier = VanyxSmartBLEWifiMultier::create();
    multier->setDelegate(delegate);
    multier->setConfig(wifiConfig(issuedRegisterString()));
    VanyxSmartBLEMultiParams params;
    params.activeType = 1;
    multier->appendDevice(advOf(uuid), params);
    multier->startConfigWifi();
    return multier;
  }
  // Releases what the cloud still holds when the case ends, however it ends.
  struct ReleaseHeld {
    testbed::TestCloud& cloud;
    ~ReleaseHeld() { cloud.releaseHeld(); }
  };
  // The devices the cloud was asked to remove ("vanyx.m.device.reset"), in order.
  std::vector<std::string> removals() {
    std::vector<std::string> ids;
    for (const auto& call : fixture.cloud().callsTo("vanyx.m.device.reset")) ids.push_back(call.postData.value("devId", ""));
    return ids;
  }

  std::mutex cloudMutex;
  std::vector<Value> activations;
  std::set<std::string> refuse;
  std::mutex resultMutex;
  std::vector<std::string> results;
  std::shared_ptr<VanyxBLEBWPreActiveService> service = VanyxBLEBWPreActiveService::create();
  void record() {
    service->setActiveCallback([this](const std::shared_ptr<VanyxSmartDeviceModel>& m) {
      std::lock_guard lock(resultMutex);
      results.push_back("device " + m->devId() + " " + std::to_string(m->homeId()) + " " + m->secKey());
    });
    service->setFailureCallback([this](const std::shared_ptr<VanyxSmartDeviceModel>& m, const VanyxError& e) {
      std::lock_guard lock(resultMutex);
      results.push_back("failed " + m->uuid() + " " + std::to_string(e.code) + " " + m->devId());
    });
  }
  std::vector<std::string> taken() {
    testbed::drainMainQueue();
    std::lock_guard lock(resultMutex);
    return results;
  }
};

TEST_F(BleBWPreActiveTest, ThreeAtATimeCappedRetriesAndTheTransferTheDeviceReceives) {
  record();
  service->setRetryLimit(1);
  std::vector<DualPeer> peers;
  // The first three never answer the module query; the last two do.
  for (int i = 0; i < 5; ++i) peers.push_back(prePeer("dualpreact00000000" + std::to_string(10 + i), i >= 3));
  manager().stopListening(false);
  settle();
  air->clearTraffic();
  const std::string token = issuedRegisterString();
  service->setConfig(wifiConfig(token));
  for (const auto& p : peers) service->appendDevice(advOf(p.uuid));
  service->appendDevice(advOf(peers[0].uuid));
  EXPECT_FALSE(service->isFinish());
  // Appended while idle: nothing starts before start().
  runFor(1);
  for (const auto& p : peers) EXPECT_EQ(askedToConnect(p), 0u);
  service->start();
  EXPECT_TRUE(VanyxSDKConfig::sharedInstance().isMultiPairing());
  runFor(5);
  EXPECT_EQ(service->runningCount(), 3u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(askedToConnect(peers[i]) > 0, i < 3) << i;
  // The queries time out at 10 s: the last two go through; the first three are tried once more and dropped.
  for (double moved = 0; moved < 60 && taken().size() < 5; moved += 0.5) runFor(0.5, 0.25);
  auto got = taken();
  ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
  std::sort(got.begin(), got.end());
  const std::string home = std::to_string(kHomeId);
  EXPECT_EQ(got, (std::vector<std::string>{"device vpre000013 " + home + " SecretKey0123456",
                                           "device vpre000014 " + home + " SecretKey0123456",
                                           "failed dualpreact0000000010 137 ", "failed dualpreact0000000011 137 ",
                                           "failed dualpreact0000000012 137 "}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peers[i].device->commandsOfType(26).size(), 2u) << i;
  EXPECT_TRUE(service->isFinish());
  // The cloud was asked with the 8-character token; the device received the whole answer and a zero byte.
  {
    std::lock_guard lock(cloudMutex);
    ASSERT_EQ(activations.size(), 2u);
    for (const auto& a : activations) {
      EXPECT_EQ(a.value("token", ""), token.substr(2, 8));
      EXPECT_EQ(a.value("productKey", ""), "keypp1");
      EXPECT_FALSE(Value::parse(a.value("options", "{}")).contains("ignoreSchema"));
    }
  }
  for (int i = 3; i < 5; ++i) {
    const auto received = peers[i].device->receivedPayloads(static_cast<uint16_t>(kVanyxBLEPreActiveTransferType));
    ASSERT_EQ(received.size(), 1u) << i;
    ASSERT_FALSE(received[0].empty());
    EXPECT_EQ(received[0].back(), 0x00);
    const Value answer = Value::parse(std::string(received[0].begin(), received[0].end() - 1));
    EXPECT_EQ(answer.value("devId", ""), "vpre" + peers[i].uuid.substr(peers[i].uuid.size() - 6));
    EXPECT_EQ(answer.value("schemaId", ""), "opaque");
    EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(answer.value("devId", "")));
  }
  service->stop();
}

TEST_F(BleBWPreActiveTest, PostDataAndAnswers) {
  // A beacon-Wi-Fi session's options carry ignoreSchema; short tokens leave "token" out.
  auto session = VanyxBLEDeviceInfo::initWithUUID("postuuid000000000001", "");
  auto adv = std::make_shared<VanyxBLEAdvModel>();
  adv->isBeaconWiFi = true;
  session->updateFields([&](VanyxBLEDeviceFields& f) { f.advModel = adv; });
  auto info = VanyxBLEDevInfoInterpreter::getPlugPlayDeviceInfo(vanyxsdk_hexString(plugPlayInfoReply("postuuid")));
  const Value post = VanyxBLEBWPreActiveService::activePostParam(session, info, "");
  EXPECT_FALSE(post.contains("token"));
  EXPECT_EQ(Value::parse(post.value("options", "{}")).value("ignoreSchema", 0), 1);
  EXPECT_EQ(post.value("uuid", ""), "postuuid");
  struct Case {
    const char* name;
    Value answer;
    bool ok;
  };
  for (const auto& c : {Case{"keys", Value{{"devId", "d"}, {"secKey", "s"}}, true},
                        Case{"error code", Value{{"errorCode", "X"}, {"errorMsg", "m"}}, false},
                        Case{"empty error code", Value{{"errorCode", ""}}, true},
                        Case{"not a dictionary", Value("junk"), true}}) {
    SCOPED_TRACE(c.name);
    VanyxError error;
    auto read = VanyxBLEBWPreActiveService::readActiveAnswer(c.answer, &error);
    EXPECT_EQ(read.has_value(), c.ok);
    if (!c.ok) { EXPECT_EQ(error.failureReason(), "X"); }
  }
  const Bytes data = VanyxBLEBWPreActiveService::transferDataOf(Value{{"a", 1}});
  EXPECT_EQ(std::string(data.begin(), data.end() - 1), (Value{{"a", 1}}.dump(2)));
  EXPECT_EQ(data.back(), 0x00);
}

TEST_F(BleBWPreActiveTest, TheMultiPairingObjectReportsPreActivatedDevices) {
  auto peer = prePeer("dualpreactmulti00021");
  manager().stopListening(false);
  settle();
  auto multier = VanyxSmartBLEWifiMultier::create();
  auto delegate = std::make_shared<MultierLines>();
  multier->setDelegate(delegate);
  multier->setConfig(wifiConfig(issuedRegisterString()));
  VanyxSmartBLEMultiParams params;
  params.activeType = 1;
  multier->appendDevice(advOf(peer.uuid), params);
  ASSERT_TRUE(multier->preActServiceIfMade());
  multier->startConfigWifi();
  for (double moved = 0; moved < 30; moved += 0.5) {
    runFor(0.5, 0.25);
    std::lock_guard lock(delegate->mutex);
    if (!delegate->lines.empty()) break;
  }
  {
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->lines, std::vector<std::string>{"device vprei00021"});
  }
  // Nothing pending or in process and pre-activation finished: the watcher clears the flag.
  runFor(2, 0.5);
  EXPECT_FALSE(VanyxSDKConfig::sharedInstance().isMultiPairing());
  multier->stopConfigWifi();
}

// Sign-out while pre-activation holds the run's only device: the delegate hears the sign-out error once,
// before sign-out answers, and nothing after it, however long the clock runs; the device receives no
// activation. Sign-out waits for a held cloud activation: the device it registered is taken back before
// the cloud hears of the sign-out, and nothing more is asked after it.
TEST_F(BleBWPreActiveTest, SignOutEndsEachPreActivatedDeviceOnceBeforeItAnswers) {
  struct Case {
    const char* what;
    bool refused;  // the cloud refuses the first activation: sign-out comes in the wait for the retry
  };
  const Case cases[] = {{"its cloud activation held", false}, {"waiting for its retry", true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (round++ > 0) {
      ASSERT_TRUE(signIn(kEmail, kPassword));
      settle();
    }
    auto peer = prePeer("dualpreactsignout0" + std::to_string(round) + "1");
    manager().stopListening(false);
    settle();
    const size_t arrivedBefore = fixture.cloud().arrivedCount("vanyx.m.dm.device.active");
    {
      std::lock_guard lock(cloudMutex);
      activations.clear();
      if (c.refused) refuse.insert(peer.uuid);
    }
    ReleaseHeld releaseAtEnd{fixture.cloud()};
    if (!c.refused) fixture.cloud().hold("vanyx.m.dm.device.active");
    auto delegate = std::make_shared<MultierLines>();
    auto multier = startPreActivation(peer.uuid, delegate);
    // A held call reaches the cloud but not its handler until released.
    ASSERT_TRUE(pacedUntil([&] { return fixture.cloud().arrivedCount("vanyx.m.dm.device.active") > arrivedBefore; }));
    if (c.refused) waitForCloud();
    ASSERT_TRUE(delegate->taken().empty());
    ASSERT_FALSE(multier->preActServiceIfMade()->unansweredUuids().empty());

    auto answered = std::make_shared<std::atomic<size_t>>(0);
    auto signedOut = std::make_shared<std::atomic<bool>>(false);
    const size_t removalsBefore = removals().size();
    auto removalsAtSignOut = std::make_shared<std::atomic<size_t>>(0);
    VanyxSmartUser::sharedInstance().loginOut(
        [this, delegate, answered, signedOut, removalsAtSignOut] {
          std::lock_guard lock(delegate->mutex);
          *answered = delegate->lines.size();
          *removalsAtSignOut = removals().size();
          *signedOut = true;
        },
        [signedOut](const VanyxError&) { *signedOut = true; });
    fixture.cloud().releaseHeld();
    ASSERT_TRUE(pacedUntil([&] { return signedOut->load(); }));
    waitForCloud();
    runFor(30, 0.5);
    EXPECT_EQ(delegate->taken(),
              std::vector<std::string>{"error " + std::to_string(VanyxErrorCodeSignedOut) + " " + peer.uuid});
    EXPECT_EQ(answered->load(), 1u) << "the end came before sign-out answered";
    {
      std::lock_guard lock(cloudMutex);
      EXPECT_EQ(activations.size(), 1u) << "no activation asked after sign-out";
    }
    EXPECT_TRUE(peer.device->receivedPayloads(static_cast<uint16_t>(kVanyxBLEPreActiveTransferType)).empty());
    const std::string devId = "vpre" + peer.uuid.substr(peer.uuid.size() - 6);
    EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId));
    // The activation the cloud answered during sign-out registered the device: it was taken back first.
    const auto asked = removals();
    const std::vector<std::string> expected = c.refused ? std::vector<std::string>{} : std::vector<std::string>{devId};
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(removalsBefore), asked.end()),
              expected);
    EXPECT_EQ(removalsAtSignOut->load(), asked.size()) << "the removal came after sign-out answered";
    multier->stopConfigWifi();
  }
}

// A device pre-activated and handed over before the run ends is the app's: sign-out tells it nothing more and
// leaves it in the home; a device the app's stop finds under its cloud activation or its record fetch is
// taken back, and the app hears nothing of it.
TEST_F(BleBWPreActiveTest, AHandedOverDeviceStaysAndOneStillOnItsWayIsTakenBack) {
  struct Case {
    const char* what;
    const char* held;  // the call the device waits on when the run ends; none: handed over first
    bool signOut;      // the run ends by sign-out, else by the app's stop
  };
  const Case cases[] = {
      {"handed over, then sign-out", nullptr, true},
      {"stopped in its cloud activation", "vanyx.m.dm.device.active", false},
      {"stopped in its record fetch", "halvine.m.api.batch.invoke", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto peer = prePeer("dualpreacthanded00" + std::to_string(++round) + "1");
    const std::string devId = "vpre" + peer.uuid.substr(peer.uuid.size() - 6);
    manager().stopListening(false);
    settle();
    ReleaseHeld releaseAtEnd{fixture.cloud()};
    const size_t arrivedBefore = c.held ? fixture.cloud().arrivedCount(c.held) : 0;
    if (c.held) fixture.cloud().hold(c.held);
    auto delegate = std::make_shared<MultierLines>();
    auto multier = startPreActivation(peer.uuid, delegate);
    const size_t removalsBefore = removals().size();
    ASSERT_TRUE(pacedUntil([&] {
      if (c.held) return fixture.cloud().arrivedCount(c.held) > arrivedBefore;
      return !delegate->taken().empty();
    }));
    if (c.signOut) {
      auto signedOut = std::make_shared<std::atomic<bool>>(false);
      VanyxSmartUser::sharedInstance().loginOut([signedOut] { *signedOut = true; },
                                                [signedOut](const VanyxError&) { *signedOut = true; });
      ASSERT_TRUE(pacedUntil([&] { return signedOut->load(); }));
    } else {
      multier->stopConfigWifi();
    }
    fixture.cloud().releaseHeld();
    waitForCloud();
    runFor(30, 0.5);
    waitForCloud();
    const auto asked = removals();
    const std::vector<std::string> since(asked.begin() + static_cast<std::ptrdiff_t>(removalsBefore), asked.end());
    if (c.held) {
      EXPECT_TRUE(delegate->taken().empty()) << "a stopped run tells nothing";
      EXPECT_EQ(since, std::vector<std::string>{devId});
      EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId));
    } else {
      EXPECT_EQ(delegate->taken(), std::vector<std::string>{"device " + devId}) << "one answer, not also 1530";
      EXPECT_TRUE(since.empty()) << "the app's device was taken back";
      ASSERT_TRUE(signIn(kEmail, kPassword));
    }
    multier->stopConfigWifi();
  }
}

}  // namespace
}  // namespace vanyx::blewifitest
