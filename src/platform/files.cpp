/*
 * Wraps the POSIX file calls in functions that report failure by -1 or false, with the reason left
 * in errno. Opening, reading, writing and closing first pass through the test hooks, then make the
 * system call and deal with interruptions and partial transfers. Opening standard input by its
 * name depends on a flag that openClosedStandardFiles sets, so that function has to run before the
 * first open. The signal functions at the end change the state of the process or the calling
 * thread, not of a file.
 */
#include "platform/files.h"
#include "platform/file_faults.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// The mask is copied bytewise into SignalMask::bytes, so a larger sigset_t would overrun the
// array.
static_assert(sizeof(sigset_t) <= sizeof(SignalMask::bytes));

namespace {

// True when descriptor 0 was closed at the start and holds /dev/null since.
bool standardInputWasClosed = false;

int openRetrying(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A new descriptor of standard input, sharing its position, or -1.
int duplicateStandardInput() {
  // Descriptor 0 holds /dev/null by then, so duplicating it would succeed and look like an empty
  // input instead of an error.
  if (standardInputWasClosed) {
    errno = EBADF;
    return -1;
  }
  const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The access mode is a value within the O_ACCMODE bits, not a set of flags, so it is masked and
  // compared whole.
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
    ::close(fd);
    return openRetrying(kStandardInputName, O_RDONLY | O_CLOEXEC);
  }
  return fd;
}

}  // namespace

FileHandle fileOpenRead(const char* name) {
  if (injectedFault(FileOperation::open)) {
    errno = EACCES;
    return -1;
  }
  if (const FileHandle handed = openedByHook(name, false); handed >= 0) return handed;
  const int fd = std::strcmp(name, kStandardInputName) == 0
                     ? duplicateStandardInput()
                     : openRetrying(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // Opening a directory read-only succeeds here, but it holds no data.
    ::close(fd);
    // Set after the close, which may itself change errno.
    errno = EISDIR;
    return -1;
  }
  return fd;
}

FileHandle fileOpenWrite(const char* name) {
  if (injectedFault(FileOperation::open)) {
    errno = EACCES;
    return -1;
  }
  if (const FileHandle handed = openedByHook(name, true); handed >= 0) return handed;
  // O_TRUNC discards the old contents at the open, before anything is written. A directory needs
  // no check here, because opening one for writing fails by itself.
  return openRetrying(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

namespace {

// Returns once file has something for a read (data, its end or an error),
// calling whileWaiting every kFileWaitPoll milliseconds until then.
void waitForData(FileHandle file, FileWaitHook whileWaiting) {
  struct pollfd request {};
  request.fd = file;
  request.events = POLLIN;
  while (true) {
    const int ready = ::poll(&request, 1, kFileWaitPoll);
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or an error also ends the wait, though only POLLIN was requested; the read that
    // follows then reports it.
    if (ready != 0) return;
    whileWaiting();
  }
}

}  // namespace

// For size 10 and a pipe that delivers 4 bytes, then 3, then ends, done goes 4, 7 and the result
// is 7. An error after some bytes arrived still gives -1, so the caller does not learn how much of
// buffer was filled.
long fileRead(FileHandle file, void* buffer, std::size_t size, FileWaitHook whileWaiting) {
  if (injectedFault(FileOperation::read)) {
    errno = EIO;
    return -1;
  }
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    if (whileWaiting != nullptr) waitForData(file, whileWaiting);
    const ssize_t got = ::read(file, out + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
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
    const ssize_t put = ::write(file, in + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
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
  // On Linux the descriptor is gone even when close is interrupted, so
  // retrying could close a descriptor opened meanwhile; EINTR is not a loss.
  const bool closed = ::close(file) == 0 || errno == EINTR;
  // Asked after the real close, so an injected failure leaves no descriptor open.
  if (injectedFault(FileOperation::close)) {
    errno = EIO;
    return false;
  }
  return closed;
}

long long regularFileSize(FileHandle file) {
  struct stat info;
  if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<long long>(info.st_size);
}

// stat follows symbolic links, so a link whose target is missing counts as absent, while a pipe or
// device counts as existing.
bool fileExists(const char* name) {
  struct stat info;
  return ::stat(name, &info) == 0 && !S_ISDIR(info.st_mode);
}

bool isDirectory(const char* name) {
  struct stat info;
  return ::stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

bool sameFile(const char* first, const char* second) {
  struct stat a;
  struct stat b;
  // Inode numbers are unique only within one file system, hence the device comparison.
  return ::stat(first, &a) == 0 && ::stat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool fileDropLastByte(const char* name, unsigned char last) {
  const int fd = ::open(name, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  unsigned char byte = 0;
  // The order of the tests matters: the size must be known to be above 0 before size - 1 serves as
  // an offset. In a 100-byte file the byte at offset 99 is compared, and only a match cuts the
  // file to 99 bytes.
  const bool dropped = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                       ::pread(fd, &byte, 1, info.st_size - 1) == 1 && byte == last &&
                       ::ftruncate(fd, info.st_size - 1) == 0;
  ::close(fd);
  return dropped;
}

void ignoreWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void openClosedStandardFiles() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below fd are open, so the lowest free one is fd itself.
    const int opened = openRetrying("/dev/null", O_RDWR);
    // Going on would break the rule that all lower descriptors are open, on which the choice of
    // the lowest free one rests.
    if (opened < 0) return;
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
    if (fd == STDIN_FILENO) standardInputWasClosed = true;
  }
}

SignalMask blockSignalsInThisThread() {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  SignalMask saved{};
  std::memcpy(saved.bytes, &previous, sizeof previous);
  return saved;
}

void restoreSignals(const SignalMask& mask) {
  sigset_t previous;
  std::memcpy(&previous, mask.bytes, sizeof previous);
  // Replacing the whole mask, rather than unblocking everything, keeps blocked the signals that
  // were blocked before the save.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
