// VanyxKeptMarks: the numbers that replay windows must remember across a restart of the process (the highest
// serial or sequence number heard from each sender), kept without a write per frame.
//
// Each key (one window) has a mark on disk that is never below the highest number noted for it: when a
// noted number passes the mark, the mark moves `step` numbers above it and one write is queued. The write
// runs on the keeper's own queue and takes only the keys changed since the last one, so neither a frame's
// cost nor a write's depends on how many windows are kept; writes asked for while one is queued join it.
// After a restart a window refuses every number at or below its kept mark, so whatever it accepted before
// the restart stays refused. A clean stop (`flush`, also run by the destructor) writes the exact highest
// numbers, so a clean restart loses no genuine number; after a crash at most `step` genuine numbers above
// the last one accepted are refused once. Leaving the process is a clean stop: every keeper still alive is
// flushed first (foundation/process_exit.h), since the services that own keepers live until the end.
// Counters that wrap are noted as positions on the unwrapped count. The owner bounds its windows (and
// forgets the ones it lets go). Thread-safe.
//
// The marks are sealed (foundation/crypto/sealed_file.h) under the owner's keychain secret, in a log of
// their own in the data directory (foundation/kept_marks_log.h: a snapshot, then the changes, folded now and
// then); a log that is missing, tampered with at its start or sealed under another secret reads as nothing
// kept, and one changed further on reads as the writes before the change left it. Marks kept in one sealed
// settings record, as before the log, are read when there is no log yet. One keeper of a record key at a
// time: a second one alive at once may lose what the other wrote since it was made.
#pragma once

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
  // disk here: at most one look-up and, when the mark is passed, one queued write.
  void note(std::string_view key, uint64_t highest);
  // A small value kept with `key` that changes rarely (a session's order, a sender's flags); queues a write.
  void setExtra(std::string_view key, Value extra);
  // `key`'s window starts afresh (the device was paired again or has a new key): its mark and extra go.
  void forget(std::string_view key);
  // Every window starts afresh.
  void forgetAll();
  // Writes the exact highest number of every window and returns when that is durable. Nothing is written
  // when the disk already holds exactly that.
  void flush();

  // Returns when every write queued so far is durable.
  void waitForWritesForTesting();
  // The file that holds the marks of `recordKey` in the current data directory (for tests that look at what
  // the disk holds; owners use the calls above only).
  static std::filesystem::path filePath(std::string_view recordKey);
  // The destructor then writes nothing: what a crash leaves on disk.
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
