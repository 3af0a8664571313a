// VanyxKeptMarksLog: the form the kept marks (foundation/kept_marks.h) take on disk, so that a write costs the
// keys that changed since the last one, however many keys are kept.
//
// A sealed log (foundation/sealed_log.h) of JSON entries: the first a snapshot of every key, each later one
// only the keys set or dropped since the entry before it. Once the log has grown past about twice what a
// snapshot would take, the next write folds it into one new snapshot, so the file stays in proportion to the
// keys kept. Each snapshot draws a new log id, and every entry carries it with its place after the
// snapshot: an entry of another log, or one moved, ends the reading as a torn one does.
//
// The form before the log, one sealed settings record of every key, is read when no log exists yet and
// removed once the log's first snapshot is durable, so marks kept before an upgrade hold after it.
//
// Not thread-safe: its owner reads it once and then writes from one place at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/sealed_log.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxKeptMarksLog {
 public:
  // What is kept for one key.
  struct Kept {
    bool marked = false;  // false: only an extra value is kept for the key
    uint64_t mark = 0;
    Value extra;
  };
  // A key set to what it now keeps, or dropped (none).
  using Change = std::pair<std::string, std::optional<Kept>>;

  // The log of `recordKey` in `dataDirectory`, sealed for `purpose` under `secret` (not empty).
  VanyxKeptMarksLog(std::filesystem::path dataDirectory, std::string recordKey, std::string purpose, Bytes secret);

  // What the disk holds, key by key: the log's entries up to the first that does not open or is out of place,
  // or, when there is no log yet, the older record. A log or a record that does not open reads as nothing
  // kept. Called once, before the first write.
  std::vector<std::pair<std::string, Kept>> read();

  // Makes the disk hold `changes` over what it held (every key dropped first when `dropAll`). Answers whether
  // that is durable; after a failure (or when the data directory is gone, where nothing is written) the next
  // write rewrites everything kept. The data directory is made when it was not there when this log was made
  // (nor since); one that was there and has gone was removed by its owner and is not made again.
  bool write(std::span<const Change> changes, bool dropAll);

  // Where the log of `recordKey` lives in `dataDirectory`.
  static std::filesystem::path pathIn(const std::filesystem::path& dataDirectory, std::string_view recordKey);

 private:
  bool appendChanges(const std::string& set, const std::string& drop);
  // Whether the log may write: yes, unless its data directory was there (when the log was made, or once a
  // write of its own made it) and has since gone. A write into a new data directory makes it.
  bool dataDirectoryReady();
  bool writeSnapshot();
  std::string entryHead(uint64_t place) const;

  std::filesystem::path dataDirectory_;
  std::string recordKey_;
  std::string purpose_;
  Bytes secret_;
  VanyxSealedLog log_;
  // What the disk holds (or will once the write under way lands), each key as its member of a snapshot's
  // JSON object, so that a snapshot joins them without building every key's value again.
  std::unordered_map<std::string, std::string> members_;
  uint64_t memberBytes_ = 0;
  std::string logId_;
  uint64_t nextPlace_ = 0;      // the place of the next entry after the snapshot
  bool snapshotDue_ = true;     // the next write starts a new log (none yet, one out of place, a failed write)
  bool olderRecordLeft_ = false;  // the form before the log is still in the settings records
  bool dataDirectorySeen_ = false;  // the data directory was there when this log was made, or a write of it made it
};

}  // namespace vanyx
