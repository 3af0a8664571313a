// VanyxSealedLog: a file of entries sealed one by one and appended, for stores that change a little at a time
// (replay marks, offline reports): keeping one more entry costs its own bytes and one flush, not a rewrite of
// everything kept. The owner folds the log into fewer entries with `compact` once it has grown well past what
// it holds, so the file stays in proportion to its content.
//
// Layout: entries one after another, each a 4-byte big-endian length and a sealed file of the entry
// (foundation/crypto/sealed_file.h) under the owner's secret and purpose. A damaged entry costs itself
// alone: where an entry does not open (a changed byte in its sealed bytes or in its length, which then tells
// nothing of where the next entry starts), the next one is looked for at every later byte, and reading goes
// on from the first place whose framing holds and whose seal opens (a seal does not open by chance). Bytes
// after the last entry that opened (an append cut by a crash, whose length may reach the disk before its
// bytes, or a damaged end) are never written over: the next append first keeps them aside, whole, in a
// file beside the log named after it (`<log file name>.unread-<12 hex digits>`, kUnreadTailMark), then
// follows the last entry that opened. `compact` writes the new file aside and renames it over the old one,
// so a crash leaves the old log or the new one, whole.
//
// Not thread-safe: one owner uses it from one queue at a time, and one process at a time (a log in the data
// directory is written only by the process that holds it, VanyxSDKPaths::heldDataDirectory). The owner keeps
// the object while it appends (it remembers where the valid entries end, so an append reads nothing) and
// makes a new one for another path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

class VanyxSealedLog {
 public:
  struct Contents;
  // The entries of a log's bytes (what `read` does once the file is read), and in `*validEnd` (when given)
  // where the last entry that opened ends. Pure: for the log itself and its fuzzing.
  static Contents parse(const Bytes& file, const Bytes& secret, std::string_view purpose, uint64_t* validEnd = nullptr);
  // The bytes that hold `entries` sealed, or none when one is longer than the limit or the cipher fails.
  static std::optional<Bytes> frame(const std::vector<Bytes>& entries, const Bytes& secret, std::string_view purpose);

  // An entry longer than this is refused on append; a length beyond it frames no entry.
  static constexpr uint32_t kMaxEntryBytes = 16u << 20;
  // What follows the log's file name in the name of a file that holds bytes the log could not read.
  static constexpr std::string_view kUnreadTailMark = ".unread-";

  // `secret` empty: nothing opens and nothing is written (every call answers false or an empty read).
  VanyxSealedLog(std::filesystem::path path, Bytes secret, std::string purpose);

  struct Contents {
    std::vector<Bytes> entries;  // the plain entries, oldest first
    // Stretches of bytes that held no entry that opened, each between entries that did: a damaged entry (or
    // a few in a row) left out alone.
    size_t skipped = 0;
    // True when something of the file was left out: a skipped stretch, or a torn or tampered tail (`error`
    // says what).
    bool damaged = false;
    VanyxError error;
  };
  // Every entry that opens, as above; a damaged file is logged with what was left out. A missing file reads
  // as no entries, not damaged.
  Contents read();

  // Appends `entries` after the last valid one (keeping a tail that did not open aside first, above). Answers whether they are
  // in the file and, where the SDK's writes wait for the disk (foundation/file_durability.h), durable. On
  // false the log reads as it did before. Refused (false), like compact and remove, for a log in the data
  // directory while another process holds it (VanyxSDKPaths::mayChangeAt).
  bool append(const std::vector<Bytes>& entries);
  bool append(const Bytes& entry);

  // Replaces the whole log with `entries` (an empty list leaves an empty file), crash-safe as above.
  bool compact(const std::vector<Bytes>& entries);

  // Removes the file; a missing file is no error.
  bool remove();

  // The bytes of the valid entries, as known after the last read, append or compact (the file is read on
  // first use when nothing has been read yet).
  uint64_t size();

  const std::filesystem::path& path() const { return path_; }

 private:
  // Where the valid entries end, reading the file the first time.
  uint64_t validEnd();
  // Copies what the file holds after `end` into a file beside it (kUnreadTailMark); false when it cannot.
  bool setUnreadTailAside(uint64_t end);

  std::filesystem::path path_;
  Bytes secret_;
  std::string purpose_;
  std::optional<uint64_t> validEnd_;
  // Where the bytes of the file as last read end: past validEnd_ when some did not open.
  uint64_t unreadEnd_ = 0;
};

}  // namespace vanyx
