// The test hooks of the file calls, shared by the POSIX and the Windows
// files: each open, read, write and close asks one whether to fail, and each
// open the other for a file it already has. Used only inside src/platform.
#pragma once

#include "platform/platform_testing.h"

// True when the hook wants this call to fail. Counts the call either way.
bool injectedFault(FileOperation operation);

// The file the open hook hands out for name, or -1 (no hook, or not one of
// its files).
FileHandle openedByHook(const char* name, bool write);
