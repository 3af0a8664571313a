#include "foundation/sdk_paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>

#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

// The data directory this process holds, or was refused.
struct Hold {
  std::filesystem::path folder;  // absolute and normal; empty when none is held or refused
  int fd = -1;                   // the lock file's, open (and so locked) while the folder is held
  std::string refusal;           // another process holds `folder`: what this one is told
  pid_t forkedFrom = 0;          // the holder of `folder` this process was forked from; 0 when not forked
};

struct Paths {
  Paths();
  std::mutex mutex;
  std::filesystem::path data;
  std::filesystem::path normalData;  // `data` in normal form, when the host set an absolute one
  Hold hold;
  // Every folder that was the data directory before another was set (normal form), while it is not the
  // current one: nothing of this process writes there any more.
  std::unordered_set<std::string> formerFolders;
  std::filesystem::path resources;
  std::filesystem::path hostResources;
  std::filesystem::path keys;
  std::atomic<uint64_t> generation{0};
};

Paths& paths() {
  static NeverDestroyed<Paths> p;
  return *p;
}

// A child forked without exec shares its parent's open files, the lock's among them (a lock of the open
// file, not of the process): left alone it would write as a second holder and keep the folder locked after
// its parent ends. The paths' mutex is taken around the fork, so the child finds the hold whole and the mutex
// free; the child closes its copy of the lock file, which leaves the parent's lock as it was.
void beforeFork() { paths().mutex.lock(); }
void afterForkInParent() { paths().mutex.unlock(); }
void afterForkInChild() {
  Paths& p = paths();
  if (p.hold.fd >= 0) {
    ::close(p.hold.fd);
    p.hold.fd = -1;
    p.hold.forkedFrom = ::getppid();
  }
  p.mutex.unlock();
}

Paths::Paths() { ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); }

std::filesystem::path defaultDataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "vanyxsdk";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / "vanyxsdk";
  return std::filesystem::path("vanyxsdk-data");
}

std::filesystem::path defaultKeyDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "vanyxsdk" / "keys";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".config" / "vanyxsdk" / "keys";
  return std::filesystem::path("vanyxsdk-keys");
}

// The folder of the file that holds this code: the shared library, or the program that carries a static copy.
std::filesystem::path sdkCodeDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&sdkCodeDirectory), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  auto file = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : file.parent_path();
}

// The resources sit at a fixed place relative to the library (<prefix>/lib -> <prefix>/share/...), so a
// prefix installed anywhere, or moved, finds its own; never the source tree the library was built from.
std::filesystem::path defaultResourceDirectory() {
  const char* env = std::getenv("VANYX_RESOURCE_DIR");
  if (env && *env) return env;
#ifdef VANYX_RESOURCE_DIR_FROM_LIBDIR
  if (auto code = sdkCodeDirectory(); !code.empty()) {
    auto beside = (code / VANYX_RESOURCE_DIR_FROM_LIBDIR).lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_directory(beside, ec)) return beside;
  }
#endif
#ifdef VANYX_INSTALLED_RESOURCE_DIR
  return VANYX_INSTALLED_RESOURCE_DIR;
#else
  return "resources";
#endif
}

// One spelling per folder ("/a/./b/" and "/a/b"), without touching the disk, so that a folder is compared
// and a path tested to lie inside it by their texts.
// Whether `path` is absolute and in normal form already, as the SDK's own paths (made from the data
// directory's) are: asked on every write, so they are taken as they are, without taking them apart.
bool isNormalAlready(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return text.starts_with('/') && (text.size() == 1 || !text.ends_with('/')) && text.find("//") == std::string::npos &&
         text.find("/./") == std::string::npos && text.find("/../") == std::string::npos && !text.ends_with("/.") &&
         !text.ends_with("/..");
}

std::filesystem::path normalFolder(const std::filesystem::path& path) {
  if (isNormalAlready(path)) return path;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  auto normal = (ec ? path : absolute).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Under the paths' mutex.
std::filesystem::path currentDataDirectory(const Paths& p) { return p.data.empty() ? defaultDataDirectory() : p.data; }

// Under the paths' mutex: the current data directory in normal form. Kept for a folder the host set by its
// absolute path; the default one is looked up anew each time (its variables may change), and a relative one
// is taken from the working folder of the moment, as its writers' paths are.
std::filesystem::path currentFolder(const Paths& p) {
  return p.normalData.empty() ? normalFolder(currentDataDirectory(p)) : p.normalData;
}

void letGo(Hold& hold) {
  if (hold.fd >= 0) ::close(hold.fd);  // the lock goes with the last descriptor of its open file
  hold = Hold{};
}

// Who holds the lock of `fd`'s file: its process id as it wrote it, and that process's name.
std::string holderOf(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
  std::string pid;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
  if (pid.empty()) return "another process (its id not yet written)";
  std::string name;
  std::ifstream comm("/proc/" + pid + "/comm");
  std::getline(comm, name);
  return "another process (pid " + pid + (name.empty() ? "" : ", " + name) + ")";
}

bool refuse(VanyxError* error, std::string message) {
  if (error) {
    *error = VanyxError(std::string(kVanyxErrorDomain), VanyxErrorCodeDataDirectoryRefused, std::move(message));
  }
  return false;
}

// Whether `path` (normal) is `folder` (normal) or lies below it, by their texts: asked on every write, so a
// comparison of characters rather than of parts.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string& inner = path.native();
  const std::string& outer = folder.native();
  if (!inner.starts_with(outer)) return false;
  return inner.size() == outer.size() || outer.ends_with('/') || inner[outer.size()] == '/';
}

// Under the paths' mutex: whether `path` (normal) lies in a folder that was the data directory before.
bool inFormerFolder(const Paths& p, const std::filesystem::path& path) {
  if (p.formerFolders.empty()) return false;
  // One look-up per folder above the path, not one comparison per former folder.
  for (auto folder = path;; folder = folder.parent_path()) {
    if (p.formerFolders.contains(folder.string())) return true;
    if (!folder.has_relative_path()) return false;
  }
}

// Under the paths' mutex: whether the current data directory (`folder`, in normal form) is held for this
// process, taking the hold when it can.
bool holdCurrent(Paths& p, const std::filesystem::path& folder, VanyxError* error) {
  Hold& hold = p.hold;
  if (hold.folder.native() == folder.native()) {
    if (hold.forkedFrom != 0) {
      return refuse(error, "the data directory " + folder.string() +
                               " is held by the process this one was forked from (pid " +
                               std::to_string(hold.forkedFrom) + "): a forked child keeps none of its parent's hold");
    }
    if (!hold.refusal.empty()) return refuse(error, hold.refusal);
    struct stat st{};
    if (hold.fd >= 0 && ::fstat(hold.fd, &st) == 0 && st.st_nlink > 0) return true;
    // The lock file went with its folder (its owner removed the folder): the folder made again is held anew.
  }
  letGo(hold);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return refuse(error, "the data directory " + folder.string() + " cannot be made: " + ec.message());
  const auto lockFile = folder / kVanyxDataDirectoryLockFile;
  // Never through a symbolic link (its target would get this process's id) nor into anything but a plain file.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    const int failure = errno;
    const std::string why = failure == ELOOP ? "its lock file is a symbolic link" : std::strerror(failure);
    return refuse(error, "the data directory " + folder.string() + " cannot be locked: " + why);
  }
  struct stat lockStat{};
  if (::fstat(fd, &lockStat) != 0 || !S_ISREG(lockStat.st_mode)) {
    ::close(fd);
    return refuse(error,
                  "the data directory " + folder.string() + " cannot be locked: its lock file is not a plain file");
  }
  // A lock of the open file (not of the process), so that no other descriptor of the same file that this
  // process opens and closes lets go of it; the kernel lets go when the process ends, however it ends.
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int failure = errno;
    if (failure != EAGAIN && failure != EACCES) {
      ::close(fd);
      return refuse(error, "the data directory " + folder.string() + " cannot be locked: " + std::strerror(failure));
    }
    hold.folder = folder;
    hold.refusal = "the data directory " + folder.string() + " is held by " + holderOf(fd) +
                   ": a data directory serves one process at a time";
    ::close(fd);
    VANYX_LOGE(kVanyxSmartKitLogModule, "{}; nothing is written there", hold.refusal);
    return refuse(error, hold.refusal);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    VANYX_LOGW(kVanyxSmartKitLogModule, "the data directory's lock file {} does not name this process", lockFile.string());
  }
  hold.folder = folder;
  hold.fd = fd;
  return true;
}

}  // namespace

std::filesystem::path VanyxSDKPaths::dataDirectory() {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  return p.data.empty() ? defaultDataDirectory() : p.data;
}

void VanyxSDKPaths::setDataDirectory(const std::filesystem::path& path) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  const auto before = currentFolder(p);
  const auto after = normalFolder(path.empty() ? defaultDataDirectory() : path);
  if (before != after) p.formerFolders.insert(before.string());
  p.formerFolders.erase(after.string());
  p.data = path;
  p.normalData = path.is_absolute() ? after : std::filesystem::path();
  // The folder held stays held when it is set again; a refusal is asked again.
  if (p.hold.fd < 0 || p.hold.folder != after) letGo(p.hold);
  p.generation.fetch_add(1);
}

std::optional<std::filesystem::path> VanyxSDKPaths::heldDataDirectory(VanyxError* error) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  auto folder = currentFolder(p);
  if (!holdCurrent(p, folder, error)) return std::nullopt;
  return folder;
}

bool VanyxSDKPaths::mayChangeAt(const std::filesystem::path& path) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  // No copy of either path where they are normal already (the common case): this runs before every write.
  std::filesystem::path normalPath, normalCurrent;
  const auto& target = isNormalAlready(path) ? path : (normalPath = normalFolder(path));
  const auto& folder = p.normalData.empty() ? (normalCurrent = currentFolder(p)) : p.normalData;
  if (isWithin(target, folder)) return holdCurrent(p, folder, nullptr);
  return !inFormerFolder(p, target);
}

std::filesystem::path VanyxSDKPaths::resourceDirectory() {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  return p.resources.empty() ? defaultResourceDirectory() : p.resources;
}

void VanyxSDKPaths::setResourceDirectory(const std::filesystem::path& path) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  p.resources = path;
  p.generation.fetch_add(1);
}

std::filesystem::path VanyxSDKPaths::hostResourceDirectory() {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  return p.hostResources;
}

void VanyxSDKPaths::setHostResourceDirectory(const std::filesystem::path& path) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  p.hostResources = path;
  p.generation.fetch_add(1);
}

std::filesystem::path VanyxSDKPaths::keyDirectory() {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  return p.keys.empty() ? defaultKeyDirectory() : p.keys;
}

void VanyxSDKPaths::setKeyDirectory(const std::filesystem::path& path) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  p.keys = path;
  p.generation.fetch_add(1);
}

uint64_t VanyxSDKPaths::generation() { return paths().generation.load(); }

}  // namespace vanyx
