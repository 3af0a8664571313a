// VanyxKeptMarks: the numbers that replay windows must remember across a restart of the process (the highest
// serial or sequence number heard from each sender), kept without a write per frame.
//
// Each key (one window) has a mark on disk that is never below the highest number noted for it, reserved
// ahead: a mark is written `step` numbers above the window's highest number, and once the window has used
// half of that, a new one is asked for. The marks asked for within one slice of time (kKeptMarksWriteSlice)
// go to the disk together, in one write; only a window that reaches its mark before that write (one that
// takes more than half a step within a slice, or a new window) starts a write at once, which takes every
// mark asked for so far with it. So the writes per second are bounded by the slice, not by how many windows
// change, as long as no window runs through half a step within one; and each write takes only the keys
// changed since the last one, so neither a frame's cost nor a write's depends on how many windows are kept.
// After a restart a window refuses every number at or below its kept mark, so whatever it accepted before
// the restart stays refused. A clean stop (`flush`, also run by the destructor) writes the exact highest
// numbers, so a clean restart loses no genuine number; after a crash at most `step` genuine numbers above
// the last one accepted are refused once. Leaving the process is a clean stop: every keeper still alive is
// flushed first (foundation/process_exit.h), since the services that own keepers live until the end.
// Counters that wrap are noted as positions on the unwrapped count. The owner bounds its windows (and
// forgets the ones it lets go). An extra value, like a forgotten key, goes with the next write, within one
// slice (at once when none was started in the last one), so values changed per frame cost a write per slice,
// not per frame. Thread-safe.
//
// The keeper makes the data directory with its first write when the directory is not there yet; one that
// was there (when the keeper was made, or since it made it) and has gone since was removed by its owner,
// and the keeper writes nothing more into its place.
//
// The marks are sealed (foundation/crypto/sealed_file.h) under the owner's keychain secret, in a log of
// their own in the data directory (foundation/kept_marks_log.h: a snapshot, then the changes, folded now and
// then); a log that is missing, tampered with at its start or sealed under another secret reads as nothing
// kept, and one changed further on reads as the writes before the change left it. Marks kept in one sealed
// settings record, as before the log, are read when there is no log yet. One keeper of a record key at a
// time: a second one alive at once may lose what the other wrote since it was made.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class DispatchQueue;

// How long the marks asked for gather before they go to the disk in one write.
inline constexpr std::chrono::milliseconds kKeptMarksWriteSlice{250};

// The JSON value a settings record holds sealed (base64 text of a sealed file, as kept marks were written
// before their log), or none with `*error` (when given) saying why: no such record, not base64, not sealed
// for `purpose` under `secret`, or not JSON.
std::optional<Value> vanyxsdk_readSealedRecord(std::string_view recordKey, const Bytes& secret, std::string_view purpose,
                                               VanyxError* error = nullptr);

class VanyxKeptMarks {
 public:
  // `recordKey`: names the marks' log (and the settings record that held them before it); `purpose`: the
  // sealed entries' purpose (one per kind of window); `secret`: the keychain's bytes that seal them (empty:
  // nothing is read or kept, the marks last as long as the process); `step`: how far above a noted number
  // its mark is written (at least 1).
  VanyxKeptMarks(std::string recordKey, std::string purpose, Bytes secret, uint64_t step);
  // Flushes (see flush()), unless dropWithoutFlushForTesting() was called.
  ~VanyxKeptMarks();
  VanyxKeptMarks(const VanyxKeptMarks&) = delete;
  VanyxKeptMarks& operator=(const VanyxKeptMarks&) = delete;

  // The mark kept for `key` before this keeper was made: its window refuses every number at or below it.
  // None when nothing was kept for it (or it was forgotten since).
  std::optional<uint64_t> keptMark(std::string_view key) const;
  // The small value kept with `key` (see setExtra), null when there is none.
  Value keptExtra(std::string_view key) const;
  // The keys that had a mark or an extra value when this keeper was made (and are not forgotten since).
  std::vector<std::string> keptKeys() const;

  // The frame path: `highest` is now the highest number accepted into `key`'s window. No serialising and no
  // disk here: one look-up and, when a new mark is due, the key's place among the changes and at most one
  // write asked for. The keeper allocates nothing here but for a key's first note and the timer of a slice's
  // write.
  void note(std::string_view key, uint64_t highest);
  // A small value kept with `key` (a session's order, a sender's flags, the frames a window holds); on disk
  // within one slice.
  void setExtra(std::string_view key, Value extra);
  // `key`'s window starts afresh (the device was paired again or has a new key): its mark and extra go.
  void forget(std::string_view key);
  // Every window starts afresh.
  void forgetAll();
  // Writes the exact highest number of every window and returns when that is durable. Nothing is written
  // when the disk already holds exactly that.
  void flush();

  // Returns when every write started or queued to start at once is durable; one waiting for the end of its
  // slice waits on (tests move the manual clock past it).
  void waitForWritesForTesting();
  // The file that holds the marks of `recordKey` in the current data directory (for tests that look at what
  // the disk holds; owners use the calls above only).
  static std::filesystem::path filePath(std::string_view recordKey);
  // The destructor then writes nothing (a write queued already still lands; one waiting for its slice
  // does not): what a crash leaves on disk.
  void dropWithoutFlushForTesting();

  struct State;

  // Flushes every keeper alive: the first step of leaving the process (tests call it directly). A keeper
  // whose data folder is gone writes nothing.
  static void flushAllAlive();

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<DispatchQueue> queue_;  // none when nothing is kept
};

}  // namespace vanyx
