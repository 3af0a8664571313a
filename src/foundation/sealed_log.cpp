#include "foundation/sealed_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/file_changes.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"

namespace vanyx {

namespace {

constexpr size_t kLengthBytes = 4;
// How every sealed file starts (foundation/crypto/sealed_file.h): its mark and its version.
constexpr std::array<uint8_t, 5> kSealedFileMark = {'V', 'S', 'L', 'D', 0x01};

void putLength(Bytes& out, uint32_t length) {
  out.push_back(static_cast<uint8_t>(length >> 24));
  out.push_back(static_cast<uint8_t>(length >> 16));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
}

uint32_t lengthAt(const Bytes& file, size_t at) {
  return static_cast<uint32_t>(file[at]) << 24 | static_cast<uint32_t>(file[at + 1]) << 16 |
         static_cast<uint32_t>(file[at + 2]) << 8 | static_cast<uint32_t>(file[at + 3]);
}

struct SealedEntryRead {
  Bytes entry;
  size_t end = 0;  // where its bytes end in the file
};

// The entry whose length starts at `at`, when its framing holds and its seal opens; none (with `*error`, when
// given, saying why) otherwise. The cheap tests go first (a length that fits, the sealed file's mark), so looking
// for an entry at every byte of a damaged stretch costs a cipher only where a sealed file seems to start.
std::optional<SealedEntryRead> sealedEntryAt(const Bytes& file, size_t at, const Bytes& secret,
                                             std::string_view purpose, VanyxError* error) {
  if (file.size() - at < kLengthBytes + kSealedFileMark.size()) {
    if (error) error->message = "sealed log entry truncated";
    return std::nullopt;
  }
  const uint32_t length = lengthAt(file, at);
  const size_t begin = at + kLengthBytes;
  if (length > VanyxSealedLog::kMaxEntryBytes || file.size() - begin < length) {
    if (error) error->message = "sealed log entry truncated";
    return std::nullopt;
  }
  if (length < kSealedFileMark.size() ||
      !std::equal(kSealedFileMark.begin(), kSealedFileMark.end(), file.begin() + static_cast<std::ptrdiff_t>(begin))) {
    if (error) error->message = "sealed log entry is no sealed file";
    return std::nullopt;
  }
  const Bytes sealed(file.begin() + static_cast<std::ptrdiff_t>(begin),
                     file.begin() + static_cast<std::ptrdiff_t>(begin + length));
  auto plain = vanyxsdk_openSealedFile(sealed, secret, purpose, error);
  if (!plain) return std::nullopt;
  return SealedEntryRead{std::move(*plain), begin + length};
}

}  // namespace

VanyxSealedLog::VanyxSealedLog(std::filesystem::path path, Bytes secret, std::string purpose)
    : path_(std::move(path)), secret_(std::move(secret)), purpose_(std::move(purpose)) {}

std::optional<Bytes> VanyxSealedLog::frame(const std::vector<Bytes>& entries, const Bytes& secret,
                                           std::string_view purpose) {
  Bytes out;
  for (const auto& entry : entries) {
    const Bytes sealed = vanyxsdk_sealFile(entry, secret, purpose);
    if (sealed.empty() || sealed.size() > kMaxEntryBytes) return std::nullopt;
    putLength(out, static_cast<uint32_t>(sealed.size()));
    out.insert(out.end(), sealed.begin(), sealed.end());
  }
  return out;
}

VanyxSealedLog::Contents VanyxSealedLog::parse(const Bytes& file, const Bytes& secret, std::string_view purpose,
                                               uint64_t* validEnd) {
  Contents contents;
  size_t at = 0;       // where the next entry's length starts
  size_t keptEnd = 0;  // where the last entry that opened ends
  VanyxError stretchError;  // why the last stretch of bytes that held no entry begins
  bool lost = false;        // bytes since the last entry that opened that hold none
  while (at < file.size()) {
    VanyxError error;
    // Only the first place of a damaged stretch says why: a search through a long one makes no messages.
    if (auto plain = sealedEntryAt(file, at, secret, purpose, lost ? nullptr : &error)) {
      if (lost) ++contents.skipped;  // damaged bytes with an entry after them: a record lost in place
      lost = false;
      contents.entries.push_back(std::move(plain->entry));
      at = keptEnd = plain->end;
      continue;
    }
    if (!lost) stretchError = std::move(error);
    lost = true;
    // The length may be the damaged byte: the entry's own bytes tell nothing of where the next one starts,
    // so the next is looked for at every later byte. Only an entry whose seal opens ends the search.
    ++at;
  }
  contents.damaged = contents.skipped > 0 || lost;
  if (contents.damaged) {
    contents.error = stretchError;
    contents.error.message.clear();
    if (contents.skipped > 0) {
      contents.error.message = std::to_string(contents.skipped) + " sealed log entr" +
                               (contents.skipped == 1 ? "y" : "ies") + " skipped that did not open";
    }
    if (lost) {
      if (!contents.error.message.empty()) contents.error.message += "; ";
      contents.error.message +=
          "tail left out: " +
          (stretchError.message.empty() ? std::string("sealed log entry does not open") : stretchError.message);
    }
  }
  if (validEnd) *validEnd = keptEnd;
  return contents;
}

VanyxSealedLog::Contents VanyxSealedLog::read() {
  Contents contents;
  if (secret_.empty()) return contents;
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    validEnd_ = 0;
    unreadEnd_ = 0;
    return contents;
  }
  const auto file = vanyxsdk_readFile(path_);
  if (!file) {
    // Unreadable now (a permission, an I/O error): nothing is known of where its entries end, so the next
    // append asks again rather than cutting the file.
    contents.damaged = true;
    contents.error.message = "sealed log cannot be read";
    return contents;
  }
  uint64_t end = 0;
  contents = parse(*file, secret_, purpose_, &end);
  validEnd_ = end;
  unreadEnd_ = file->size();
  if (contents.damaged) {
    VANYX_LOGW(kVanyxSmartKitLogModule, "sealed log {}: {} entries read, {} ({} bytes after the last entry read)",
               path_.string(), contents.entries.size(), contents.error.message, file->size() - end);
  }
  return contents;
}

uint64_t VanyxSealedLog::validEnd() {
  if (!validEnd_) read();
  return validEnd_.value_or(0);
}

uint64_t VanyxSealedLog::size() { return validEnd(); }

bool VanyxSealedLog::append(const Bytes& entry) { return append(std::vector<Bytes>{entry}); }

bool VanyxSealedLog::append(const std::vector<Bytes>& entries) {
  if (secret_.empty()) return false;
  if (entries.empty()) return true;
  const uint64_t end = validEnd();
  if (!validEnd_) return false;  // the file could not be read: never write over what is not known
  const auto bytes = frame(entries, secret_, purpose_);
  if (!bytes) return false;
  // Bytes after the last entry that opened, as read: kept aside before the append takes their place.
  if (unreadEnd_ > end && !setUnreadTailAside(end)) return false;
  const bool created = end == 0 && !std::filesystem::exists(path_);
  if (created && path_.has_parent_path() && !vanyxsdk_makeFolders(path_.parent_path())) return false;
  const int fd = vanyxsdk_openFileToChange(path_, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // What follows the last valid entry now is this process's own (an append that failed): it goes first, so
  // the new entries follow the last valid one and are read back.
  bool ok = ::ftruncate(fd, static_cast<off_t>(end)) == 0;
  size_t written = 0;
  while (ok && written < bytes->size()) {
    const ssize_t n = ::pwrite(fd, bytes->data() + written, bytes->size() - written,
                               static_cast<off_t>(end + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<size_t>(n);
  }
  ok = ok && vanyxsdk_flushFileToDisk(fd);
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    // What was written is cut off again at the next append: the log reads as before.
    return false;
  }
  if (created) vanyxsdk_flushFolderToDisk(path_.parent_path());
  validEnd_ = end + bytes->size();
  unreadEnd_ = *validEnd_;
  return true;
}

bool VanyxSealedLog::setUnreadTailAside(uint64_t end) {
  const auto file = vanyxsdk_readFile(path_);
  if (!file) return false;
  if (file->size() > end) {
    auto aside = path_;
    aside += std::string(kUnreadTailMark) + vanyxsdk_hexString(vanyxsdk_randomBytes(6));
    const std::span<const uint8_t> tail(file->data() + end, file->size() - end);
    if (!vanyxsdk_writeFileAtomically(aside, tail)) return false;
    VANYX_LOGW(kVanyxSmartKitLogModule, "sealed log {}: {} bytes after its last entry that opened kept aside in {}",
               path_.string(), tail.size(), aside.string());
  }
  unreadEnd_ = end;
  return true;
}

bool VanyxSealedLog::compact(const std::vector<Bytes>& entries) {
  if (secret_.empty()) return false;
  const auto bytes = frame(entries, secret_, purpose_);
  if (!bytes || !vanyxsdk_writeFileAtomically(path_, std::span<const uint8_t>(bytes->data(), bytes->size()))) {
    return false;
  }
  validEnd_ = bytes->size();
  unreadEnd_ = *validEnd_;
  return true;
}

bool VanyxSealedLog::remove() {
  if (!vanyxsdk_removeFile(path_)) return false;
  validEnd_ = 0;
  unreadEnd_ = 0;
  return true;
}

}  // namespace vanyx
