#include "foundation/kept_marks_log.h"

#include <string>
#include <system_error>

#include "foundation/atomic_file.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/kept_marks.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"

namespace vanyx {

namespace {

// The form before the log: one sealed record {"v": 1, "marks": {key: stored}}.
constexpr int kOlderRecordVersion = 1;
// The log's entries: {"v": 2, "log": id, "n": place, then "marks": {key: stored} at place 0, or "set":
// {key: stored} and "drop": [key] after it}. stored = mark | [mark or null, extra].
constexpr int kLogVersion = 2;
constexpr size_t kLogIdBytes = 8;
// A log this much past twice its keys is folded anyway, so that a handful of keys is not rewritten whole
// every few writes.
constexpr uint64_t kFoldSlackBytes = 4096;

std::optional<uint64_t> storedMark(const Value& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<VanyxKeptMarksLog::Kept> keptOf(const Value& stored) {
  VanyxKeptMarksLog::Kept kept;
  std::optional<uint64_t> mark;
  if (stored.is_array() && stored.size() == 2) {
    mark = storedMark(stored[0]);
    kept.extra = stored[1];
  } else {
    mark = storedMark(stored);
  }
  if (!mark && kept.extra.is_null()) return std::nullopt;
  kept.marked = mark.has_value();
  kept.mark = mark.value_or(0);
  return kept;
}

using KeptByKey = std::unordered_map<std::string, VanyxKeptMarksLog::Kept>;

void setAll(const Value& stored, KeptByKey& kept) {
  for (const auto& [key, value] : stored.items()) {
    if (auto one = keptOf(value)) kept[key] = std::move(*one);
  }
}

// `text` without its first and last character: a member of an object, or an element of an array.
std::string inner(std::string text) { return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2); }

// The key as a member of a snapshot's object ("key":stored), none when it is not valid UTF-8 text.
std::optional<std::string> memberOf(const std::string& key, const VanyxKeptMarksLog::Kept& kept) {
  Value stored = kept.marked ? Value(kept.mark) : Value();
  if (!kept.extra.is_null()) stored = Value::array({std::move(stored), kept.extra});
  Value object = Value::object();
  object[key] = std::move(stored);
  auto text = vanyxsdk_JSONString(object);
  if (!text) return std::nullopt;
  return inner(std::move(*text));
}

// The entry's value when it is a version 2 entry of `logId` (any id at place 0) at `place`.
std::optional<Value> entryAt(const Bytes& plain, const std::string& logId, uint64_t place) {
  auto entry = vanyxsdk_objectFromJSONData(plain);
  if (!entry || !entry->is_object() || entry->value("v", Value()) != Value(kLogVersion)) return std::nullopt;
  const Value id = entry->value("log", Value());
  if (!id.is_string() || (place > 0 && id.get<std::string>() != logId)) return std::nullopt;
  if (storedMark(entry->value("n", Value())) != place) return std::nullopt;
  return entry;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void addItem(std::string& list, const std::string& item) {
  if (item.empty()) return;
  if (!list.empty()) list += ',';
  list += item;
}

}  // namespace

std::filesystem::path VanyxKeptMarksLog::pathIn(const std::filesystem::path& dataDirectory, std::string_view recordKey) {
  // The key's bytes in hex, as the settings records name their files: no key names another path.
  return dataDirectory / "kept-marks" / (vanyxsdk_hexString(recordKey) + ".log");
}

VanyxKeptMarksLog::VanyxKeptMarksLog(std::filesystem::path dataDirectory, std::string recordKey, std::string purpose,
                                     Bytes secret)
    : dataDirectory_(std::move(dataDirectory)),
      recordKey_(std::move(recordKey)),
      purpose_(std::move(purpose)),
      secret_(std::move(secret)),
      log_(pathIn(dataDirectory_, recordKey_), secret_, purpose_) {
  std::error_code ec;
  dataDirectorySeen_ = std::filesystem::is_directory(dataDirectory_, ec);
}

std::vector<std::pair<std::string, VanyxKeptMarksLog::Kept>> VanyxKeptMarksLog::read() {
  KeptByKey kept;
  // What a snapshot cut short by the end of an earlier process left beside the log.
  vanyxsdk_removeInterruptedWritesOf(log_.path());
  const VanyxSealedLog::Contents contents = log_.read();
  if (contents.damaged) {
    VANYX_LOGW(kVanyxSmartKitLogModule, "kept marks {}: log read up to a damaged entry: {}", recordKey_,
               contents.error.message);
  }
  olderRecordLeft_ = !VanyxSDKUserDefault::vanyxsdk_getRecord(recordKey_).is_null();
  if (contents.entries.empty() && !contents.damaged) {
    // No log yet: what the version before it kept, if anything.
    VanyxError error;
    const auto older = vanyxsdk_readSealedRecord(recordKey_, secret_, purpose_, &error);
    if (!older && !error.message.empty()) {
      VANYX_LOGW(kVanyxSmartKitLogModule, "kept marks {} not read: {}", recordKey_, error.message);
    }
    if (older && older->is_object() && older->value("v", Value()) == Value(kOlderRecordVersion)) {
      const Value marks = older->value("marks", Value());
      if (marks.is_object()) setAll(marks, kept);
    }
  } else {
    uint64_t place = 0;
    for (const Bytes& plain : contents.entries) {
      const auto entry = entryAt(plain, logId_, place);
      if (!entry) break;
      if (place == 0) {
        const Value marks = entry->value("marks", Value());
        if (!marks.is_object()) break;
        logId_ = entry->value("log", Value()).get<std::string>();
        setAll(marks, kept);
      } else {
        const Value set = entry->value("set", Value());
        const Value drop = entry->value("drop", Value());
        if (!set.is_object() || !drop.is_array()) break;
        for (const Value& key : drop) {
          if (key.is_string()) kept.erase(key.get<std::string>());
        }
        setAll(set, kept);
      }
      ++place;
    }
    if (place < contents.entries.size()) {
      VANYX_LOGW(kVanyxSmartKitLogModule, "kept marks {}: log read up to entry {} of {}, out of place", recordKey_,
                 place, contents.entries.size());
    }
    nextPlace_ = place;
    // Entries after the last one read would hide every later append: the next write starts a new log.
    snapshotDue_ = place == 0 || place < contents.entries.size();
  }
  std::vector<std::pair<std::string, Kept>> out;
  out.reserve(kept.size());
  for (auto& [key, one] : kept) {
    if (auto member = memberOf(key, one)) {
      memberBytes_ += member->size();
      members_.emplace(key, std::move(*member));
    }
    out.emplace_back(key, std::move(one));
  }
  return out;
}

bool VanyxKeptMarksLog::write(std::span<const Change> changes, bool dropAll) {
  if (dropAll) {
    members_.clear();
    memberBytes_ = 0;
    snapshotDue_ = true;
  }
  std::string set, drop;
  for (const auto& [key, kept] : changes) {
    const auto old = members_.find(key);
    std::optional<std::string> member;
    if (kept && (kept->marked || !kept->extra.is_null())) {
      member = memberOf(key, *kept);
      if (!member) VANYX_LOGW(kVanyxSmartKitLogModule, "kept marks {}: a key or extra that is not text is not kept", recordKey_);
    }
    if (old != members_.end()) memberBytes_ -= old->second.size();
    if (!member) {
      // Forgotten, left with nothing, or not keepable: what the disk held for it goes (a key on disk is text).
      if (old == members_.end()) continue;
      members_.erase(old);
      addItem(drop, inner(vanyxsdk_JSONString(Value::array({key})).value_or("[]")));
      continue;
    }
    addItem(set, *member);
    memberBytes_ += member->size();
    if (old != members_.end()) {
      old->second = std::move(*member);
    } else {
      members_.emplace(key, std::move(*member));
    }
  }
  if (!snapshotDue_ && set.empty() && drop.empty()) return true;
  if (!dataDirectoryReady()) {
    snapshotDue_ = true;
    return false;
  }
  // A snapshot takes about the members and a comma each.
  const uint64_t snapshotBytes = memberBytes_ + members_.size();
  const uint64_t grown = log_.size() + set.size() + drop.size();
  if (!snapshotDue_ && grown <= 2 * snapshotBytes + kFoldSlackBytes) {
    if (appendChanges(set, drop)) {
      dataDirectorySeen_ = true;  // a write into a new data folder made it
      return true;
    }
    snapshotDue_ = true;
    return false;
  }
  if (!writeSnapshot()) return false;
  dataDirectorySeen_ = true;
  return true;
}

bool VanyxKeptMarksLog::dataDirectoryReady() {
  std::error_code ec;
  if (std::filesystem::is_directory(dataDirectory_, ec)) {
    dataDirectorySeen_ = true;
    return true;
  }
  // Gone since it was there: its owner removed it, and nothing is made again in its place.
  if (dataDirectorySeen_) return false;
  // Not there yet: the write makes it, as the first write into a data directory does (the sealed log's
  // writes make their folder, and the data directory is then held for this process).
  return true;
}

std::string VanyxKeptMarksLog::entryHead(uint64_t place) const {
  // Every part between these fixed names is text the JSON writer made (the members) or hex and a number.
  return "{\"v\":" + std::to_string(kLogVersion) + ",\"log\":\"" + logId_ + "\",\"n\":" + std::to_string(place) + ",";
}

bool VanyxKeptMarksLog::appendChanges(const std::string& set, const std::string& drop) {
  const std::string entry = entryHead(nextPlace_) + "\"set\":{" + set + "},\"drop\":[" + drop + "]}";
  if (!log_.append(bytesOf(entry))) return false;
  ++nextPlace_;
  return true;
}

bool VanyxKeptMarksLog::writeSnapshot() {
  logId_ = vanyxsdk_hexString(vanyxsdk_randomBytes(kLogIdBytes));
  std::string members;
  members.reserve(memberBytes_ + members_.size());
  for (const auto& [key, member] : members_) addItem(members, member);
  const std::string entry = entryHead(0) + "\"marks\":{" + members + "}}";
  if (!log_.compact({bytesOf(entry)})) {
    snapshotDue_ = true;
    return false;
  }
  snapshotDue_ = false;
  nextPlace_ = 1;
  // The log holds everything now. The records are those of the current data directory: a keeper of an
  // earlier one leaves its older record to the next start there.
  if (olderRecordLeft_ && VanyxSDKPaths::dataDirectory() == dataDirectory_) {
    VanyxSDKUserDefault::vanyxsdk_setRecordInBackground(Value(), recordKey_, nullptr);
    olderRecordLeft_ = false;
  }
  return true;
}

}  // namespace vanyx
