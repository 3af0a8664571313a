// The quick-beacon serial window checked as a model: every short sequence of recordings played back under
// serials around the device's count, with the device's own reports and a restart between them, on either
// side of the counter's wrap, against the oracle of fuzz/beacon_quick_window_oracle.h; and the edges of what
// a track refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fuzz/beacon_quick_window_oracle.h"

namespace vanyx {
namespace {

using quickoracle::Game;
using Recording = Game::Recording;

// One step of a sequence.
struct Move {
  enum class Kind { device, restart, at, next } kind = Kind::device;
  uint64_t offset = 0;  // at: from the device's last serial
  Recording recording = Recording::old;
};

std::string describe(const std::vector<Move>& moves) {
  std::string out;
  for (const Move& m : moves) {
    const char* rec = m.recording == Recording::recent ? "recent" : m.recording == Recording::old ? "old" : "unheard";
    switch (m.kind) {
      case Move::Kind::device: out += " device"; break;
      case Move::Kind::restart: out += " restart"; break;
      case Move::Kind::at:
        out += " " + std::string(rec) + "@" +
               (m.offset == Game::kM - 1 ? std::string("-1") : "+" + std::to_string(m.offset));
        break;
      case Move::Kind::next: out += " " + std::string(rec) + "@after-last"; break;
    }
  }
  return out;
}

void apply(Game& game, const Move& m) {
  switch (m.kind) {
    case Move::Kind::device: game.device(); break;
    case Move::Kind::restart: game.restart(); break;
    case Move::Kind::at: game.attacker(m.offset, m.recording); break;
    case Move::Kind::next: game.attackerNext(m.recording); break;
  }
}

struct Search {
  std::vector<Move> alphabet;
  size_t depth = 0;
  std::vector<Move> path;
  std::string failure;
  size_t sequences = 0;

  // The games already played on from, with the moves they had left: one reached again with no more moves
  // left goes on as it did.
  std::unordered_map<std::string, size_t> visited;

  void run(const Game& from, bool restarted) {
    if (!failure.empty() || path.size() == depth) return;
    std::string key = from.stateKey();
    key.push_back(restarted ? 'r' : '-');
    const size_t left = depth - path.size();
    auto [seen, added] = visited.try_emplace(std::move(key), left);
    if (!added) {
      if (seen->second >= left) return;
      seen->second = left;
    }
    for (const Move& m : alphabet) {
      // One restart at most, never first (a restart with nothing played is the game before it).
      if (m.kind == Move::Kind::restart && (restarted || path.empty())) continue;
      auto game = from.clone();
      path.push_back(m);
      ++sequences;
      apply(*game, m);
      if (!failure.empty()) {
        failure += ":" + describe(path);
        return;
      }
      run(*game, restarted || m.kind == Move::Kind::restart);
      path.pop_back();
      if (!failure.empty()) return;
    }
  }
};

constexpr uint64_t kOffsets[] = {Game::kM - 1, 0, 1, 2, 64, 501, 1024};

// Every offset with every payload.
std::vector<Move> everyMove() {
  std::vector<Move> moves{{Move::Kind::device}, {Move::Kind::restart}};
  for (uint64_t offset : kOffsets) {
    for (Recording r : {Recording::recent, Recording::old, Recording::unheard}) moves.push_back({Move::Kind::at, offset, r});
  }
  for (Recording r : {Recording::recent, Recording::old, Recording::unheard}) moves.push_back({Move::Kind::next, 0, r});
  return moves;
}

// Fewer moves, for longer sequences: a recording the window no longer remembers (one the phone never heard
// reads to the window as such a recording does) at every offset but the device's own last serial, and the
// device's last payload under its next serial (the device saying the same again) and after the attacker's
// last.
std::vector<Move> fewerMoves() {
  std::vector<Move> moves{{Move::Kind::device}, {Move::Kind::restart}};
  for (uint64_t offset : kOffsets) {
    if (offset != 0) moves.push_back({Move::Kind::at, offset, Recording::old});
  }
  moves.push_back({Move::Kind::at, 1, Recording::recent});
  for (Recording r : {Recording::recent, Recording::old}) moves.push_back({Move::Kind::next, 0, r});
  return moves;
}

TEST(BeaconQuickWindowTest, EveryShortSequenceKeepsTheWindowsPromise) {
  // From a count that the device's history and the recordings' serials carry across the wrap, and from one
  // far from it: every sequence of four moves (three far from it), and of six of fewer kinds.
  struct Start {
    uint64_t first;
    size_t depth;
    std::vector<Move> moves;
  };
  const Start starts[] = {{Game::kM - Game::kHistory - 3, 4, everyMove()},
                          {1000, 3, everyMove()},
                          {Game::kM - Game::kHistory - 3, 6, fewerMoves()}};
  for (const Start& start : starts) {
    const uint64_t first = start.first;
    Search search;
    search.alphabet = start.moves;
    search.depth = start.depth;
    const std::function<void(const std::string&)> fail = [&](const std::string& what) {
      if (search.failure.empty()) search.failure = what;
    };
    Game root(first, fail);
    search.run(root, false);
    EXPECT_EQ(search.failure, "") << "from serial " << first;
    EXPECT_GT(search.sequences, 0u);
  }
}

using Track = VanyxBQuickSerialWindow::Track;
using Outcome = VanyxBQuickSerialWindow::Outcome;

// A track that guards a whole span refuses what lies less than kRefusedBehind behind its last serial (the
// device's own last reports, sent again or recorded) and only doubts what lies further back (an old serial,
// or the device after a gap of nearly a lap): that is held until the device's count confirms it.
TEST(BeaconQuickWindowTest, ATrackRefusesJustBehindItAndDoubtsFurtherBack) {
  constexpr uint64_t kLast = 60'000;
  struct Row {
    uint64_t back;
    Outcome outcome;
  };
  for (const Row& row : {Row{1, Outcome::refused}, Row{VanyxBQuickSerialWindow::kRefusedBehind - 1, Outcome::refused},
                         Row{VanyxBQuickSerialWindow::kRefusedBehind, Outcome::held}}) {
    VanyxBQuickSerialWindow window;
    window.restore({Track{kLast, kLast - VanyxBQuickSerialWindow::kWrapDistance, 0, kLast}});
    EXPECT_EQ(window.check(kLast - row.back, 7).outcome, row.outcome) << row.back << " behind";
  }
}

// The device's count came round nearly a lap (a track now stands just behind the old one): the serials just
// behind the old track are the device's next ones, and what the old track took there long ago no longer
// refuses them. A report after a missed one there is held and confirmed by the next, never refused.
TEST(BeaconQuickWindowTest, WhatALappedTrackTookNoLongerRefusesTheDevicesNextSerials) {
  constexpr uint64_t kM = VanyxBQuickSerialWindow::kModulus;
  VanyxBQuickSerialWindow window;
  // The old track took 900 to 1000 step by step; the device's track is 12 short of a whole lap past it.
  const uint64_t device = 1000 + kM - 12;
  window.restore({Track{1000, 0, 0, 900}, Track{device, device - VanyxBQuickSerialWindow::kWrapDistance, 1, device}});
  EXPECT_EQ(window.check((device + 2) % kM, 7).outcome, Outcome::held) << "the report after a missed one";
  const auto next = window.check((device + 3) % kM, 8);
  EXPECT_EQ(next.outcome, Outcome::taken);
  EXPECT_EQ(next.confirmed, (std::vector<uint64_t>{(device + 2) % kM}));
}

// After a run of copies, frames with payloads of their own under the serials the copies took are held, each
// behind the last (so none confirms another): no more than kCopyHeldLimit wait, and the next step of the
// track confirms those, in the order of their serials (the device's).
TEST(BeaconQuickWindowTest, FramesUnderTheCopiesSerialsWaitWithinTheirLimit) {
  using Window = VanyxBQuickSerialWindow;
  Window window;
  for (uint64_t sn = 1000; sn < 1016; ++sn) ASSERT_EQ(window.check(sn, sn).outcome, Outcome::taken);
  for (uint64_t i = 0; i < 100; ++i) ASSERT_EQ(window.check(1016 + i, 1000 + i % 16).outcome, Outcome::taken);
  for (uint64_t sn = 1115; sn >= 1016; --sn) EXPECT_EQ(window.check(sn, 5000 + sn).outcome, Outcome::held) << sn;
  EXPECT_EQ(window.held().size(), Window::kCopyHeldLimit);
  std::vector<uint64_t> inOrder;
  for (uint64_t sn = 1016; sn < 1016 + Window::kCopyHeldLimit; ++sn) inOrder.push_back(sn);
  const auto next = window.check(1116, 9999);
  EXPECT_EQ(next.outcome, Outcome::taken);
  EXPECT_EQ(next.confirmed, inOrder);
}

}  // namespace
}  // namespace vanyx
