// Whole-file reads and crash-safe writes: a stored file is written under a temporary name, flushed and then
// renamed over the old one, so a crash leaves either the old or the new file, never half of one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// Writes `data` to `path` atomically, creating the parent folders. Answers false (leaving any old file as it
// was) when a step fails, or when `path` lies in the data directory and another process holds it
// (VanyxSDKPaths::mayChangeAt).
bool vanyxsdk_writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> data);
bool vanyxsdk_writeFileAtomically(const std::filesystem::path& path, std::string_view text);

// Flushes an open file, or a folder (so that a file created or renamed in it stays), to the disk where the
// SDK's writes wait for it (foundation/file_durability.h); answers true at once where they do not.
bool vanyxsdk_flushFileToDisk(int fd);
void vanyxsdk_flushFolderToDisk(const std::filesystem::path& dir);

// Removes what interrupted writes left in `folder`: the temporaries (`<name>.tmp-<random>`) of writes that
// never reached their rename. Only for a folder whose writers are all known to be idle (or run behind this
// on the same queue): a write still running loses its temporary and fails. In the data directory, only once
// this process holds it (VanyxSDKPaths::heldDataDirectory), so that no other process's write is taken.
// Answers how many were removed.
size_t vanyxsdk_removeInterruptedWrites(const std::filesystem::path& folder);
// The same for the writes of one file only (`path`'s own temporaries beside it), for a folder that other
// writers share.
size_t vanyxsdk_removeInterruptedWritesOf(const std::filesystem::path& path);

// The whole file, or none when it cannot be read.
std::optional<Bytes> vanyxsdk_readFile(const std::filesystem::path& path);

}  // namespace vanyx
