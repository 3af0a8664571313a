// Plays a quick beacon and an attacker against one quick-beacon serial window, and checks what the window
// promises the device whatever the attacker adds. The device counts its serial up from the input's first two
// bytes and says either one of two states (a door sensor) or something new; the attacker records every
// payload it sends and plays any of them back under any serial. Each op is one byte and up to three
// arguments (missing ones read as 0):
//   0, 1: the device's next report (argument: bit 7 new content, else the state in bit 0);
//   2:    the device after a gap (two bytes: reports it sent unheard, then the content byte);
//   3:    a recording (two bytes: a signed offset from the device's last serial; then which payload);
//   4:    a burst of recordings (count, seed);
//   5:    a clean restart (tracks and held frames kept exactly);
//   6:    a crash (each track kept at a mark up to 32 above its last serial);
//   7:    the device's next report, saying again what it said last.
// The checks (a failed one aborts):
//   - the device's own report is never refused, unless the attacker's copy of that serial was taken first
//     (a copy under the device's next serial is the device's report as far as the wire can tell), or it lies
//     just behind (kRefusedBehind) a serial taken nearly a lap of its count ago or one a crash left a mark
//     above (its counter came round to what it said before);
//   - a report of the device that the window held is taken by the time a later report of the device is
//     taken, unless a copy of its serial was taken or held first, it waited far from every track while
//     kFarHeldLimit frames were held after it (a flood, as a jammer could do), a crash left a mark just above
//     it, or the device's counter went on a long way (more than a track's reach, kModulus - kWrapDistance, or
//     round past where a track stands) before that later report, or that report is a step of a track the
//     device was not at within most of a lap.
// Then the same input plays the game of beacon_quick_window_oracle.h (what is acknowledged, uploaded and
// refused, the device counting on by one), from the same first serial, its ops one byte and one argument:
//   0: the device's next report;
//   1: a recording under an offset from the device's last serial (argument % 7: -1, 0, +1, +2, +64, +501,
//      +1,024; argument / 7 % 3: its payload, the device's last, one older than the window's memory, one the
//      phone never heard);
//   2: a recording under the serial after the attacker's last one (argument % 3: its payload);
//   3: a clean restart.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "beacon/receiver/b_quick_serial_window.h"
#include "beacon_quick_window_oracle.h"

using namespace vanyx;

namespace {

using Window = VanyxBQuickSerialWindow;
constexpr uint64_t kM = Window::kModulus;
constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kTwoStates[2] = {101, 102};

struct Pending {
  uint64_t serial = 0;
  uint64_t position = 0;
  uint64_t holdsAtHold = 0;
  bool copied = false;     // a copy of its serial was held first
  bool confirmed = false;
  bool gone = false;       // the window let it go unconfirmed
  bool goneFar = false;    // ... while far from every track
  uint64_t holdsAtGone = 0;
};

class Game {
 public:
  explicit Game(uint64_t first) : position_(first), forgedTakenAt_(kM, kNone) {
    window_ = std::make_unique<Window>();
    device(content(0));
  }

  void device(uint64_t tag) {
    const uint64_t serial = position_ % kM;
    recorded_.push_back(tag);
    last_ = tag;
    // A copy of this serial already waits: the device's frame waits as that one.
    const bool copyHeld = window_->holds(serial);
    const auto verdict = window_->check(serial, tag);
    settle(verdict);
    if (verdict.outcome == Window::Outcome::refused) {
      const bool copied = forgedTakenAt_[serial] != kNone && position_ - forgedTakenAt_[serial] < kM;
      // Just behind a serial taken nearly a lap ago of the device's count (its counter came round to where
      // it, or a copy, was taken), or one a crash left a mark above.
      bool nearlyALap = false;
      for (uint64_t back = 0; back < Window::kRefusedBehind && !nearlyALap; ++back) {
        const uint64_t at = takenAt_[(serial + back) % kM];
        nearlyALap = (at != kNone && position_ - at >= kM - Window::kRefusedBehind) || claimed_[(serial + back) % kM];
      }
      if (!copied && !nearlyALap) std::abort();
      return;
    }
    if (verdict.outcome == Window::Outcome::held) {
      takenAt_[serial] = position_;
      pending_.push_back({serial, position_, holds_, copyHeld});
      return;
    }
    // A step of a track the device was not at within a lap (its counter came round to an old one): nothing
    // ties what it held since to it.
    const uint64_t before = takenAt_[(serial + kM - 1) % kM];
    const bool foreign = verdict.step && (before == kNone || position_ - before >= Window::kWrapDistance);
    for (const auto& p : pending_) {
      if (p.position >= position_ || p.confirmed || foreign) continue;
      const bool copied = p.copied || (forgedTakenAt_[p.serial] != kNone && forgedTakenAt_[p.serial] + kM > p.position);
      const bool flooded = p.gone && p.goneFar && p.holdsAtGone - p.holdsAtHold >= Window::kFarHeldLimit;
      // The device's counter went more than half a lap round since: on the ring it lies nearer behind that
      // frame than ahead of it.
      // Or since it was last taken: the track it counted on then may lie anywhere on the ring.
      // (A second gap of more than a track's forward reach, kM - kWrapDistance, right after it counts so.)
      const bool lapped = position_ - p.position >= kM - Window::kWrapDistance || position_ - lastTaken_ >= Window::kWrapDistance;
      // On its way here the device's counter came round past where a track stands (one it was heard at a
      // lap or more ago, or a copy's): from there on its count reads as a recording's.
      bool passedATrack = false;
      for (const auto& track : window_->tracks()) {
        passedATrack = passedATrack || (track.last % kM + kM - p.serial) % kM < (serial + kM - p.serial) % kM;
      }
      // A crash left a mark just above it: what it could have taken, it may not confirm either.
      bool crashed = false;
      for (uint64_t back = 0; back < Window::kRefusedBehind && !crashed; ++back) crashed = claimed_[(p.serial + back) % kM];
      if (!copied && !flooded && !lapped && !passedATrack && !crashed) std::abort();
    }
    pending_.clear();
    lastTaken_ = position_;
    takenAt_[serial] = position_;
  }

  void attacker(uint64_t serial, uint64_t tag) {
    serial %= kM;
    const auto verdict = window_->check(serial, tag);
    if (verdict.outcome == Window::Outcome::taken) forgedTakenAt_[serial] = takenAt_[serial] = position_;
    if (verdict.outcome == Window::Outcome::held && !window_->holds(serial)) std::abort();
    settle(verdict);
  }

  void restart(uint64_t raise) {
    auto tracks = window_->tracks();
    for (auto& track : tracks) {
      if (raise == 0) break;
      // The serials up to the mark count as taken: the device's among them, and those just behind them, are
      // refused as the serials it was last heard at are.
      for (uint64_t up = 1; up <= raise; ++up) claimed_[(track.last + up) % kM] = true;
      track.last += raise;
      track.start = track.last;
      // The copies are kept by distance from the last serial: none took what lies up to the mark.
      track.copies <<= raise;
    }
    auto held = window_->held();
    window_ = std::make_unique<Window>();
    window_->restore(std::move(tracks), std::move(held));
  }

  uint64_t content(uint8_t arg) {
    if (arg & 0x80) return 1000 + position_;
    return kTwoStates[arg & 1];
  }
  uint64_t recording(uint8_t which) const { return recorded_[which % recorded_.size()]; }
  uint64_t lastTag() const { return last_; }
  uint64_t position() const { return position_; }
  void advance(uint64_t by) { position_ += by; }

 private:
  // What the verdict took, held or let go, for the pending reports and the attacker's serials.
  void settle(const Window::Verdict& verdict) {
    if (verdict.outcome == Window::Outcome::held) ++holds_;
    for (uint64_t serial : verdict.confirmed) {
      bool mine = false;
      for (auto& p : pending_) {
        if (p.serial == serial && !p.confirmed && !p.gone) {
          p.confirmed = true;
          mine = true;
        }
      }
      if (!mine) forgedTakenAt_[serial] = takenAt_[serial] = position_;
    }
    for (auto& p : pending_) {
      if (p.confirmed || p.gone || window_->holds(p.serial)) continue;
      p.gone = true;
      p.goneFar = !near(p.serial);
      p.holdsAtGone = holds_;
    }
  }
  bool near(uint64_t serial) const {
    for (const auto& track : window_->tracks()) {
      const uint64_t ahead = (serial + kM - track.last % kM) % kM;
      if (ahead >= 2 && ahead <= Window::kJumpStep) return true;
    }
    return false;
  }

  std::unique_ptr<Window> window_;
  uint64_t position_;
  uint64_t last_ = 0;
  uint64_t holds_ = 0;
  uint64_t lastTaken_ = 0;
  std::vector<uint64_t> recorded_;
  std::vector<uint64_t> forgedTakenAt_;
  // Where the device was taken or held, or a copy taken (the device's count then); what a crash claimed.
  std::vector<uint64_t> takenAt_ = std::vector<uint64_t>(kM, kNone);
  std::vector<bool> claimed_ = std::vector<bool>(kM, false);
  std::vector<Pending> pending_;
};

void playOracle(const uint8_t* data, size_t size) {
  using Oracle = quickoracle::Game;
  static const std::function<void(const std::string&)> fail = [](const std::string& what) {
    std::fprintf(stderr, "quick window oracle: %s\n", what.c_str());
    std::abort();
  };
  Oracle game(static_cast<uint64_t>(data[0]) << 8 | data[1], fail);
  constexpr uint64_t kOffsets[] = {kM - 1, 0, 1, 2, 64, 501, 1024};
  constexpr Oracle::Recording kRecordings[] = {Oracle::Recording::recent, Oracle::Recording::old,
                                               Oracle::Recording::unheard};
  size_t i = 2;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  for (size_t ops = 0; i < size && ops < 4096; ++ops) {
    const uint8_t op = next();
    switch (op % 4) {
      case 0:
        game.device();
        break;
      case 1: {
        const uint8_t arg = next();
        game.attacker(kOffsets[arg % 7], kRecordings[arg / 7 % 3]);
        break;
      }
      case 2:
        game.attackerNext(kRecordings[next() % 3]);
        break;
      case 3:
        game.restart();
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Game game(static_cast<uint64_t>(data[0]) << 8 | data[1]);
  size_t i = 2;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  // Long inputs cost time, not coverage.
  for (size_t ops = 0; i < size && ops < 4096; ++ops) {
    const uint8_t op = next();
    switch (op % 8) {
      case 0:
      case 1:
        game.advance(1);
        game.device(game.content(next()));
        break;
      case 2: {
        const uint64_t gap = static_cast<uint64_t>(next()) << 8 | next();
        game.advance(1 + gap % (kM - 1));
        game.device(game.content(next()));
        break;
      }
      case 3: {
        const auto offset = static_cast<int16_t>(static_cast<uint16_t>(next() << 8 | next()));
        game.attacker(game.position() + kM + static_cast<uint64_t>(static_cast<int64_t>(offset)), game.recording(next()));
        break;
      }
      case 4: {
        const size_t count = 1 + next() % 8;
        uint32_t seed = 0x9E3779B9u ^ next();
        for (size_t k = 0; k < count; ++k) {
          seed ^= seed << 13;
          seed ^= seed >> 17;
          seed ^= seed << 5;
          game.attacker(seed, game.recording(static_cast<uint8_t>(seed >> 16)));
        }
        break;
      }
      case 5:
        game.restart(0);
        break;
      case 6:
        game.restart(1 + next() % 32);
        break;
      case 7:
        game.advance(1);
        game.device(game.lastTag());
        break;
    }
  }
  playOracle(data, size);
  return 0;
}
