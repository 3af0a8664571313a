// The one way the SDK changes a file or a folder: make, open to write, move, remove. Each call asks
// VanyxSDKPaths::mayChangeAt once before it touches anything, so nothing is changed in a data directory that
// another process holds, nor in one this process has left; there it answers false and changes nothing.
// Crash-safe whole-file writes (foundation/atomic_file.h) ask the same. scripts/check_file_changes.py fails
// the checks on any other call under src/ that writes, cuts, moves or removes a file (the key directory's
// files aside, which every process of the user shares by design).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace vanyx {

// Makes `folder` with its parents; true when it is a folder now (also when it was one already).
bool vanyxsdk_makeFolders(const std::filesystem::path& folder);

// Opens `path` as ::open does with `flags` (which may write, create or truncate) and `mode`; -1 with errno
// EACCES when the path may not be changed. The descriptor is the caller's to close.
int vanyxsdk_openFileToChange(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Removes the file (or empty folder) at `path`; true when nothing is there now (a missing file included).
bool vanyxsdk_removeFile(const std::filesystem::path& path);

// Removes the file or the folder with all it holds; answers whether that succeeded and, in `*removed` (when
// given), how many files and folders went.
bool vanyxsdk_removeTree(const std::filesystem::path& path, uintmax_t* removed = nullptr);

// Renames `from` to `to` (replacing a file there); both must be changeable.
bool vanyxsdk_moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vanyx
