// The BLE manager as the cloud side of pairing: Security devices listed by the listening scan and paired
// through the test cloud's BLE world, refused generations, the superseded caller, results of other devices,
// registration versions and fall-backs, sync by protocol version, and the failure end.
#include "ble_manager_fixture.h"

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/ble_active_action.h"
#include "ble/manager/ble_active_utils.h"
#include "ble/session/pairing/base_new_active.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/json.h"
#include "ble/manager/chip_cert/ble_chip_cert_service.h"
#include "testbed/ble/classic_ble_device.h"
#include "testbed/ble/plus_ble_device.h"
#include "testbed/ble/security_chip_side.h"
#include "testbed/ble/security_pairing_world.h"
#include "testbed/pki/chip_pki.h"

namespace vanyx::blemanagertest {
namespace {

// What the app's manager delegate heard: discoveries and pairing results ("ok <devId>" or "error <code>").
class PairingAppDelegate : public VanyxSmartBLEManagerDelegate {
 public:
  // The name pair is joined with one space, so a test looks for "<uuid> <productKey>" as a single
  // string, for example "<uuid> pidtest1".
  void didDiscoveryDeviceWithUUID(const std::string& uuid, const std::string& productKey) override {
    std::lock_guard lock(mutex);
    discoveries.push_back(uuid + " " + productKey);
  }
  void bleManager(VanyxSmartBLEManager&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                  const std::optional<VanyxError>& error) override {
    // The lock also covers the test's own reads and clears, since a report can come in while the
    // test body is looking at the list.
    std::lock_guard lock(mutex);
    // The error decides the wording: a report with neither error nor device becomes "ok none", so
    // "ok" in this list means only that no error was handed over.
    if (error) {
      results.push_back("error " + std::to_string(error->code));
      lastErrorInfo = error->userInfo;
    } else {
      results.push_back("ok " + (device ? device->devId() : std::string("none")));
    }
  }
  // Guards the lists below. A test that reads or clears one of them directly takes this lock
  // first; results() does so for its callers.
  std::mutex mutex;
  std::vector<std::string> discoveries;
  std::vector<std::string> results;
  Value lastErrorInfo;
};

// The app's blocks of one pairing call.
struct PairingCall {
  // The counters are shared with the blocks made from them, so a block that is called late still
  // writes to live memory after the PairingCall has left its scope.
  std::shared_ptr<std::atomic<int>> successes = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> failures = std::make_shared<std::atomic<int>>(0);
  // A pointer to a pointer: the outer one is shared with the success block, the inner one is the
  // device it delivers and stays null until then.
  std::shared_ptr<std::shared_ptr<VanyxSmartDeviceModel>> model = std::make_shared<std::shared_ptr<VanyxSmartDeviceModel>>();
  VanyxBLEPairingSuccess success() const {
    return [s = successes, m = model](const std::shared_ptr<VanyxSmartDeviceModel>& device) {
      *m = device;
      // The count goes up after the model is stored, so a test that sees the call ended can read
      // the model at once.
      ++*s;
    };
  }
  VanyxBLEPairingFailure failure() const {
    return [f = failures] { ++*f; };
  }
  // Counts both outcomes together. Waiting for ended() > 0 stops on a failure too, and ended() ==
  // 1 shows that the caller was answered exactly once.
  int ended() const { return successes->load() + failures->load(); }
};

// A pairing manager stand-in for results the tests hand the manager directly.
class IdlePairingManager : public VanyxBLEActiveProtocol {};

class BleManagerPairingTest : public BleManagerTest {
 protected:
  void SetUp() override {
    BleManagerTest::SetUp();
    // The delegate is set before any device is on the air, so the discoveries of a test are all
    // recorded.
    manager().setDelegate(appDelegate);
    manager().scan()->agent();
    settle();
  }
  void TearDown() override {
    // Listening ends before the delegate is taken away, and the test's own members still exist at
    // this point.
    manager().stopListening(true);
    manager().setDelegate({});
  }

  // An unbound Security device on the air, known to the cloud's BLE world with the same keys.
  std::shared_ptr<testbed::SecurityBleDevice> unboundDevice(const char* pv, int version, bool chip = false) {
    // The same profile and the member `keys` build both sides, the cloud's record and the
    // simulated device. A test that wants another identity must therefore change keys.uuid and
    // keys.devId before the call, not after it.
    testbed::SecurityDeviceProfile profile;
    profile.advanceEncrypt = chip;
    profile.pv = pv;
    profile.gattVersion = version;
    // The GATT side and the advertisement carry the same version, so the scan lists the device
    // under the generation it later speaks.
    profile.advertVersion = version;
    profile.bound = false;
    // The cloud learns of the device before it is created, so no pairing can reach the cloud ahead
    // of its record.
    ble.addPairingDevice(testbed::securityPairingDevice(profile, keys));
    return securityDevice(profile, keys);
  }
  bool listed(const std::string& uuid) {
    // Being found is not enough: the session must also have reached the Known state, as the
    // pairing tests start from there. The result is false if that does not happen within the
    // polling limit.
    return pacedUntil([&] {
      auto device = registry().findDeviceInfoWithUUID(uuid);
      return device && device->state() == VanyxBLEDeviceStateKnown;
    });
  }
  // A registered session of `uuid` whose advertisement has `bleType` (and no pairing manager).
  VanyxBLEDevicePtr listedSession(const std::string& uuid, uint32_t bleType) {
    // The session is put together by hand and goes into the registry without any scan. With no
    // pairing manager attached, a pairing started on it stays open until the test hands the
    // manager a result.
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
    auto advModel = std::make_shared<VanyxBLEAdvModel>();
    advModel->uuid = uuid;
    advModel->bleType = bleType;
    // Advertisement and state are set in one update before the session is registered, so a lookup
    // does not meet it half filled.
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.advModel = advModel;
      f.state = VanyxBLEDeviceStateKnown;
    });
    registry().addDeviceInfo(device);
    return device;
  }
  std::vector<std::string> results() {
    // Returns a copy taken under the lock, so the caller can examine it while further reports
    // arrive.
    std::lock_guard lock(appDelegate->mutex);
    return appDelegate->results;
  }

  // Tests that pair several devices rewrite uuid and devId here for each round; the remaining key
  // material stays as it was made.
  testbed::SecurityDeviceKeys keys = managerPairingKeys();
  std::shared_ptr<PairingAppDelegate> appDelegate = std::make_shared<PairingAppDelegate>();
  // Passed as the sender when a test calls the result methods itself; it does no pairing work of
  // its own.
  IdlePairingManager idle;
};

TEST_F(BleManagerPairingTest, SecurityDevicesOfVersions3And4AreListedAndPairedThroughTheCloud) {
  struct Case {
    const char* pv;
    int version;
    bool uploadsMetas;
    const char* activeVersion;  // a device of 4.8 activates with its registered key
  };
  // The two rounds differ in what the cloud must see: 3.2 activates with version 2.0 and saves no
  // metas, 4.8 activates with 4.1, adds cloudPv and saves its metas once.
  for (const Case c : {Case{"3.2", 3, false, "2.0"}, Case{"4.8", 4, true, "4.1"}}) {
    SCOPED_TRACE(c.pv);
    // Each round has its own uuid and device id, ending in 3 or 4, so the second round cannot find
    // the session or the cached record of the first.
    keys.uuid = std::string("sec0uuid00000000006") + std::to_string(c.version);
    keys.devId = std::string("vdev000000000000006") + std::to_string(c.version);
    // Calls of the previous round are dropped because the checks below count calls and expect some
    // of them to be absent.
    fixture.cloud().clearCalls();
    auto peer = unboundDevice(c.pv, c.version);
    settle();
    manager().startListening(false);
    ASSERT_TRUE(listed(keys.uuid));
    // Discoveries may still be waiting on the main queue when the registry already knows the
    // device, so the queue is emptied before the delegate's list is read.
    testbed::drainMainQueue();
    {
      std::lock_guard lock(appDelegate->mutex);
      EXPECT_NE(std::find(appDelegate->discoveries.begin(), appDelegate->discoveries.end(), keys.uuid + " pidtest1"),
                appDelegate->discoveries.end());
    }

    PairingCall call;
    manager().activeBLEWithUUID(keys.uuid, kHomeId, "pidtest1", call.success(), call.failure());
    // The wait ends on either outcome, so a failed pairing shows up in the counts below instead of
    // using up the polling time.
    ASSERT_TRUE(pacedUntil([&] { return call.ended() > 0; }));
    // Calls that follow the success block, if there are any, are finished before the recorded
    // calls are counted.
    waitForCloud();
    // Both counters are checked: one success and no failure also rules out a caller that is
    // answered twice.
    EXPECT_EQ(call.successes->load(), 1);
    EXPECT_EQ(call.failures->load(), 0);
    ASSERT_TRUE(*call.model);
    EXPECT_EQ((*call.model)->devId(), keys.devId);
    EXPECT_EQ((*call.model)->homeId(), kHomeId);
    EXPECT_TRUE(peer->isBound());
    auto pair = peer->pairRequest();
    ASSERT_TRUE(pair);
    // Judged on the device's side: the pair request it received must carry the expected identity
    // and key block, which a success block alone would not show.
    EXPECT_TRUE(pair->identityMatches);
    EXPECT_TRUE(pair->keyBlockMatches);
    auto session = registry().findDeviceInfoWithUUID(keys.uuid);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->state(), VanyxBLEDeviceStateConnected);
    EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(keys.devId));
    EXPECT_NE(std::find(results().begin(), results().end(), "ok " + keys.devId), results().end());

    // The cloud saw the key request and the activation of the device id the device holds.
    auto keyCalls = ble.callsOf("vanyx.m.device.auth.key.get");
    ASSERT_FALSE(keyCalls.empty());
    EXPECT_EQ(keyCalls.back().value("uuid", ""), keys.uuid);
    EXPECT_EQ(keyCalls.back().value("_gid", ""), std::to_string(kHomeId));
    // The device already holds its device id, so pairing goes from the key request straight to the
    // activation and no registration is made.
    EXPECT_TRUE(ble.callsOf("vanyx.m.device.register").empty());
    auto activations = ble.callsOf("vanyx.m.device.active");
    ASSERT_FALSE(activations.empty());
    EXPECT_EQ(activations.back().value("_version", ""), c.activeVersion);
    EXPECT_EQ(activations.back().value("devId", ""), keys.devId);
    // The default is the opposite of the expected value, so a request that lacks the field fails
    // the check as well.
    EXPECT_EQ(activations.back().value("bindUser", false), true);
    EXPECT_EQ(activations.back().value("_gid", ""), std::to_string(kHomeId));
    EXPECT_EQ(activations.back().value("ability", 0), 5);
    EXPECT_EQ(activations.back().contains("cloudPv"), c.version == 4);
    // An exact count: a second upload for 4.8 would fail here just as a missing one would.
    EXPECT_EQ(ble.callsOf("vanyx.m.device.meta.save").size(), c.uploadsMetas ? 1u : 0u);
    // Listening stops at the end of the round so that the next device is put on the air before a
    // new scan starts.
    manager().stopListening(true);
  }
}

TEST_F(BleManagerPairingTest, ClassicAndPlusDevicesArePairedThroughTheCloud) {
  const std::string loginKey = "LoginKey9876zyxw";
  struct Case {
    const char* name;
    bool plus;
  };
  // Classic has to come first. The recorded calls are not cleared between rounds, so a key request
  // made by the Plus round would break the check that Classic makes none.
  for (const Case c : {Case{"classic", false}, Case{"plus", true}}) {
    SCOPED_TRACE(c.name);
    const std::string uuid = std::string(c.plus ? "plus" : "clas") + "uuid00000064";  // 16: the advert's room
    const std::string devId = std::string("vdev-") + c.name + "-64";
    testbed::WorldBle::PairingDevice cloudSide;
    cloudSide.uuid = uuid;
    cloudSide.devId = devId;
    // This key is what the device must have learnt at the end; the test compares the two to follow
    // the key from the cloud through the manager to the device.
    cloudSide.localKey = loginKey;
    // What the cloud hands a Plus device out as key 1 and server random.
    cloudSide.key = Value{{"encryptedAuthKey", "00112233445566778899aabbccddeeff"}, {"random", "0a0b0c0d"}};
    ble.addPairingDevice(cloudSide);
    // The two device classes are reached through these functions, so the steps after the branch
    // are written once for both.
    std::function<bool()> matched;
    std::function<std::string()> learnt;
    std::shared_ptr<testbed::SimulatedBlePeripheral> advertiser;
    if (c.plus) {
      // This local name hides the fixture's `keys`; the values set here belong to the Plus device
      // alone.
      testbed::PlusDeviceKeys keys;
      keys.uuid = uuid;
      keys.authKey = Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
      // Key 1 and the server random repeat the two values in cloudSide.key. The device and the
      // cloud must agree on them, or the pairing does not match.
      keys.key1Hex = "00112233445566778899aabbccddeeff";
      keys.serverRandHex = "0a0b0c0d";
      auto device = testbed::PlusBleDevice::create(*air, keys);
      matched = [device] { return device->pairMatched(); };
      learnt = [device] { return device->loginKey(); };
      advertiser = device;
      keepAlive(device);
    } else {
      testbed::ClassicDeviceKeys keys;
      keys.uuid = uuid;
      keys.longReply = true;
      auto device = testbed::ClassicBleDevice::create(*air, keys);
      matched = [device] { return device->pairMatched(); };
      learnt = [device] { return device->loginKey(); };
      advertiser = device;
      keepAlive(device);
    }
    // The devices advertise the manufacturer data of their generation, unbound.
    testbed::AdvertIdentity id;
    id.uuid = uuid;
    id.productId = "pidtest1";
    advertiser->advertise(c.plus ? testbed::plusAdvert(id) : testbed::classicAdvert(id));
    settle();
    manager().startListening(false);
    // Both generations must be listed from their own advertisement format before pairing, since
    // activeBLEWithUUID needs a session in the registry.
    ASSERT_TRUE(listed(uuid));
    PairingCall call;
    manager().activeBLEWithUUID(uuid, kHomeId, "pidtest1", call.success(), call.failure());
    ASSERT_TRUE(pacedUntil([&] { return call.ended() > 0; }));
    waitForCloud();
    EXPECT_EQ(call.successes->load(), 1);
    ASSERT_TRUE(*call.model);
    EXPECT_EQ((*call.model)->devId(), devId);
    EXPECT_TRUE(matched());
    EXPECT_EQ(learnt(), loginKey);
    // A Plus device asks for its key and registers with it; a Classic one registers at once.
    EXPECT_EQ(ble.callsOf("vanyx.m.device.auth.key.get").empty(), !c.plus);
    auto registrations = ble.callsOf("vanyx.m.device.register");
    ASSERT_FALSE(registrations.empty());
    EXPECT_EQ(registrations.back().value("uuid", ""), uuid);
    EXPECT_EQ(registrations.back().value("_version", ""), c.plus ? "3.0" : "1.0");
    // The registration and activation versions move together: 1.0 with 2.0 for Classic, 3.0 with
    // 4.1 for Plus.
    EXPECT_EQ(ble.callsOf("vanyx.m.device.active").back().value("_version", ""), c.plus ? "4.1" : "2.0");
    manager().stopListening(true);
  }
}

TEST_F(BleManagerPairingTest, RefusedGenerationsAndMissingSessionsFailBeforeAnyCloudCall) {
  // Sessions exist for these types, so the refusal comes from the type itself; type 5, used by the
  // other tests here, does start a pairing.
  for (uint32_t bleType : {4u, 6u, 7u, 9u}) {
    SCOPED_TRACE(bleType);
    const std::string uuid = "refusedtype0" + std::to_string(bleType);
    listedSession(uuid, bleType);
    PairingCall call;
    manager().activeBLEWithUUID(uuid, kHomeId, "pidtest1", call.success(), call.failure());
    // Emptying the main queue is enough for the failure to arrive, which shows that no cloud
    // answer is needed for the refusal.
    testbed::drainMainQueue();
    EXPECT_EQ(call.failures->load(), 1);
    EXPECT_EQ(call.successes->load(), 0);
  }
  PairingCall missing;
  // No session was registered under this uuid, so the lookup finds nothing and the failure block
  // must still be called once.
  manager().activeBLEWithUUID("nosuchsession", kHomeId, "pidtest1", missing.success(), missing.failure());
  testbed::drainMainQueue();
  EXPECT_EQ(missing.failures->load(), 1);
  // Without this wait, a key request that was still under way could be missed by the emptiness
  // check.
  waitForCloud();
  EXPECT_TRUE(ble.callsOf("vanyx.m.device.auth.key.get").empty());
}

TEST_F(BleManagerPairingTest, ASupersededCallerIsAnsweredOnceAndResultsOfOtherDevicesAreIgnored) {
  // The first pairing starts (a generation whose session has no pairing manager here, so it never ends).
  auto first = listedSession("supersededfirst01", 5);
  PairingCall one;
  // Only starts the pairing. The manager now holds the blocks of `one` as its current caller,
  // which the next call replaces.
  manager().activeBLEWithUUID("supersededfirst01", kHomeId, "pidtest1", one.success(), one.failure());
  testbed::drainMainQueue();
  EXPECT_EQ(one.ended(), 0);
  auto second = listedSession("supersededsecond1", 5);
  PairingCall two;
  // Starting the second pairing ends the first: the failure block of `one` is called once, while
  // `two` stays open.
  manager().activeBLEWithUUID("supersededsecond1", kHomeId, "pidtest1", two.success(), two.failure());
  testbed::drainMainQueue();
  EXPECT_EQ(one.failures->load(), 1);
  EXPECT_EQ(two.ended(), 0);

  // A result of the first device is ignored now; one that is neither record nor error fails the caller.
  manager().activeManagerDidActiveSuccess(idle, first, Value{{"devId", "x"}}, std::nullopt);
  testbed::drainMainQueue();
  EXPECT_EQ(two.ended(), 0);
  EXPECT_TRUE(results().empty());
  // A number with no error attached: the caller gets a failure, while the delegate hears a report
  // without device or error and writes "ok none".
  manager().activeManagerDidActiveSuccess(idle, second, Value(42), std::nullopt);
  testbed::drainMainQueue();
  EXPECT_EQ(two.failures->load(), 1);
  // Still 1 after the second pairing has ended, so the superseded caller is not answered again.
  EXPECT_EQ(one.failures->load(), 1);
  EXPECT_EQ(results(), std::vector<std::string>{"ok none"});
}

TEST_F(BleManagerPairingTest, ErrorCodeResultsAndErrorsReachTheDelegateAndTheFailureBlock) {
  struct Case {
    const char* name;
    Value result;
    std::optional<VanyxError> error;
    // Empty means that any "error <code>" text is accepted.
    std::string delegateSees;
    bool succeeds;
  };
  // The outcome follows the content, not the method called. An errorCode beside a devId is a
  // failure, an error is passed on with its own code, and a record with a devId and no error
  // succeeds even through activeManagerActiveFailRes.
  const Case cases[] = {
      {"errorCode result", Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"devId", "d1"}}, std::nullopt, "", false},
      {"device error", Value(), VanyxError("com.ble.www", 105, "VANYX_BLE_PAIR_FAILURE"), "error 105", false},
      {"partial record", Value{{"name", "n"}, {"devId", "d2"}}, std::nullopt, "ok d2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(appDelegate->mutex);
      // Cleared for each case because exactly one report is expected below.
      appDelegate->results.clear();
    }
    // The first letter of the name makes the uuid unique: "failrese", "failresd" and "failresp".
    auto device = listedSession(std::string("failres") + c.name[0], 5);
    PairingCall call;
    // The pairing must be started first, since the result is accepted only for the device being
    // paired at that moment.
    manager().activeBLEWithUUID(device->uuid(), kHomeId, "pidtest1", call.success(), call.failure());
    manager().activeManagerActiveFailRes(idle, device, c.result, c.error);
    testbed::drainMainQueue();
    EXPECT_EQ(call.successes->load(), c.succeeds ? 1 : 0);
    EXPECT_EQ(call.failures->load(), c.succeeds ? 0 : 1);
    auto seen = results();
    ASSERT_EQ(seen.size(), 1u);
    // rfind with start 0 can match only at position 0, so this is a prefix test; the code after
    // "error " is left open.
    if (!c.delegateSees.empty()) EXPECT_EQ(seen[0], c.delegateSees);
    else EXPECT_EQ(seen[0].rfind("error ", 0), 0u);
  }
}

TEST_F(BleManagerPairingTest, AFailedRePairingTakesBackOnlyTheRecordItRegistered) {
  // The home holds a working record of the uuid; this pairing registers a new one and then fails.
  cacheDevice("olddevice00000001", keys.uuid, "", 1u << 10);
  testbed::WorldBle::PairingDevice fresh;
  fresh.uuid = keys.uuid;
  fresh.devId = "newdevice00000001";
  fresh.localKey = "k";
  ble.addPairingDevice(fresh);
  auto device = listedSession(keys.uuid, 5);
  PairingCall call;
  manager().activeBLEWithUUID(keys.uuid, kHomeId, "pidtest1", call.success(), call.failure());
  auto registered = std::make_shared<std::atomic<int>>(0);
  // Called while the pairing is current, so the manager links the id that the cloud gives out,
  // newdevice00000001, to this pairing.
  manager().registerToServe(keys.uuid, "", "eak", "pidtest1", "3.2", "1.0", "", false, false, Value::object(),
                            [registered](const Value&) { ++*registered; }, nullptr);
  ASSERT_TRUE(pacedUntil([&] { return registered->load() == 1; }));
  // Drops the calls made by the registration, so the device fetches seen below come from the
  // failure path alone.
  fixture.cloud().clearCalls();
  // No record and an error: this ends the pairing after its registration has already succeeded,
  // the case in which something has to be taken back.
  manager().activeManagerDidActiveSuccess(idle, device, nullptr, VanyxError("com.ble.www", 139, "sync failed"));
  waitForCloud();
  testbed::drainMainQueue();
  EXPECT_EQ(call.failures->load(), 1);
  // The new record is fetched to be removed; the earlier one is never touched.
  std::vector<std::string> fetched;
  for (const auto& c : fixture.cloud().callsTo("vanyx.m.device.get")) fetched.push_back(c.postData.value("devId", ""));
  // The whole list is compared, so a fetch of olddevice00000001 or a second fetch of the new
  // record would fail the test.
  EXPECT_EQ(fetched, std::vector<std::string>{"newdevice00000001"});
  EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("olddevice00000001"));

  // A pairing that registered nothing takes nothing back.
  PairingCall again;
  // The same uuid is paired again without a registration. The id remembered from the previous
  // pairing must be gone by now, or it would be fetched a second time.
  manager().activeBLEWithUUID(keys.uuid, kHomeId, "pidtest1", again.success(), again.failure());
  fixture.cloud().clearCalls();
  manager().activeManagerDidActiveSuccess(idle, device, nullptr, VanyxError("com.ble.www", 139, "sync failed"));
  waitForCloud();
  testbed::drainMainQueue();
  EXPECT_EQ(again.failures->load(), 1);
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.get").empty());
}

TEST_F(BleManagerPairingTest, TheChipCheckPassesOnlyForAGenuineChipThatProvesItsKey) {
  using Fault = testbed::SecurityChipSide::Fault;
  struct Case {
    const char* name;
    Fault fault;
    int64_t code;  // 0: the pairing succeeds
  };
  // The codes tell who refused: 126 when the device turns down what it is sent, 127 when the
  // certificate or the proof it returns does not hold.
  const Case cases[] = {{"genuine", Fault::none, 0},
                        {"device refuses the server key", Fault::refuseServerKey, 126},
                        {"device refuses the cloud random", Fault::refuseCloudRandom, 126},
                        {"certificate of another CA", Fault::untrustedCertificate, 127},
                        {"wrong proof", Fault::wrongProof, 127}};
  auto pki = testbed::ChipPki::create();
  // The cloud's answers and the simulated chips are built from the same PKI, so the genuine chip
  // passes and the faults are the only difference.
  ble.installChipCheck(fixture.cloud(), pki);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys.uuid = "sec0uuid0000000chip" + std::to_string(n);
    // The counter goes up here, after the uuid has used it, so both names of a round end in the
    // same number.
    keys.devId = "vdev00000000000chip" + std::to_string(n++);
    {
      std::lock_guard lock(appDelegate->mutex);
      appDelegate->results.clear();
    }
    auto peer = unboundDevice("4.8", 4, true);
    auto chip = std::make_shared<testbed::SecurityChipSide>(pki, keys.uuid, c.fault);
    // The chip must be in place before pairing starts, as the check sends its commands during the
    // pairing.
    peer->setChipSide(chip);
    settle();
    manager().startListening(false);
    ASSERT_TRUE(listed(keys.uuid));
    PairingCall call;
    manager().activeBLEWithUUID(keys.uuid, kHomeId, "pidtest1", call.success(), call.failure());
    ASSERT_TRUE(pacedUntil([&] { return call.ended() > 0; }));
    waitForCloud();
    EXPECT_EQ(call.successes->load(), c.code == 0 ? 1 : 0);
    // Checked for the failing cases too: the device must have been asked at least once, so the
    // failure comes from the check and not from an earlier step.
    EXPECT_FALSE(chip->commands().empty());
    if (c.code == 0) {
      EXPECT_TRUE(chip->serverKeyAccepted());
      // A complete check sends exactly these three commands in this order.
      EXPECT_EQ(chip->commands(), (std::vector<uint16_t>{21, 22, 23}));
      EXPECT_TRUE(peer->isBound());
    } else {
      auto seen = results();
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), "error " + std::to_string(c.code));
    }
    manager().stopListening(true);
  }
}

TEST_F(BleManagerPairingTest, SessionsThatDoNotNeedTheChipCheckSucceedAtOnce) {
  struct Case {
    const char* name;
    int32_t generation;
    bool advanceEncrypt, bound, certCheck;
  };
  // Each row meets a different reason to skip: generation 3 in spite of a chip, generation 4
  // without one, and a bound chip whose certCheck is off.
  const Case cases[] = {{"generation 3", 3, true, false, false},
                        {"no chip", 4, false, false, false},
                        {"bound without the check asked", 4, true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = VanyxBLEDeviceInfo::initWithUUID("chipless", "");
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.bleProtocolV = c.generation;
      f.advanceEncrypt = c.advanceEncrypt;
      f.bondState = c.bound;
      f.certCheck = c.certCheck;
    });
    auto done = std::make_shared<std::atomic<int>>(0);
    manager().handleChipEncrypt(device, [done] { ++*done; }, [](const VanyxError&) {});
    // Nothing is waited for in between, so the success block must have run before
    // handleChipEncrypt returned.
    EXPECT_EQ(done->load(), 1);
  }
  waitForCloud();
  // Looked at after the cloud is idle; no server certificate may have been requested for any of
  // the three sessions.
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.device.sec.servercert.fetch").empty());
  // The pure pieces: a bound chip gets 00 alone; an answer without a status byte is no acceptance.
  EXPECT_EQ(VanyxBLEChipCertService::serverCertPayload(true, "aa", "bb"), Bytes{0x00});
  // An unbound chip gets 01 followed by both hex strings as bytes, so "aa" and "bb" give 01 AA BB.
  EXPECT_EQ(VanyxBLEChipCertService::serverCertPayload(false, "aa", "bb"), (Bytes{0x01, 0xAA, 0xBB}));
  EXPECT_FALSE(VanyxBLEChipCertService::readAnswer(21, {}).accepted);
  // What follows the status byte is read by command: for 23 the byte 0A comes back as the text
  // "0a", while for 22 the bytes 01 05 yield an empty value.
  EXPECT_EQ(VanyxBLEChipCertService::readAnswer(22, {0x00, 0x01, 0x05}).value, "");
  EXPECT_EQ(VanyxBLEChipCertService::readAnswer(23, {0x00, 0x0A}).value, "0a");
}

TEST_F(BleManagerPairingTest, AServerCertificateAnswerWithoutResultFailsTheCheckWith127) {
  // The call itself succeeds but carries no result, so the check has to fail on the missing
  // content and not on a cloud error.
  fixture.cloud().on("vanyx.device.sec.servercert.fetch", "1.0", [](const testbed::CloudCall&) {
    return testbed::CloudReply::ok();
  });
  auto device = VanyxBLEDeviceInfo::initWithUUID("chipnoresult", "");
  // Generation 4 with a chip and not bound: these fields keep the check from being skipped.
  device->updateFields([](VanyxBLEDeviceFields& f) {
    f.bleProtocolV = 4;
    f.advanceEncrypt = true;
  });
  auto code = std::make_shared<std::atomic<int64_t>>(0);
  // Success is stored as -1, so both outcomes leave 0 and end the wait; only the failure block can
  // bring in 127.
  manager().handleChipEncrypt(device, [code] { *code = -1; }, [code](const VanyxError& e) { *code = e.code; });
  ASSERT_TRUE(pacedUntil([&] { return code->load() != 0; }));
  EXPECT_EQ(code->load(), 127);
}

TEST_F(BleManagerPairingTest, ASyncWithoutAHomeHandsOverTheRecordWithItsOwnHome) {
  const std::string devId = "synchomeless00001";
  pairing.addKnownDevice(Value{{"devId", devId}, {"productId", "pidtest1"}, {"uuid", "usynchomeless"}, {"localKey", "lk"},
                               {"capability", 1024}, {"ownerId", "8100"}});
  // Set after the fixture's own preparation, so the sync runs with no current home to fall back
  // on.
  manager().setHomeId(std::nullopt);
  auto device = listedSession("usynchomeless", 5);
  // The sync learns from the session which record to ask the cloud for, so the device id has to be
  // on it beforehand.
  device->updateFields([&](VanyxBLEDeviceFields& f) { f.devId = devId; });
  auto synced = std::make_shared<Value>();
  manager().syncDevice(device, [synced](const Value& record) { *synced = record; }, nullptr);
  // The value starts out as null, so turning into an object marks the arrival of the record; with
  // no failure block given, a failed sync shows as a timeout here.
  ASSERT_TRUE(pacedUntil([&] { return synced->is_object(); }));
  EXPECT_EQ(synced->value("devId", ""), devId);
  EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId));
}

// A pairing manager that counts its starts.
class CountingPairingManager : public VanyxBLEActiveProtocol {
 public:
  void startActiveWithDevice(const VanyxBLEDevicePtr&, std::weak_ptr<VanyxSmartBLEActiveDelegate> handler) override {
    // A start counts only if the handler is still alive, because a pairing manager whose handler
    // is gone could not report its result.
    if (handler.lock()) ++starts;
  }
  std::atomic<int> starts{0};
};

TEST_F(BleManagerPairingTest, APairingThatMustMakeRoomStartsOnce0point2SecondsLater) {
  std::vector<std::shared_ptr<CountingSession>> links;
  // Six connected sessions with active times 10 to 15, so roomlink0 is the one that has been idle
  // longest and the one that must give way.
  for (int i = 0; i < 6; ++i) {
    links.push_back(session("roomlink" + std::to_string(i), VanyxBLEDeviceStateConnected,
                            [i](VanyxBLEDeviceFields& f) { f.activeTime = 10 + i; }));
  }
  auto device = listedSession("roompairing000001", 5);
  auto counting = std::make_shared<CountingPairingManager>();
  // The session gets a pairing manager here, unlike the other listed sessions, because the moment
  // of its start is what the test measures.
  device->setActiveManager(counting);
  PairingCall call;
  manager().activeBLEWithUUID("roompairing000001", kHomeId, "pidtest1", call.success(), call.failure());
  // The room is made within the call itself, while the start of the pairing is put off.
  EXPECT_EQ(links[0]->disconnects.load(), 1);
  EXPECT_EQ(counting->starts.load(), 0);
  // The two steps lie on either side of the delay: 0.1 s in total is still too early, 0.25 s is
  // past the 0.2 s.
  advance(0.1);
  EXPECT_EQ(counting->starts.load(), 0);
  advance(0.15);
  EXPECT_EQ(counting->starts.load(), 1);
  int disconnects = 0;
  for (const auto& link : links) disconnects += link->disconnects.load();
  EXPECT_EQ(disconnects, 1);  // the repeat does not check the room again
  EXPECT_EQ(manager().current_active_devcie_uuid(), "roompairing000001");
  // The pairing has started but has no result, so the delayed start must not have answered the
  // caller.
  EXPECT_EQ(call.ended(), 0);
}

TEST_F(BleManagerPairingTest, PairingFromAdvertisingBytesNeedsBytesAndAHome) {
  PairingCall noBytes, noHome;
  // Each call breaks one condition only: this one has a home but no bytes, the next has bytes but
  // home 0. Both must answer through the failure block.
  manager().activeBLEWithAdvertisingData({}, kHomeId, noBytes.success(), noBytes.failure());
  manager().activeBLEWithAdvertisingData(Bytes{0x02, 0x01, 0x06}, 0, noHome.success(), noHome.failure());
  testbed::drainMainQueue();
  EXPECT_EQ(noBytes.failures->load(), 1);
  EXPECT_EQ(noHome.failures->load(), 1);
}

// ---- the activation cloud service ----

class BleActiveActionTest : public BleManagerPairingTest {
 protected:
  // Runs one registration road and answers its outcome: the result, or the error code as "error <code>".
  std::pair<Value, std::string> registerRoad(const std::string& devId, bool isRegisterKey) {
    // Shared state lets a block that comes in after a timed-out wait write to memory that still
    // exists.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<Value>();
    auto error = std::make_shared<std::string>();
    // The action is a local object; it stays alive through the wait below because the function
    // does not return before that.
    VanyxBLEActiveAction action;
    action.registerDeviceToServe(
        keys.uuid, devId, kHomeId, "eak", "pidtest1", "3.2", "1.0", "", isRegisterKey, false, Value{{"mcuVer", "1"}},
        [done, result](const Value& r) {
          *result = r;
          *done = true;
        },
        [done, error](const VanyxError& e) {
          *error = "error " + std::to_string(e.code);
          *done = true;
        });
    EXPECT_TRUE(pacedUntil([&] { return done->load(); }));
    // An empty error text stands for success, and after an error the result is still null.
    return {*result, *error};
  }
  void SetUp() override {
    // The base goes first: the cloud record and the session below are added to the world it
    // prepares.
    BleManagerPairingTest::SetUp();
    testbed::WorldBle::PairingDevice device;
    device.uuid = keys.uuid;
    // This id marks a fresh registration: a test that gets it back knows the device was registered
    // anew and not activated under an old id.
    device.devId = "newdevice00000002";
    device.localKey = "freshLocalKey";
    ble.addPairingDevice(device);
    listedSession(keys.uuid, 5);
  }
};

TEST_F(BleActiveActionTest, VersionsFollowTheRegisteredKeyFlag) {
  for (bool isRegisterKey : {false, true}) {
    SCOPED_TRACE(isRegisterKey);
    fixture.cloud().clearCalls();
    // An empty device id means there is nothing to activate yet, so the road registers first and
    // then activates the id it was given.
    auto [result, error] = registerRoad("", isRegisterKey);
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.value("devId", ""), "newdevice00000002");
    auto registration = ble.callsOf("vanyx.m.device.register").back();
    auto activation = ble.callsOf("vanyx.m.device.active").back();
    EXPECT_EQ(registration.value("_version", ""), isRegisterKey ? "3.0" : "1.0");
    EXPECT_EQ(registration.value("_gid", ""), std::to_string(kHomeId));
    EXPECT_TRUE(registration.contains("options"));
    EXPECT_EQ(activation.value("_version", ""), isRegisterKey ? "4.1" : "2.0");
    // cloudPv goes out only with activation 4.1, that is, when the key is a registered one.
    EXPECT_EQ(activation.contains("cloudPv"), isRegisterKey);
    // The default is true, so a request without secV2 fails as well: the field must be sent, with
    // the value false.
    EXPECT_EQ(activation.value("secV2", true), false);
  }
}

TEST_F(BleActiveActionTest, ResetAndVanishedDevicesAreRegisteredAgainWithTheOldLocalKey) {
  auto old = std::make_shared<VanyxSmartDeviceModel>();
  old->setDevId("olddevice00000002");
  // The old record has the same uuid as the session but its own id and local key, so the key in
  // the result can be traced back to it.
  old->setUuid(keys.uuid);
  old->setLocalKey("oldLocalKey00001");
  old->setCapability(1u << 10);
  old->setHomeId(kHomeId);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(old);
  // The road reads the old local key from the cache, so the record must have been written before
  // the first round.
  testbed::waitForCoreCacheWrites();
  for (const char* code : {"NOT_EXISTS", "DEVICE_HAS_RESET_FACTORY"}) {
    SCOPED_TRACE(code);
    // The failure is set for the old id only. The activation that follows the new registration
    // uses newdevice00000002 and goes through.
    ble.failWith("vanyx.m.device.active", code, "olddevice00000002");
    auto [result, error] = registerRoad("olddevice00000002", false);
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.value("devId", ""), "newdevice00000002");
    // The old local key travels with the new record under its own name; the default "none" would
    // show that it was left out.
    EXPECT_EQ(result.value(std::string(kVanyxBLEOldLocalKey), "none"), "oldLocalKey00001");
  }
  // Another refusal ends the road without a new registration.
  ble.failWith("vanyx.m.device.active", "SERVICE_BUSY", "olddevice00000002");
  // The earlier rounds have registered already, so the count before the call is compared with the
  // count after it instead of expecting none.
  const size_t registrations = ble.callsOf("vanyx.m.device.register").size();
  auto [result, error] = registerRoad("olddevice00000002", false);
  EXPECT_NE(error, "");
  EXPECT_EQ(ble.callsOf("vanyx.m.device.register").size(), registrations);
  // An "errorCode" answer of the registration reaches the caller as it is, with no activation.
  ble.restore("vanyx.m.device.active");
  ble.answerWith("vanyx.m.device.register", Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"errorMsg", "bound"}});
  const size_t activations = ble.callsOf("vanyx.m.device.active").size();
  // The answer arrives through the success block, as the cloud call itself did not fail; a caller
  // has to look for errorCode in the result.
  auto refused = registerRoad("", false);
  EXPECT_EQ(refused.first.value("errorCode", ""), "DEVICE_ALREADY_BIND");
  EXPECT_EQ(ble.callsOf("vanyx.m.device.active").size(), activations);
}

TEST_F(BleActiveActionTest, KeyFetchesSendTheIdentifierAndAnEmptyGidForHomeZero) {
  auto advModel = std::make_shared<VanyxBLEAdvModel>();
  advModel->uuid = keys.uuid;
  ble.answerWith("vanyx.m.device.auth.key.get", Value{{"encryptedAuthKey", "ab"}, {"random", "cd"}});
  ble.answerWith("m.vanyx.device.reset.key.get", Value{{"encryptedAuthKey", "ef"}});
  auto answers = std::make_shared<std::atomic<int>>(0);
  // Home 0 stands for no home and is sent as an empty "_gid", not as "0".
  VanyxBLEActiveUtils::fetchEncryptionKeyFromServe(advModel, 0, [answers](const Value&) { ++*answers; }, nullptr);
  VanyxBLEActiveUtils::fetchDeleteEncryptionKeyFromServe(advModel, kHomeId, [answers](const Value&) { ++*answers; },
                                                          nullptr);
  // Neither fetch has a failure block, so a failed one keeps the count below 2 and ends in a
  // timeout.
  ASSERT_TRUE(pacedUntil([&] { return answers->load() == 2; }));
  auto key = ble.callsOf("vanyx.m.device.auth.key.get").back();
  EXPECT_EQ(key.value("uuid", ""), keys.uuid);
  // The default "none" tells a missing field from an empty one: "_gid" must be present and empty.
  EXPECT_EQ(key.value("_gid", "none"), "");
  auto reset = ble.callsOf("m.vanyx.device.reset.key.get").back();
  EXPECT_EQ(reset.value("_gid", ""), std::to_string(kHomeId));
  EXPECT_TRUE(reset.contains("encryptedValue"));
}

// ---- sync after pairing ----

TEST_F(BleManagerPairingTest, SyncSavesMetasOnlyForVersionsThatCarryThem) {
  struct Case {
    const char* pv;
    bool uploads;
  };
  // The rule is not one threshold: uploads begin at 3.7, stop again for 4.0 and 4.1 and return at
  // 4.2. The rows sit on both sides of each change.
  const Case cases[] = {{"3.6", false}, {"3.7", true}, {"4.0", false}, {"4.1", false}, {"4.2", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pv);
    const std::string devId = "syncdevice0000000" + std::to_string(n++);
    pairing.addKnownDevice(Value{{"devId", devId}, {"productId", "pidtest1"}, {"uuid", "u" + devId}, {"localKey", "lk"},
                                 {"capability", 1024}});
    auto device = listedSession("u" + devId, 5);
    // Capability and beacon flag are given in every round, so for 3.6, 4.0 and 4.1 it is the
    // version that prevents the upload and not a lack of content.
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.devId = devId;
      f.pv = c.pv;
      f.bleCapability = "0104";
      f.isSupportBeaconkey = true;
    });
    manager().setHomeId(kHomeId);
    // Saves of earlier rounds are still in the list, so each round compares with its own starting
    // count.
    const size_t saves = ble.callsOf("vanyx.m.device.meta.save").size();
    auto synced = std::make_shared<Value>();
    manager().syncDeviceInfo(device, devId, [synced](const Value& record) { *synced = record; }, nullptr);
    ASSERT_TRUE(pacedUntil([&] { return synced->is_object(); }));
    EXPECT_EQ(synced->value("devId", ""), devId);
    const auto calls = ble.callsOf("vanyx.m.device.meta.save");
    // Counted as soon as the record has been handed over, without waiting for the cloud again, so
    // the upload has to come before the end of the sync.
    ASSERT_EQ(calls.size(), saves + (c.uploads ? 1 : 0));
    if (c.uploads) {
      // The metas travel as JSON text inside the request and must be parsed before their fields
      // can be compared.
      auto metas = vanyxsdk_objectFromJSONString(calls.back().value("metas", ""));
      ASSERT_TRUE(metas);
      EXPECT_EQ((*metas)["bluetoothCapability"], "0104");
      EXPECT_EQ((*metas)["beaconEnable"], true);
    }
    auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    ASSERT_TRUE(cached);
    // The cached record must carry the home set on the manager; the cloud's record above names
    // none.
    EXPECT_EQ(cached->homeId(), kHomeId);
  }
}

TEST_F(BleManagerPairingTest, AFailedMetaUploadOfADualModeDeviceIsKeptLocallyAndTheSyncFollows) {
  const std::string devId = "dualmetadevice001";
  // The cached record and the cloud's agree on the capability: (1 << 10) | 1 is 1025.
  cacheDevice(devId, "udualmeta", "", (1u << 10) | 1u);
  pairing.addKnownDevice(
      Value{{"devId", devId}, {"productId", "pidtest1"}, {"uuid", "udualmeta"}, {"localKey", "lk"}, {"capability", 1025}});
  auto device = listedSession("udualmeta", 5);
  device->updateFields([&](VanyxBLEDeviceFields& f) {
    f.devId = devId;
    // 4.2 is a version that uploads metas, so the failing call below is really made.
    f.pv = "4.2";
    f.bleCapability = "0004";
  });
  ble.failWith("vanyx.m.device.meta.save", "SERVICE_BUSY");
  auto synced = std::make_shared<std::atomic<bool>>(false);
  manager().syncDeviceInfo(device, devId, [synced](const Value&) { *synced = true; }, nullptr);
  // The success block must run although the upload failed; the sync does not depend on it.
  ASSERT_TRUE(pacedUntil([&] { return synced->load(); }));
  // The capability is kept through a cache write, so the read below has to wait for the writes to
  // finish.
  testbed::waitForCoreCacheWrites();
  auto record = VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId(devId);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->bluetoothCapability(), "0004");
}

}  // namespace
}  // namespace vanyx::blemanagertest

namespace vanyx::blemanagertest {
namespace {

// The chip check stops at the step the device or the cloud refuses: the pairing fails once, the device is
// sent no later command, and it stays unbound.
TEST_F(BleManagerPairingTest, TheChipCheckStopsAtTheStepTheDeviceOrTheCloudRefuses) {
  using Fault = testbed::SecurityChipSide::Fault;
  struct Case {
    const char* name;
    Fault fault;
    const char* failingApi;  // nullptr: the cloud answers every step
    const char* version;
    std::vector<uint16_t> commands;  // what the device was sent
    int64_t code;                    // 0: any error of the cloud's
  };
  // The commands grow with the step reached: none when the server certificate fails, 21 alone at
  // the random encryption, and all three when only the final proof is rejected.
  const Case cases[] = {
      {"device refuses the encrypted random", Fault::refuseRandom, nullptr, nullptr, {21, 22}, 126},
      {"step 1: server certificate", Fault::none, "vanyx.device.sec.servercert.fetch", "1.0", {}, 0},
      {"step 4: random encryption", Fault::none, "vanyx.device.sec.random.encrypt", "1.0", {21}, 0},
      {"step 7: certificate validation", Fault::none, "vanyx.m.device.sec.devcert.validate", "2.0", {21, 22}, 0},
      {"step 11: proof validation", Fault::none, "vanyx.m.device.sec.devcert.ppk.validate", "2.0", {21, 22, 23}, 0},
  };
  auto pki = testbed::ChipPki::create();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed anew in every round and before the override below. This puts back the working
    // answer that the previous round replaced, so one step fails at a time.
    ble.installChipCheck(fixture.cloud(), pki);
    if (c.failingApi) {
      fixture.cloud().on(c.failingApi, c.version, [](const testbed::CloudCall&) {
        return testbed::CloudReply::fail("SERVICE_BUSY", "busy");
      });
    }
    keys.uuid = "sec0uuid000000chipf" + std::to_string(n);
    keys.devId = "vdev0000000000chipf" + std::to_string(n++);
    {
      std::lock_guard lock(appDelegate->mutex);
      appDelegate->results.clear();
    }
    auto peer = unboundDevice("4.8", 4, true);
    auto chip = std::make_shared<testbed::SecurityChipSide>(pki, keys.uuid, c.fault);
    peer->setChipSide(chip);
    settle();
    manager().startListening(false);
    ASSERT_TRUE(listed(keys.uuid));
    PairingCall call;
    manager().activeBLEWithUUID(keys.uuid, kHomeId, "pidtest1", call.success(), call.failure());
    ASSERT_TRUE(pacedUntil([&] { return call.ended() > 0; }));
    waitForCloud();
    // Gives a second answer or a further command time to appear before the two are counted.
    advance(1);
    EXPECT_EQ(call.ended(), 1);
    EXPECT_EQ(call.successes->load(), 0);
    // Compared as a whole list, so one command beyond the refused step is enough to fail the case.
    EXPECT_EQ(chip->commands(), c.commands);
    EXPECT_FALSE(peer->isBound());
    auto seen = results();
    ASSERT_FALSE(seen.empty());
    // Cloud failures have no fixed code in the table; for them it is enough that the delegate
    // heard something and the counts above are right.
    if (c.code) { EXPECT_EQ(seen.back(), "error " + std::to_string(c.code)); }
    manager().stopListening(true);
  }
}

}  // namespace
}  // namespace vanyx::blemanagertest

namespace vanyx::blemanagertest {
namespace {

// The check on a paired session: a device identified by its MAC is named by the MAC alone in both
// validation calls; a command that gets no answer before the link drops under it fails the check once with
// 126, and nothing reports later.
TEST_F(BleManagerPairingTest, AMacIdentifiedDeviceIsNamedByItsMacAndALostChipCommandFailsTheCheckWith126) {
  using Fault = testbed::SecurityChipSide::Fault;
  auto pki = testbed::ChipPki::create();
  ble.installChipCheck(fixture.cloud(), pki);
  keys.uuid = "sec0uuid00000chipmac";
  keys.devId = "vdev000000000chipmac";
  auto peer = unboundDevice("4.8", 4, true);
  peer->setChipSide(std::make_shared<testbed::SecurityChipSide>(pki, keys.uuid));
  settle();
  manager().startListening(false);
  ASSERT_TRUE(listed(keys.uuid));
  PairingCall call;
  manager().activeBLEWithUUID(keys.uuid, kHomeId, "pidtest1", call.success(), call.failure());
  ASSERT_TRUE(pacedUntil([&] { return call.ended() > 0; }));
  waitForCloud();
  // The pairing is only the preparation here, so the test stops if it fails; the checks below need
  // a connected session.
  ASSERT_EQ(call.successes->load(), 1);
  auto session = registry().findDeviceInfoWithUUID(keys.uuid);
  ASSERT_TRUE(session);
  const std::string mac = "dc:23:4d:00:0c:01";
  // Changed after pairing, which ran under the uuid. certCheck has to be on, because a bound
  // session without it skips the check.
  session->updateFields([&](VanyxBLEDeviceFields& f) {
    f.IDType = VanyxBLEIDTypeMAC;
    f.mac = mac;
    f.certCheck = true;
  });

  // Keeps every answer in order and not just a count, so an extra or a late one shows up with its
  // text.
  struct Heard {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    std::vector<std::string> all() {
      std::lock_guard lock(mutex);
      return lines;
    }
  };
  auto check = [&] {
    // A new list for each run, so answers to the first check cannot be mistaken for answers to the
    // second.
    auto heard = std::make_shared<Heard>();
    manager().handleChipEncrypt(
        session, [heard] { heard->add("ok"); },
        [heard](const VanyxError& e) { heard->add(e.domain + " " + std::to_string(e.code) + " " + e.message); });
    return heard;
  };

  {
    SCOPED_TRACE("named by the mac");
    auto heard = check();
    ASSERT_TRUE(pacedUntil([&] { return !heard->all().empty(); }));
    waitForCloud();
    // Read after the cloud is idle and compared as a whole list: one "ok" and nothing besides.
    EXPECT_EQ(heard->all(), std::vector<std::string>{"ok"});
    for (const char* api : {"vanyx.m.device.sec.devcert.validate", "vanyx.m.device.sec.devcert.ppk.validate"}) {
      SCOPED_TRACE(api);
      const auto calls = ble.callsOf(api);
      ASSERT_FALSE(calls.empty());
      // The pairing made validation calls of its own, named by the uuid, so the last call is the
      // one that belongs to this check.
      EXPECT_EQ(calls.back().value("mac", ""), mac);
      EXPECT_FALSE(calls.back().contains("uuid"));
    }
  }
  {
    SCOPED_TRACE("the link drops under an unanswered command");
    // A fresh chip side starts with an empty command list, so the counts below cover the second
    // check alone.
    auto chip = std::make_shared<testbed::SecurityChipSide>(pki, keys.uuid, Fault::silentRandom);
    peer->setChipSide(chip);
    auto heard = check();
    // Two commands mean that 21 was answered and 22 has been sent, which is the one this chip
    // leaves without an answer.
    ASSERT_TRUE(pacedUntil([&] { return chip->commands().size() == 2; }));
    // A minute passes with the link up and nothing is reported: silence alone does not end the
    // check, the lost link does.
    advance(60);
    testbed::drainMainQueue();
    EXPECT_TRUE(heard->all().empty());
    peer->dropConnection();
    ASSERT_TRUE(pacedUntil([&] { return !heard->all().empty(); }));
    // A further two minutes for anything late; the list must still hold the one failure.
    advance(120);
    waitForCloud();
    EXPECT_EQ(heard->all(), std::vector<std::string>{"com.ble.www 126 VANYX_BLE_CHIP_DEVICE_FAILURE"});
    // Command 23 is missing from the list: the check did not go on after the link was lost.
    EXPECT_EQ(chip->commands(), (std::vector<uint16_t>{21, 22}));
  }
}

}  // namespace
}  // namespace vanyx::blemanagertest
