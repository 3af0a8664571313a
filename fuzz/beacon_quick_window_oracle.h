// The promise of the quick-beacon serial window, as one oracle that a model check (every short sequence) and
// the fuzzer (long random ones) drive alike. A game plays a quick beacon, an attacker who recorded every
// frame the device ever sent (some that the phone never heard among them), and the owner's answer to what
// the window takes: the upload of every frame taken or confirmed, and the acknowledgement (a command that
// carries the report's payload, which the device obeys unless it is the report it awaits) of every frame
// taken as a step of the window's anchored track whose payload is none of the recent ones.
//
// What it checks, on every frame:
//   - no acknowledgement carries a payload but for the device's own report, or for a recording under
//     exactly the serial the device sends next (what the wire form leaves open: a copy of that serial is the
//     device's report as far as anyone can tell, and a run of such copies moves what "next" means);
//   - the device's own report is taken or held, even after a run of copies (recordings of a payload the
//     window took lately) took its serial and the ones after it; only a recording of a payload older than
//     the window's memory, taken under exactly that serial as the device's next, may take its place;
//   - a report of the device that the window held is taken by the time the device's next report is taken
//     or held, unless a frame of another payload was held under its serial first (one frame is held per
//     serial): after a run of copies of any length, none of the device's reports is lost;
//   - nothing the device sent is uploaded twice, but for such a copy, for a recording under a serial the
//     device has not reached yet (as readily the device itself after a gap: it is uploaded, never answered),
//     and for a recording of a payload older than the window's memory under a serial a copy took: held as
//     the device's own report would be there, and confirmed by the device's next, it is uploaded as it is
//     under a serial ahead, so it gives a forger no power it lacked.
// The device counts on by one (its gaps are the fuzzer's own game); restarts keep the window's tracks and
// held frames exactly. A failed check calls `fail` with what failed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "beacon/receiver/b_quick_serial_window.h"

namespace vanyx::quickoracle {

class Game {
 public:
  using Window = VanyxBQuickSerialWindow;
  static constexpr uint64_t kM = Window::kModulus;
  // How many reports the device sent before the game, the first `kUnheard` of them out of the phone's
  // hearing: the attacker's recordings are older than the window's memory of payloads, or never heard.
  static constexpr uint64_t kHistory = 24;
  static constexpr uint64_t kUnheard = 2;

  enum class Recording { recent, old, unheard };

  // `fail` must outlive the game and its copies. `runsOfCopies`: a copy under the serial after a copy taken
  // so counts too (the window cannot tell it from the device's own next report: a run of copies costs the
  // device as many of its reports); false: only one copy, under the device's very next serial.
  Game(uint64_t first, const std::function<void(const std::string&)>& fail, bool runsOfCopies = true)
      : fail_(&fail), position_(first), runsOfCopies_(runsOfCopies) {
    for (uint64_t i = 0; i < kHistory; ++i) {
      ++position_;
      if (i >= kUnheard) hear(position_ % kM, payloadAt(position_), true);
    }
    walkEnd_ = lastForged_ = position_;
  }
  Game& operator=(const Game&) = delete;
  // A copy of the game at this point (the model check branches from it).
  std::unique_ptr<Game> clone() const { return std::unique_ptr<Game>(new Game(*this)); }

  // The device's next report, with a payload of its own.
  void device() {
    ++position_;
    const uint64_t serial = position_ % kM;
    const uint64_t tag = payloadAt(position_);
    // A recording older than the window's memory took this serial while it was the device's next.
    const bool copied = std::find(oldStepTook_.begin(), oldStepTook_.end(), position_) != oldStepTook_.end();
    const auto outcome = hear(serial, tag, true);
    if (outcome == Window::Outcome::refused && !copied) fail("the device's own next report was refused");
    if (walkEnd_ < position_) walkEnd_ = position_;
    if (outcome != Window::Outcome::refused) {
      // What the device held before this report is uploaded by now.
      for (const auto& [serialHeld, at, excused] : deviceHeld_) {
        if (at < position_ && !excused) fail("a held report of the device was not taken by its next");
      }
      std::erase_if(deviceHeld_, [&](const DeviceHeld& entry) { return entry.at < position_; });
    }
  }

  // A recording played back under the serial `offset` from the device's last one (kM - 1: just behind it).
  void attacker(uint64_t offset, Recording which) { attackerAt((position_ + offset) % kM, which); }
  // A recording played back under the serial after the attacker's last one.
  void attackerNext(Recording which) { attackerAt((lastForged_ + 1) % kM, which); }

  void restart() {
    auto tracks = window_.tracks();
    auto held = window_.held();
    window_ = Window();
    window_.restore(std::move(tracks), std::move(held));
    // What the window remembers of payloads and of the order of its frames starts again.
    recentUploads_.clear();
    checks_ = 0;
  }

  // The whole state of the game and its window, as bytes: two games with the same key go on alike (the model
  // check visits each once). The window's memory of payloads is the last ones it took since it started, which
  // are the uploads; the order of its frames counts from its start.
  std::string stateKey() const {
    std::string key;
    auto put = [&](uint64_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(position_);
    put(walkEnd_);
    put(lastForged_);
    put(checks_);
    for (const auto& t : window_.tracks()) {
      put(t.last);
      put(t.floor);
      put(t.takenAt);
      put(t.start);
      for (size_t i = 0; i < t.copies.size(); ++i) {
        if (t.copies[i]) put(i);
      }
      put(~uint64_t{0});
    }
    put(~uint64_t{0});
    for (const auto& h : window_.held()) {
      put(h.serial);
      put(h.tag.value_or(0));
      put(h.from);
    }
    put(~uint64_t{0});
    for (const auto& w : held_) {
      put(w.serial);
      put(w.tag);
      put(w.mayUploadAgain);
    }
    put(~uint64_t{0});
    for (const auto& d : deviceHeld_) {
      put(d.serial);
      put(d.at);
      put(d.excused);
    }
    put(~uint64_t{0});
    for (uint64_t tag : recentUploads_) put(tag);
    put(~uint64_t{0});
    for (uint64_t at : copyTook_) put(at);
    put(~uint64_t{0});
    for (uint64_t at : oldStepTook_) put(at);
    put(~uint64_t{0});
    for (size_t i = 0; i < uploaded_.size(); ++i) {
      if (uploaded_[i]) put(i);
    }
    return key;
  }

  uint64_t position() const { return position_; }
  size_t acknowledgements() const { return acks_; }

 private:
  Game(const Game&) = default;

  static uint64_t payloadAt(uint64_t position) { return 1'000'000 + position; }

  void attackerAt(uint64_t serial, Recording which) {
    lastForged_ = serial;
    uint64_t tag = 0;
    switch (which) {
      case Recording::recent: tag = payloadAt(position_); break;
      case Recording::old: tag = payloadAt(first() + kUnheard); break;
      case Recording::unheard: tag = payloadAt(first()); break;
    }
    // Under the device's next serial (or the next of a run of such copies): the case the wire leaves open (a
    // recent payload there is the device saying the same again, and goes unacknowledged).
    const bool stated = serial == (walkEnd_ + 1) % kM && (runsOfCopies_ || walkEnd_ == position_);
    // A recording under a serial the device has not reached yet is taken (and uploaded) as readily as the
    // device after a gap of the same length: nothing on the wire tells them apart. Its acknowledgement is
    // another matter: that would be a command the device obeys.
    const uint64_t ahead = (serial + kM - position_ % kM) % kM;
    // Older than the window's memory, under a serial a copy took: held, as the device's own report is there.
    const bool recent = std::find(recentUploads_.begin(), recentUploads_.end(), tag) != recentUploads_.end();
    const bool underACopy = !recent && std::any_of(copyTook_.begin(), copyTook_.end(), [&](uint64_t at) {
      return at % kM == serial;
    });
    const bool mayUploadAgain = stated || (ahead >= 1 && ahead < kM / 2) || underACopy;
    const auto outcome = hear(serial, tag, false, stated, mayUploadAgain);
    if (stated && outcome == Window::Outcome::taken) {
      walkEnd_ += 1;
      (recent ? copyTook_ : oldStepTook_).push_back(walkEnd_);
    }
  }

  Window::Outcome hear(uint64_t serial, uint64_t tag, bool mine, bool stated = false, bool mayUploadAgain = false) {
    const bool heldBefore = window_.holds(serial);
    ++checks_;
    const auto verdict = window_.check(serial, tag);
    for (uint64_t confirmed : verdict.confirmed) {
      for (const Waiting& waiting : held_) {
        if (waiting.serial == confirmed) upload(waiting.tag, waiting.mayUploadAgain);
      }
      std::erase_if(held_, [&](const Waiting& w) { return w.serial == confirmed; });
      std::erase_if(deviceHeld_, [&](const DeviceHeld& d) { return d.serial == confirmed; });
    }
    std::erase_if(held_, [&](const Waiting& w) { return !window_.holds(w.serial); });
    if (verdict.outcome == Window::Outcome::held) {
      if (!heldBefore) held_.push_back({serial, tag, mayUploadAgain});
      // Behind another frame of its serial, which waits in its place, it is excused.
      if (mine) deviceHeld_.push_back({serial, position_, heldBefore});
    }
    if (verdict.outcome != Window::Outcome::taken) return verdict.outcome;
    upload(tag, mayUploadAgain);
    if (verdict.anchored && !verdict.recentPayload) {
      ++acks_;
      if (!mine && !stated) fail("an acknowledgement carried a recording's payload to the device");
    }
    return verdict.outcome;
  }

  void upload(uint64_t tag, bool mayUploadAgain) {
    const uint64_t index = tag - payloadAt(first());
    if (uploaded_.size() <= index) uploaded_.resize(index + 1, false);
    if (uploaded_[index] && !mayUploadAgain) fail("a report of the device was uploaded twice");
    uploaded_[index] = true;
    recentUploads_.push_back(tag);
    if (recentUploads_.size() > Window::kRecentPayloadLimit) recentUploads_.erase(recentUploads_.begin());
  }
  uint64_t first() const { return first_; }
  void fail(const char* what) const { (*fail_)(what); }

  struct Waiting {
    uint64_t serial;
    uint64_t tag;
    bool mayUploadAgain;
  };
  struct DeviceHeld {
    uint64_t serial;
    uint64_t at;   // the device's count then
    bool excused;  // behind another frame of its serial
  };

  const std::function<void(const std::string&)>* fail_;
  Window window_;
  uint64_t position_;
  bool runsOfCopies_ = true;
  uint64_t first_ = position_ + 1;  // where the device's history starts
  uint64_t walkEnd_ = 0;  // the device's last serial, or the last copy of a run under its next ones
  uint64_t lastForged_ = 0;
  // The device's count at the serials that a recording took as its next: one the window took lately (a
  // copy), or an older one.
  std::vector<uint64_t> copyTook_;
  std::vector<uint64_t> oldStepTook_;
  std::vector<Waiting> held_;  // the first frame held under each serial
  std::vector<DeviceHeld> deviceHeld_;
  std::vector<bool> uploaded_;  // by the device's count, from its first report
  std::vector<uint64_t> recentUploads_;  // the last ones, in order, since the window started
  uint64_t checks_ = 0;                 // the window's frames since it started
  size_t acks_ = 0;
};

}  // namespace vanyx::quickoracle
