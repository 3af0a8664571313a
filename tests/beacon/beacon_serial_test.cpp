// Version 1 serial numbers per device, the replay window over a device's wrapping counter, and the assembly
// of the three activation packets.
#include <gtest/gtest.h>

#include <algorithm>

#include "beacon/beacon_vectors.h"
#include "beacon/command/b_adversting_frame.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "beacon/receiver/b_quick_serial_window.h"
#include "beacon/receiver/b_scan_device.h"
#include "beacon/receiver/b_serial_number_generator.h"
#include "beacon/receiver/b_serial_window.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {
namespace {

using beacontest::beaconVector;

TEST(BeaconSerialNumberTest, SendSerialsPerDevice) {
  VanyxBSerialNumberGenerator generator;
  struct Step {
    const char* what;
    std::function<uint32_t()> run;
    uint32_t expected;
  };
  const Step steps[] = {
      {"first query", [&] { return generator.querySendSnWithMac("a1b2c3d4e5f6"); }, 3},
      {"second query, upper case", [&] { return generator.querySendSnWithMac("A1B2C3D4E5F6"); }, 4},
      {"another device starts at 3", [&] { return generator.querySendSnWithMac("001122334455"); }, 3},
      {"after an update to 100", [&] { generator.updateSendSn(100, "a1b2c3d4e5f6"); return generator.querySendSnWithMac("a1b2c3d4e5f6"); }, 101},
      {"after the last 24-bit serial", [&] { generator.updateSendSn(16'777'215, "a1b2c3d4e5f6"); return generator.querySendSnWithMac("a1b2c3d4e5f6"); }, 3},
      {"after a reset", [&] { generator.resetSendSnWithMac("A1B2C3D4E5F6"); return generator.querySendSnWithMac("a1b2c3d4e5f6"); }, 3},
      {"an empty MAC", [&] { generator.updateSendSn(50, ""); generator.resetSendSnWithMac(""); return generator.querySendSnWithMac(""); }, 0},
      {"the empty MAC changed nothing", [&] { return generator.querySendSnWithMac("a1b2c3d4e5f6"); }, 4},
      {"received: first read", [&] { return generator.queryReceivedSnWithMac("a1b2c3d4e5f6"); }, 2},
      {"received: after an update", [&] { generator.updateReceivedSn(9, "A1B2C3D4E5F6"); return generator.queryReceivedSnWithMac("a1b2c3d4e5f6"); }, 9},
      {"received: after a reset", [&] { generator.resetReceivedSnWithMac("a1b2c3d4e5f6"); return generator.queryReceivedSnWithMac("a1b2c3d4e5f6"); }, 2},
      {"received: an empty MAC", [&] { return generator.queryReceivedSnWithMac(""); }, 0},
  };
  for (const auto& step : steps) EXPECT_EQ(step.run(), step.expected) << step.what;
}

TEST(BeaconSerialNumberTest, GroupSerialsStayInRange) {
  VanyxBSerialNumberGenerator generator;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t sn = generator.randomGroupSerialNumber();
    ASSERT_GE(sn, 1u);
    ASSERT_LE(sn, 6'777'215u);
  }
}

TEST(BeaconSerialWindowTest, ASerialCountsOnceAcrossTheWrapOfA24BitCounter) {
  constexpr uint64_t kTop = (uint64_t{1} << 24) - 1;
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, bool>> steps;
  };
  const Case cases[] = {
      {"newer serials only", {{100, true}, {100, false}, {99, false}, {101, true}, {5000, true}, {4999, false}}},
      {"the counter wraps to 3",
       {{20'000, true}, {kTop, true}, {3, true}, {kTop, false}, {kTop - 1, false}, {4, true}}},
      {"a serial shortly before the first one is the device's past", {{100, true}, {kTop, false}, {90, false}}},
      {"one further before it is the counter come round", {{100, true}, {kTop - 9'899, true}}},
      {"a wrap lands at most 9,999 past the wrap point", {{kTop - 5, true}, {9'993, true}}},
      {"farther is an old serial", {{kTop - 5, true}, {9'994, false}}},
      {"serials above 24 bits are read modulo the counter", {{(uint64_t{1} << 24) + 7, true}, {7, false}, {8, true}}},
  };
  for (const auto& c : cases) {
    VanyxBSerialWindow window(VanyxBAdverstingReceiver::kReportSerialModulus,
                              VanyxBAdverstingReceiver::kReportSerialWrapDistance);
    for (const auto& [serial, accepted] : c.steps) EXPECT_EQ(window.accept(serial), accepted) << c.what << ": " << serial;
  }
}

TEST(BeaconQuickSerialWindowTest, AnUnprovedSerialNeitherReplaysAPayloadNorLocksTheDeviceOut) {
  struct Step {
    uint64_t serial;
    std::optional<uint64_t> payload;
    bool accepted;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the same content at the next serial is the device saying it again",
       {{100, 1, true}, {101, 1, true}, {102, 1, true}}},
      {"a recent payload two or more serials on is a recording",
       {{100, 1, true}, {101, 2, true}, {103, 1, false}, {140, 2, false}, {30'101, 1, false}, {102, 3, true}}},
      {"a jump is taken once and the device's own next serials go on",
       {{1000, 1, true}, {31'000, 2, true}, {31'000, 3, false}, {1001, 4, true}, {1002, 5, true}, {1001, 6, false}}},
      {"two jumps: the track the device counts on stays",
       {{1000, 1, true}, {1001, 2, true}, {20'000, 3, true}, {1002, 4, true}, {40'000, 5, true}, {1003, 6, true},
        {20'001, 7, false}}},
      {"a serial between two tracks that one of them passed is refused",
       {{1000, 1, true}, {31'000, 2, true}, {30'999, 3, false}}},
  };
  for (const auto& c : cases) {
    VanyxBQuickSerialWindow window;
    for (const auto& step : c.steps) {
      EXPECT_EQ(window.accept(step.serial, step.payload), step.accepted) << c.what << ": " << step.serial;
    }
  }
}

using Outcome = VanyxBQuickSerialWindow::Outcome;
constexpr Outcome kTaken = Outcome::taken;
constexpr Outcome kHeld = Outcome::held;
constexpr Outcome kRefused = Outcome::refused;

// One frame of a window row: its serial, its payload, what the window makes of it and the held serials it
// confirmed.
struct QuickStep {
  uint64_t serial;
  uint64_t payload;
  Outcome outcome;
  std::vector<uint64_t> confirmed = {};
};
struct QuickRow {
  const char* what;
  std::vector<QuickStep> steps;
};

void runQuickRows(const std::vector<QuickRow>& rows) {
  for (const auto& row : rows) {
    VanyxBQuickSerialWindow window;
    for (const auto& step : row.steps) {
      const auto verdict = window.check(step.serial, step.payload);
      EXPECT_EQ(verdict.outcome, step.outcome) << row.what << ": " << step.serial;
      EXPECT_EQ(verdict.confirmed, step.confirmed) << row.what << ": " << step.serial;
    }
  }
}

// A door sensor's reports: its two payloads in turn, the serials `from` .. `to` with `missed` left unheard.
std::vector<QuickStep> doorSensor(uint64_t from, uint64_t to, std::vector<uint64_t> missed = {}) {
  std::vector<QuickStep> steps;
  for (uint64_t sn = from; sn <= to; ++sn) {
    if (std::find(missed.begin(), missed.end(), sn) == missed.end()) steps.push_back({sn, sn % 2, kTaken});
  }
  return steps;
}

std::vector<QuickStep> joined(std::initializer_list<std::vector<QuickStep>> parts) {
  std::vector<QuickStep> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(BeaconQuickSerialWindowTest, AfterAGapOfAnyLengthTheDeviceIsTakenAgainAndLosesNoReport) {
  runQuickRows({
      {"one report missed: the next is held until the one after it",
       joined({doorSensor(100, 105), {{107, 1, kHeld}, {108, 0, kTaken, {107}}}, doorSensor(109, 112)})},
      {"two missed", joined({doorSensor(100, 105), {{108, 0, kHeld}, {109, 1, kTaken, {108}}}, doorSensor(110, 112)})},
      {"ten missed", joined({doorSensor(100, 105), {{116, 0, kHeld}, {117, 1, kTaken, {116}}}, doorSensor(118, 120)})},
      {"a hundred missed: a jump", joined({doorSensor(100, 105), {{206, 0, kHeld}, {207, 1, kTaken, {206}}},
                                           doorSensor(208, 210)})},
      {"missed again right after the held one: both are taken at the device's next",
       joined({doorSensor(100, 105), {{107, 1, kHeld}, {109, 1, kHeld}, {110, 0, kTaken, {107, 109}}},
               doorSensor(111, 112)})},
      {"the held frame sent again waits for the same serial after it",
       joined({doorSensor(100, 105), {{107, 1, kHeld}, {107, 1, kHeld}, {108, 0, kTaken, {107}}}})},
      {"a new payload after a gap is taken at once", joined({doorSensor(100, 105), {{110, 7, kTaken}}})},
      {"a recording held under a serial the device then counts to goes no further",
       joined({doorSensor(100, 105), {{110, 0, kHeld}}, doorSensor(106, 112)})},
  });
}

TEST(BeaconQuickSerialWindowTest, ForgedJumpsNeverTakeTheTrackTheDeviceCountsOn) {
  std::vector<QuickStep> copiesOnTheDevicesTrack, copiesOnTheJump;
  for (uint64_t sn = 1002; sn < 1018; ++sn) copiesOnTheDevicesTrack.push_back({sn, 1, kTaken});
  for (uint64_t sn = 21018; sn < 21034; ++sn) copiesOnTheJump.push_back({sn, 3, kTaken});
  runQuickRows({
      {"two jumps with no genuine frame between",
       joined({{{1000, 1, kTaken}, {1001, 2, kTaken}}, copiesOnTheDevicesTrack, {{21017, 3, kTaken}},
               copiesOnTheJump, {{41033, 4, kTaken}, {1018, 5, kTaken}, {1019, 6, kTaken}, {1020, 5, kTaken}}})},
      {"the device's own jump behind a forged one",
       {{1000, 1, kTaken}, {31000, 2, kTaken}, {1200, 3, kHeld}, {1201, 4, kTaken, {1200}}, {1202, 5, kTaken}}},
  });
}

// The rows on a window that starts from a track kept across a restart at `keptLast`, guarding a whole span
// behind it (a track that took a lap and more).
void runQuickRowsFrom(uint64_t keptLast, const std::vector<QuickRow>& rows) {
  for (const auto& row : rows) {
    VanyxBQuickSerialWindow window;
    window.restore({{keptLast, keptLast - VanyxBQuickSerialWindow::kWrapDistance, 0, keptLast}});
    for (const auto& step : row.steps) {
      const auto verdict = window.check(step.serial, step.payload);
      EXPECT_EQ(verdict.outcome, step.outcome) << row.what << ": " << step.serial;
      EXPECT_EQ(verdict.confirmed, step.confirmed) << row.what << ": " << step.serial;
    }
  }
}

// A step of 2 or more, on either side of the counter's wrap, never moves the track the device counts on: a
// recording given such a serial costs the device none of its next serials, and the device's own step after
// a gap waits one report for its next one, never longer.
TEST(BeaconQuickSerialWindowTest, NoStepButOneMovesTheDevicesTrack) {
  std::vector<QuickRow> forged, gaps;
  for (uint64_t step : {2, 63, 64, 65}) {
    // A recording older than the last sixteen payloads (99), given the serial `step` ahead.
    forged.push_back({"a forged step", joined({doorSensor(100, 105), {{105 + step, 99, kTaken}},
                                               doorSensor(106, 108)})});
    // The device itself after missing step - 1 reports, saying one of its two states.
    gaps.push_back({"a gap", joined({doorSensor(100, 105), {{105 + step, (105 + step) % 2, kHeld},
                                                              {106 + step, (106 + step) % 2, kTaken, {105 + step}}},
                                     doorSensor(107 + step, 109 + step)})});
  }
  gaps.push_back({"a step of one is taken at once", doorSensor(100, 110)});
  runQuickRows(forged);
  runQuickRows(gaps);
  // Across the wrap, from serial 60019: the forged step and the device's gaps (a step of 9,998 lands ahead
  // of what the track guards, one of 9,999 or more among what it passed a lap ago).
  std::vector<QuickRow> wrapped;
  for (uint64_t step : {9'998, 9'999, 10'000, 30'000}) {
    const uint64_t at = (60'019 + step) % 65'536;
    wrapped.push_back({"a forged step across the wrap",
                       joined({doorSensor(60'014, 60'019), {{at, 99, step == 9'998 ? kTaken : kHeld}},
                               doorSensor(60'020, 60'022)})});
    wrapped.push_back({"the device after a gap across the wrap",
                       joined({doorSensor(60'014, 60'019), {{at, at % 2, kHeld}, {at + 1, (at + 1) % 2, kTaken, {at}}},
                               doorSensor(at + 2, at + 4)})});
  }
  runQuickRowsFrom(60'013, wrapped);
  runQuickRows({
      // A window that has just opened guards nothing behind it yet: every step lies ahead.
      {"a young window", joined({doorSensor(60'014, 60'019), {{4'483, 1, kHeld}, {4'484, 0, kTaken, {4'483}}}})},
      // A gap of a lap less five lands among the serials the device has just sent: refused until its count
      // passes the last one it was heard at, then taken.
      {"a gap of a lap less five", joined({doorSensor(100, 105), {{101, 1, kRefused}, {104, 0, kRefused},
                                                                  {105, 1, kRefused}, {106, 0, kTaken}}})},
  });
}

// Recordings that try the window's edges: copies of the device's state under its next serials (taken, and
// the device's own serials they used are refused: what the wire form leaves open), then a payload the window
// no longer remembers given a serial ahead; a flood of doubtful frames between the device's reports after it
// missed some; a held frame exactly at the far end of what its confirmation covers.
TEST(BeaconQuickSerialWindowTest, RecordingsNeitherLockTheDeviceOutNorPushItsHeldReportsOut) {
  std::vector<QuickStep> copies;
  for (uint64_t sn = 106; sn <= 121; ++sn) copies.push_back({sn, 1, kTaken});
  std::vector<QuickStep> flooded = doorSensor(100, 105);
  for (uint64_t sn = 108; sn < 128; ++sn) {
    flooded.push_back({sn, sn % 2, sn == 108 ? kHeld : kTaken});
    if (sn == 109) flooded.back().confirmed = {108};
    // Four recordings far from any track after each of its reports, and one near the device's after every
    // other one (none of them the serial after another: two would count on as a track of their own).
    for (uint64_t i = 0; i < 4; ++i) flooded.push_back({30'000 + 10 * sn + 2 * i, 1, kHeld});
    if (sn % 2 == 0) flooded.push_back({sn + 3, 0, kHeld});
  }
  runQuickRows({
      {"sixteen copies of one state, then the other state 64 ahead",
       joined({doorSensor(100, 105), copies, {{185, 0, kTaken}, {106, 0, kRefused}, {122, 0, kTaken}},
               doorSensor(123, 126)})},
      {"four doubtful frames after each report of a device that missed two", flooded},
      {"a held frame 64 below a new payload that confirms it",
       {{100, 10, kTaken}, {101, 11, kTaken}, {103, 10, kHeld}, {167, 12, kTaken, {103}}}},
      {"the device's last report sent again is refused where another track sees it ahead",
       {{1000, 1, kTaken}, {3000, 2, kTaken}, {1000, 1, kRefused}, {1050, 3, kHeld}, {1051, 4, kTaken, {1050}}}},
      {"a step confirms what the device's count passed, seen from where it was held, not what lies ahead",
       {{1000, 1, kTaken}, {3000, 2, kTaken}, {2937, 1, kHeld}, {2936, 0, kHeld}, {3100, 1, kHeld},
        {3001, 3, kTaken, {2936, 2937}}}},
  });
}

// Held frames and tracks go on across a restart as they were.
TEST(BeaconQuickSerialWindowTest, HeldFramesOutliveARestart) {
  struct Row {
    const char* what;
    uint64_t raise;  // how far above its last serial a crash left each track's kept mark
  };
  for (const Row& row : {Row{"a clean stop", 0}, Row{"a crash", 20}}) {
    VanyxBQuickSerialWindow before;
    for (const auto& step : doorSensor(100, 105)) before.check(step.serial, step.payload);
    ASSERT_EQ(before.check(109, 1).outcome, kHeld) << row.what;
    ASSERT_EQ(before.check(30'000, 1).outcome, kHeld) << row.what;
    std::vector<VanyxBQuickSerialWindow::Track> tracks = before.tracks();
    for (auto& track : tracks) track = {track.last + row.raise, track.floor, track.takenAt, track.last + row.raise};
    VanyxBQuickSerialWindow after;
    after.restore(tracks, before.held());
    EXPECT_TRUE(after.holds(109)) << row.what;
    if (row.raise == 0) {
      const auto verdict = after.check(110, 0);
      EXPECT_EQ(verdict.outcome, kTaken) << row.what;
      EXPECT_EQ(verdict.confirmed, (std::vector<uint64_t>{109})) << row.what;
    } else {
      // The serials up to the mark are refused once; the device's next step confirms what it held below.
      EXPECT_EQ(after.check(110, 0).outcome, kRefused) << row.what;
      const auto verdict = after.check(126, 0);
      EXPECT_EQ(verdict.outcome, kTaken) << row.what;
      EXPECT_EQ(verdict.confirmed, (std::vector<uint64_t>{109})) << row.what;
    }
    EXPECT_FALSE(after.holds(109)) << row.what;
  }
}

TEST(BeaconQuickSerialWindowTest, ItRemembersTheLastSixteenPayloads) {
  std::vector<QuickStep> sixteen, seventeen;
  for (uint64_t sn = 1; sn <= 16; ++sn) sixteen.push_back({sn, sn, kTaken});
  for (uint64_t sn = 1; sn <= 17; ++sn) seventeen.push_back({sn, sn, kTaken});
  runQuickRows({
      {"the first of sixteen again at serial 18", joined({sixteen, {{18, 1, kHeld}}})},
      {"the first of seventeen again at serial 19", joined({seventeen, {{19, 1, kTaken}}})},
  });
}

std::shared_ptr<VanyxBAdverstingFrame> packet(const char* vector, uint8_t change = 0) {
  Bytes data = beaconVector(vector);
  data[20] ^= change;
  return VanyxBAdverstingFrame::frameWithAdverstingData(data);
}

TEST(BeaconScanDeviceTest, CollectsThreePacketsAndRestartsOnAChangedOne) {
  VanyxBScanDevice device;
  device.putFrame(packet("v1resp_act0"));
  device.putFrame(packet("v1resp_act1"));
  EXPECT_FALSE(device.isReady());
  device.putFrame(packet("v1resp_act1"));  // the same packet again
  EXPECT_EQ(device.getAdverstingPackages().size(), 2u);
  device.putFrame(packet("v1resp_act2"));
  EXPECT_TRUE(device.isReady());
  EXPECT_EQ(device.mac(), "a1b2c3d4e5f6");
  EXPECT_EQ(device.getAdverstingPackages().at("2"), hexStringFromData(beaconVector("v1resp_act2")));
  EXPECT_TRUE(device.containFrame(packet("v1resp_act2")));
  EXPECT_FALSE(device.containFrame(packet("v1resp_act2", 0x01)));
  EXPECT_FALSE(device.containFrame(nullptr));

  // Serial 1 again with other content: only that packet stays.
  device.putFrame(packet("v1resp_act1", 0x01));
  EXPECT_FALSE(device.isReady());
  const auto packages = device.getAdverstingPackages();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages.at("1"), hexStringFromData(packet("v1resp_act1", 0x01)->frameData));

  // Refused: serial 3, no frame.
  Bytes third = beaconVector("v1resp_act2");
  third[12] = 3;
  device.putFrame(VanyxBAdverstingFrame::frameWithAdverstingData(third));
  device.putFrame(nullptr);
  EXPECT_EQ(device.getAdverstingPackages().size(), 1u);
}

}  // namespace
}  // namespace vanyx
