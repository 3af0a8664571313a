// Pairing Security devices with a Zigbee module against the simulated Zigbee-module device and the test
// cloud-work delegate: the sub-device pairing yields the Zigbee MAC, the pre-activation yields nothing and
// sets the session's key, a bind refusal ends the half, and the gateway's parameters are answered YES or NO.
#include <gtest/gtest.h>

#include "ble/session/pairing/secret_zigbee_new_active.h"
#include "ble_dual_mode_fixture.h"
#include "testbed/ble/security_pairing_world.h"

namespace vanyx::blesecrettest {
namespace {

// Runs the Zigbee activation manager that the device itself supplies, with the simulated device at
// one end and the test cloud at the other. zigbeeDevice() must come first in each test: it builds
// the link, gives the cloud its pairing answers and fills in the manager. Results are written as
// text lines into a shared recorder, and outcomeArrived() drains the main queue until enough of
// them are there. The authKey placed in the device fields beforehand shows which of the two ways
// of pairing replaces the session's key.
class BleSecretZigbeePairingTest : public BleDualModeTest {
 protected:
  BleSecretZigbeePairingTest() {
    keys.devId = keys.uuid;
    keys.localKey = "";
  }
  DualLink zigbeeDevice(DualModeBehaviour behaviour = {}) {
    const auto profile = SecurityDualModeBleDevice::dualModeProfile(DualModeAdvertKind::zigbee8);
    auto link = makeDual(profile, VanyxBLETypeSecurityZigbee, std::move(behaviour));
    // The session already holds the key it was paired under before.
    link.device->updateFields([](VanyxBLEDeviceFields& f) { f.authKey = "earlierkey000000"; });
    // Kept in a member so that a test can change one answer and hand the set to the cloud again
    // before it starts pairing.
    answers = testbed::securityPairingAnswers(profile, keys);
    dualCloud->setPairingAnswers(answers);
    // The cast gives null if the device was created with another kind of manager. The check cannot
    // be fatal in a function that returns a value, hence the extra test before the manager is
    // used.
    manager = std::dynamic_pointer_cast<VanyxBLESecretZigbeeNewActive>(link.device->activeManager());
    EXPECT_TRUE(manager);
    if (manager) manager->setHandlerDelegate(dualCloud);
    return link;
  }
  // The block holds the shared recorder and not the fixture, so a callback that comes late still
  // has a valid place to write. A null result is spelt out, and other values are dumped as JSON,
  // which puts quotes round a string.
  VanyxSuccessID recordSuccess() {
    auto sink = got;
    return [sink](const Value& v) { sink->add(v.is_null() ? "success null" : "success " + v.dump()); };
  }
  VanyxFailureError recordFailure() {
    auto sink = got;
    return [sink](const VanyxError& e) { sink->add("failure " + std::to_string(e.code)); };
  }
  bool outcomeArrived(size_t n = 1) {
    return pacedUntil([&] {
      testbed::drainMainQueue();
      return got->lines().size() >= n;
    });
  }

  std::shared_ptr<SecretOutcomes> got = std::make_shared<SecretOutcomes>();
  std::shared_ptr<VanyxBLESecretZigbeeNewActive> manager;
  testbed::TestCloudWorkDelegate::PairingAnswers answers;
};

TEST_F(BleSecretZigbeePairingTest, SubDevicePairingYieldsTheZigbeeMacAndKeepsTheKey) {
  auto link = zigbeeDevice();
  manager->pairZigbeeSubDeviceWithBleChannel(link.device, recordSuccess(), recordFailure());
  ASSERT_TRUE(outcomeArrived());
  // The inner quotes come from the JSON dump of a string value.
  EXPECT_EQ(got->lines(), std::vector<std::string>{"success \"842e14fffe010203\""});
  EXPECT_FALSE(manager->isPreActive());
  EXPECT_EQ(link.device->fields().authKey, "earlierkey000000");
  ASSERT_TRUE(link.peer->pairRequest());
}

TEST_F(BleSecretZigbeePairingTest, PreActivationYieldsNothingAndTakesTheDevicesKey) {
  auto link = zigbeeDevice();
  manager->startPreActiveWithDevice(link.device, recordSuccess(), recordFailure());
  ASSERT_TRUE(outcomeArrived());
  EXPECT_EQ(got->lines(), std::vector<std::string>{"success null"});
  EXPECT_TRUE(manager->isPreActive());
  const auto reply = manager->securityDevInfo();
  ASSERT_TRUE(reply && reply->authKey);
  // The expected key is worked out from the device's own reply, including whether it supports a
  // registered key, so the test follows the derivation and not a fixed text.
  EXPECT_EQ(link.device->fields().authKey,
            VanyxBLEDualBaseNewActive::dualDeviceAuthKey(reply->authKey, reply->isSupportRegisterKey));
  // Rules out that the equality above holds merely because the old key was left in place.
  EXPECT_NE(link.device->fields().authKey, "earlierkey000000");
}

TEST_F(BleSecretZigbeePairingTest, ABindRefusalEndsTheHalfBeforeTheLink) {
  auto link = zigbeeDevice();
  answers.key = Value{{"errorCode", "DEVICE_ALREADY_BIND"}};
  dualCloud->setPairingAnswers(answers);
  manager->pairZigbeeSubDeviceWithBleChannel(link.device, recordSuccess(), recordFailure());
  ASSERT_TRUE(outcomeArrived());
  // "success " and "failure " are both 8 characters long, so the cut fits either. As a failure
  // line carries just a number, an object here means that the refusal came through the success
  // block, with the uuid added.
  EXPECT_EQ(Value::parse(got->lines()[0].substr(8)), (Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"uuid", keys.uuid}}));
  // Half a second in small steps gives a connect attempt or a second report time to appear.
  for (int i = 0; i < 50; ++i) advance(0.01);
  testbed::drainMainQueue();
  EXPECT_EQ(got->lines().size(), 1u);
  EXPECT_EQ(link.peer->connectRequests(), 0u);
}

TEST_F(BleSecretZigbeePairingTest, GatewayParametersAreAnsweredYesOrNo) {
  auto link = zigbeeDevice();
  // The gateway's parameters are sent after a completed pre-activation, so that result is awaited
  // first and the counts below start after it.
  manager->startPreActiveWithDevice(link.device, recordSuccess(), recordFailure());
  ASSERT_TRUE(outcomeArrived());
  const Value gateway{{"pan", "1a2b"}, {"expan", "0011223344556677"}, {"zigChannel", 15}, {"nwkkey", "00112233445566778899aabbccddeeff"}};
  for (const uint8_t answer : {uint8_t{0x00}, uint8_t{0x01}}) {
    DualModeBehaviour behaviour;
    behaviour.gatewayAnswer = answer;
    link.peer->setBehaviour(behaviour);
    const size_t before = got->lines().size();
    auto sink = got;
    manager->publishGatewayInfoWithBleChannel(
        link.device, gateway, [sink](bool yes) { sink->add(yes ? "YES" : "NO"); }, recordFailure());
    ASSERT_TRUE(outcomeArrived(before + 1));
    EXPECT_EQ(got->lines().back(), answer == 0x00 ? "YES" : "NO");
  }
  ASSERT_EQ(link.peer->gatewayParameters().size(), 2u);
  const Bytes payload = link.peer->gatewayParameters()[0];
  ASSERT_FALSE(payload.empty());
  // The JSON text ends with a zero byte, which is cut off before parsing.
  EXPECT_EQ(payload.back(), 0x00);
  EXPECT_EQ(Value::parse(std::string(payload.begin(), payload.end() - 1)), gateway);
}

}  // namespace
}  // namespace vanyx::blesecrettest
