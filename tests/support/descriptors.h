#pragma once

// The C runtime's file descriptors as a test uses them on POSIX and Windows
// hosts alike: a pipe, a duplicate, one descriptor put in place of another
// (standard output, say), reading and closing. On Windows these are the C
// runtime's own descriptors; putting one in place of 0, 1 or 2 also makes it
// the process's standard handle, as the system calls of the program see it.

#include <cstddef>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

// Opens a pipe: fds[0] its read end, fds[1] its write end. True on success.
inline bool openPipe(int fds[2]) {
#ifdef _WIN32
  return _pipe(fds, 65536, _O_BINARY) == 0;
#else
  return pipe(fds) == 0;
#endif
}

inline int duplicateDescriptor(int fd) {
#ifdef _WIN32
  return _dup(fd);
#else
  return dup(fd);
#endif
}

// Makes target refer to what fd refers to; target on success, -1 otherwise.
inline int duplicateDescriptorTo(int fd, int target) {
#ifdef _WIN32
  return _dup2(fd, target) == 0 ? target : -1;
#else
  return dup2(fd, target);
#endif
}

inline void closeDescriptor(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

// Reads up to size bytes; the count read, 0 at the end, -1 on an error.
inline long readDescriptor(int fd, char* buffer, std::size_t size) {
#ifdef _WIN32
  return _read(fd, buffer, static_cast<unsigned>(size));
#else
  return static_cast<long>(read(fd, buffer, size));
#endif
}
