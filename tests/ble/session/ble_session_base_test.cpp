// The session base over a Security-generation echo peripheral: the bytes of DP publishes, DP queries and
// report acknowledgements as the device receives them (opened outside the SDK's codec), command tokens
// answered through the operations the frame dispatcher uses, time-outs on the manual clock, and the late
// answer of a timed-out command.
#include "ble/frame/ble_device_error.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/base_new_config.h"
#include "ble/core/active_protocols.h"
#include "ble_link_fixture.h"
#include "foundation/crypto/aes.h"
#include "foundation/hex.h"
#include "testbed/support/main_queue.h"

namespace vanyx::blelinktest {
namespace {

// Exercises the session base class itself by putting it in place of the session that the opened
// link came with, on the same codec and write channel. What a test publishes travels to the peer
// as sub-packets; sessionDeviceFrames() joins them and sessionOpenFrame() decrypts them with these
// keys, so the SDK's own decoder is not used to check its encoder. Answers go the other way by
// hand: answer() looks up the waiting command of a type and completes it. Results arrive on the
// main queue and time-outs on the manual clock, so each check of an outcome, or of its absence,
// drains the queue first.
const std::string kSessionTestKey = std::string(32, '5');
const std::string kSessionTestKey4 = std::string(32, '4');

// One Security frame as the device reads it: frame type, payload (from the length field).
struct SessionDeviceFrame {
  uint32_t frameType = 0;
  Bytes payload;
};

// A leading 0 marks a plain frame. Otherwise bytes 1 to 16 are the IV and the AES-CBC data starts
// at 17. Inside, the type is at bytes 8 and 9, the length at 10 and 11, both high byte first, and
// the payload starts at 12: 00 02 00 04 is type 2 with four bytes. A frame that does not open
// comes back as the default value.
SessionDeviceFrame sessionOpenFrame(const Bytes& wire, const std::string& keyHex) {
  Bytes plain;
  if (!wire.empty() && wire[0] == 0) {
    plain.assign(wire.begin() + 1, wire.end());
  } else if (wire.size() > 17) {
    plain = vanyxsdk_aesCipher(VanyxAESMode::CBC, false, vanyxsdk_dataFromHexString(keyHex),
                               Bytes(wire.begin() + 1, wire.begin() + 17), Bytes(wire.begin() + 17, wire.end()), false)
                .value_or(Bytes{});
  }
  if (plain.size() < 12) return {};
  const size_t length = (plain[10] << 8) | plain[11];
  // With the wrong key the decrypted length is arbitrary and is likely to point past the data,
  // which ends here. Bytes beyond the stated length are padding and are ignored.
  if (plain.size() < 12 + length) return {};
  return {static_cast<uint32_t>((plain[8] << 8) | plain[9]), Bytes(plain.begin() + 12, plain.begin() + 12 + length)};
}

// The whole frames the device received, put together from its sub-packets (sized family, one frame after
// the other), independently of the SDK's transmitter.
std::vector<Bytes> sessionDeviceFrames(const std::vector<Bytes>& writes) {
  std::vector<Bytes> frames;
  Bytes current;
  size_t expected = 0;
  for (const auto& packet : writes) {
    size_t offset = 0;
    uint32_t number = 0;
    int shift = 0;
    // The packet number comes in groups of 7 bits, lowest first, and a set top bit says that
    // another byte follows: 05 is 5, and 85 01 is 5 + 128 = 133.
    while (offset < packet.size()) {
      number |= (packet[offset] & 0x7F) << shift;
      shift += 7;
      if (!(packet[offset++] & 0x80)) break;
    }
    // Packet 0 opens a new frame. It alone also carries the total length, in the same 7-bit form,
    // and a type byte; the later packets have data right after their number.
    if (number == 0) {
      expected = 0;
      shift = 0;
      while (offset < packet.size()) {
        expected |= (packet[offset] & 0x7F) << shift;
        shift += 7;
        if (!(packet[offset++] & 0x80)) break;
      }
      ++offset;  // type byte
      current.clear();
    }
    current.insert(current.end(), packet.begin() + offset, packet.end());
    if (current.size() >= expected) {
      // The last packet may bring more bytes than the frame has left, so the surplus is cut off.
      current.resize(expected);
      frames.push_back(current);
      current.clear();
    }
  }
  return frames;
}

// The cloud-work delegate as far as DP reports go.
class SessionReportSink : public VanyxSmartBLEActiveDelegate {
 public:
  void reportDps(const Value& dps, const std::string& devId, const std::string& dpsTime, uint64_t mode,
                 uint64_t reportType) override {
    std::lock_guard lock(mutex_);
    reports.push_back(Value{{"dps", dps}, {"devId", devId}, {"time", dpsTime}, {"mode", mode}, {"type", reportType}});
  }
  // Hands the reports over and empties the list in one step under the lock, so the next call shows
  // just what came in between.
  std::vector<Value> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(reports, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Value> reports;
};

// Outcomes recorded from blocks on the main thread.
class SessionOutcomes {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The block keeps a plain pointer to this recorder, so the recorder must outlive the commands
  // that may still report. Empty data leaves the line ending in a space, as in "unacked ok ".
  VanyxBLEDataSuccess success(const std::string& name) {
    return [this, name](const Bytes& data) { add(name + " ok " + vanyxsdk_hexString(data)); };
  }
  VanyxFailureError failure(const std::string& name) {
    return [this, name](const VanyxError& e) { add(name + " " + std::to_string(e.code)); };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class BleSessionBaseTest : public BleLinkTest {
 protected:
  void SetUp() override {
    link = open(5, kBlePropertyWriteWithoutResponse, [](VanyxBLEDeviceFields& f) {
      f.bondState = true;
      f.devId = "dev-1";
      f.bleProtocolV = 3;
    });
    // The session base's own behaviour, on the base class (the factory gives Security devices their session).
    config = VanyxBLEBaseNewConfig::create();
    config->setDeviceInfo(link.device);
    // The codec and the write manager are taken over from the link's first session. The delegate
    // is then pointed at the new one, or incoming data would still go to the old session.
    config->setCryptologyManager(link.config->cryptologyManager());
    config->setWriteNotifyManager(link.config->writeNotifyManager());
    link.config->writeNotifyManager()->setDelegate(config);
    link.device->setConfigManager(config);
    link.config = config;
    codec = std::dynamic_pointer_cast<VanyxBLESecretNewCryptology>(config->cryptologyManager());
    codec->setSessionKey(kSessionTestKey);
    codec->setSecretKey4(kSessionTestKey4);
    config->setHandlerDelegate(sink);
    // DP 1 is a bool, 2 a string and 3 a number from 0 to 100. Publishing and reports are both
    // checked against this schema, so an id outside it, such as 9, is refused.
    link.device->configSchemaDict(Value::parse(
        R"([{"id":"1","type":"obj","property":{"type":"bool"}},{"id":"2","type":"obj","property":{"type":"string"}},
            {"id":"3","type":"obj","property":{"type":"value","min":0,"max":100}}])"));
  }
  // The grace period is set through a free function and would otherwise carry over into the next
  // test.
  void TearDown() override { vanyxBLESetTokenGracePeriod(std::nullopt); }

  // The frames the device received so far, opened under the session key (key 4 for frame type 0).
  std::vector<SessionDeviceFrame> received() const {
    std::vector<SessionDeviceFrame> frames;
    for (const auto& wire : sessionDeviceFrames(link.peer->frameWrites())) {
      auto opened = sessionOpenFrame(wire, kSessionTestKey);
      // An empty payload is taken as the sign that the session key did not open the frame, and key
      // 4 is tried. A frame that really has no payload goes this way too, so for such a frame the
      // payload is the thing to compare.
      if (opened.payload.empty() && wire.size() > 17) opened = sessionOpenFrame(wire, kSessionTestKey4);
      frames.push_back(opened);
    }
    return frames;
  }
  bool receivedCount(size_t n) {
    // Waits for exactly n frames, so one frame too many fails the test as well.
    return pacedUntil([&] { return sessionDeviceFrames(link.peer->frameWrites()).size() == n; });
  }
  bool outcomeCount(size_t n) {
    return testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return outcomes.lines().size() >= n;
    });
  }
  // What the dispatcher does with a device's answer of `type`.
  void answer(uint64_t type, const Bytes& data) {
    // Takes the oldest waiting command of the type, so answers have to be given in the order the
    // commands were sent.
    VanyxBLEBaseNewConfig::successHandler(config->getCMDTokenWithType(type), data);
  }

  EchoLink link;
  std::shared_ptr<VanyxBLEBaseNewConfig> config;
  std::shared_ptr<VanyxBLESecretNewCryptology> codec;
  std::shared_ptr<SessionReportSink> sink = std::make_shared<SessionReportSink>();
  SessionOutcomes outcomes;
};

TEST_F(BleSessionBaseTest, DpPublishSendsTheKlvCommandAndSucceedsOnTheAnswer) {
  config->publishDpsWithDeviceInfo(link.device, Value{{"1", true}}, [this] { outcomes.add("publish ok"); },
                                   outcomes.failure("publish"));
  ASSERT_TRUE(receivedCount(1));
  const auto frame = received()[0];
  EXPECT_EQ(frame.frameType, 0x0002u);
  EXPECT_EQ(frame.payload, Bytes({0x01, 0x01, 0x01, 0x01}));  // id 1, bool, length 1, true
  // The command stays queued after its frame has gone out, and it is the answer that completes it.
  EXPECT_EQ(config->queuedTokenCount(kVanyxBLECommandDps), 1u);
  answer(kVanyxBLECommandDps, {0x00});
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines(), std::vector<std::string>{"publish ok"});
}

TEST_F(BleSessionBaseTest, DpPublishFailuresNameTheirReason) {
  struct Case {
    const char* name;
    Value dps;
    // The cases share one device and what this step changes stays changed, so the update state and
    // the emptied registry come last, after the cases that need an ordinary registered device.
    std::function<void()> before;
    int64_t code;
  };
  // One bad DP fails the whole publish, even beside a valid one as in the first case. A string of
  // 256 bytes is one more than the single length byte can express.
  const Case cases[] = {
      {"empty string", Value{{"1", true}, {"2", ""}}, [] {}, 124},
      {"too long for one byte", Value{{"2", std::string(256, 'a')}}, [] {}, 124},
      {"unknown DP", Value{{"9", true}}, [] {}, 124},
      {"firmware update", Value{{"1", true}},
       [this] { link.device->updateFields([](auto& f) { f.state = VanyxBLEDeviceStateUpgrading; }); }, 600},
      {"not registered", Value{{"1", true}}, [] { VanyxBLEStatusService::sharedInstance().resetForTesting(); }, 122},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    config->publishDpsWithDeviceInfo(link.device, c.dps, [this] { outcomes.add("ok"); }, outcomes.failure(c.name));
    ASSERT_TRUE(outcomeCount(++n));
    EXPECT_EQ(outcomes.lines().back(), std::string(c.name) + " " + std::to_string(c.code));
  }
  // A refused publish must not reach the device at all, so time is allowed for a stray frame
  // before the writes are checked.
  settle();
  EXPECT_TRUE(link.peer->frameWrites().empty());
}

TEST_F(BleSessionBaseTest, DpQueryPayloadsAndTheWifiTransportRoute) {
  // Ids up to 255 take one byte and larger ones two, high byte first: 300 is 0x012C and becomes 01
  // 2C. A null list gives an empty payload.
  config->publishDpsStateQueryWithDeviceInfo(link.device, Value{1, 2, 300},
                                             [this](bool accepted) { outcomes.add(accepted ? "yes" : "no"); },
                                             outcomes.failure("query"));
  config->publishDpsStateQueryWithDeviceInfo(link.device, nullptr,
                                             [this](bool accepted) { outcomes.add(accepted ? "yes" : "no"); },
                                             outcomes.failure("query"));
  ASSERT_TRUE(receivedCount(2));
  EXPECT_EQ(received()[0].payload, Bytes({0x01, 0x02, 0x01, 0x2C}));
  EXPECT_EQ(received()[1].payload, Bytes{});
  // The two queries are answered in order: status 0 is passed on as true, 1 as false.
  answer(config->queryDPType(), {0x00});
  answer(config->queryDPType(), {0x01});
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines(), (std::vector<std::string>{"yes", "no"}));

  // Capability bit 19: the query travels as Wi-Fi transport data, which only the Security session sends.
  link.device->updateFields([](auto& f) { f.bleCapability = "80000"; });
  config->publishDpsStateQueryWithDeviceInfo(link.device, Value{1}, [this](bool) { outcomes.add("sent"); },
                                             outcomes.failure("transport"));
  ASSERT_TRUE(outcomeCount(3));
  // The base class cannot send Wi-Fi transport data, so the query fails with 1501, and it must not
  // leave a command queued that no answer would ever complete.
  EXPECT_EQ(outcomes.lines().back(), "transport 1501");
  EXPECT_EQ(config->queuedTokenCount(config->queryDPType()), 0u);
}

TEST_F(BleSessionBaseTest, AnswersCompleteTheOldestCommandOfTheirType) {
  config->publishCommandWithDeviceInfo(link.device, 7, {0x0A}, outcomes.success("first"), outcomes.failure("first"));
  config->publishCommandWithDeviceInfo(link.device, 7, {0x0B}, outcomes.success("second"), outcomes.failure("second"));
  // A time-out of 0 and no wait for an answer: this one reports at once, ahead of the two that
  // were sent before it.
  config->publishCommandWithDeviceInfo(link.device, 8, {0x0C}, 0, false, outcomes.success("unacked"),
                                       outcomes.failure("unacked"));
  ASSERT_TRUE(receivedCount(3));
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines()[0], "unacked ok ");  // done once handed to the packet layer
  EXPECT_EQ(config->queuedTokenCount(8), 0u);
  // The data tells the two commands of type 7 apart. Once the first is completed, the lookup in
  // answer() finds the second.
  auto oldest = config->getCMDTokenWithType(7);
  EXPECT_EQ(oldest->data(), Bytes{0x0A});
  VanyxBLEBaseNewConfig::successHandler(oldest, {0x01});
  answer(7, {0x02});
  ASSERT_TRUE(outcomeCount(3));
  EXPECT_EQ(outcomes.lines()[1], "first ok 01");
  EXPECT_EQ(outcomes.lines()[2], "second ok 02");
  VanyxBLEBaseNewConfig::successHandler(oldest, {0x03});  // a completed token reports nothing more
  VanyxBLEBaseNewConfig::failureHandler(oldest);
  config->cancelActiveTimer();  // no command of type 0 or 1: no effect
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 3u);
}

TEST_F(BleSessionBaseTest, TimeOutsNameTheCommandAndReportOnce) {
  // Types 0, 1, 26 and 27 each have a time-out code of their own, and type 7 shows the general
  // one, 106.
  const std::pair<uint64_t, int64_t> cases[] = {{0, 135}, {1, 136}, {26, 137}, {27, 138}, {7, 106}};
  for (const auto& [type, code] : cases) {
    config->publishCommandWithDeviceInfo(link.device, type, {0x01}, 10.0, outcomes.success(std::to_string(type)),
                                         outcomes.failure(std::to_string(type)));
  }
  ASSERT_TRUE(receivedCount(5));  // takes a few paced 10 ms steps
  // The paced steps above have already used a little of the ten seconds, so 9 s more stays below
  // the limit and the next second goes past it.
  advance(9.0);
  testbed::drainMainQueue();
  EXPECT_TRUE(outcomes.lines().empty());
  advance(1.0);
  ASSERT_TRUE(outcomeCount(5));
  std::vector<std::string> expected;
  for (const auto& [type, code] : cases) expected.push_back(std::to_string(type) + " " + std::to_string(code));
  auto lines = outcomes.lines();
  // All five run out at about the same time and their order is not part of the contract, so both
  // lists are sorted before they are compared.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  answer(7, {0x09});  // the late answer is absorbed by its own, dead, command
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 5u);
}

TEST_F(BleSessionBaseTest, AnUnansweredCommandStopsCatchingAnswersAfterTheGracePeriod) {
  // A timed-out command stays in the queue for this long to absorb its own late answer. After that
  // it must be gone, or it would swallow the answer to the next command of the same type.
  vanyxBLESetTokenGracePeriod(1.0);
  config->publishCommandWithDeviceInfo(link.device, 7, {0x01}, 2.0, outcomes.success("lost"), outcomes.failure("lost"));
  ASSERT_TRUE(receivedCount(1));
  advance(2.0);
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines()[0], "lost 106");
  advance(1.0);  // the grace period is over
  config->publishCommandWithDeviceInfo(link.device, 7, {0x02}, 2.0, outcomes.success("next"), outcomes.failure("next"));
  ASSERT_TRUE(receivedCount(2));
  answer(7, {0x05});
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "next ok 05");
  // Goes past the second command's own 2 s time-out, which must not report again after the answer.
  advance(5.0);
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 2u);
}

TEST_F(BleSessionBaseTest, CancelActiveTimerDropsThePendingQueryWithoutReport) {
  config->publishCommandWithDeviceInfo(link.device, 0, {}, 3.0, outcomes.success("info"), outcomes.failure("info"));
  ASSERT_TRUE(receivedCount(1));
  EXPECT_EQ(received()[0].frameType, 0x0000u);
  config->cancelActiveTimer();
  // The command is taken off the queue and its block is not called. The 5 s below pass its 3 s
  // time-out to show that the timer is gone too.
  EXPECT_EQ(config->queuedTokenCount(0), 0u);
  advance(5.0);
  testbed::drainMainQueue();
  EXPECT_TRUE(outcomes.lines().empty());
}

// The link's end (what a drop of the device's link runs) fails every command still waiting, with or without a
// time-out, once and at the drop; neither the time-out nor a late answer reports anything more.
TEST_F(BleSessionBaseTest, ADroppedLinkFailsEveryWaitingCommandOnce) {
  config->publishCommandWithDeviceInfo(link.device, 7, {0x01}, 10.0, outcomes.success("timed"),
                                       outcomes.failure("timed"));
  config->publishCommandWithDeviceInfo(link.device, 7, {0x02}, outcomes.success("untimed"),
                                       outcomes.failure("untimed"));
  config->publishCommandWithDeviceInfo(link.device, 9, {0x03}, outcomes.success("other"), outcomes.failure("other"));
  ASSERT_TRUE(receivedCount(3));
  // The commands of both types, timed or not, must fail here with 122 and without the clock being
  // moved.
  config->disconnectWithDeviceInfo(link.device, nullptr, nullptr);
  ASSERT_TRUE(outcomeCount(3));
  auto lines = outcomes.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"other 122", "timed 122", "untimed 122"}));
  EXPECT_EQ(config->queuedTokenCount(7), 0u);
  EXPECT_EQ(config->queuedTokenCount(9), 0u);
  answer(7, {0x09});  // a late answer finds no command
  advance(11.0);      // past the first command's time-out
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 3u);
}

TEST_F(BleSessionBaseTest, ARefusedFrameFailsTheCommand) {
  codec->setSessionKey("");
  config->publishCommandWithDeviceInfo(link.device, 7, {0x01}, outcomes.success("cmd"), outcomes.failure("cmd"));
  ASSERT_TRUE(outcomeCount(1));
  EXPECT_EQ(outcomes.lines()[0], "cmd 115");
  // The frame was not sent, so no answer can come. A command left in the queue would catch the
  // answer to a later one of its type.
  EXPECT_EQ(config->queuedTokenCount(7), 0u);
}

TEST_F(BleSessionBaseTest, ReportsAreAcknowledgedByTypeAndHandedToTheCloud) {
  const Bytes klv{0x01, 0x01, 0x01, 0x01};
  // The acknowledgement depends on the report's type: type 3 is answered with 01 03 00, type 10
  // with 85 00, and 0x8001 gets none from this method.
  config->handleDpData(klv, {}, 3, "", 6);
  config->handleDpData(klv, {}, 10, "", 6);
  config->handleDpData(klv, {}, 0x8001, "", 6);  // not acknowledged here
  ASSERT_TRUE(receivedCount(2));
  EXPECT_EQ(received()[0].frameType, 0x0003u);
  EXPECT_EQ(received()[0].payload, Bytes({0x01, 0x03, 0x00}));
  EXPECT_EQ(received()[1].payload, Bytes({0x85, 0x00}));
  // An acknowledgement is sent without waiting for an answer, so it leaves nothing in the queue.
  EXPECT_EQ(config->queuedTokenCount(3), 0u);
  const auto reports = sink->taken();
  // All three reports reach the cloud delegate, the one without an acknowledgement included.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], (Value{{"dps", {{"1", true}}}, {"devId", "dev-1"}, {"time", ""}, {"mode", 6}, {"type", 17}}));
  config->handleDpData({0x01, 0x09}, {}, 3, "", 6);  // not KLV: dropped
  EXPECT_TRUE(sink->taken().empty());
}

TEST_F(BleSessionBaseTest, TimedReportsCarryTheirTime) {
  const std::string klvHex = "01010101";
  struct Case {
    std::string hex;
    uint64_t commandType;
    std::optional<std::string> time;
  };
  // The first byte selects the form of the time. 00 is followed by 13 ASCII digits in
  // milliseconds, of which the first ten are kept as seconds. 01 is followed by a four-byte
  // number: 5f5e1000 is 1600000000, and type 10 sends the same bytes in reverse order. An unknown
  // form, a time cut short or the type 32772 hands nothing to the cloud.
  const Case cases[] = {
      {"00" + vanyxsdk_hexString(std::string_view("1700000000123")) + klvHex, 32771, "1700000000"},
      {"01" "5f5e1000" + klvHex, 32771, "1600000000"},
      {"01" "5f5e1000" + klvHex, 32775, "1600000000"},
      {"01" "00105e5f" + klvHex, 10, "1600000000"},
      {"01" "5f5e1000" + klvHex, 32772, std::nullopt},
      {"02" "5f5e1000" + klvHex, 32771, std::nullopt},
      {"01" "5f5e", 32771, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    config->handleDPTimeRequest(c.hex, {}, c.commandType, 6);
    const auto reports = sink->taken();
    if (!c.time) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["time"], *c.time);
    EXPECT_EQ(reports[0]["dps"], (Value{{"1", true}}));
  }
}

}  // namespace
}  // namespace vanyx::blelinktest
