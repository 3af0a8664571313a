/*
 * Replaces whole files through a temporary in the same folder, clears temporaries left behind, and
 * reads files back. A write keeps a fixed order: permission check, parent folders, exclusive
 * create, write, flush, close, rename, folder flush. The cleanup functions accept just the name
 * shape the writer builds, so both sides depend on the same mark and random length. Two
 * process-wide settings, the wait switch and the flush hook, steer the flushes made here.
 */
#include "foundation/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/file_durability.h"
#include "foundation/hex.h"
#include "foundation/never_destroyed.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"

namespace vanyx {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryRandomBytes = 6;

// `<target>.tmp-` and the random part's hex digits, as a write names its temporary.
bool isTemporaryOf(std::string_view name, std::string_view target) {
  // For the target `a.json` a temporary has 6 + 5 + 12 = 23 characters, since each random byte
  // gives two hex digits. Fixing the length first means the digit check below covers exactly those
  // 12.
  if (name.size() != target.size() + kTemporaryMark.size() + 2 * kTemporaryRandomBytes) return false;
  if (!name.starts_with(target) || name.substr(target.size(), kTemporaryMark.size()) != kTemporaryMark) return false;
  return name.find_first_not_of("0123456789abcdef", target.size() + kTemporaryMark.size()) == std::string_view::npos;
}

bool isTemporary(std::string_view name) {
  // The last mark is the one that counts, because the target's own name may contain `.tmp-` too. A
  // mark at position 0 leaves no target name, so it is refused.
  const size_t mark = name.rfind(kTemporaryMark);
  return mark != std::string_view::npos && mark > 0 && isTemporaryOf(name, name.substr(0, mark));
}

template <typename Matches>
size_t removeMatching(const std::filesystem::path& folder, Matches matches) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec) || !VanyxSDKPaths::mayChangeAt(folder)) return 0;
  size_t removed = 0;
  // An iteration error ends the walk and the count so far is returned. Removal uses its own error
  // code, so one file that cannot be removed does not stop the others.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!matches(it->path().filename().string())) continue;
    std::error_code removeError;
    if (it->is_regular_file(removeError) && std::filesystem::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

std::atomic<bool>& writesWaitForDisk() {
  static std::atomic<bool> wait{true};
  return wait;
}

struct DiskFlushHook {
  std::mutex mutex;
  std::shared_ptr<const std::function<void()>> hook;
};

DiskFlushHook& diskFlushHook() {
  static NeverDestroyed<DiskFlushHook> hook;  // a write may still run while the process exits
  return *hook;
}

// The flush to the disk of a file or a folder, when writes wait for it.
bool flushToDisk(int fd) {
  if (!writesWaitForDisk().load(std::memory_order_relaxed)) return true;
  // The hook is copied under the lock and called after it is released, so it may itself replace
  // the hook without deadlocking, and the copy stays alive during the call.
  std::shared_ptr<const std::function<void()>> hook;
  {
    auto& h = diskFlushHook();
    std::lock_guard lock(h.mutex);
    hook = h.hook;
  }
  if (hook) (*hook)();
  return ::fsync(fd) == 0;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  // write() may accept fewer bytes than asked, so the loop moves on by what was taken; a call
  // interrupted by a signal is simply repeated.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void syncDirectory(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path, which stands for the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  flushToDisk(fd);
  ::close(fd);
}

}  // namespace

bool vanyxsdk_flushFileToDisk(int fd) { return flushToDisk(fd); }

void vanyxsdk_flushFolderToDisk(const std::filesystem::path& dir) { syncDirectory(dir); }

void vanyxsdk_setFileWritesWaitForDisk(bool wait) { writesWaitForDisk().store(wait, std::memory_order_relaxed); }

bool vanyxsdk_fileWritesWaitForDisk() { return writesWaitForDisk().load(std::memory_order_relaxed); }

void vanyxsdk_setDiskFlushHookForTesting(std::function<void()> hook) {
  auto& h = diskFlushHook();
  std::lock_guard lock(h.mutex);
  // An empty function is stored as null, which flushToDisk tests before calling.
  h.hook = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

bool vanyxsdk_writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> data) {
  if (!VanyxSDKPaths::mayChangeAt(path)) return false;
  std::error_code ec;
  auto dir = path.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  auto tmp = path;
  tmp += std::string(kTemporaryMark) + vanyxsdk_hexString(vanyxsdk_randomBytes(kTemporaryRandomBytes));
  // O_EXCL refuses a name that already exists, so two writers can never share a temporary. The
  // mode goes with the file through the rename: the replaced file's own permissions are not
  // carried over.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data.data(), data.size()) && flushToDisk(fd);
  // close() comes first in the expression so that the descriptor is released even when the write
  // or flush failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename has already happened, so a failed folder flush does not turn the answer into false.
  syncDirectory(dir);
  return true;
}

bool vanyxsdk_writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
  return vanyxsdk_writeFileAtomically(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

size_t vanyxsdk_removeInterruptedWrites(const std::filesystem::path& folder) {
  return removeMatching(folder, [](const std::string& name) { return isTemporary(name); });
}

size_t vanyxsdk_removeInterruptedWritesOf(const std::filesystem::path& path) {
  const std::string target = path.filename().string();
  return removeMatching(path.parent_path(), [&](const std::string& name) { return isTemporaryOf(name, target); });
}

std::optional<Bytes> vanyxsdk_readFile(const std::filesystem::path& path) {
  // libstdc++'s file buffer throws on a read error (a folder in the file's place among them) rather than
  // setting badbit: that is a file that cannot be read, not a crash.
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives empty bytes, which callers can tell apart from none.
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return out;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

}  // namespace vanyx
