// The test hook of the file calls, shared by the POSIX and the Windows files:
// each open, read, write and close asks it whether to fail. Used only inside
// src/platform.
#pragma once

#include "platform/platform_testing.h"

// True when the hook wants this call to fail. Counts the call either way.
bool injectedFault(FileOperation operation);
