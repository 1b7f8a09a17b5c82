// What the tests use beside the platform's interfaces: seams that replace the
// system's answers, and the path splitting for another host's separators. No
// run of the program calls these.
#pragma once

#include <string>
#include <string_view>

#include "platform/cpu.h"
#include "platform/date.h"
#include "platform/files.h"
#include "platform/paths.h"

// Files (platform/files.h): a hook asked before every open, read, write and
// close; when it returns true the call fails as the system would: an open
// with EACCES (nothing is created or emptied), a read with EIO, a write with
// ENOSPC, a close with EIO (the file is closed all the same, as a close that
// reports a failed delayed write). The argument counts the calls of that
// kind made since the hook was set, from 0. Calls may come from more than
// one thread: each is counted once, and the reads of one file are counted in
// file order, as are its writes. nullptr removes it; set it only while no
// stream is open.
enum class FileOperation { open, read, write, close };
using FileFaultHook = bool (*)(FileOperation operation, long callIndex);
void setFileFaultHook(FileFaultHook hook);

// Files (platform/files.h): while hook is not null, fileOpenRead and
// fileOpenWrite (after the fault hook) first ask it for the file of name,
// write telling which of the two asks; a handle it returns is the open's
// result, -1 has the call open name itself. A test that opens the same few
// files for every input hands out a new descriptor of a file it keeps open,
// sparing the system's walk of the path: the hook places it at the start of
// the file, and what a write leaves behind the written bytes is the test's
// to cut. nullptr removes it; set it only while no file is open.
using FileOpenHook = FileHandle (*)(const char* name, bool write);
void setFileOpenHook(FileOpenHook hook);

// Console (platform/console.h): while sink is not null, output is appended to
// *sink instead of being written to standard output, with messages in their
// UTF-8 form when utf8 is true and as Shift-JIS bytes otherwise.
void setConsoleSink(std::string* sink, bool utf8 = false);

// Keyboard (platform/keyboard.h): while keys is not null, the keyboard
// delivers these bytes in turn instead of reading standard input, and every
// poll asks for them.
void setKeyboardScript(const char* keys);

// System date (platform/date.h): while date is not null, systemDate returns
// *date.
void setSystemDateForTest(const SystemDate* date);

// Processors (platform/process.h): while count is above 0, usableProcessors
// answers count, whatever the affinity; 0 gives the system's answer again.
void setUsableProcessorsForTest(int count);

// Paths (platform/paths.h): splitPath with the separators chosen by
// isSeparator (those of another host, such as a backslash); splitPath is
// splitPathWith(path, isDirSeparator).
PathParts splitPathWith(std::string_view path, bool (*isSeparator)(unsigned char byte));

// Processor (platform/cpu.h): the one switch between the paths of the byte
// loops. useVectorPath makes vectorPath() answer path from now on; it returns
// false, and changes nothing, when the processor cannot run it.
// useBestVectorPath gives the processor's best path again.
bool useVectorPath(VectorPath path);
void useBestVectorPath();

// Whether the processor (and this build) can run path, and its name for
// benchmarks and test messages ("portable", "avx512", "avx2").
bool vectorPathSupported(VectorPath path);
const char* vectorPathName(VectorPath path);
