// Helpers shared by the fuzz targets: files in memory that the program opens
// by name, the text-file form decoded the plain way, and a check that aborts
// (a finding for libFuzzer, a failed test for the replay program).
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                    \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "fuzz check failed: %s\n  at %s:%d: %s\n", what, __FILE__, \
                   __LINE__, #condition);                                              \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// A file that lives in memory (memfd) and is reached by a path, so that the
// program's own open calls work on it and nothing touches the disk.
class MemoryFile {
 public:
  explicit MemoryFile(const char* label) {
    fd_ = memfd_create(label, 0);
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const char* path() const { return path_.c_str(); }

  void assign(std::string_view bytes) {
    if (ftruncate(fd_, 0) != 0) fail("ftruncate");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(done));
      if (put <= 0) fail("pwrite");
      done += static_cast<std::size_t>(put);
    }
  }

  std::string contents() const {
    struct stat info;
    if (fstat(fd_, &info) != 0) fail("fstat");
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = pread(fd_, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(done));
      if (got <= 0) fail("pread");
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

 private:
  [[noreturn]] static void fail(const char* call) {
    std::perror(call);
    std::abort();
  }

  int fd_ = -1;
  std::string path_;
};

// The bytes a reader of the text-file form delivers for these disk bytes:
// the first 0x1A ends the data, a CR directly before a LF is dropped, every
// other byte stays.
inline std::string decodeTextFile(std::string_view disk) {
  const std::size_t end = std::min(disk.find('\x1a'), disk.size());
  std::string data;
  data.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    if (disk[i] == '\r' && i + 1 < end && disk[i + 1] == '\n') continue;
    data.push_back(disk[i]);
  }
  return data;
}

// Splits bytes at the separator into at most count parts; the last part
// takes the rest, separators included.
inline std::size_t splitSections(std::string_view bytes, std::string_view separator,
                                 std::string_view* parts, std::size_t count) {
  std::size_t n = 0;
  while (n + 1 < count) {
    const std::size_t at = bytes.find(separator);
    if (at == std::string_view::npos) break;
    parts[n++] = bytes.substr(0, at);
    bytes.remove_prefix(at + separator.size());
  }
  parts[n++] = bytes;
  return n;
}
