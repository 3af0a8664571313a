// The first quick-provisioning steps on the manual clock: which messages a batch hears, when each step
// ends, and which marks and failures the devices' answers (or their silence) leave.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "mesh/mesh_test_support.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/quick/quick_address_steps.h"
#include "mesh/sig_manager/quick/quick_group_steps.h"
#include "mesh/sig_manager/quick/quick_key_steps.h"
#include "mesh/sig_manager/quick/quick_messages.h"
#include "mesh/sig_manager/quick/quick_record_marks.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

// The link a step runs on, as the step sees it: the batch, and what the step sent and reported.
class QuickBatchLink : public QuickStepHost {
 public:
  // Parameters are kept as hex text, so a test compares a whole message with a literal and a
  // mismatch prints readably.
  struct Sent {
    std::string destination;
    uint32_t opcode;
    std::string parameters;
  };
  // Builds one record per MAC. A MAC listed twice would keep just its last record and so shrink
  // the batch.
  explicit QuickBatchLink(std::vector<std::pair<std::string, std::string>> macAndNodeIds) {
    for (auto& [mac, nodeId] : macAndNodeIds) {
      auto record = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
      record->mac = mac;
      record->nodeId = nodeId;
      record->activatorType = 1;
      batch_[mac] = record;
    }
  }
  // The map goes out by value but its records are shared pointers, so a mark that a step sets on
  // its copy shows up through record().
  QuickBatchMap quickBatch() const override { return batch_; }
  // Stays at the full batch size however many devices have answered. The local address step ends
  // once its answers reach this number.
  int64_t unactivatedCount() const override { return static_cast<int64_t>(batch_.size()); }
  // Steps may call in from the task queue or the main queue while the test reads on its own
  // thread, hence the lock here and in the other recorders.
  void sendQuickMessage(std::string_view destination, uint32_t opcode, const Bytes& parameters) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(destination), opcode, vanyxsdk_hexString(parameters)});
  }
  void receiveDeviceAddress(const std::string& address, const std::string& mac) override {
    std::lock_guard lock(mutex_);
    addresses_.push_back(mac + "@" + address);
  }
  // Kept as "mac:code" with the text dropped. A failure that names no device has an empty MAC, as
  // in ":805".
  void quickError(const std::string& mac, int64_t code, const std::string&) override {
    std::lock_guard lock(mutex_);
    failures_.push_back(mac + ":" + std::to_string(code));
  }
  // Just the device in formerMac has a former address, 0030. Recovery sends it low byte first, as
  // "3000", and a confirmed recovery turns it into the record's nodeId.
  std::optional<std::string> formerNodeIdOfMac(const std::string& mac) const override {
    if (mac == formerMac) return std::string("0030");
    return std::nullopt;
  }
  uint8_t currentNid() const override { return 0x68; }
  // Each key or field has a different value, so a swap or an omission shows in the key broadcast,
  // which carries them in this order.
  RealKeys realMeshKeys() const override {
    return {H("00112233445566778899aabbccddeeff"), H("0000"), H("00"), H("00000005"),
            H("ffeeddccbbaa99887766554433221100")};
  }
  // The cloud's answers: ids from `nextLocalId` on, a failure for the MACs in `noIdFor`, or held back.
  void requestGroupLocalId(std::function<void(std::optional<int64_t>)> done) override {
    // A held request takes no id. Its callback waits in `held` until the test calls it, which
    // stands for a cloud that answers late or not at all.
    if (holdIds) {
      held.push_back(std::move(done));
      return;
    }
    // The id is used up even when the request fails, and failure is picked by id, not by MAC. With
    // failIds = {0x8003} the third request fails, so the request order decides which device that
    // is. The answer comes back inside the call itself.
    const int64_t id = nextLocalId++;
    done(failIds.count(id) ? std::nullopt : std::optional<int64_t>(id));
  }
  // These hooks start nothing; they note which step would follow. An entry in next_ therefore
  // marks the end of the step under test, and a second entry would mean it ended twice.
  void sendNodeIds() override { next("sendNodeIds"); }
  void destributeKeyData() override { next("destributeKeyData"); }
  void comfirmReceiveProvisionData() override { next("comfirmReceiveProvisionData"); }
  void addGroupAddress() override { next("addGroupAddress"); }
  void sendDelayUpdateTime() override { next("sendDelayUpdateTime"); }
  void quickNodeSuccess() override { next("quickNodeSuccess"); }

  // Empties the list as it reads it, so each call returns what was sent since the call before. The
  // failure, address and next-step lists keep growing instead.
  std::vector<Sent> takeSent() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }
  std::vector<std::string> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  std::vector<std::string> addresses() {
    std::lock_guard lock(mutex_);
    return addresses_;
  }
  std::vector<std::string> nextSteps() {
    std::lock_guard lock(mutex_);
    return next_;
  }
  // Returns the record the step itself works on, not a copy. An unknown MAC throws from at(). No
  // lock is taken because the map does not change after construction.
  std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> record(const std::string& mac) { return batch_.at(mac); }
  // The fields from here to `held` are not covered by mutex_, so a test sets them before it starts
  // the step.
  std::string formerMac;
  int64_t nextLocalId = 0x8001;
  std::set<int64_t> failIds;
  bool holdIds = false;
  std::vector<std::function<void(std::optional<int64_t>)>> held;

 private:
  void next(const char* step) {
    std::lock_guard lock(mutex_);
    next_.push_back(step);
  }
  QuickBatchMap batch_;
  // Guards the four lists below, not batch_ or the public fields. It is not mutable, which is why
  // the readers that lock it are not const.
  std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<std::string> failures_;
  std::vector<std::string> addresses_;
  std::vector<std::string> next_;
};

// Runs steps one at a time against a QuickBatchLink. Time moves just when a test advances clock_,
// so a time-out can be checked on both sides of its limit without real waiting.
class MeshQuickStepsTest : public MeshLayersTest {
 protected:
  // Starts a step as the node does; the caller holds it, as the node holds its current step.
  template <typename Step>
  [[nodiscard]] std::shared_ptr<Step> run(const std::shared_ptr<QuickBatchLink>& link) {
    // The node pointer is empty: whatever the tests observe of a step passes through the link.
    // Each step gets a state manager of its own.
    auto step = std::make_shared<Step>(std::weak_ptr<ProvisionedMeshNodeProtocol>{}, link, MeshStateManager::create());
    step->execute();
    // Lets work that execute() put on the main queue finish before the test looks at the link.
    // EXPECT is needed here, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(testbed::drainMainQueue());
    return step;
  }
  // A device message as the steps see it.
  static Bytes message(const char* source, uint32_t opcode, const char* parameters) {
    // Two bytes of source address, three of opcode, then the parameters, all as hex. The opcode is
    // padded to six digits; without that, a small opcode would shift the parameters.
    return H(fmt::format("{}{:06x}{}", source, opcode, parameters));
  }
  void deliver(QuickStepState& step, const Bytes& data) {
    // The step is captured by reference, so the drain below must finish before this returns.
    // Handling on the main queue matches where the time-outs run.
    mainQueue()->async([&step, data] { step.handleQuickMessage(data); });
    ASSERT_TRUE(testbed::drainMainQueue());
  }
};

TEST_F(MeshQuickStepsTest, LocalAddressStepEndsAtTheLastAnswerOrTwoSecondsAfterTheLastWord) {
  auto link = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{
      {"a1a1a1a1a1a1", "0002"}, {"b2b2b2b2b2b2", "0003"}});
  auto step = run<QuickLocalAddressState>(link);
  const auto sent = link->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].destination, "FFFF");
  EXPECT_EQ(sent[0].opcode, kQuickOpFetchLocalAddress);
  EXPECT_EQ(sent[0].parameters, "ffff1000");

  // A message too short to name a device fails none by MAC and leaves the time-out running.
  deliver(*step, message("7a01", kQuickOpLocalAddress, "a1a1a1a1a1"));
  // The parameters hold five bytes where a MAC takes six, so the error is reported with nothing
  // before the colon.
  EXPECT_EQ(link->failures(), (std::vector<std::string>{":805"}));
  deliver(*step, message("7a01", kQuickOpLocalAddress, "a1a1a1a1a1a10000"));
  // Just short of the two-second limit, counted from the answer of a1 at time 0. One of two
  // devices has answered, so the step must still be waiting.
  clock_.advanceSeconds(1.9);
  EXPECT_TRUE(link->nextSteps().empty());
  deliver(*step, message("7a02", kQuickOpLocalAddress, "b2b2b2b2b2b20000"));
  // The second answer reaches the number of waiting devices: the step ends at once.
  EXPECT_EQ(link->addresses(), (std::vector<std::string>{"a1a1a1a1a1a1@7a01", "b2b2b2b2b2b2@7a02"}));
  EXPECT_EQ(link->nextSteps(), (std::vector<std::string>{"sendNodeIds"}));
  // Runs well past the old time-out, which must not report the end a second time.
  clock_.advanceSeconds(5);
  EXPECT_EQ(link->nextSteps().size(), 1u);

  auto silent = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{{"c3c3c3c3c3c3", "0004"}});
  const auto silentStep = run<QuickLocalAddressState>(silent);
  // With no answer at all the limit counts from the start: nothing at 1.9 s, finished by 2.1 s.
  clock_.advanceSeconds(1.9);
  EXPECT_TRUE(silent->nextSteps().empty());
  clock_.advanceSeconds(0.2);
  EXPECT_EQ(silent->nextSteps(), (std::vector<std::string>{"sendNodeIds"}));
}

TEST_F(MeshQuickStepsTest, AddressStepMarksAnsweringDevicesAndFailsSilentOnes) {
  auto link = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{
      {"a1a1a1a1a1a1", "0002"}, {"b2b2b2b2b2b2", "0003"}});
  // A known current address makes the step send to it. The other device has no such mark and is
  // reached through FFFF below.
  quickSetRecordMark(*link->record("a1a1a1a1a1a1"), kQuickLocalAddress, "7a01");
  // A copy taken before the step runs. The check further down expects it to hold this one mark
  // still, so marks added later must not reach values already handed out.
  const Value heldByTheApp = link->record("a1a1a1a1a1a1")->extendInfo;
  auto step = run<QuickDestributeAddressState>(link);
  auto sent = link->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].destination, "7a01");
  EXPECT_EQ(sent[0].opcode, kQuickOpDistributeAddress);
  // The MAC, then node id 0002 with its low byte first as "0200", then "01".
  EXPECT_EQ(sent[0].parameters, "a1a1a1a1a1a1020001");

  // Forged or short acknowledgements change nothing and keep the time-out running.
  deliver(*step, message("7a01", kQuickOpAddressAck, "0900" "00" "0011223344556677" "3130"));  // unknown node id
  deliver(*step, message("7a01", kQuickOpAddressAck, "0200" "00" "00112233"));                 // short
  deliver(*step, message("7a01", kQuickOpConfirmStatus, "0200" "00" "0011223344556677" "3130"));
  // An accepted acknowledgement sets this mark, so its absence shows that none of the three got
  // through.
  EXPECT_FALSE(quickRecordHasMark(*link->record("a1a1a1a1a1a1"), kQuickIsFK));

  // The id "0200" names node 0002 and the next byte, 01, becomes kQuickIsFK. After eight more
  // bytes, "3130" is stored as the version; read as ASCII it is "1" and "0", which gives firmware
  // "1.0". The last two bytes, "0004", become the category mark.
  deliver(*step, message("7a01", kQuickOpAddressAck, "0200" "01" "0011223344556677" "3130" "0004"));
  // The reference outlives the temporary pointer because batch_ still owns the record.
  const auto& first = *link->record("a1a1a1a1a1a1");
  EXPECT_TRUE(quickRecordHoldsYes(first, kQuickDestributeAddressSuccess));
  EXPECT_EQ(quickRecordMark(first, kQuickIsFK), 1);
  EXPECT_EQ(quickRecordMark(first, kQuickVersion), "3130");
  EXPECT_EQ(quickRecordMark(first, kQuickMeshCategoryExt), "0004");
  EXPECT_EQ(first.firmwareVersion, "1.0");
  EXPECT_EQ(heldByTheApp, (Value{{"kQuickLocalAddress", "7a01"}}));
  // A second answer of the same device changes nothing.
  deliver(*step, message("7a01", kQuickOpAddressAck, "0200" "00" "0011223344556677" "3230"));
  // The repeat carries 00 in this place, so handling it would have turned the 1 into 0.
  EXPECT_EQ(quickRecordMark(first, kQuickIsFK), 1);

  // The next device, 1 s later, to FFFF (no current address known); it never answers: six sends 5 s apart.
  clock_.advanceSeconds(1);
  for (int i = 0; i < 6; ++i) {
    sent = link->takeSent();
    ASSERT_EQ(sent.size(), 1u) << i;
    EXPECT_EQ(sent[0].destination, "FFFF");
    EXPECT_EQ(sent[0].parameters, "b2b2b2b2b2b2030001");
    clock_.advanceSeconds(5);
  }
  // The sends fell at 0, 5, 10, 15, 20 and 25 s. At 30 s the device fails with 802 instead of
  // being sent to a seventh time.
  EXPECT_TRUE(link->takeSent().empty());
  EXPECT_EQ(link->failures(), (std::vector<std::string>{"b2b2b2b2b2b2:802"}));
  EXPECT_TRUE(link->nextSteps().empty());
  // The same one-second gap that comes between devices also follows the last one. Since a1 did get
  // its address, the keys come next.
  clock_.advanceSeconds(1);
  EXPECT_EQ(link->nextSteps(), (std::vector<std::string>{"destributeKeyData"}));
}

TEST_F(MeshQuickStepsTest, AddressStepRecoversFormerDevicesAndEndsAtOnceWhenAllFail) {
  auto link = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{{"a1a1a1a1a1a1", "0002"}});
  link->formerMac = "a1a1a1a1a1a1";
  auto step = run<QuickDestributeAddressState>(link);
  link->takeSent();
  deliver(*step, message("ffff", kQuickOpAddressAck, "0200" "00" "0011223344556677" "3130" "0080"));
  const auto sent = link->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  // The device has just taken address 0002, so the recovery goes there and not to its former
  // address. The parameters carry the value of currentNid(), 68, and then 0030 low byte first.
  EXPECT_EQ(sent[0].destination, "0002");
  EXPECT_EQ(sent[0].opcode, kQuickOpRecover);
  EXPECT_EQ(sent[0].parameters, "01683000");

  auto silent = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{{"c3c3c3c3c3c3", "0004"}});
  const auto silentStep = run<QuickDestributeAddressState>(silent);
  // Six sends five seconds apart take exactly 30 s with the last wait included. No extra second
  // follows here, because no device is left to go on with.
  clock_.advanceSeconds(30);
  EXPECT_EQ(silent->failures(), (std::vector<std::string>{"c3c3c3c3c3c3:802"}));
  // With no device addressed, the key, confirm and group steps are passed over.
  EXPECT_EQ(silent->nextSteps(), (std::vector<std::string>{"quickNodeSuccess"}));

  // An empty batch sends nothing and is finished by the time run() returns.
  auto empty = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{});
  const auto emptyStep = run<QuickDestributeAddressState>(empty);
  EXPECT_TRUE(empty->takeSent().empty());
  EXPECT_EQ(empty->nextSteps(), (std::vector<std::string>{"quickNodeSuccess"}));
}

TEST_F(MeshQuickStepsTest, KeyStepBroadcastsTheRealKeysOnceAndWaitsForLargerBatches) {
  struct Case {
    size_t devices;
    double wait;
  };
  // One device ends the step inside run(), with no clock movement. Two devices hold it open for 2
  // s after the same single broadcast.
  for (const Case c : {Case{1, 0}, Case{2, 2}}) {
    std::vector<std::pair<std::string, std::string>> devices;
    for (size_t i = 0; i < c.devices; ++i) devices.push_back({fmt::format("a1a1a1a1a1{:02x}", i), fmt::format("{:04x}", i + 2)});
    auto link = std::make_shared<QuickBatchLink>(devices);
    const auto step = run<QuickDestributeKeyState>(link);
    const auto sent = link->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, "FFFF");
    EXPECT_EQ(sent[0].opcode, kQuickOpDistributeKeys);
    // The values of realMeshKeys() in order, with "ffff" and "000000" set between the fourth and
    // the last.
    EXPECT_EQ(sent[0].parameters, "00112233445566778899aabbccddeeff" "0000" "00" "00000005" "ffff" "000000"
                                  "ffeeddccbbaa99887766554433221100");
    if (c.wait > 0) {
      EXPECT_TRUE(link->nextSteps().empty());
      clock_.advanceSeconds(c.wait);
    }
    EXPECT_EQ(link->nextSteps(), (std::vector<std::string>{"comfirmReceiveProvisionData"})) << c.devices;
  }
}

TEST_F(MeshQuickStepsTest, ConfirmStepMarksRecoversFailsAndAsksSilentDevicesAgain) {
  auto link = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{
      {"a1a1a1a1a1a1", "0002"}, {"b2b2b2b2b2b2", "0003"}, {"c3c3c3c3c3c3", "0004"}, {"d4d4d4d4d4d4", "0005"}});
  link->formerMac = "b2b2b2b2b2b2";
  // This category mark is what makes a1 group-capable. Its confirmation then sets
  // kQuickNeedAddGroup and leaves kQuickComfirmReceiveKeySuccess unset until the group step.
  quickSetRecordMark(*link->record("a1a1a1a1a1a1"), kQuickMeshCategoryExt, "0004");
  const auto step = run<QuickConfirmReveiceKeyState>(link);
  auto sent = link->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].destination, "FFFF");
  EXPECT_EQ(sent[0].opcode, kQuickOpConfirmReceiveKey);
  EXPECT_EQ(sent[0].parameters, "");

  deliver(*step, message("0002", kQuickOpConfirmStatus, ""));      // group-capable: waits for a group address
  deliver(*step, message("0003", kQuickOpConfirmStatus, "0100"));  // recovered to its former address
  deliver(*step, message("0004", kQuickOpConfirmStatus, "0102"));  // recovery failed
  deliver(*step, message("0005", kQuickOpAddressAck, "0100"));     // another message: dropped
  // Three bytes cannot hold the five of source and opcode.
  deliver(*step, H("0005c6"));                                     // short: dropped, no pass used
  EXPECT_TRUE(quickRecordHoldsYes(*link->record("a1a1a1a1a1a1"), kQuickNeedAddGroup));
  EXPECT_FALSE(quickRecordHasMark(*link->record("a1a1a1a1a1a1"), kQuickComfirmReceiveKeySuccess));
  const auto& recovered = *link->record("b2b2b2b2b2b2");
  EXPECT_EQ(recovered.nodeId, "0030");
  EXPECT_TRUE(quickRecordHoldsYes(recovered, kQuickRecoverSuccess));
  EXPECT_TRUE(quickRecordHoldsYes(recovered, kQuickComfirmReceiveKeySuccess));
  // The mark exists but does not hold yes: a failed recovery is recorded, and c3 still counts as
  // unconfirmed. That is why the passes below ask it again.
  EXPECT_TRUE(quickRecordHasMark(*link->record("c3c3c3c3c3c3"), kQuickComfirmReceiveKeySuccess));
  EXPECT_FALSE(quickRecordHoldsYes(*link->record("c3c3c3c3c3c3"), kQuickComfirmReceiveKeySuccess));
  EXPECT_EQ(link->failures(), (std::vector<std::string>{"c3c3c3c3c3c3:803"}));
  EXPECT_TRUE(link->takeSent().empty());

  // Three unicast passes, 5 s apart, each sending 0.5 s apart to the devices not yet confirmed (the
  // group-capable one is not asked again); then the silent ones fail with 804.
  clock_.advanceSeconds(5);
  for (int pass = 0; pass < 3; ++pass) {
    // Two seconds cover both sends of a pass; the three below complete its 5 s. The passes thus
    // start at 5, 10 and 15 s.
    clock_.advanceSeconds(2);
    sent = link->takeSent();
    std::vector<std::string> destinations;
    for (const auto& s : sent) destinations.push_back(s.destination);
    EXPECT_EQ(destinations, (std::vector<std::string>{"0004", "0005"})) << pass;
    if (pass < 2) clock_.advanceSeconds(3);
  }
  EXPECT_TRUE(link->nextSteps().empty());
  clock_.advanceSeconds(3);
  // c3 appears twice, with 803 for the failed recovery and 804 for staying unconfirmed. The step
  // ends at 20 s and still moves on, since a failed device does not hold up the others.
  EXPECT_EQ(link->failures(), (std::vector<std::string>{"c3c3c3c3c3c3:803", "c3c3c3c3c3c3:804", "d4d4d4d4d4d4:804"}));
  EXPECT_EQ(link->nextSteps(), (std::vector<std::string>{"addGroupAddress"}));
}

TEST_F(MeshQuickStepsTest, ConfirmStepEndsWhenEveryDeviceConfirmed) {
  auto link = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{
      {"a1a1a1a1a1a1", "0002"}, {"b2b2b2b2b2b2", "0003"}});
  const auto step = run<QuickConfirmReveiceKeyState>(link);
  deliver(*step, message("0002", kQuickOpConfirmStatus, "01"));
  // If the repeat counted, two confirmations would match the two devices and the step would end
  // before b2 had answered.
  deliver(*step, message("0002", kQuickOpConfirmStatus, "01"));  // counted once
  EXPECT_TRUE(link->nextSteps().empty());
  // The second byte, 05, does not fail the device, unlike 02 in the test above: the failure list
  // stays empty.
  deliver(*step, message("0003", kQuickOpConfirmStatus, "0105"));
  EXPECT_EQ(link->nextSteps(), (std::vector<std::string>{"addGroupAddress"}));
  // Longer than the 20 s a silent device would take, so a time-out left running would show as a
  // second end or as a failure.
  clock_.advanceSeconds(30);
  EXPECT_EQ(link->nextSteps().size(), 1u);
  EXPECT_TRUE(link->failures().empty());
}

TEST_F(MeshQuickStepsTest, GroupStepGivesAddressesAndSettlesEveryDeviceOnce) {
  auto link = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{
      {"a1a1a1a1a1a1", "0002"}, {"b2b2b2b2b2b2", "0003"}, {"c3c3c3c3c3c3", "0004"}, {"d4d4d4d4d4d4", "0005"},
      {"e5e5e5e5e5e5", "0006"}});
  // Four devices are marked as needing a group; e5 is not, so nothing is requested for it. a1, b2
  // and c3 make their requests at 0, 0.4 and 0.8 s and draw 0x8001, 0x8002 and 0x8003.
  for (const char* mac : {"a1a1a1a1a1a1", "b2b2b2b2b2b2", "c3c3c3c3c3c3", "d4d4d4d4d4d4"})
    quickSetRecordMark(*link->record(mac), kQuickNeedAddGroup, true);
  quickSetRecordMark(*link->record("d4d4d4d4d4d4"), kQuickRecoverSuccess, true);  // keeps its former group
  link->failIds = {0x8003};                                                      // the cloud fails c3's id
  const auto step = run<QuickAddGroupAddressState>(link);
  clock_.advanceSeconds(0.8);  // the requests go out 0.4 s apart
  const auto sent = link->takeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].destination, "0002");
  EXPECT_EQ(sent[0].opcode, kQuickOpSetGroupAddress);
  // The id 0x8001 goes out as c001, and 0x8002 as c002 below. The record keeps the id as the cloud
  // gave it, 0x8001.
  EXPECT_EQ(sent[0].parameters, "8602c001");
  EXPECT_EQ(sent[1].parameters, "8602c002");
  EXPECT_EQ(link->failures(), (std::vector<std::string>{"c3c3c3c3c3c3:809"}));

  deliver(*step, message("0002", kQuickOpGroupAddressStatus, "860100"));
  deliver(*step, message("0002", kQuickOpGroupAddressStatus, "860100"));  // counted once
  deliver(*step, message("0003", kQuickOpGroupAddressStatus, "8602"));    // malformed: dropped
  // a1 is done and c3 has failed, but b2 is still open. Counting the repeat or the malformed
  // message would have ended the step here.
  EXPECT_TRUE(link->nextSteps().empty());
  deliver(*step, message("0003", kQuickOpGroupAddressStatus, "86010a"));  // refused
  // 809 stands for an id the cloud did not give, 810 for a device that refused. Either one settles
  // its device, so the refusal by b2 is the last event the step waits for.
  EXPECT_EQ(link->failures(), (std::vector<std::string>{"c3c3c3c3c3c3:809", "b2b2b2b2b2b2:810"}));
  EXPECT_EQ(link->nextSteps(), (std::vector<std::string>{"sendDelayUpdateTime"}));
  EXPECT_TRUE(quickRecordHoldsYes(*link->record("a1a1a1a1a1a1"), kQuickComfirmReceiveKeySuccess));
  EXPECT_EQ(quickRecordMark(*link->record("a1a1a1a1a1a1"), kQuickLocalId), 0x8001);
  EXPECT_FALSE(quickRecordHoldsYes(*link->record("b2b2b2b2b2b2"), kQuickComfirmReceiveKeySuccess));
  EXPECT_FALSE(quickRecordHasMark(*link->record("d4d4d4d4d4d4"), kQuickLocalId));
}

TEST_F(MeshQuickStepsTest, GroupStepRetriesTwiceAndNeverSendsAMissingId) {
  auto link = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{
      {"a1a1a1a1a1a1", "0002"}, {"b2b2b2b2b2b2", "0003"}});
  for (const char* mac : {"a1a1a1a1a1a1", "b2b2b2b2b2b2"}) quickSetRecordMark(*link->record(mac), kQuickNeedAddGroup, true);
  link->holdIds = true;
  const auto step = run<QuickAddGroupAddressState>(link);
  // The second request leaves at 0.4 s, so both callbacks are now held.
  clock_.advanceSeconds(0.4);
  ASSERT_EQ(link->held.size(), 2u);
  // The lambda captures by reference, so the queue has to be drained before anything else happens
  // to link.
  mainQueue()->async([&] { link->held[0](0x8001); });  // a1's id arrives, b2's not yet
  ASSERT_TRUE(testbed::drainMainQueue());
  EXPECT_EQ(link->takeSent().size(), 1u);
  clock_.advanceSeconds(2.6);  // first time-out, trunc(0.4 x 2 + 2) = 2 s after the start: retry a1 only
  auto sent = link->takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].destination, "0002");
  // The second retry falls within these three seconds. a1 is thus sent to three times in all,
  // while b2, still without an id, is never sent anything.
  clock_.advanceSeconds(3);
  EXPECT_EQ(link->takeSent().size(), 1u);
  clock_.advanceSeconds(3);
  // b2 fails with 810 and not 809, because the cloud never answered for it; just an answer without
  // an id gives 809.
  EXPECT_EQ(link->failures(), (std::vector<std::string>{"a1a1a1a1a1a1:810", "b2b2b2b2b2b2:810"}));
  EXPECT_EQ(link->nextSteps(), (std::vector<std::string>{"sendDelayUpdateTime"}));

  // No device here needs a group, so the step ends at once without a request.
  auto none = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{{"c3c3c3c3c3c3", "0004"}});
  const auto skipped = run<QuickAddGroupAddressState>(none);
  EXPECT_EQ(none->nextSteps(), (std::vector<std::string>{"sendDelayUpdateTime"}));
}

TEST_F(MeshQuickStepsTest, DelayStepBroadcastsOnceForOneDeviceAndTwiceForMore) {
  struct Case {
    size_t devices;
    std::vector<double> sendsAt;
    const char* parameters;
    double endsAt;
  };
  // The parameters are milliseconds with the low byte first: f401 is 0x01f4 = 500, d007 is 0x07d0
  // = 2000. They match the ends at 0.5 s and 2 s. With three devices both broadcasts carry the
  // same value.
  for (const Case& c : {Case{1, {0}, "f401", 0.5}, Case{3, {0, 1}, "d007", 2}}) {
    std::vector<std::pair<std::string, std::string>> devices;
    for (size_t i = 0; i < c.devices; ++i) devices.push_back({fmt::format("a1a1a1a1a1{:02x}", i), fmt::format("{:04x}", i + 2)});
    auto link = std::make_shared<QuickBatchLink>(devices);
    const auto step = run<QuickDelayUpdateTimeState>(link);
    std::vector<double> at;
    // Looks at the link before each advance, so t is the time on the clock since the step began.
    // Going on to 3 s shows that nothing more is sent and that the end is reported once.
    for (double t = 0; t <= 3; t += 0.5) {
      for (const auto& s : link->takeSent()) {
        EXPECT_EQ(s.destination, "FFFF");
        EXPECT_EQ(s.opcode, kQuickOpDelayUpdateTime);
        EXPECT_EQ(s.parameters, c.parameters);
        at.push_back(t);
      }
      if (t + 1e-9 >= c.endsAt) {
        EXPECT_EQ(link->nextSteps(), (std::vector<std::string>{"quickNodeSuccess"})) << c.devices << " at " << t;
      } else {
        EXPECT_TRUE(link->nextSteps().empty()) << c.devices << " at " << t;
      }
      clock_.advanceSeconds(0.5);
    }
    // Exact comparison of doubles works because multiples of 0.5 add up without rounding.
    EXPECT_EQ(at, c.sendsAt) << c.devices;
  }
}

// The steps start on the node's task queue while the devices' messages and the time-outs run on the main
// queue, as on a live link.
// Every mesh speaks to quick devices under the same quick key: one counter for all, so no two meshes
// hand out the same sequence number under it.
TEST_F(MeshQuickStepsTest, MeshesShareOneQuickSequenceCounter) {
  auto first = MeshStateManager::create();
  auto second = MeshStateManager::create();
  ASSERT_EQ(first->quickActiveNetKey(), second->quickActiveNetKey());
  // Compares the pointers: both meshes must hold the same counter object, not two counters that
  // happen to be equal.
  EXPECT_EQ(first->quickActiveSeq(), second->quickActiveSeq());
  std::set<uint32_t> taken;
  for (int i = 0; i < 50; ++i) {
    auto a = first->quickActiveSeq()->takeSequenceNumber();
    auto b = second->quickActiveSeq()->takeSequenceNumber();
    // ASSERT stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(a && b);
    // insert() reports false for a number already in the set, so a repeat between the two meshes
    // or within one fails here.
    EXPECT_TRUE(taken.insert(*a).second);
    EXPECT_TRUE(taken.insert(*b).second);
  }
}

// Adds nothing but a suite name, by which a gtest filter can run the threaded test alone.
class MeshQuickStepsThreadsTest : public MeshQuickStepsTest {};

TEST_F(MeshQuickStepsThreadsTest, StepsStartOnTheTaskQueueWhileMessagesAndTimersRunOnTheMainQueue) {
  const auto taskQueue = DispatchQueue::create("com.vanyx.ProvisionedMeshNodeTask");
  std::vector<std::shared_ptr<QuickBatchLink>> links;
  std::vector<std::shared_ptr<QuickConfirmReveiceKeyState>> steps;
  for (int batch = 0; batch < 8; ++batch) {
    auto link = std::make_shared<QuickBatchLink>(std::vector<std::pair<std::string, std::string>>{
        {"a1a1a1a1a1a1", "0002"}, {"b2b2b2b2b2b2", "0003"}});
    // Built directly, since run() would execute the step on the test's own thread and drain the
    // queue before the messages could compete with it.
    steps.push_back(std::make_shared<QuickConfirmReveiceKeyState>(std::weak_ptr<ProvisionedMeshNodeProtocol>{}, link,
                                                                 MeshStateManager::create()));
    links.push_back(link);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    // Each task holds its own shared pointer to the step. The two queues are not ordered against
    // each other, so a message may be handled before, during or after execute(), and the outcome
    // must be the same.
    taskQueue->async([step = steps[i]] { step->execute(); });
    mainQueue()->async([step = steps[i]] { step->handleQuickMessage(message("0002", kQuickOpConfirmStatus, "01")); });
    // Even batches hear both devices; in odd ones 0003 stays silent and has to time out.
    if (i % 2 == 0) {
      mainQueue()->async([step = steps[i]] { step->handleQuickMessage(message("0003", kQuickOpConfirmStatus, "01")); });
    }
  }
  // The task queue goes first: execute() can put work on the main queue, which the second drain
  // then waits for.
  ASSERT_TRUE(testbed::drainQueue(*taskQueue));
  ASSERT_TRUE(testbed::drainMainQueue());
  // More than the 20 s after which the confirm step gives up on a silent device.
  clock_.advanceSeconds(25);
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(links[i]->nextSteps(), (std::vector<std::string>{"addGroupAddress"})) << i;
    // Odd batches fail just their silent device, and every batch moves on exactly once.
    EXPECT_EQ(links[i]->failures().size(), i % 2 == 0 ? 0u : 1u) << i;
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
