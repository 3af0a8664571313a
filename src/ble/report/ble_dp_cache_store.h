// VanyxBLEDPCacheStore: one owner's offline DP cache as stored, so that keeping one more report costs that
// report's bytes, not a rewrite of everything kept. The two offline documents ("ble/detail", "ble/detail3")
// and the pending document ("ble/pending") are read once and then held in memory; every change is applied
// there and appended to a journal beside them ("ble/dpcache-journal"), a log of records sealed one by one.
// When the journal has grown past the documents it is folded into them: the changed documents are written
// whole, then the journal is emptied, so the bytes written stay in proportion to the bytes kept.
//
// A record lists changes that reach the disk together (an entry filed offline and its pending batch
// forgotten, say): a crash keeps a record whole or not at all. Replaying a record that the documents already
// hold changes nothing (entries are added by their number only when absent, removals and pending batches go
// by key), so a crash between writing the documents and emptying the journal brings no entry twice.
// Documents of an earlier version (no journal, entries perhaps without numbers) read as they are; a document
// that cannot be read is moved aside and logged, never overwritten. A journal record that does not open is
// skipped alone and logged; the records after it are replayed, and the damaged journal is moved aside once
// the documents hold what it kept.
//
// Not thread-safe: the offline cache uses it from its one queue.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ble/manager/ble_local_encryption.h"
#include "foundation/bytes.h"
#include "foundation/sealed_log.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEPendingDocument = "ble/pending";
inline constexpr std::string_view kVanyxBLEDPCacheJournal = "ble/dpcache-journal";
// An offline document's entry number ("seq", never sent) and, under a key no device id can have (device ids
// are safe ids), the document's next one.
inline constexpr std::string_view kVanyxBLEDPCacheSeqKey = "seq";
inline constexpr std::string_view kVanyxBLEDPCacheNextSeqKey = "#seq";

class VanyxBLEDPCacheStore {
 public:
  // Offline documents map a device id to its entries {"dpsTime", "dps", "seq"}, oldest first, and keep the
  // next entry number under "#seq"; the pending document maps a batch id to {"devId", "type", "batchDps"}.
  struct Documents {
    std::array<Value, 2> offline{Value::object(), Value::object()};
    Value pending = Value::object();
  };

  // The offline document of each type (0, 1).
  static constexpr std::array<std::string_view, 2> kOfflineDocuments{"ble/detail", "ble/detail3"};
  // Journal bytes below which the store never folds (above, it folds once the journal outgrows the
  // documents).
  static constexpr uint64_t kFoldFloorBytes = 64u << 10;

  // Reads the owner's documents and replays the journal over them. Requires an owner whose names are safe
  // ids (VanyxBLELocalEncryption::userDefaultKey answers for it).
  explicit VanyxBLEDPCacheStore(VanyxBLELocalOwner owner);

  const VanyxBLELocalOwner& owner() const { return owner_; }
  // Where the journal lives (the owner's files are beside it).
  const std::filesystem::path& journalPath() const { return journalPath_; }
  // The type's (0 or 1) offline document as it stands.
  const Value& offline(int type) const { return documents_.offline[static_cast<size_t>(type)]; }
  const Value& pending() const { return documents_.pending; }

  // ---- changes: each holds in memory at once and joins the open record ----
  // Appends the entries (dictionaries; others are skipped) to the device's list, each numbered with the next
  // number of the document in place of any it came with. A type other than 0 and 1 changes nothing.
  void addEntries(int type, const std::string& devId, const Value& entries);
  // Removes the device's entries of these numbers.
  void dropEntries(int type, const std::string& devId, const std::set<int64_t>& seqs);
  // Removes the device's list.
  void eraseDevice(int type, const std::string& devId);
  void keepPending(const std::string& batchId, const Value& batch);
  void forgetPending(const std::string& batchId);

  // Ends the open record: the changes since the previous one reach the disk together or not at all.
  void closeRecord();
  // Closes the open record and appends every record not yet written with one flush, then folds the journal
  // into the documents when it is due. A record too large for the journal is kept by folding at once.
  void write();

  // ---- the stored forms' readers (pure, for the store and its fuzzing) ----
  // Applies one record's changes to `documents`; anything not of a change's form is skipped. Applying a
  // record a second time changes nothing.
  static void applyRecord(Documents& documents, const Value& record);
  // Gives every entry of an offline document without a number the next one; answers whether any entry was
  // numbered. Anything that is no list of dictionaries is left alone.
  static bool numberEntries(Value& document);
  // An entry's number; 0 for an entry without one.
  static int64_t entrySeq(const Value& entry);

 private:
  void load();
  Value readDocument(std::string_view name);
  // Applies one change and adds it to the open record; `document`: 0, 1 offline, 2 pending.
  void change(const Value& op, size_t document);
  bool writeDocuments();
  bool fold();
  uint64_t documentBytes() const;

  VanyxBLELocalOwner owner_;
  std::filesystem::path journalPath_;
  std::unique_ptr<VanyxSealedLog> journal_;
  Documents documents_;
  std::array<int64_t, 2> nextSeq_{1, 1};
  std::vector<Bytes> records_;  // closed, not yet in the journal: JSON lists of changes
  std::string open_;            // the open record's changes, comma-separated JSON
  std::array<bool, 3> changed_{};  // offline 0, offline 1, pending: differ from their files
  uint64_t foldAt_ = kFoldFloorBytes;  // journal bytes past which the next write folds
};

}  // namespace vanyx
