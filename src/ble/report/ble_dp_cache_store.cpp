/*
 * Keeps one owner's entries in memory and makes changes durable as JSON records. load() reads the
 * three documents, numbers entries that lack a number and replays the journal over them. Later the
 * change methods build one op each and hand it to change(), which applies it through
 * applyRecord(), the code the replay uses too, and adds its text to open_. closeRecord() turns
 * open_ into an element of records_, and write() appends these to the journal or folds everything
 * into the documents. Until write() runs, a change is in memory only. Entry numbers decide what a
 * replay adds, skips or drops.
 */
#include "ble/report/ble_dp_cache_store.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/safe_id.h"
#include "foundation/sdk_paths.h"

namespace vanyx {
namespace {

// A change: {"op": one of the names below, then its fields}.
constexpr std::string_view kOpKey = "op";
// These names and the keys below are written into the journal. applyRecord() skips a name it does
// not know, so renaming one would lose the changes that still wait in a journal under the old
// name.
constexpr std::string_view kOpAdd = "add";        // type, devId, entries (numbered)
constexpr std::string_view kOpDrop = "drop";      // type, devId, seqs
constexpr std::string_view kOpErase = "erase";    // type, devId
constexpr std::string_view kOpKeep = "keep";      // batchId, batch
constexpr std::string_view kOpForget = "forget";  // batchId
constexpr std::string_view kTypeKey = "type";
constexpr std::string_view kDevIdKey = "devId";
constexpr std::string_view kEntriesKey = "entries";
constexpr std::string_view kSeqsKey = "seqs";
constexpr std::string_view kBatchIdKey = "batchId";
constexpr std::string_view kBatchKey = "batch";

// The slot of the pending document in changed_, after the two offline types, and the value
// change() takes for it.
constexpr size_t kPendingIndex = 2;
// What sealing adds to a record, with room to spare: a record longer than the log's limit less this is
// folded into the documents instead.
constexpr size_t kSealRoomBytes = 1024;
// Numbers stay far from the integer's end, so that "the next one" never overflows, whatever a file says.
constexpr int64_t kMaxSeq = int64_t{1} << 53;

// The result lies in 1..kMaxSeq whatever comes in: seqAfter(7) is 8, seqAfter(-5) is 1, and
// seqAfter(kMaxSeq) stays kMaxSeq.
int64_t seqAfter(int64_t seq) { return std::clamp<int64_t>(seq, 0, kMaxSeq - 1) + 1; }

std::string key(std::string_view name) { return std::string(name); }

// The offline document a change names, or none.
Value* offlineOf(VanyxBLEDPCacheStore::Documents& documents, const Value& op, std::string& devId) {
  const auto type = op.find(key(kTypeKey));
  const auto id = op.find(key(kDevIdKey));
  // The type is read as 64 bits and compared before it becomes an index, so a huge number in a
  // damaged record cannot be cut down to 0 or 1.
  if (type == op.end() || !type->is_number_integer() || id == op.end() || !id->is_string()) return nullptr;
  const int64_t index = type->get<int64_t>();
  devId = id->get<std::string>();
  // The counter's key shares the object with the device ids. Were it accepted as one, an erase
  // would remove the counter and an add would put a list in its place.
  if ((index != 0 && index != 1) || !vanyxsdk_isSafeId(devId) || devId == kVanyxBLEDPCacheNextSeqKey) return nullptr;
  return &documents.offline[static_cast<size_t>(index)];
}

// Raises the document's counter past this number and never lowers it: with the counter at 5, entry
// 7 makes it 8, and a replayed entry 3 then leaves it at 8. A missing counter appears as null here
// and is simply set.
void raiseNextSeq(Value& document, int64_t seq) {
  Value& next = document[key(kVanyxBLEDPCacheNextSeqKey)];
  const int64_t after = seqAfter(seq);
  if (!next.is_number_integer() || next.get<int64_t>() < after) next = after;
}

// Puts the numbered entry into the list in number order, unless an entry of its number is there already.
void insertNumbered(Value& list, Value entry, int64_t seq) {
  // New entries carry the highest number so far and take this short way, which also keeps the list
  // oldest first.
  if (list.empty() || VanyxBLEDPCacheStore::entrySeq(list.back()) < seq) {
    list.push_back(std::move(entry));
    return;
  }
  // Only a replay of a record the documents already hold comes here: rare, so a scan will do.
  size_t at = list.size();
  // The scan goes on after the insertion place is found, so that an entry of the same number
  // further along still stops the insert. With numbers 3 and 5 in the list, 4 goes to index 1,
  // while 5 is left out.
  for (size_t i = 0; i < list.size(); ++i) {
    const int64_t there = VanyxBLEDPCacheStore::entrySeq(list[i]);
    if (there == seq) return;
    if (there > seq && at == list.size()) at = i;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

// Reached both by fresh changes and by the replay. A device not seen before gets its list here,
// and a value that is no list is replaced by an empty one.
void applyAdd(VanyxBLEDPCacheStore::Documents& documents, const Value& op) {
  std::string devId;
  Value* document = offlineOf(documents, op, devId);
  const auto entries = op.find(key(kEntriesKey));
  if (!document || entries == op.end() || !entries->is_array()) return;
  Value& list = (*document)[devId];
  if (!list.is_array()) list = Value::array();
  for (const auto& entry : *entries) {
    const int64_t seq = VanyxBLEDPCacheStore::entrySeq(entry);
    // 0 is entrySeq()'s answer for an entry without a number. Such an entry could not be
    // recognised on a second replay and would be added again.
    if (seq <= 0) continue;
    insertNumbered(list, entry, seq);
    raiseNextSeq(*document, seq);
  }
}

void applyDrop(VanyxBLEDPCacheStore::Documents& documents, const Value& op) {
  std::string devId;
  Value* document = offlineOf(documents, op, devId);
  const auto seqs = op.find(key(kSeqsKey));
  if (!document || seqs == op.end() || !seqs->is_array()) return;
  const auto list = document->find(devId);
  if (list == document->end() || !list->is_array()) return;
  std::set<int64_t> dropped;
  for (const auto& seq : *seqs) {
    if (seq.is_number_integer()) dropped.insert(seq.get<int64_t>());
  }
  // Rebuilds the list in its old order: 4, 5, 6, 7 less 4 and 5 leaves 6, 7. Numbers that are not
  // in the list have no effect, which makes a repeated drop harmless. A list that loses its last
  // entry stays as an empty array until the device is erased.
  Value kept = Value::array();
  for (auto& entry : *list) {
    if (!dropped.contains(VanyxBLEDPCacheStore::entrySeq(entry))) kept.push_back(std::move(entry));
  }
  *list = std::move(kept);
}

// The counter stays when a device goes, so entries stored afterwards get fresh numbers and an
// older drop record cannot hit them.
void applyErase(VanyxBLEDPCacheStore::Documents& documents, const Value& op) {
  std::string devId;
  if (Value* document = offlineOf(documents, op, devId)) document->erase(devId);
}

// The batch id a pending change names, or empty.
std::string batchIdOf(const Value& op) {
  const auto id = op.find(key(kBatchIdKey));
  return id != op.end() && id->is_string() ? id->get<std::string>() : std::string();
}

}  // namespace

VanyxBLEDPCacheStore::VanyxBLEDPCacheStore(VanyxBLELocalOwner owner)
    : owner_(std::move(owner)),
      journalPath_(VanyxBLELocalEncryption::documentPath(kVanyxBLEDPCacheJournal, owner_).value_or("")) {
  // Comes last because it finds the documents and the journal through owner_.
  load();
}

int64_t VanyxBLEDPCacheStore::entrySeq(const Value& entry) {
  if (!entry.is_object()) return 0;
  const auto seq = entry.find(key(kVanyxBLEDPCacheSeqKey));
  return seq != entry.end() && seq->is_number_integer() ? seq->get<int64_t>() : 0;
}

// Takes the counter as the starting point and lets any higher number met on the way push it up. A
// list without number, 9, without number, in a document with no counter, becomes 1, 9, 10, and the
// counter ends at 11.
bool VanyxBLEDPCacheStore::numberEntries(Value& document) {
  if (!document.is_object()) return false;
  int64_t next = 1;
  if (auto it = document.find(key(kVanyxBLEDPCacheNextSeqKey)); it != document.end() && it->is_number_integer()) {
    next = std::clamp<int64_t>(it->get<int64_t>(), 1, kMaxSeq);
  }
  bool changed = false;
  for (auto& [devId, list] : document.items()) {
    if (devId == kVanyxBLEDPCacheNextSeqKey || !list.is_array()) continue;
    for (auto& entry : list) {
      if (!entry.is_object()) continue;
      auto seq = entry.find(key(kVanyxBLEDPCacheSeqKey));
      if (seq != entry.end() && seq->is_number_integer()) {
        next = std::max(next, seqAfter(seq->get<int64_t>()));
        continue;
      }
      entry[key(kVanyxBLEDPCacheSeqKey)] = next;
      next = seqAfter(next);
      changed = true;
    }
  }
  // The counter is put in place even when no entry needed a number. That alone is not reported as
  // a change, so a document that merely lacked it is not marked for writing.
  document[key(kVanyxBLEDPCacheNextSeqKey)] = next;
  return changed;
}

// Changes take effect in the order of the list. One that is malformed is passed over by itself and
// the rest of the record still counts.
void VanyxBLEDPCacheStore::applyRecord(Documents& documents, const Value& record) {
  if (!record.is_array()) return;
  for (const auto& op : record) {
    if (!op.is_object()) continue;
    const auto kind = op.find(key(kOpKey));
    if (kind == op.end() || !kind->is_string()) continue;
    const std::string& name = kind->get_ref<const std::string&>();
    if (name == kOpAdd) {
      applyAdd(documents, op);
    } else if (name == kOpDrop) {
      applyDrop(documents, op);
    } else if (name == kOpErase) {
      applyErase(documents, op);
    } else if (name == kOpKeep || name == kOpForget) {
      const std::string batchId = batchIdOf(op);
      // A batch without an id could be neither found nor forgotten later.
      if (batchId.empty()) continue;
      if (name == kOpForget) {
        documents.pending.erase(batchId);
      } else if (const auto batch = op.find(key(kBatchKey)); batch != op.end()) {
        documents.pending[batchId] = *batch;
      }
    }
  }
}

// ---- reading ----

Value VanyxBLEDPCacheStore::readDocument(std::string_view name) {
  bool unreadable = false;
  auto content = VanyxBLELocalEncryption::getLocalEncryptionDocumentData(name, owner_, &unreadable);
  // Moved aside only by the process that holds the data directory: another's files are not touched.
  if (unreadable && VanyxSDKPaths::heldDataDirectory()) {
    auto aside = VanyxBLELocalEncryption::moveLocalEncryptionDocumentAside(name, owner_);
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] document {} unreadable, moved aside to {}", name,
               aside.value_or("(not moved)"));
  }
  // Without content the store starts from an empty object, so load() carries on with the other
  // documents and the journal.
  return content ? std::move(*content) : Value::object();
}

// The steps depend on their order: entries need their numbers before the journal's drops can refer
// to them, and the counters can be read only after the replay has raised them.
void VanyxBLEDPCacheStore::load() {
  for (size_t type = 0; type < kOfflineDocuments.size(); ++type) {
    Value& document = documents_.offline[type];
    document = readDocument(kOfflineDocuments[type]);
    // An earlier version's entries get their numbers now; the file keeps its form until the next fold, and
    // numbering the same file again gives the same numbers, which the journal's changes refer to.
    changed_[type] = numberEntries(document);
  }
  documents_.pending = readDocument(kVanyxBLEPendingDocument);
  journal_ = VanyxBLELocalEncryption::documentLog(kVanyxBLEDPCacheJournal, owner_);
  if (journal_) {
    auto contents = journal_->read();
    for (const auto& entry : contents.entries) {
      auto record = VanyxBLELocalEncryption::valueFromPlain(entry);
      if (record) applyRecord(documents_, *record);
    }
    // The replay does not report which documents it touched, so all three count as differing from
    // their files and the next fold writes them.
    if (!contents.entries.empty()) changed_ = {true, true, true};
    if (contents.damaged) {
      // What opened is in memory now: into the documents with it, and the file's bytes kept beside.
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] journal damaged ({}): {} records replayed, {} skipped",
                 contents.error.message, contents.entries.size(), contents.skipped);
      // The documents come first: moving the journal away before they hold its changes would lose
      // those changes. If a document cannot be written, the journal stays where it is and the next
      // load replays it again.
      if (writeDocuments()) {
        auto aside = VanyxBLELocalEncryption::moveLocalEncryptionDocumentAside(kVanyxBLEDPCacheJournal, owner_);
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] damaged journal moved aside to {}",
                   aside.value_or("(not moved)"));
        // A new log is opened only once the old file has left its place; otherwise journal_ keeps
        // the one it has.
        if (aside) journal_ = VanyxBLELocalEncryption::documentLog(kVanyxBLEDPCacheJournal, owner_);
      }
    }
  }
  for (size_t type = 0; type < nextSeq_.size(); ++type) {
    const Value& next = documents_.offline[type][key(kVanyxBLEDPCacheNextSeqKey)];
    // Taken after the replay. If a document says 5 and the journal adds entries 5 to 7, the
    // counter is now 8; starting from 5 would give a new entry a number already in the list, and
    // insertNumbered() would leave it out.
    nextSeq_[type] = next.is_number_integer() ? std::clamp<int64_t>(next.get<int64_t>(), 1, kMaxSeq) : 1;
  }
  // Small documents do not cause a fold at every few records: with 10 KiB of documents the limit
  // is 64 KiB, with 1 MiB it is 1 MiB.
  foldAt_ = std::max(kFoldFloorBytes, documentBytes());
}

// ---- changes ----

void VanyxBLEDPCacheStore::change(const Value& op, size_t document) {
  // Text that cannot be written (a DP text that is no UTF-8, say) must not make the whole store unwritable.
  const Value record = Value::array({op});
  // Serialised before anything is applied, so a change that has no text leaves memory and journal
  // alike untouched.
  auto text = vanyxsdk_JSONString(record);
  if (!text) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] a change that cannot be stored was left out");
    return;
  }
  applyRecord(documents_, record);
  changed_[document] = true;
  // The change without its list brackets, to join the open record.
  if (!open_.empty()) open_ += ',';
  // The text is the one-element list, so dropping its first and last character leaves the bare
  // object. Two changes end up as two objects with a comma between them, to which closeRecord()
  // adds one pair of brackets.
  open_.append(*text, 1, text->size() - 2);
}

// With the counter at 8 and three values of which the second is no dictionary, the other two get 8
// and 9 and the counter moves to 10. The counter moves even if change() then leaves the text out;
// a gap in the numbers does no harm.
void VanyxBLEDPCacheStore::addEntries(int type, const std::string& devId, const Value& entries) {
  if ((type != 0 && type != 1) || !entries.is_array()) return;
  int64_t& next = nextSeq_[static_cast<size_t>(type)];
  Value numbered = Value::array();
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    Value stored = entry;
    // A number brought along from elsewhere could equal one already in this document, and the
    // entry would then be taken for a replayed one and dropped.
    stored[key(kVanyxBLEDPCacheSeqKey)] = next;
    next = seqAfter(next);
    numbered.push_back(std::move(stored));
  }
  // Without this an add of nothing would create an empty list for the device and a journal record
  // to go with it.
  if (numbered.empty()) return;
  change(Value{{key(kOpKey), kOpAdd}, {key(kTypeKey), type}, {key(kDevIdKey), devId}, {key(kEntriesKey), numbered}},
         static_cast<size_t>(type));
}

void VanyxBLEDPCacheStore::dropEntries(int type, const std::string& devId, const std::set<int64_t>& seqs) {
  if ((type != 0 && type != 1) || seqs.empty()) return;
  Value list = Value::array();
  for (const int64_t seq : seqs) list.push_back(seq);
  change(Value{{key(kOpKey), kOpDrop}, {key(kTypeKey), type}, {key(kDevIdKey), devId}, {key(kSeqsKey), list}},
         static_cast<size_t>(type));
}

void VanyxBLEDPCacheStore::eraseDevice(int type, const std::string& devId) {
  if (type != 0 && type != 1) return;
  change(Value{{key(kOpKey), kOpErase}, {key(kTypeKey), type}, {key(kDevIdKey), devId}}, static_cast<size_t>(type));
}

// An id that is already pending has its batch replaced, both here and in a replay.
void VanyxBLEDPCacheStore::keepPending(const std::string& batchId, const Value& batch) {
  change(Value{{key(kOpKey), kOpKeep}, {key(kBatchIdKey), batchId}, {key(kBatchKey), batch}}, kPendingIndex);
}

// Joins the open record even when the id is not pending, so callers look in pending() first to
// spare the journal a record without effect.
void VanyxBLEDPCacheStore::forgetPending(const std::string& batchId) {
  change(Value{{key(kOpKey), kOpForget}, {key(kBatchIdKey), batchId}}, kPendingIndex);
}

// ---- writing ----

void VanyxBLEDPCacheStore::closeRecord() {
  // No open change, no record: calling this twice, or before write(), adds nothing empty to the
  // journal.
  if (open_.empty()) return;
  Bytes record;
  record.reserve(open_.size() + 2);
  record.push_back('[');
  record.insert(record.end(), open_.begin(), open_.end());
  record.push_back(']');
  records_.push_back(std::move(record));
  open_.clear();
}

void VanyxBLEDPCacheStore::write() {
  closeRecord();
  if (records_.empty()) return;
  // One oversized record keeps the whole group out of the journal. The fold below then stores all
  // of them, since documents_ already has their changes.
  const bool fits = std::all_of(records_.begin(), records_.end(),
                                [](const Bytes& record) { return record.size() + kSealRoomBytes <= VanyxSealedLog::kMaxEntryBytes; });
  const bool appended = fits && journal_ && journal_->append(records_);
  const size_t count = records_.size();
  // Cleared whether or not the append worked. The changes are in documents_ and their changed_
  // flags are still set, so a later fold writes them.
  records_.clear();
  if (!appended) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] {} records not in the journal{}", count,
               fits ? "" : " (too large): folding now");
  }
  if (!fits || (journal_ && journal_->size() > foldAt_)) fold();
}

// A failed save does not stop the others, and only the saved ones lose their flag, so the next
// fold writes just what is still missing.
bool VanyxBLEDPCacheStore::writeDocuments() {
  bool written = true;
  for (size_t index = 0; index < changed_.size(); ++index) {
    if (!changed_[index]) continue;
    const bool pending = index == kPendingIndex;
    const Value& document = pending ? documents_.pending : documents_.offline[index];
    if (VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(
            document, pending ? kVanyxBLEPendingDocument : kOfflineDocuments[index], owner_)) {
      changed_[index] = false;
    } else {
      written = false;
    }
  }
  return written;
}

bool VanyxBLEDPCacheStore::fold() {
  // The journal empties only once every document holds its changes: until then a replay brings them again.
  const bool folded = writeDocuments() && journal_ && journal_->compact({});
  if (folded) {
    // Measured again because the files have just been rewritten and the limit follows their new
    // size.
    foldAt_ = std::max(kFoldFloorBytes, documentBytes());
  } else {
    // A disk that refuses is not asked again at every change.
    foldAt_ = std::max(foldAt_, journal_ ? journal_->size() : 0) * 2;
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] journal not folded into the documents");
  }
  return folded;
}

uint64_t VanyxBLEDPCacheStore::documentBytes() const {
  uint64_t bytes = 0;
  auto add = [&](std::string_view name) {
    auto path = VanyxBLELocalEncryption::documentPath(name, owner_);
    std::error_code ec;
    const auto size = path ? std::filesystem::file_size(*path, ec) : 0;
    // A document that has no file yet reports an error through ec, without an exception, and
    // counts as zero bytes.
    if (path && !ec) bytes += size;
  };
  for (const auto name : kOfflineDocuments) add(name);
  add(kVanyxBLEPendingDocument);
  return bytes;
}

}  // namespace vanyx
