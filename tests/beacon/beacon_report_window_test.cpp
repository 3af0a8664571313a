// The version 1 report window as a model: every short sequence of the device's frames, an attacker's frames
// and restarts, checked against the window's promises (fuzz/beacon_report_window_model.h), from a window
// in the middle of the counter and from one that started near its top and wrapped; then the rows that
// pin its rules at their edges.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "beacon/receiver/b_report_window.h"
#include "beacon/receiver/b_serial_window.h"
#include "fuzz/beacon_report_window_model.h"

namespace vanyx {
namespace {

using v1model::Event;
using v1model::Kind;
using v1model::Model;
constexpr uint64_t kModulus = VanyxBReportWindow::kModulus;

// Every sequence of at most `depth` steps from `alphabet`, each step applied to a copy of the model before
// it; the first breach is reported with the steps that led to it.
size_t explore(const Model& start, const std::vector<Event>& alphabet, int depth, std::string& breach) {
  size_t runs = 0;
  std::vector<size_t> path;
  std::function<void(const Model&, int)> walk = [&](const Model& model, int left) {
    if (left == 0 || !breach.empty()) return;
    for (size_t i = 0; i < alphabet.size() && breach.empty(); ++i) {
      Model next = model;
      path.push_back(i);
      ++runs;
      if (auto broke = next.apply(alphabet[i])) {
        breach = *broke + " after steps";
        for (size_t step : path) breach += " " + std::to_string(step);
      } else {
        walk(next, left - 1);
      }
      path.pop_back();
    }
  };
  walk(start, depth);
  return runs;
}

// The device from the middle of its counter, from near its top across the wrap (its kept position past the
// wrap distance), and just below the top with a forged step across the wrap counted and a restart: what the
// device sent before it was first heard then lies a lap ahead of the count's start.
std::vector<Model> starts() {
  std::vector<Model> models{Model(1'000'000)};
  Model top(kModulus - 4);
  for (int i = 0; i < 5; ++i) top.apply({.kind = Kind::deviceReport});
  models.push_back(top);
  Model forged(kModulus - 10);
  forged.apply({.kind = Kind::attackerFresh, .offset = 64, .report = true});
  forged.apply({.kind = Kind::restart});
  models.push_back(forged);
  return models;
}

TEST(BeaconReportWindowTest, EveryShortSequenceKeepsTheWindowsPromises) {
  // Wide: every kind of step, three deep.
  const std::vector<Event> wide = v1model::everyStep();
  // Deep: the steps around a jump and a restart, five deep.
  const std::vector<Event> deep = {{.kind = Kind::deviceReport},
                                   {.kind = Kind::deviceAwaitedAnswer},
                                   {.kind = Kind::deviceSilence, .offset = 1'025},
                                   {.kind = Kind::deviceSilence, .offset = 10'001},
                                   {.kind = Kind::attackerFresh, .offset = 1, .report = true},
                                   {.kind = Kind::attackerFresh, .offset = 1'025, .report = false, .awaited = true},
                                   {.kind = Kind::attackerRecent, .awaited = true},
                                   {.kind = Kind::restart}};
  size_t runs = 0;
  for (const Model& start : starts()) {
    std::string breach;
    runs += explore(start, wide, 3, breach);
    ASSERT_EQ(breach, "") << "wide";
    runs += explore(start, deep, 5, breach);
    ASSERT_EQ(breach, "") << "deep";
  }
  EXPECT_GT(runs, 100'000u);
}

// A window kept and restored goes on as the one that was not: from near the top of the counter, across
// the wrap, and after a silence longer than a wrap takes.
TEST(BeaconReportWindowTest, ARestoredSerialWindowDecidesAsTheOneItWasKeptFrom) {
  const uint64_t wrap = VanyxBReportWindow::kWrapDistance;
  for (uint64_t first : {uint64_t{5}, kModulus - 3, wrap + 1}) {
    VanyxBSerialWindow kept(kModulus, wrap);
    kept.accept(first);
    kept.accept(first + 2);
    kept.accept(first + 9);
    VanyxBSerialWindow restored(kModulus, wrap);
    restored.restore(*kept.lastPosition(), kept.startPosition());
    for (uint64_t step : {uint64_t{1}, uint64_t{9'998}, uint64_t{10'001}, wrap - 1, wrap, kModulus - 1}) {
      const uint64_t serial = (first + 9 + step) % kModulus;
      EXPECT_EQ(restored.isNew(serial), kept.isNew(serial)) << first << " +" << step;
      EXPECT_EQ(restored.stepTo(serial), kept.stepTo(serial)) << first << " +" << step;
    }
  }
}

// What each frame of a row is told with: none (held or refused), or its own name, and held ones after.
struct Row {
  const char* what;
  std::vector<VanyxBReportWindow::Frame> frames;
  std::vector<std::vector<uint64_t>> told;  // per frame, the tickets told, in order
};

VanyxBReportWindow::Frame report(uint64_t serial, uint64_t ticket) {
  return {.serial = serial, .command = 5, .report = true, .digest = 1000 + ticket, .ticket = ticket};
}
VanyxBReportWindow::Frame answer(uint64_t serial, uint64_t ticket) {
  return {.serial = serial, .command = 3, .report = false, .digest = 1000 + ticket, .ticket = ticket};
}

TEST(BeaconReportWindowTest, HeldFramesAreConfirmedByTheDevicesNextOneInItsOrder) {
  constexpr uint64_t x = 500'000;  // far past the device, at 100'000
  std::vector<Row> rows = {
      {"a frame exactly the jump step past a held one confirms it",
       {report(100'000, 1), report(x, 2), report(x + 1'024, 3)},
       {{1}, {}, {2, 3}}},
      {"a frame exactly the jump step past the count is taken at once",
       {report(100'000, 1), report(100'000 + 1'024, 2)},
       {{1}, {2}}},
      {"confirmed frames are told in the device's order",
       {report(100'000, 1), report(x + 1, 2), report(x, 3), report(x + 2, 4)},
       {{1}, {}, {}, {3, 2, 4}}},
      {"a held serial the device counted through is told once",
       {answer(100'000, 1), answer(100'010, 2), answer(100'000 + 1'100, 3), answer(100'000 + 1'024, 4),
        answer(100'000 + 1'100, 5), answer(100'000 + 1'101, 6)},
       {{1}, {2}, {}, {4}, {5}, {6}}},
  };
  // Eight held serials wait at once; a ninth pushes out the one held longest.
  for (uint64_t limit : {uint64_t{8}, uint64_t{9}}) {
    Row row{limit == 8 ? "eight held serials wait" : "a ninth pushes out the first", {report(100'000, 1)}, {{1}}};
    for (uint64_t i = 0; i < limit; ++i) {
      row.frames.push_back(report(x + 2'000 * i, 10 + i));
      row.told.push_back({});
    }
    row.frames.push_back(report(x + 1, 30));
    row.told.push_back(limit == 8 ? std::vector<uint64_t>{10, 30} : std::vector<uint64_t>{});
    rows.push_back(row);
  }
  for (const Row& row : rows) {
    VanyxBReportWindow window;
    for (size_t i = 0; i < row.frames.size(); ++i) {
      std::vector<uint64_t> told;
      for (const auto& each : window.take(row.frames[i], false)) told.push_back(each.ticket);
      EXPECT_EQ(told, row.told[i]) << row.what << ", frame " << i;
    }
  }
}

TEST(BeaconReportWindowTest, ReportsMoveTheCountThatAJumpIsMeasuredFrom) {
  // An answer, then reports one apart past the jump step: each is told at once.
  VanyxBReportWindow window;
  ASSERT_EQ(window.take(answer(200'000, 1), false).size(), 1u);
  for (uint64_t i = 1; i <= 1'032; ++i) {
    ASSERT_EQ(window.take(report(200'000 + i, 1 + i), false).size(), 1u) << i;
  }
}

TEST(BeaconReportWindowTest, AnAwaitedAnswerPastAJumpIsToldOnceAndMovesNothingUntilConfirmed) {
  VanyxBReportWindow window;
  window.take(report(300'000, 1), false);
  // The task's answer, 1,025 on: told at once, still held.
  const auto told = window.take(answer(301'025, 2), true);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FALSE(told[0].repeat);
  EXPECT_TRUE(told[0].unconfirmed);
  EXPECT_TRUE(window.holds(2));
  EXPECT_EQ(window.kept().count.last, 300'000u);
  // The same block again tells nothing; the device's next frame counts it and is told alone.
  EXPECT_TRUE(window.take(answer(301'025, 2), true).empty());
  const auto next = window.take(report(301'026, 3), false);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].ticket, 3u);
  EXPECT_EQ(window.kept().answers.last, 301'025u);
  // A report far ahead, with a task waiting, is still held: a task waits for answers only.
  EXPECT_TRUE(window.take(report(305'000, 4), true).empty());
}

}  // namespace
}  // namespace vanyx
