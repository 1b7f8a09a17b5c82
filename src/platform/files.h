// Raw file access: the one place where the program reaches the operating
// system's files. Everything above works on bytes exactly as they are on disk;
// the text-file form is produced by the stream layer.
#pragma once

#include <cstddef>

// A descriptor of an open file, or -1.
using FileHandle = int;

// Opens name for reading. Fails (-1) when it is missing, unreadable or a
// directory (a directory cannot be read as a log). kStandardInputName
// (platform/paths.h) is standard input itself: a new descriptor of it, read
// from where it stands, as the GNU tools read "-" (opened again by its name,
// a redirected file would start over from its beginning); only a standard
// input that cannot be read that way (open for writing only) is opened by
// its name. It fails when standard input was closed when the program
// started.
FileHandle fileOpenRead(const char* name);

// Opens name for writing: creates it (mode 0666 less the umask) or empties it.
// Fails (-1) for a directory or a path that cannot be created.
FileHandle fileOpenWrite(const char* name);

// Reads size bytes, fewer only when the file ends first. Returns the count, 0
// at the end of the file, -1 on a read error. Interrupted and short reads are
// retried until size bytes are in or the file ends. With whileWaiting, a read
// that would wait (a pipe or terminal whose writer pauses) waits at most
// kFileWaitPoll milliseconds at a time and calls whileWaiting in between, so
// that the caller can look at its keyboard meanwhile.
using FileWaitHook = void (*)();
inline constexpr int kFileWaitPoll = 20;
long fileRead(FileHandle file, void* buffer, std::size_t size,
              FileWaitHook whileWaiting = nullptr);

// Writes all size bytes, retrying short writes. Returns true when every byte
// was handed to the system, false on the first error.
bool fileWrite(FileHandle file, const void* buffer, std::size_t size);

// Closes the file. Returns false when the system reports an error (for a
// written file that can be the first sign of a full disk).
bool fileClose(FileHandle file);

// The size in bytes of an open regular file, or -1 for any other file. A read
// of a regular file always completes soon, unlike one of a pipe, a terminal
// or a device, which may wait for ever.
long long regularFileSize(FileHandle file);

// True when name exists and is not a directory.
bool fileExists(const char* name);

// True when name exists and is a directory.
bool isDirectory(const char* name);

// True when both names exist and are the same file (same device and inode),
// as through a hard or symbolic link.
bool sameFile(const char* first, const char* second);

// When the regular file name ends in the byte last, removes that one byte.
// Used to keep a report whose last write or close failed from looking
// complete. Returns true when the byte was removed.
bool fileDropLastByte(const char* name, unsigned char last);

// From here on, a write that the system would answer with a signal, to a pipe
// whose reader has gone (SIGPIPE) or past the file-size limit (SIGXFSZ),
// fails with its error (EPIPE, EFBIG) on whichever thread makes it, and is
// reported like any failed write: both signals are ignored for the rest of
// the process, a signal sent by another process too.
void ignoreWriteSignals();

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the run opens takes the place of standard input, output or
// error (a report opened as descriptor 1 would take in the console's
// messages). Called once at the program's start, before anything is opened.
void openClosedStandardFiles();

// The signal mask of a thread, kept opaque so that callers need no system
// header.
struct SignalMask {
  unsigned char bytes[128];
};

// Blocks every signal that can be blocked in the calling thread and returns
// the mask it had. A thread started while the block holds inherits it, so a
// signal sent to the process goes to a thread that left it unblocked.
SignalMask blockSignalsInThisThread();

// Gives the calling thread the mask saved by blockSignalsInThisThread.
void restoreSignals(const SignalMask& mask);

// The test seam that makes these calls fail is in platform/platform_testing.h.
