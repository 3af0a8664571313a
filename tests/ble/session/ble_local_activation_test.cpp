// Local (offline) activation of a MAC-identified Security device against the simulated device's local side:
// the key agreement, the frames under key 6, the machine key, the schema comparison and sync, and every way
// the attempt fails.
#include <gtest/gtest.h>

#include "ble/frame/base_cryptology.h"
#include "ble/session/smart_ble_local_device.h"
#include "ble/session/pairing/comm_rod_active.h"
#include "ble_secret_fixture.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"

namespace vanyx::blesecrettest {
namespace {

constexpr const char* kLocalAppSchema = R"([{"id":"1","type":"obj","property":{"type":"bool"}}])";
constexpr const char* kLocalDeviceSchema =
    R"([{"id":"1","type":"obj","property":{"type":"bool"}},{"id":"2","type":"obj","property":{"type":"bool"}}])";

// What the three blocks of the local activation received.
struct LocalOutcome {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::shared_ptr<VanyxSmartBLELocalDevice> localDevice;
  Value deviceSchema;
  size_t size() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
};

class BleLocalActivationTest : public BleSecretSessionTest {
 protected:
  SecretLink localDevice(SecurityDeviceProfile profile = {}) {
    profile.bound = false;
    auto link = make(profile, VanyxBLETypeSecurity, [](VanyxBLEDeviceFields& f) {
      f.IDType = 1;
      f.mac = "dc234d010203";
    });
    manager = std::dynamic_pointer_cast<VanyxBLECommRodActive>(link.device->localActiveMgr());
    EXPECT_TRUE(manager);
    return link;
  }
  void connect(const SecretLink& link, const std::string& machineKey, const std::string& schema) {
    manager->configMachineKey(machineKey);
    manager->configSchema(schema);
    auto out = outcome;
    manager->connectDevice(
        link.device,
        [out](const Value& schema) {
          std::lock_guard lock(out->mutex);
          out->deviceSchema = schema;
        },
        [out](const std::shared_ptr<VanyxSmartBLELocalDevice>& device) {
          std::lock_guard lock(out->mutex);
          out->lines.push_back("success");
          out->localDevice = device;
        },
        [out](const VanyxError& error) {
          std::lock_guard lock(out->mutex);
          out->lines.push_back("failure " + std::to_string(error.code));
        });
  }
  bool ended() {
    return pacedUntil([&] { return outcome->size() >= 1; });
  }
  void quiet() {
    for (int i = 0; i < 20; ++i) advance(0.01);
    testbed::drainMainQueue();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(outcome->mutex);
    return outcome->lines;
  }

  std::shared_ptr<VanyxBLECommRodActive> manager;
  std::shared_ptr<LocalOutcome> outcome = std::make_shared<LocalOutcome>();
};

TEST_F(BleLocalActivationTest, TheSameSchemaActivatesUnderKey6WithoutASync) {
  auto link = localDevice();
  link.peer->setLocalActivation("mk1", kLocalAppSchema);
  connect(link, "mk1", kLocalAppSchema);
  ASSERT_TRUE(ended());
  quiet();
  EXPECT_EQ(lines(), std::vector<std::string>{"success"});
  {
    std::lock_guard lock(outcome->mutex);
    ASSERT_TRUE(outcome->localDevice);
    EXPECT_EQ(outcome->localDevice->deviceInfo(), link.device);
    EXPECT_TRUE(outcome->deviceSchema.is_null());
  }
  // Both sides hold the same key 6; the exchange went out plain, everything after it under key 6.
  auto codec = std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(link.config->cryptologyManager());
  ASSERT_FALSE(link.peer->localKey6().empty());
  EXPECT_EQ(codec->secretKey6(), vanyxsdk_hexString(link.peer->localKey6()));
  EXPECT_TRUE(manager->isLocalConnecting());
  const auto commands = link.peer->commands();
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(commands[0].type, 0x0020);
  EXPECT_EQ(commands[0].flag, 0);
  ASSERT_EQ(commands[0].payload.size(), 66u);
  EXPECT_EQ(commands[0].payload[0], 0x03);
  for (size_t i = 1; i < commands.size(); ++i) EXPECT_EQ(commands[i].flag, 6) << i;
  auto transport = link.peer->commandsOfType(0x801E);
  ASSERT_EQ(transport.size(), 2u);  // machine key, schema check; no sync
  EXPECT_EQ(transport[0].payload, (Bytes{0x00, 0x00, 0x00, 0x07, 'm', 'k', '1'}));
  Bytes check{0x00, 0x00, 0x00, 0x08};
  const std::string schema = kLocalAppSchema;
  const Bytes hash = vanyxsdk_sha256Data(Bytes(schema.begin(), schema.end()));
  check.insert(check.end(), hash.begin(), hash.end());
  EXPECT_EQ(transport[1].payload, check);
  EXPECT_EQ(link.device->fields().schemaDict->size(), 1u);
  EXPECT_EQ(link.peer->commandsOfType(0x0001).size(), 1u);
  // Once activated, the device is still spoken to under key 6 (here an active accessory query).
  link.config->queryFittingInfo(link.device, true, nullptr, nullptr);
  ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(0x8020).size() == 1; }));
  const auto query = link.peer->commandsOfType(0x8020).front();
  EXPECT_EQ(query.flag, 6);
  EXPECT_EQ(query.payload, (Bytes{0x00, 0x01, 0x01}));
}

TEST_F(BleLocalActivationTest, ADifferentSchemaIsTakenFromTheDevice) {
  auto link = localDevice();
  link.peer->setLocalActivation("mk1", kLocalDeviceSchema);
  connect(link, "mk1", kLocalAppSchema);
  ASSERT_TRUE(ended());
  quiet();
  EXPECT_EQ(lines(), std::vector<std::string>{"success"});
  auto transport = link.peer->commandsOfType(0x801E);
  ASSERT_EQ(transport.size(), 3u);
  EXPECT_EQ(Bytes(transport[2].payload.begin(), transport[2].payload.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x09}));
  {
    std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->deviceSchema, Value::parse(kLocalDeviceSchema));
  }
  EXPECT_TRUE(manager->needSyncSchema());
  EXPECT_EQ(link.device->fields().schemaDict->size(), 2u);
}

TEST_F(BleLocalActivationTest, EveryFailureEndsTheAttemptOnce) {
  using Fault = SecurityBleDevice::LocalKeyFault;
  struct Case {
    const char* name;
    Fault keyFault;
    const char* machineKey;  // the app's; the device accepts "mk1"
    const char* deviceSchema;
    bool silent;
    Bytes pairAnswer;
    int64_t code;
    bool disconnects;  // by the manager (a refused activation is left to the session)
  };
  const std::vector<Case> cases = {
      {"machine key rejected", Fault::none, "wrong", kLocalAppSchema, false, {0x00}, 205752, true},
      {"empty key", Fault::empty, "mk1", kLocalAppSchema, false, {0x00}, 205751, true},
      {"not a point", Fault::notAPoint, "mk1", kLocalAppSchema, false, {0x00}, 205751, true},
      {"phone's own key", Fault::phoneOwn, "mk1", kLocalAppSchema, false, {0x00}, 205751, true},
      {"schema not JSON", Fault::none, "mk1", "{not json", false, {0x00}, 205754, true},
      {"no answer to the key exchange", Fault::none, "mk1", kLocalAppSchema, true, {0x00}, 205750, true},
      {"activation refused", Fault::none, "mk1", kLocalAppSchema, false, {0x01}, 105, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    outcome = std::make_shared<LocalOutcome>();
    SecurityDeviceProfile profile;
    profile.name = std::string("local-") + c.name;
    auto link = localDevice(profile);
    link.peer->setLocalActivation("mk1", c.deviceSchema);
    link.peer->setLocalKeyFault(c.keyFault);
    link.peer->setPairAnswer(c.pairAnswer);
    if (c.silent) link.peer->setAnswering(false);
    connect(link, c.machineKey, kLocalAppSchema);
    if (c.silent) {
      // Straight past the exchange's time-out once the device has the request: pacing there 10 ms a step
      // outlasts the wait's bound on a slow (sanitized, loaded) machine.
      ASSERT_TRUE(pacedUntil([&] { return !link.peer->commandsOfType(0x0020).empty(); }));
      advance(31);
    }
    ASSERT_TRUE(ended());
    advance(61);
    quiet();
    EXPECT_EQ(lines(), std::vector<std::string>{"failure " + std::to_string(c.code)});
    // A failed attempt leaves no frame going under its key 6.
    EXPECT_FALSE(manager->isLocalConnecting());
    if (c.disconnects) {
      EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
    }
  }
}

// A device whose write characteristic takes writes with response only refuses the write of one command with
// an ATT error: the command fails as it is refused (the machine key and the schema sync wait for no time-out
// of their own), once, and the attempt ends with that step's error.
TEST_F(BleLocalActivationTest, ARefusedWriteOfTheMachineKeyOrTheSchemaSyncFailsItsStep) {
  struct Case {
    const char* name;
    std::optional<uint16_t> refusedTransport;
    std::vector<std::string> outcome;
  };
  const std::vector<Case> cases = {
      {"every write taken", std::nullopt, {"success"}},
      {"machine key refused", 7, {"failure 205751"}},
      {"schema sync refused", 9, {"failure 205753"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    outcome = std::make_shared<LocalOutcome>();
    SecurityDeviceProfile profile;
    profile.name = std::string("local-") + c.name;
    profile.writeWithResponseOnly = true;
    auto link = localDevice(profile);
    // The device's schema differs from the app's, so the schema is synced.
    link.peer->setLocalActivation("mk1", kLocalDeviceSchema);
    if (c.refusedTransport) {
      link.peer->setWriteRefusal(SecurityBleDevice::WriteRefusal{0x801E, *c.refusedTransport, kBleAttWriteNotPermitted, {}});
    }
    const MonoTime start = Clock::monotonicNow();
    connect(link, "mk1", kLocalAppSchema);
    ASSERT_TRUE(ended());
    // At once, not at some later time-out of the attempt.
    EXPECT_LT(Clock::monotonicNow() - start, std::chrono::seconds(5));
    advance(61);
    quiet();
    EXPECT_EQ(lines(), c.outcome);
    const auto refused = link.peer->refusedCommands();
    ASSERT_EQ(refused.size(), c.refusedTransport ? 1u : 0u);
    if (!c.refusedTransport) continue;
    EXPECT_EQ(refused[0].payload.at(3), *c.refusedTransport);
    // The device never saw the refused command; nothing was sent after it.
    const auto transport = link.peer->commandsOfType(0x801E);
    EXPECT_EQ(transport.size(), *c.refusedTransport == 7 ? 0u : 2u);
    EXPECT_FALSE(manager->isLocalConnecting());
    EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  }
}

TEST_F(BleLocalActivationTest, AMachineKeyAnswerOfTwoZeroBytesIsARefusal) {
  // Only the one byte 00 accepts the machine key: 00 00 starts with it but is no acceptance.
  auto link = localDevice();
  link.peer->setLocalActivation("mk1", kLocalAppSchema);
  link.peer->setLocalMachineKeyAnswer(Bytes{0x00, 0x00});
  connect(link, "mk1", kLocalAppSchema);
  ASSERT_TRUE(ended());
  advance(61);
  quiet();
  EXPECT_EQ(lines(), std::vector<std::string>{"failure 205752"});
  EXPECT_FALSE(manager->isLocalConnecting());
}

TEST_F(BleLocalActivationTest, AnUnaskedKeyOrAnswerIsIgnored) {
  auto link = localDevice();
  // Nothing waits: the answers change no key and start nothing.
  manager->receiveDevicePubKey(Bytes(65, 0x04));
  manager->receiveDeviceMachineKeyCheckResult({0x00});
  manager->receiveDeviceSchema({'[', ']'});
  auto codec = std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(link.config->cryptologyManager());
  EXPECT_TRUE(codec->secretKey6().empty());
  EXPECT_FALSE(manager->isLocalConnecting());
  EXPECT_TRUE(manager->schema().is_null());
}

}  // namespace
}  // namespace vanyx::blesecrettest
