// Whether the SDK's stored files wait for the disk: a crash-safe write (vanyxsdk_writeFileAtomically) flushes
// the file and its folder to the disk before it answers, so that a power loss keeps the old or the new file.
#pragma once

#include <functional>

namespace vanyx {

// On by default. Off, a write still goes to a temporary name and is renamed into place, so every reader (and
// a crash of the process) sees the old or the new file whole; only a power loss may lose it. A test program
// turns it off: a test's verdict must not hang on how fast the disk is, and no test can pull the power. A
// test of durability itself turns it on for its own run.
void vanyxsdk_setFileWritesWaitForDisk(bool wait);
bool vanyxsdk_fileWritesWaitForDisk();

// Tests only: runs before each flush to the disk (file or folder) while writes wait for it, on the writing
// thread, so that a test can hold the disk back or see it asked; an empty function removes it.
void vanyxsdk_setDiskFlushHookForTesting(std::function<void()> hook);

}  // namespace vanyx
