#include "beacon/receiver/b_report_window.h"

#include <algorithm>

namespace vanyx {
namespace {

constexpr uint64_t kModulus = VanyxBReportWindow::kModulus;

uint64_t stepFrom(uint64_t from, uint64_t serial) { return (serial % kModulus + kModulus - from % kModulus) % kModulus; }

void restoreWindow(VanyxBSerialWindow& window, const VanyxBReportWindow::KeptWindow& kept) {
  if (kept.last) window.restore(*kept.last, kept.start);
}

}  // namespace

std::vector<VanyxBReportWindow::Told> VanyxBReportWindow::take(const Frame& frame, bool awaited) {
  const bool hadStarts[] = {reports_.startPosition().has_value(), answers_.startPosition().has_value(),
                            count_.startPosition().has_value()};
  const uint64_t serial = frame.serial % kModulus;
  std::vector<Held> confirmed;
  for (auto held = held_.begin(); held != held_.end();) {
    const uint64_t step = stepFrom(held->first.first, serial);
    if (step == 0 || step > kJumpStep) {
      ++held;
      continue;
    }
    confirmed.push_back(held->second);
    held = held_.erase(held);
  }
  std::vector<Told> told;
  if (confirmed.empty()) {
    if (auto step = count_.stepTo(serial); step && *step > kJumpStep) {
      hold(frame, awaited, told);
      return told;
    }
  }
  // The confirmed ones in the device's order: by their distance from where it was known to be.
  const uint64_t from = count_.lastPosition().value_or(0);
  std::stable_sort(confirmed.begin(), confirmed.end(), [&](const Held& a, const Held& b) {
    return stepFrom(from, a.frame.serial) < stepFrom(from, b.frame.serial);
  });
  confirmed.push_back({frame, false});
  for (const auto& each : confirmed) {
    if (each.told) {
      countTold(each.frame);
    } else if (auto one = count(each.frame)) {
      told.push_back(*one);
    }
  }
  // What the device has counted past is no longer waiting for it.
  std::erase_if(heldSerials_, [&](uint64_t held) { return !count_.isNew(held); });
  std::erase_if(held_, [&](const auto& entry) {
    return std::find(heldSerials_.begin(), heldSerials_.end(), entry.first.first) == heldSerials_.end();
  });
  if (hadStarts[0] != reports_.startPosition().has_value() || hadStarts[1] != answers_.startPosition().has_value() ||
      hadStarts[2] != count_.startPosition().has_value()) {
    rareChange_ = true;
  }
  return told;
}

void VanyxBReportWindow::hold(const Frame& frame, bool awaited, std::vector<Told>& told) {
  const uint64_t serial = frame.serial % kModulus;
  // Told to the task that waits for it, once: a block told before, or one among the device's last answers,
  // is no new answer (it stays held, its confirmation counting it as it would any other).
  const bool tell = awaited && !frame.report && !recentAnswer(frame.digest);
  // One frame per serial and command waits, the first; one told takes the place of one that was not.
  if (auto held = held_.find({serial, frame.command}); held != held_.end() && (held->second.told || !tell)) return;
  if (std::find(heldSerials_.begin(), heldSerials_.end(), serial) == heldSerials_.end()) {
    heldSerials_.push_back(serial);
    if (heldSerials_.size() > kHeldSerialLimit) {
      const uint64_t oldest = heldSerials_.front();
      heldSerials_.erase(heldSerials_.begin());
      std::erase_if(held_, [&](const auto& entry) { return entry.first.first == oldest; });
    }
  }
  held_[{serial, frame.command}] = {frame, awaited && !frame.report};
  if (!tell) return;
  toldAhead_.push_back(frame.digest);
  if (toldAhead_.size() > kToldAheadLimit) toldAhead_.erase(toldAhead_.begin());
  rareChange_ = true;
  told.push_back({frame.ticket, false, true});
}

std::optional<VanyxBReportWindow::Told> VanyxBReportWindow::count(const Frame& frame) {
  if (frame.report) {
    if (!reports_.accept(frame.serial)) return std::nullopt;
    count_.accept(frame.serial);
    return Told{frame.ticket, false};
  }
  if (countedBeforeRestart(frame.serial) || recentAnswer(frame.digest)) {
    return Told{frame.ticket, true};
  }
  rememberAnswer(frame.digest);
  answers_.accept(frame.serial);
  count_.accept(frame.serial);
  return Told{frame.ticket, false};
}

void VanyxBReportWindow::countTold(const Frame& frame) {
  if (!recentAnswer(frame.digest)) rememberAnswer(frame.digest);
  answers_.accept(frame.serial);
  count_.accept(frame.serial);
}

bool VanyxBReportWindow::countedBeforeRestart(uint64_t serial) const {
  const auto last = count_.lastPosition();
  if (!countBefore_ || !last || count_.isNew(serial)) return false;
  // Behind the count: where it lies on the count, measured back from its last serial.
  return stepFrom(serial, *last) >= *last - *countBefore_;
}

bool VanyxBReportWindow::recentAnswer(uint64_t digest) const {
  const auto recentEnd = recentAnswers_.begin() + static_cast<std::ptrdiff_t>(recentCount_);
  return std::find(recentAnswers_.begin(), recentEnd, digest) != recentEnd ||
         std::find(toldAhead_.begin(), toldAhead_.end(), digest) != toldAhead_.end();
}

void VanyxBReportWindow::rememberAnswer(uint64_t digest) {
  recentAnswers_[recentNext_] = digest;
  recentNext_ = (recentNext_ + 1) % kRecentAnswerLimit;
  recentCount_ = std::min(recentCount_ + 1, kRecentAnswerLimit);
}

bool VanyxBReportWindow::holds(uint64_t ticket) const {
  return std::any_of(held_.begin(), held_.end(), [&](const auto& entry) { return entry.second.frame.ticket == ticket; });
}

VanyxBReportWindow::Kept VanyxBReportWindow::kept() const {
  return {{reports_.lastPosition(), reports_.startPosition()},
          {answers_.lastPosition(), answers_.startPosition()},
          {count_.lastPosition(), count_.startPosition()},
          toldAhead_};
}

void VanyxBReportWindow::restore(const Kept& kept) {
  *this = VanyxBReportWindow{};
  restoreWindow(reports_, kept.reports);
  restoreWindow(answers_, kept.answers);
  if (kept.count.last) {
    restoreWindow(count_, kept.count);
  } else {
    // Kept without a count of its own: the furthest of the two.
    restoreWindow(count_, kept.reports);
    if (kept.answers.last) {
      if (count_.lastPosition()) {
        count_.accept(*kept.answers.last);
      } else {
        restoreWindow(count_, kept.answers);
      }
    }
  }
  countBefore_ = count_.lastPosition();
  // Kept by a build that kept no first positions: they are written once, as this window now takes them.
  for (const auto* window : {&kept.reports, &kept.answers, &kept.count}) {
    if (window->last && !window->start) rareChange_ = true;
  }
  toldAhead_ = kept.toldAhead;
  if (toldAhead_.size() > kToldAheadLimit) {
    toldAhead_.erase(toldAhead_.begin(), toldAhead_.end() - static_cast<std::ptrdiff_t>(kToldAheadLimit));
  }
}

bool VanyxBReportWindow::takeRareChange() { return std::exchange(rareChange_, false); }

}  // namespace vanyx
