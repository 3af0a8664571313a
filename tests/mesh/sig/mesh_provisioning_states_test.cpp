// The PB-GATT provisioning states against a simulated device that provisions by the Mesh Profile on its
// own, on the manual clock: the whole chain on long and short links (the public key and the data in one
// write or in segments), the keys and address the device decrypts and the device key both sides derive,
// fresh randoms, the device key's segment forms, and every failure code against a fault switch, once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "foundation/clock.h"
#include "foundation/crypto/ecdh_service.h"
#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "mesh/sig_manager/provisioning/unprovision_states.h"
#include "testbed/ble/mesh/simulated_provisioning_device.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using testbed::SimulatedProvisioningDevice;
using Faults = SimulatedProvisioningDevice::Faults;
using Step = SimulatedProvisioningDevice::Step;

// The sixteen-byte network key that provisioningData hands over; the tests compare it with what
// the device decrypted, so a match shows the encrypted data arrived whole.
const Bytes kProvNetKey = vanyxsdk_dataFromHexString("7dd7364cd842ad18c17c2b820c84c3d6");

// Plays the unprovisioned node: owns the current state, carries its writes to the device and the device's
// notifications back on the main queue, and moves the chain on as the node does.
class ChainNode : public ProvisioningTarget, public std::enable_shared_from_this<ChainNode> {
 public:
  // The mtu is only reported back through maximumWriteValueLength; nothing here cuts a write to
  // size, so the states must do the segmenting.
  ChainNode(std::shared_ptr<SimulatedProvisioningDevice> device, size_t mtu) : device_(std::move(device)), mtu_(mtu) {}

  // Kept apart from the constructor because weak_from_this yields an empty pointer until a
  // shared_ptr owns the node.
  void start() { switchTo(std::make_shared<InviteProvisioningState>(weak_from_this())); }

  bool writeData(const Bytes& data) override {
    // Recorded before the refusal check, so writes also holds the PDUs the link refused and a test
    // can count attempts.
    writes.push_back(data);
    // The link refuses the PDU of this type (after its proxy header byte), as a link that went down does.
    if (refusedType && data.size() >= 2 && data[1] == *refusedType) return false;
    // Answers are queued instead of handled inside this call, so the state's write has returned
    // before its answer arrives. Each answer goes to whichever state is current when its block
    // runs, not to the one that wrote.
    for (auto& answer : device_->receive(data)) {
      // A weak pointer, so a block still waiting in the queue neither keeps the node alive nor
      // touches it after its end.
      std::weak_ptr<ChainNode> weak = weak_from_this();
      mainQueue()->async([weak, answer] {
        auto self = weak.lock();
        if (!self) return;
        // The local copy keeps the state alive through its own handler, which may replace or reset
        // state_ by way of a node callback.
        auto current = self->state_;
        if (current) current->handleRecivedData(answer);
      });
    }
    // True even when the device gave no answer: a silent device is not a refusing link, and only
    // the state's time-out can end that wait.
    return true;
  }
  // Start goes out this way, as seven bytes. The chain moves on to the public key at once, without
  // waiting for an answer to Start.
  void writeHexDataString(std::string_view hex) override {
    EXPECT_TRUE(writeData(vanyxsdk_dataFromHexString(hex)));
    switchTo(std::make_shared<PublicKeyProvisioningState>(weak_from_this()));
  }
  // Failures are collected in a list, not a flag, so that a second report would show as a size of
  // 2. With state_ reset, answers still in the queue find no current state and are dropped.
  void finishWithErrorCode(int64_t code, const std::string& message) override {
    failures.emplace_back(code, message);
    state_.reset();
  }
  size_t maximumWriteValueLength() const override { return mtu_; }
  void dataDistributionProvisioning() override {
    switchTo(std::make_shared<DataDistributionProvisioningState>(weak_from_this()));
  }
  // In order: network key, key index, flags, IV index, name and unicast address. The address is
  // big-endian, so 0x01, 0x08 reaches the device as 0x0108. The name is not part of the 25 bytes
  // that are encrypted: 16 + 2 + 1 + 4 + 2.
  ProvisioningData provisioningData() const override {
    return ProvisioningData::initWithNetKey(kProvNetKey, Bytes{0x00, 0x00}, Bytes{0x00}, Bytes{0x12, 0x34, 0x56, 0x78},
                                            "ZV Mesh Node", Bytes{0x01, 0x08});
  }
  // The base handler comes first here and in the callbacks below, because switchTo executes the
  // next state within the call and that state works from what the target already holds.
  void parsedCapabilities(const InviteCapabilities& c) override {
    ProvisioningTarget::parsedCapabilities(c);
    auto start = std::make_shared<StartProvisioningPDUState>(weak_from_this());
    // Must be set before switchTo, which executes the state immediately.
    start->inviteCapabilities = c;
    switchTo(start);
  }
  void calculatedECDH(const Bytes& secret) override {
    ProvisioningTarget::calculatedECDH(secret);
    switchTo(std::make_shared<ConfirmationProvisioningState>(weak_from_this()));
  }
  void receivedDeviceConfirmationValue(const Bytes& v) override {
    ProvisioningTarget::receivedDeviceConfirmationValue(v);
    switchTo(std::make_shared<RandomConfirmationProvisioningState>(weak_from_this()));
  }
  void provisioningSucceeded(bool) override {
    ++successes;
    state_.reset();
  }

  std::vector<Bytes> writes;
  // Compared with the second byte of a write, which is the PDU type in a whole PDU or a first
  // segment but payload in a continuation. It therefore suits links long enough to take each PDU
  // in one write.
  std::optional<uint8_t> refusedType;
  std::vector<std::pair<int64_t, std::string>> failures;
  int successes = 0;

 private:
  // The new state is stored before it executes, since execute can call back into the node and
  // switch again: Start's write already installs the public key state. The by-value parameter
  // keeps the executing state alive when such a nested switch overwrites state_. Storing after
  // execute would put the older state back.
  void switchTo(std::shared_ptr<UnprovisionBaseState> next) {
    state_ = next;
    // A count of 0 leaves the state's own default untouched. It has to be set before execute,
    // which sends the first PDU.
    if (retries > 0) next->setRetryCount(retries);
    next->execute();
  }

 public:
  int64_t retries = 0;  // the retry count each state is given

 private:
  std::shared_ptr<SimulatedProvisioningDevice> device_;
  size_t mtu_;
  // Null before start and after success or failure. The node owns the state, while the state gets
  // only a weak pointer back, so the two form no ownership cycle.
  std::shared_ptr<UnprovisionBaseState> state_;
};

class MeshProvisioningStatesTest : public ::testing::Test {
 protected:
  // Plays one provisioning from start to end with a new device and node, and returns the node for
  // inspection. The options are set before start, because start already sends the Invite.
  std::shared_ptr<ChainNode> run(Faults faults, size_t mtu = 185, uint8_t elements = 1, int64_t retries = 0,
                                 std::optional<uint8_t> refusedType = std::nullopt) {
    device = std::make_shared<SimulatedProvisioningDevice>(elements, faults);
    auto node = std::make_shared<ChainNode>(device, mtu);
    node->retries = retries;
    node->refusedType = refusedType;
    node->start();
    // Thirty simulated seconds in steps of one. Draining before each step delivers queued answers
    // before time moves, so a prompt answer does not lose to a time-out. The waits of a whole run,
    // retries included, must fit in this span: with two retries the invite times out three times.
    for (int i = 0; i < 30; ++i) {
      testbed::drainMainQueue();
      clock.advanceSeconds(1);
    }
    // Runs whatever the last step of the clock put on the queue.
    testbed::drainMainQueue();
    return node;
  }
  // Shared by the runs of one test and not set back between them, so a later row simply starts at
  // a later time.
  ManualClock clock;
  // The device of the latest run; the next run replaces it, so a test reads it before running
  // again.
  std::shared_ptr<SimulatedProvisioningDevice> device;
};

TEST_F(MeshProvisioningStatesTest, TheChainProvisionsTheDeviceOnLongAndShortLinks) {
  // keyWrites and dataWrites are write sizes in bytes. Whole, the key takes 66: proxy header, type
  // and 64 bytes of key. The data takes 35: header, type, 25 bytes of data and an 8-byte MIC. In
  // 20-byte writes, each with its own header, the key's 65 bytes split as 19 + 19 + 19 + 8, giving
  // 20, 20, 20, 9, and the data's 34 as 19 + 15, giving 20, 16.
  struct Row {
    const char* name;
    size_t mtu;
    Faults faults;
    std::vector<size_t> keyWrites, dataWrites;
  };
  Faults segmented;
  segmented.segmentedPublicKey = true;
  Faults firstThenLast;
  firstThenLast.firstThenLastPublicKey = true;
  Faults strayContinuation;
  strayContinuation.continuationBeforeFirst = true;
  Faults otherAnswer;
  otherAnswer.otherAnswerBeforeComplete = true;
  // The row at 35 is the boundary: data of exactly the link's length still goes whole. It also
  // shows that key segments stay at 20 bytes when the link could take 35.
  const std::vector<Row> rows = {
      {"long link", 185, {}, {66}, {35}},
      {"short link: four key segments, two data segments", 20, {}, {20, 20, 20, 9}, {20, 16}},
      {"35 bytes take the data whole, the key not", 35, {}, {20, 20, 20, 9}, {35}},
      {"device key in four segments", 185, segmented, {66}, {35}},
      {"device key as first and last segment", 185, firstThenLast, {66}, {35}},
      {"a stray continuation before the key is ignored", 185, strayContinuation, {66}, {35}},
      {"an unknown answer before Complete is waited past", 185, otherAnswer, {66}, {35}},
  };
  // Empty for the first row, so the freshness check compares real randoms from the second row on.
  Bytes previousRandom;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto node = run(row.faults, row.mtu);
    EXPECT_TRUE(node->failures.empty()) << (node->failures.empty() ? "" : node->failures[0].second);
    EXPECT_EQ(node->successes, 1);
    ASSERT_TRUE(device->received());
    EXPECT_EQ(device->received()->netKey, kProvNetKey);
    EXPECT_EQ(device->received()->ivIndex, (Bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(device->received()->unicastAddress, 0x0108);
    const auto transcript = node->transcript();
    EXPECT_EQ(transcript.deviceKey, device->deviceKey()) << "both sides derive the same device key";
    EXPECT_EQ(transcript.deviceKey.size(), 16u);
    EXPECT_NE(transcript.provisionerRandom, previousRandom) << "a fresh random each provisioning";
    previousRandom = transcript.provisionerRandom;
    // The writes: Invite, Start, the key, Confirmation, Random, the data.
    std::vector<size_t> sizes;
    for (const auto& w : node->writes) sizes.push_back(w.size());
    // Invite is header, type and one attention byte; Start is header, type and five parameters.
    // The two 18s added below are Confirmation and Random, each a header, a type and sixteen
    // bytes.
    std::vector<size_t> expected = {3, 7};
    expected.insert(expected.end(), row.keyWrites.begin(), row.keyWrites.end());
    expected.insert(expected.end(), {18, 18});
    expected.insert(expected.end(), row.dataWrites.begin(), row.dataWrites.end());
    EXPECT_EQ(sizes, expected);
    // Header 0x03 marks a complete message carrying a provisioning PDU, 0x00 is the Invite type
    // and 0x05 asks for five seconds of attention.
    EXPECT_EQ(node->writes[0], (Bytes{0x03, 0x00, 0x05}));
    EXPECT_EQ(node->writes[1], (Bytes{0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
  }
}

TEST_F(MeshProvisioningStatesTest, EveryFailureCodeOnceAgainstAFaultSwitch) {
  struct Row {
    const char* name;
    Faults faults;
    int64_t code;
  };
  // Builds each row from default Faults with one switch set, so the expected code can come from
  // that fault alone.
  auto with = [](std::function<void(Faults&)> set) {
    Faults f;
    set(f);
    return f;
  };
  // Each step has one code for a bad answer and the next one up for silence, such as 607 and 608
  // for the confirmation. A reflected confirmation gives 609, the random step's code, because the
  // chain has already moved to that step when the value is rejected.
  const std::vector<Row> rows = {
      {"short Capabilities", with([](Faults& f) { f.shortCapabilities = true; }), 602},
      {"Failed at the invite", with([](Faults& f) { f.failedPduAt = Step::invite; }), 602},
      {"silent at the invite", with([](Faults& f) { f.silentAt = Step::invite; }), 603},
      {"Failed at the public key", with([](Faults& f) { f.failedPduAt = Step::publicKey; }), 605},
      {"our own public key reflected", with([](Faults& f) { f.reflectPublicKey = true; }), 605},
      {"a public key off the curve", with([](Faults& f) { f.offCurvePublicKey = true; }), 605},
      {"silent at the public key", with([](Faults& f) { f.silentAt = Step::publicKey; }), 606},
      {"Failed at the confirmation", with([](Faults& f) { f.failedPduAt = Step::confirmation; }), 607},
      {"silent at the confirmation", with([](Faults& f) { f.silentAt = Step::confirmation; }), 608},
      {"our own confirmation reflected", with([](Faults& f) { f.reflectConfirmation = true; }), 609},
      {"a confirmation its random does not confirm", with([](Faults& f) { f.wrongConfirmation = true; }), 609},
      {"Failed at the random", with([](Faults& f) { f.failedPduAt = Step::random; }), 609},
      {"silent at the random", with([](Faults& f) { f.silentAt = Step::random; }), 610},
      {"Failed at the data", with([](Faults& f) { f.failedPduAt = Step::data; }), 611},
      {"silent at the data", with([](Faults& f) { f.silentAt = Step::data; }), 612},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto node = run(row.faults);
    // ASSERT, not EXPECT, because the next line indexes failures[0].
    ASSERT_EQ(node->failures.size(), 1u);
    EXPECT_EQ(node->failures[0].first, row.code) << node->failures[0].second;
    EXPECT_EQ(node->successes, 0);
    EXPECT_FALSE(device->received());
  }
  // A reflected confirmation never gets our random.
  auto node = run(with([](Faults& f) { f.reflectConfirmation = true; }));
  // Type 0x06 is Random: the reflected value must be caught before our random is written, not
  // after.
  for (const auto& w : node->writes) EXPECT_FALSE(w.size() >= 2 && w[0] == 0x03 && w[1] == 0x06);
}

// A link that refuses a step's PDU ends the provisioning at once, once, with that step's code: the device
// never heard it, so waiting for its answer (or trying again) would only delay the failure.
TEST_F(MeshProvisioningStatesTest, APduTheLinkRefusesEndsTheProvisioningOnceWithItsStepsCode) {
  struct Row {
    const char* name;
    uint8_t pduType;
    int64_t code;
  };
  // A refused invite ends with 603, the same code as silence, while the other steps use their
  // bad-answer code. Start, type 0x02, cannot join this table, since ChainNode expects its write
  // to succeed.
  const Row rows[] = {
      {"invite", 0x00, 603}, {"public key", 0x03, 605}, {"confirmation", 0x05, 607},
      {"random", 0x06, 609}, {"data", 0x07, 611},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One retry is granted, so the single write counted below shows that a refusal ends the step
    // even with a retry left.
    auto node = run({}, 185, 1, 1, row.pduType);
    ASSERT_EQ(node->failures.size(), 1u);
    EXPECT_EQ(node->failures[0].first, row.code) << node->failures[0].second;
    EXPECT_EQ(node->successes, 0);
    EXPECT_EQ(std::count_if(node->writes.begin(), node->writes.end(),
                            [&](const Bytes& w) { return w.size() >= 2 && w[1] == row.pduType; }),
              1)
        << "not tried again";
    EXPECT_FALSE(device->received());
  }
}

TEST_F(MeshProvisioningStatesTest, TheCapabilitiesAreReadAndAnEmptyElementCountRefused) {
  auto node = run({}, 185, 3);
  EXPECT_EQ(node->inviteCapabilities().elementCount, 3);
  EXPECT_EQ(node->inviteCapabilities().algorithm, 0x0001);
  // The parameters alone, without proxy header and type.
  EXPECT_EQ(node->transcript().capabilitiesData.size(), 11u);
  // Invite 1, Capabilities 11, Start 5 and two public keys of 64 bytes each: 1 + 11 + 5 + 64 + 64
  // = 145.
  EXPECT_EQ(node->transcript().confirmationInputs().size(), 145u);
  auto none = run({}, 185, 0);
  ASSERT_EQ(none->failures.size(), 1u);
  EXPECT_EQ(none->failures[0].first, 602);
}

// The Mesh Profile's provisioning sample data, played by the test as the device: the phone's key pair and
// random come in through the test seam, the transcript starts with the sample's Invite (attention 0),
// Capabilities and Start parameters, and every value the phone derives or sends is the sample's.
class SampleTarget : public ProvisioningTarget, public std::enable_shared_from_this<SampleTarget> {
 public:
  // Enters the chain at the public key. The Invite, Capabilities and Start parameters are put into
  // the transcript by hand first, because they open the confirmation inputs and switchTo executes
  // at once.
  void run() {
    generatedProvisioningInviteData(vanyxsdk_dataFromHexString("00"));
    receivedCapabilitiesData(vanyxsdk_dataFromHexString("0100010000000000000000"));
    generatedProvisioningStartData(vanyxsdk_dataFromHexString("0000000000"));
    switchTo(std::make_shared<PublicKeyProvisioningState>(weak_from_this()));
  }
  bool writeData(const Bytes& data) override {
    writes.push_back(data);
    Bytes answer;
    // Answers by PDU type: public key, Confirmation and Random each get the sample's counterpart
    // of the same type, and Data gets Complete, 0x08. Any other write leaves the answer empty, and
    // nothing is sent back.
    if (data.size() >= 2 && data[0] == 0x03) {
      if (data[1] == 0x03) answer = vanyxsdk_dataFromHexString("0303" + std::string(kDevicePublicKey));
      if (data[1] == 0x05) answer = vanyxsdk_dataFromHexString("0305eeba521c196b52cc2e37aa40329f554e");
      if (data[1] == 0x06) answer = vanyxsdk_dataFromHexString("030655a2a2bca04cd32ff6f346bd0a0c1a3a");
      if (data[1] == 0x07) answer = vanyxsdk_dataFromHexString("0308");
    }
    if (answer.empty()) return true;
    std::weak_ptr<SampleTarget> weak = weak_from_this();
    mainQueue()->async([weak, answer] {
      if (auto self = weak.lock(); self && self->state_) self->state_->handleRecivedData(answer);
    });
    return true;
  }
  void writeHexDataString(std::string_view) override {}
  void finishWithErrorCode(int64_t code, const std::string& message) override { failures.emplace_back(code, message); }
  // Long enough for every PDU to go whole, so the recorded writes compare one to one with the
  // sample's PDUs.
  size_t maximumWriteValueLength() const override { return 185; }
  void dataDistributionProvisioning() override {
    switchTo(std::make_shared<DataDistributionProvisioningState>(weak_from_this()));
  }
  ProvisioningData provisioningData() const override {
    return ProvisioningData::initWithNetKey(vanyxsdk_dataFromHexString("efb2255e6422d330088e09bb015ed707"),
                                            vanyxsdk_dataFromHexString("0567"), vanyxsdk_dataFromHexString("00"),
                                            vanyxsdk_dataFromHexString("01020304"), "ZV Mesh Node",
                                            vanyxsdk_dataFromHexString("0b0c"));
  }
  void calculatedECDH(const Bytes& secret) override {
    ProvisioningTarget::calculatedECDH(secret);
    switchTo(std::make_shared<ConfirmationProvisioningState>(weak_from_this()));
  }
  void receivedDeviceConfirmationValue(const Bytes& v) override {
    ProvisioningTarget::receivedDeviceConfirmationValue(v);
    switchTo(std::make_shared<RandomConfirmationProvisioningState>(weak_from_this()));
  }
  void provisioningSucceeded(bool) override { ++successes; }

  // The x and then the y coordinate, 32 bytes each, without a point-format prefix.
  static constexpr std::string_view kDevicePublicKey =
      "f465e43ff23d3f1b9dc7dfc04da8758184dbc966204796eccf0d6cf5e16500cc"
      "0201d048bcbbd899eeefc424164e33c201c2b010ca6b4d43a8a155cad8ecb279";
  std::vector<Bytes> writes;
  std::optional<uint8_t> refusedType;
  std::vector<std::pair<int64_t, std::string>> failures;
  int successes = 0;

 private:
  void switchTo(std::shared_ptr<UnprovisionBaseState> next) {
    state_ = next;
    next->execute();
  }
  std::shared_ptr<UnprovisionBaseState> state_;
};

TEST(MeshProvisioningSampleData, TheChainDerivesAndSendsTheMeshProfileSampleValues) {
  ManualClock clock;
  // The first function supplies the key pair, the second the provisioner's random. Both are
  // normally fresh each time, and with either left fresh no later value could match the sample.
  vanyxsdk_setProvisioningTestSeam(
      {[] {
         return VanyxECDHService::withPrivateKey(
             vanyxsdk_dataFromHexString("06a516693c9aa31a6084545d0c5db641b48572b97203ddffb7ac73f7d0457663"));
       },
       [] { return vanyxsdk_dataFromHexString("8b19ac31d58b124c946209b5db1021b9"); }});
  auto target = std::make_shared<SampleTarget>();
  target->run();
  // The clock is not advanced: the whole chain runs on queued answers, so no time-out plays a
  // part.
  testbed::drainMainQueue();
  // Cleared before the first ASSERT, which returns from the test when it fails and would leave the
  // fixed key and random in place for later tests.
  vanyxsdk_setProvisioningTestSeam({});
  ASSERT_TRUE(target->failures.empty()) << target->failures[0].second;
  EXPECT_EQ(target->successes, 1);

  const auto t = target->transcript();
  const auto hex = [](const Bytes& b) { return vanyxsdk_hexString(b); };
  EXPECT_EQ(hex(t.provisionerPublicKey),
            "2c31a47b5779809ef44cb5eaaf5c3e43d5f8faad4a8794cb987e9b03745c78dd"
            "919512183898dfbecd52e2408e43871fd021109117bd3ed4eaf8437743715d4f");
  EXPECT_EQ(hex(t.ecdhSecret), "ab802036ccf4bdb973fc42f37d6314aedac6ac0d6bf7dae8755239b0fb12cbcf");
  EXPECT_EQ(hex(t.confirmationInputs()),
            "00010001000000000000000000000000002c31a47b5779809ef44cb5eaaf5c3e43d5f8faad4a8794cb987e9b03745c78dd"
            "919512183898dfbecd52e2408e43871fd021109117bd3ed4eaf8437743715d4f" +
                std::string(SampleTarget::kDevicePublicKey));
  EXPECT_EQ(hex(VanyxSDKOpenSSLHelper().calculateSalt(t.confirmationInputs())), "5faabe187337c71cc6c973369dcaa79a");
  EXPECT_EQ(hex(vanyxsdk_provisioningConfirmationKey(t)), "e31fe046c68ec339c425fc6629f0336f");
  EXPECT_EQ(hex(t.authValue), std::string(32, '0'));
  EXPECT_EQ(hex(t.provisionerConfirmation), "b38a114dfdca1fe153bd2c1e0dc46ac2");
  // Derived again from the finished transcript, so the session key and nonce can be checked apart
  // from the encrypted data that depends on them.
  const auto keys = ProvisioningSessionKeys::derive(t);
  EXPECT_EQ(hex(keys.sessionKey), "c80253af86b33dfa450bbdb2a191fea3");
  EXPECT_EQ(hex(keys.sessionNonce), "da7ddbe78b5f62b81d6847487e");
  EXPECT_EQ(hex(t.deviceKey), "0520adad5e0142aa3e325087b4ec16d8");
  // Four writes only, as Invite and Start were never sent here. The last is 35 bytes: header,
  // type, 25 encrypted bytes and the 8-byte MIC.
  const std::vector<std::string> sent = {
      "0303" + hex(t.provisionerPublicKey), "0305b38a114dfdca1fe153bd2c1e0dc46ac2",
      "03068b19ac31d58b124c946209b5db1021b9",
      "0307d0bd7f4a89a2ff6222af59a90a60ad58acfe3123356f5cec2973e0ec50783b10c7"};
  std::vector<std::string> writes;
  for (const auto& w : target->writes) writes.push_back(hex(w));
  EXPECT_EQ(writes, sent) << "the public key, confirmation, random and the encrypted data with its MIC";
}

}  // namespace
}  // namespace vanyx

namespace vanyx {
namespace {

// The data step waits for Complete or Failed: another answer keeps its time-out armed, so a device that then
// falls silent ends the provisioning with the data step's time-out, once.
TEST_F(MeshProvisioningStatesTest, AnotherAnswerToTheDataKeepsItsTimeOutArmed) {
  Faults faults;
  faults.rawAnswerAt = Step::data;
  // A whole provisioning PDU of type 0x0A, which is neither Complete (0x08) nor Failed (0x09).
  faults.rawAnswer = Bytes{0x03, 0x0A};
  auto node = run(faults);
  ASSERT_EQ(node->failures.size(), 1u);
  EXPECT_EQ(node->failures[0].first, kMeshProvisionDataTimeout) << node->failures[0].second;
  EXPECT_EQ(node->successes, 0);
}

// Answers of the wrong form at each step end the provisioning with that step's error code, once.
TEST_F(MeshProvisioningStatesTest, MalformedAnswersEndWithTheirStepsCode) {
  struct Row {
    const char* name;
    Step step;
    Bytes answer;
    int64_t code;
  };
  // In the header byte the top two bits tell the segment's place and the low six the message type.
  // 0x44 is a first segment of type 4, not the provisioning type 3. 0x43 is a first segment of
  // type 3, which the data step refuses at once instead of waiting for the rest.
  const std::vector<Row> rows = {
      {"an empty notification for the public key", Step::publicKey, Bytes{}, kMeshProvisionPublicKeyError},
      {"an unknown segment header for the public key", Step::publicKey, Bytes{0x44, 0x03, 0x01},
       kMeshProvisionPublicKeyError},
      {"an empty Random answer", Step::random, Bytes{}, kMeshProvisionRandomError},
      {"a Data answer that is no whole PDU", Step::data, Bytes{0x43, 0x08}, kMeshProvisionDataError},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Faults faults;
    faults.rawAnswerAt = row.step;
    faults.rawAnswer = row.answer;
    auto node = run(faults);
    ASSERT_EQ(node->failures.size(), 1u);
    EXPECT_EQ(node->failures[0].first, row.code) << node->failures[0].second;
    EXPECT_EQ(node->successes, 0);
  }
}

// A state given retries sends its PDU again at each time-out until they are used up, then fails once.
TEST_F(MeshProvisioningStatesTest, RetriesResendTheStepsPduBeforeItsTimeOut) {
  // For 0 the node sets no count, so that row also shows that the invite state does not retry by
  // default.
  for (int64_t retries : {0, 1, 2}) {
    SCOPED_TRACE(retries);
    Faults faults;
    faults.silentAt = Step::invite;
    auto node = run(faults, 185, 1, retries);
    size_t invites = 0;
    for (const auto& w : node->writes) invites += w.size() == 3 && w[0] == 0x03 && w[1] == 0x00 ? 1 : 0;
    // The first sending plus one for each retry: 1, 2 and 3 Invites.
    EXPECT_EQ(invites, static_cast<size_t>(retries + 1));
    ASSERT_EQ(node->failures.size(), 1u);
    EXPECT_EQ(node->failures[0].first, kMeshProvisionInviteTimeout);
  }
}

}  // namespace
}  // namespace vanyx
