#include "foundation/sealed_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_paths.h"

namespace vanyx {

namespace {

constexpr size_t kLengthBytes = 4;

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
  size_t at = 0;        // where the next entry's length starts
  size_t keptEnd = 0;   // where the last entry that opened ends
  size_t unopened = 0;  // entries since then that did not open
  VanyxError unopenedError;
  std::string tail;     // why reading stopped before the end, when it did
  while (at < file.size()) {
    if (file.size() - at < kLengthBytes) {
      tail = "sealed log entry truncated";
      break;
    }
    const uint32_t length = lengthAt(file, at);
    if (length > kMaxEntryBytes || file.size() - at - kLengthBytes < length) {
      tail = "sealed log entry truncated";
      break;
    }
    const Bytes sealed(file.begin() + static_cast<std::ptrdiff_t>(at + kLengthBytes),
                       file.begin() + static_cast<std::ptrdiff_t>(at + kLengthBytes + length));
    at += kLengthBytes + length;
    VanyxError error;
    auto plain = vanyxsdk_openSealedFile(sealed, secret, purpose, &error);
    if (!plain) {
      if (unopened++ == 0) unopenedError = std::move(error);
      continue;
    }
    // The framing held across the entries that did not open: they were damaged in place, not torn.
    contents.skipped += unopened;
    unopened = 0;
    contents.entries.push_back(std::move(*plain));
    keptEnd = at;
  }
  if (unopened > 0) tail = unopenedError.message.empty() ? "sealed log entry does not open" : unopenedError.message;
  contents.damaged = contents.skipped > 0 || !tail.empty();
  if (contents.damaged) {
    contents.error = unopenedError;
    contents.error.message.clear();
    if (contents.skipped > 0) {
      contents.error.message = std::to_string(contents.skipped) + " sealed log entr" +
                               (contents.skipped == 1 ? "y" : "ies") + " skipped that did not open";
    }
    if (!tail.empty()) {
      if (!contents.error.message.empty()) contents.error.message += "; ";
      contents.error.message += "tail left out: " + tail;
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
  if (!VanyxSDKPaths::mayChangeAt(path_)) return false;
  const uint64_t end = validEnd();
  if (!validEnd_) return false;  // the file could not be read: never write over what is not known
  const auto bytes = frame(entries, secret_, purpose_);
  if (!bytes) return false;
  const bool created = end == 0 && !std::filesystem::exists(path_);
  if (created) {
    std::error_code ec;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) return false;
  }
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A damaged tail goes first, so the new entries follow the last valid one and are read back.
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
  return true;
}

bool VanyxSealedLog::compact(const std::vector<Bytes>& entries) {
  if (secret_.empty()) return false;
  const auto bytes = frame(entries, secret_, purpose_);
  if (!bytes || !vanyxsdk_writeFileAtomically(path_, std::span<const uint8_t>(bytes->data(), bytes->size()))) {
    return false;
  }
  validEnd_ = bytes->size();
  return true;
}

bool VanyxSealedLog::remove() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    validEnd_ = 0;
    return !ec;
  }
  if (!VanyxSDKPaths::mayChangeAt(path_)) return false;
  std::filesystem::remove(path_, ec);
  if (ec) return false;
  validEnd_ = 0;
  return true;
}

}  // namespace vanyx
