// Windows: files are opened through the UTF-16 calls with their Shift-JIS
// names converted, so that a Japanese name works whatever the system's code
// page. Descriptors are those of the C runtime, in binary mode.
#include "platform/files.h"
#include "platform/file_faults.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/paths.h"
#include "platform/win/wide.h"

namespace {

// The attributes of name, or INVALID_FILE_ATTRIBUTES.
DWORD attributesOf(const char* name) {
  WideName wide;
  if (!toWideName(name, wide)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(wide.text);
}

// Opens name with access for reading its attributes only (a directory too).
HANDLE openForInformation(const char* name) {
  WideName wide;
  if (!toWideName(name, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.text, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

int openName(const char* name, int flags) {
  WideName wide;
  if (!toWideName(name, wide)) {
    errno = ENOENT;
    return -1;
  }
  return _wopen(wide.text, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// True when descriptor 0 had no file at the start and holds NUL since.
bool standardInputWasClosed = false;

// The largest count one call of the runtime takes.
constexpr std::size_t kLargestCall = INT_MAX / 2;

}  // namespace

FileHandle fileOpenRead(const char* name) {
  if (injectedFault(FileOperation::open)) {
    errno = EACCES;
    return -1;
  }
  if (const FileHandle handed = openedByHook(name, false); handed >= 0) return handed;
  if (std::strcmp(name, kStandardInputName) == 0) {
    if (standardInputWasClosed) {
      errno = EBADF;
      return -1;
    }
    const int input = _dup(0);
    if (input >= 0) _setmode(input, _O_BINARY);
    return input;
  }
  const DWORD attributes = attributesOf(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return -1;
  }
  return openName(name, _O_RDONLY);
}

FileHandle fileOpenWrite(const char* name) {
  if (injectedFault(FileOperation::open)) {
    errno = EACCES;
    return -1;
  }
  if (const FileHandle handed = openedByHook(name, true); handed >= 0) return handed;
  return openName(name, _O_WRONLY | _O_CREAT | _O_TRUNC);
}

// Waits, kFileWaitPoll milliseconds at a time with whileWaiting called in
// between, until a pipe holds data or has lost its writer. Other files never
// keep a read waiting long.
void waitForData(FileHandle file, FileWaitHook whileWaiting) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_PIPE) return;
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0) return;
    Sleep(kFileWaitPoll);
    whileWaiting();
  }
}

long fileRead(FileHandle file, void* buffer, std::size_t size, FileWaitHook whileWaiting) {
  if (injectedFault(FileOperation::read)) {
    errno = EIO;
    return -1;
  }
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    if (whileWaiting != nullptr) waitForData(file, whileWaiting);
    const std::size_t want = size - done < kLargestCall ? size - done : kLargestCall;
    const int got = _read(file, out + done, static_cast<unsigned>(want));
    if (got < 0) {
      // A pipe whose writer has gone ends here as a file does.
      if (errno == EPIPE) break;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

bool fileWrite(FileHandle file, const void* buffer, std::size_t size) {
  if (injectedFault(FileOperation::write)) {
    errno = ENOSPC;
    return false;
  }
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t want = size - done < kLargestCall ? size - done : kLargestCall;
    const int put = _write(file, in + done, static_cast<unsigned>(want));
    if (put < 0) return false;
    if (put == 0) {
      // A write that makes no progress would loop for ever.
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool fileClose(FileHandle file) {
  const bool closed = _close(file) == 0;
  if (injectedFault(FileOperation::close)) {
    errno = EIO;
    return false;
  }
  return closed;
}

long long regularFileSize(FileHandle file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
  LARGE_INTEGER size;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size))
    return -1;
  return size.QuadPart;
}

bool fileExists(const char* name) {
  const DWORD attributes = attributesOf(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isDirectory(const char* name) {
  const DWORD attributes = attributesOf(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The same file is the same volume serial number and file index, whatever
// names (hard links, another drive letter for the same directory) lead to it.
bool sameFile(const char* first, const char* second) {
  HANDLE a = openForInformation(first);
  if (a == INVALID_HANDLE_VALUE) return false;
  HANDLE b = openForInformation(second);
  if (b == INVALID_HANDLE_VALUE) {
    CloseHandle(a);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION infoA;
  BY_HANDLE_FILE_INFORMATION infoB;
  const bool same = GetFileInformationByHandle(a, &infoA) && GetFileInformationByHandle(b, &infoB) &&
                    infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
                    infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
                    infoA.nFileIndexLow == infoB.nFileIndexLow;
  CloseHandle(a);
  CloseHandle(b);
  return same;
}

bool fileDropLastByte(const char* name, unsigned char last) {
  WideName wide;
  if (!toWideName(name, wide)) return false;
  HANDLE file = CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  LARGE_INTEGER lastAt;
  unsigned char byte = 0;
  DWORD got = 0;
  bool dropped = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart > 0;
  if (dropped) {
    lastAt.QuadPart = size.QuadPart - 1;
    dropped = SetFilePointerEx(file, lastAt, nullptr, FILE_BEGIN) && ReadFile(file, &byte, 1, &got, nullptr) &&
              got == 1 && byte == last && SetFilePointerEx(file, lastAt, nullptr, FILE_BEGIN) &&
              SetEndOfFile(file);
  }
  CloseHandle(file);
  return dropped;
}

// The C runtime opens no file on descriptors 0 to 2 when the process has no
// standard handle for them; NUL takes each missing one, so that no file the
// run opens becomes standard output.
void openClosedStandardFiles() {
  for (int fd = 0; fd <= 2; ++fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // (-2 is the runtime's mark of a descriptor without a handle.)
    if (handle != INVALID_HANDLE_VALUE && handle != reinterpret_cast<HANDLE>(-2) && handle != nullptr) continue;
    const int null = _wopen(L"NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
    if (fd == 0) standardInputWasClosed = true;
  }
}

// A write to a pipe whose reader has gone fails with its error here; there is
// no signal to ignore.
void ignoreWriteSignals() {}

// Windows sends no signals to threads: Ctrl-C and Ctrl-Break are handled on
// a thread of their own. There is no mask to keep.
SignalMask blockSignalsInThisThread() { return SignalMask{}; }

void restoreSignals(const SignalMask&) {}
