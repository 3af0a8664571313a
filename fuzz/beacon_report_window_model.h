// A version 1 device, an attacker and restarts of the phone played against one device's report window
// (beacon/receiver/b_report_window.h), with the window's promises checked after every step. Shared by the
// small-scope exhaustive check (tests/beacon/beacon_report_window_model_test.cpp) and the version 1 window
// fuzzer, so that both hold the window to one oracle:
// - the device's own frame heard is told (not as a repeat) at once, or, held after a jump, by the time the
//   device's next frame heard, at most kJumpStep serials on, is told; an answer a task waits for is told at
//   once. Exempt: a frame held at a restart (held frames are not kept), and a serial at or behind one the
//   attacker had counted (a forged frame within the jump step moves the window: the risk the step takes);
// - nothing is told twice: no frame, no report's block as new, and no answer's block as new while it is
//   among the last answers the window remembers;
// - a restart changes nothing the window decides: what it keeps comes back exactly, and a probe at each of
//   the offsets below is told, held or refused as the window before the restart would have (unless a frame
//   held then would have been confirmed by it), marked a repeat only where the device's count does not take
//   it as new.
// The device counts every frame on one counter; a silence across the counter's wrap stays within the 9,999
// serials past the last one heard that the window takes by its rule.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "beacon/receiver/b_report_window.h"

namespace vanyx::v1model {

constexpr uint64_t kModulus = VanyxBReportWindow::kModulus;
constexpr uint64_t kJumpStep = VanyxBReportWindow::kJumpStep;
// Where a device at `device`, last counted at `lastHeard`, is after `gap` serials unheard: across the counter's
// wrap, at most 9,000 past the last one counted (the window takes 9,999 there by its rule), never back.
inline uint64_t silenceEnd(uint64_t lastHeard, uint64_t device, uint64_t gap) {
  const uint64_t since = (device + kModulus - lastHeard) % kModulus;
  uint64_t to = since + gap;
  if (lastHeard + to >= kModulus) to = std::max(since, std::min<uint64_t>(to, 9'000));
  return (lastHeard + to) % kModulus;
}

// Serials the attacker's blocks carry, relative to the device's last one: a replay of it, the ones just
// around it, the edges of the jump step and a silence longer than a wrap takes.
constexpr int64_t kOffsets[] = {-1, 0, 1, 2, 64, 1024, 1025, 10'001};

enum class Kind : uint8_t {
  deviceReport,         // the device's next frame, heard: a report
  deviceAnswer,         // an answer no task waits for
  deviceAwaitedAnswer,  // the answer the running task waits for
  deviceMissed,         // the device's next frame, not heard (the attacker records it)
  deviceSilence,        // the device counts `offset` serials unheard and unrecorded
  attackerFresh,        // a block of the phone's (a command) framed as the device's, at `offset` from its last
  attackerRecent,       // the device's last frame again
  attackerOld,          // the device's first frame again
  attackerMissed,       // the last frame the phone missed
  restart,              // a clean restart: the window comes back from what it kept
};

struct Event {
  Kind kind = Kind::deviceReport;
  int64_t offset = 0;
  bool report = false;
  bool awaited = false;
};

class Model {
 public:
  explicit Model(uint64_t firstSerial) : device_(firstSerial % kModulus) {
    // The device's first frame (its answer to the pairing) opens the window.
    first_ = send(false);
    lastHeard_ = device_;
    hear(first_, false);
    first_.ticket = 0;
  }

  // What the window broke by this step, if anything.
  std::optional<std::string> apply(const Event& event) {
    breach_.reset();
    switch (event.kind) {
      case Kind::deviceReport:
      case Kind::deviceAnswer:
      case Kind::deviceAwaitedAnswer: {
        const bool awaited = event.kind == Kind::deviceAwaitedAnswer;
        const Sent frame = hear(send(event.kind == Kind::deviceReport), awaited);
        last_ = frame;
        lastHeard_ = device_;
        for (const auto& p : pending_) {
          const uint64_t step = stepFrom(p.serial, frame.serial);
          if (step > 0 && step <= kJumpStep && !toldTickets_.count(p.ticket) && !exempt(p.serial)) {
            fail("the device's frame at " + std::to_string(p.serial) + " was not told by its next one");
          }
        }
        pending_.clear();
        if (!toldNew(frame.ticket) && !exempt(frame.serial)) {
          if (awaited) fail("the awaited answer at " + std::to_string(frame.serial) + " was not told at once");
          pending_.push_back(frame);
        }
        break;
      }
      case Kind::deviceMissed:
        missed_ = send(event.report);
        break;
      case Kind::deviceSilence: {
        // Measured from where the window counted to: a frame heard but held moved nothing.
        const uint64_t counted = window_.kept().count.last.value_or(lastHeard_) % kModulus;
        device_ = silenceEnd(counted, device_, static_cast<uint64_t>(event.offset));
        break;
      }
      case Kind::attackerFresh: {
        const Sent frame{(device_ + kModulus + static_cast<uint64_t>(kModulus + event.offset)) % kModulus,
                         nextDigest_++, event.report, 0, true};
        hear(frame, event.awaited);
        break;
      }
      case Kind::attackerRecent:
        if (last_) hear(*last_, event.awaited, true);
        break;
      case Kind::attackerOld:
        hear(first_, event.awaited, true);
        break;
      case Kind::attackerMissed:
        if (missed_) hear(*missed_, event.awaited, true);
        break;
      case Kind::restart:
        restart();
        break;
    }
    return breach_;
  }

 private:
  struct Sent {
    uint64_t serial = 0;
    uint64_t digest = 0;
    bool report = false;
    uint64_t ticket = 0;
    bool attacker = false;
  };

  static uint64_t stepFrom(uint64_t from, uint64_t to) { return (to % kModulus + kModulus - from % kModulus) % kModulus; }
  // `serial` lies at or behind `mark`, within a span far shorter than a lap.
  static bool atOrBehind(uint64_t serial, uint64_t mark) { return stepFrom(serial, mark) < (uint64_t{1} << 20); }


  Sent send(bool report) {
    device_ = (device_ + 1) % kModulus;
    return {device_, nextDigest_++, report, 0, false};
  }

  bool toldNew(uint64_t ticket) const { return toldTickets_.count(ticket) && !toldRepeat_.count(ticket); }

  bool exempt(uint64_t serial) const { return attackerFurthest_ && atOrBehind(serial, *attackerFurthest_); }

  void fail(const std::string& what) {
    if (!breach_) breach_ = what;
  }

  Sent hear(Sent frame, bool awaited, bool replay = false) {
    frame.ticket = ++nextTicket_;
    if (replay) frame.attacker = true;
    sent_[frame.ticket] = frame;
    const auto told = window_.take({.serial = frame.serial,
                                    .command = static_cast<uint8_t>(frame.report ? 5 : 3),
                                    .report = frame.report,
                                    .digest = frame.digest,
                                    .ticket = frame.ticket},
                                   awaited);
    for (const auto& each : told) {
      if (!toldTickets_.insert(each.ticket).second) fail("a frame was told twice");
      const Sent& one = sent_[each.ticket];
      if (each.repeat) {
        toldRepeat_.insert(each.ticket);
        continue;
      }
      // An answer counts as a repeat while it is among the device's last answers; older ones go to the tasks'
      // own floor.
      if (auto [at, added] = toldDigests_.try_emplace(one.digest, answersTold_); !added) {
        if (one.report || answersTold_ - at->second < VanyxBReportWindow::kRecentAnswerLimit) {
          fail("a block was told as new twice");
        }
      }
      if (!one.report) ++answersTold_;
      if (one.attacker && (!attackerFurthest_ || atOrBehind(*attackerFurthest_, one.serial))) {
        attackerFurthest_ = one.serial;
      }
    }
    if (window_.holds(frame.ticket)) heldTickets_.insert(frame.ticket);
    std::erase_if(heldTickets_, [&](uint64_t ticket) { return !window_.holds(ticket); });
    return frame;
  }

  struct Verdict {
    bool told = false;
    bool repeat = false;
    bool held = false;
    bool operator==(const Verdict&) const = default;
  };
  static Verdict probe(VanyxBReportWindow window, uint64_t serial, bool report) {
    const uint64_t ticket = ~uint64_t{0};
    Verdict verdict;
    for (const auto& each : window.take({.serial = serial,
                                         .command = static_cast<uint8_t>(report ? 5 : 3),
                                         .report = report,
                                         .digest = ~uint64_t{0},
                                         .ticket = ticket},
                                        false)) {
      if (each.ticket == ticket) verdict = {true, each.repeat, false};
    }
    verdict.held = window.holds(ticket);
    return verdict;
  }

  void restart() {
    VanyxBReportWindow restored;
    restored.restore(window_.kept());
    const auto before = window_.kept();
    const auto after = restored.kept();
    auto same = [](const VanyxBReportWindow::KeptWindow& a, const VanyxBReportWindow::KeptWindow& b) {
      return a.last == b.last && a.start == b.start;
    };
    if (!same(before.reports, after.reports) || !same(before.answers, after.answers) ||
        !same(before.count, after.count) || before.toldAhead != after.toldAhead) {
      fail("the window did not come back as it was kept");
    }
    // Where the count does not take a serial as new, an answer is one the device gave before the restart.
    VanyxBSerialWindow count(kModulus, VanyxBReportWindow::kWrapDistance);
    if (before.count.last) count.restore(*before.count.last, before.count.start);
    for (int64_t offset : kOffsets) {
      const uint64_t serial = (device_ + kModulus + static_cast<uint64_t>(kModulus + offset)) % kModulus;
      // A held frame it confirms is told or counted before it without the restart: not comparable.
      const bool confirms = std::any_of(heldTickets_.begin(), heldTickets_.end(), [&](uint64_t ticket) {
        // (or one under its serial, which the probe would not displace)
        return stepFrom(sent_[ticket].serial, serial) <= kJumpStep;
      });
      if (confirms) continue;
      for (bool report : {true, false}) {
        const Verdict was = probe(window_, serial, report);
        const Verdict now = probe(restored, serial, report);
        const bool behind = before.count.last && !count.isNew(serial);
        if (was == now || (behind && was.told && now.told && now.repeat && !was.repeat && !was.held && !now.held)) {
          continue;
        }
        fail("after a restart the window decides otherwise on a " + std::string(report ? "report" : "answer") +
             " at offset " + std::to_string(offset));
      }
    }
    window_ = restored;
    // Held frames are not kept.
    pending_.clear();
    heldTickets_.clear();
  }

  VanyxBReportWindow window_;
  uint64_t device_ = 0;
  uint64_t lastHeard_ = 0;
  uint64_t nextTicket_ = 0;
  uint64_t nextDigest_ = 1;
  Sent first_;
  std::optional<Sent> last_;
  std::optional<Sent> missed_;
  std::map<uint64_t, Sent> sent_;
  std::set<uint64_t> toldTickets_;
  std::set<uint64_t> toldRepeat_;
  std::map<uint64_t, uint64_t> toldDigests_;  // block -> how many answers were told before it
  uint64_t answersTold_ = 0;
  std::set<uint64_t> heldTickets_;
  std::vector<Sent> pending_;
  std::optional<uint64_t> attackerFurthest_;
  std::optional<std::string> breach_;
};

// Every kind of step: the device's, the attacker's at each offset (its answers past the jump step as a task
// waits) and a restart.
inline std::vector<Event> everyStep() {
  std::vector<Event> steps = {{.kind = Kind::deviceReport},
                              {.kind = Kind::deviceAnswer},
                              {.kind = Kind::deviceAwaitedAnswer},
                              {.kind = Kind::deviceMissed, .report = true},
                              {.kind = Kind::deviceSilence, .offset = 1'025},
                              {.kind = Kind::deviceSilence, .offset = 10'001},
                              {.kind = Kind::attackerRecent, .awaited = true},
                              {.kind = Kind::attackerOld, .awaited = true},
                              {.kind = Kind::attackerMissed, .awaited = true},
                              {.kind = Kind::restart}};
  for (int64_t offset : kOffsets) {
    steps.push_back({.kind = Kind::attackerFresh, .offset = offset, .report = true});
    steps.push_back({.kind = Kind::attackerFresh, .offset = offset, .report = false, .awaited = offset > 1'000});
  }
  return steps;
}

// Bytes as steps: the device's first serial in the first three, then one step of everyStep() per byte.
inline std::optional<std::string> play(const uint8_t* data, size_t size) {
  if (size < 3) return std::nullopt;
  static const std::vector<Event> steps = everyStep();
  Model model(uint64_t{data[0]} << 16 | uint64_t{data[1]} << 8 | data[2]);
  for (size_t at = 3; at < size; ++at) {
    if (auto breach = model.apply(steps[data[at] % steps.size()])) return *breach + " at byte " + std::to_string(at);
  }
  return std::nullopt;
}

}  // namespace vanyx::v1model
