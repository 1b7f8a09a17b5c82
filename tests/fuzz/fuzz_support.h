// Helpers shared by the fuzz targets: files in memory that the program opens
// by name, the text-file form decoded the plain way, and a check that aborts
// (a finding for libFuzzer, a failed test for the replay program).
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform_testing.h"

#define FUZZ_CHECK(condition, what)                                                    \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "fuzz check failed: %s\n  at %s:%d: %s\n", what, __FILE__, \
                   __LINE__, #condition);                                              \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// Marks the targets' own reference code: it is what the program is checked
// against, not what the fuzzer should steer by, so it gets no coverage
// instrumentation (which would also cost time on every byte it looks at).
#if defined(__clang__)
#define FUZZ_REFERENCE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_REFERENCE
#endif

#ifdef _WIN32
// Windows: a directory of this process under the temporary directory, with
// everything in it removed at exit. The system keeps small files it is told
// are temporary in its cache.
inline const std::string& memoryDirectory() {
  static const struct Directory {
    Directory() {
      std::error_code error;
      const std::filesystem::path base = std::filesystem::temp_directory_path(error);
      if (error) return;
      for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        const std::filesystem::path candidate =
            base / ("kanvex-fuzz-" + std::to_string(_getpid()) + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(candidate, error)) path = candidate.string();
      }
    }
    ~Directory() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } directory;
  return directory.path;
}

#else
// A directory of this process in the memory file system /dev/shm, removed
// at exit; empty when there is none.
inline const std::string& memoryDirectory() {
  static const struct Directory {
    Directory() {
      char pattern[] = "/dev/shm/kanvex-fuzz-XXXXXX";
      if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~Directory() {
      if (!path.empty()) rmdir(path.c_str());
    }
    std::string path;
  } directory;
  return directory.path;
}

#endif

// A file that lives in memory and is reached by a path, so that the
// program's own open calls work on it and nothing touches the disk: a file
// in /dev/shm (opened by name as fast as a file on disk), else a memfd
// reached through /proc (whose path costs twice as long to open). On Windows
// a temporary file of the directory above, which the system keeps in its
// cache, shared for reading and writing with the program's opens.
class MemoryFile {
 public:
  explicit MemoryFile(const char* label) {
#ifdef _WIN32
    if (memoryDirectory().empty()) fail("a temporary directory");
    path_ = memoryDirectory() + "\\" + label;
    fd_ = _open(path_.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_SHORT_LIVED,
                _S_IREAD | _S_IWRITE);
    if (fd_ < 0) fail("_open");
#else
    if (!memoryDirectory().empty()) {
      path_ = memoryDirectory() + "/" + label;
      fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) {
      fd_ = memfd_create(label, 0);
      if (fd_ < 0) fail("memfd_create");
      path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
#endif
    enlist(this);
  }
  ~MemoryFile() {
    enlist(nullptr);
#ifdef _WIN32
    _close(fd_);
    std::remove(path_.c_str());
#else
    if (path_.rfind("/proc/", 0) != 0) unlink(path_.c_str());
    close(fd_);
#endif
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const char* path() const { return path_.c_str(); }

  // From now on the program's opens of these files' paths take a new
  // descriptor of the file each, placed at its start, in place of an open by
  // name (which walks the path and, for writing, frees the file's memory to
  // allocate it again): a file that the program writes keeps its old bytes
  // behind the ones written until endAtWritten. The descriptors of one file
  // share its position: the program must not have a file open twice at once.
  // Not on Windows, where the program opens the files by name.
  static void openInPlace() { setFileOpenHook(handOutEnlisted); }

  // Cuts what an earlier content left behind the bytes the program wrote
  // through a descriptor handed out for writing, and returns the size of
  // the file, which then holds those bytes alone. kUnknownSize when no
  // descriptor was handed out for writing (the file is as it was).
  static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);
  std::size_t endAtWritten() {
#ifdef _WIN32
    return kUnknownSize;
#else
    if (!handedForWriting_) return kUnknownSize;
    handedForWriting_ = false;
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end < 0) fail("lseek");
    const auto written = static_cast<std::size_t>(end);
    if (written < (size_ != kUnknownSize ? size_ : size())) cutTo(written);
    size_ = written;
    written_.clear();
    return written;
#endif
  }

  // Makes bytes the file's content. The pages are overwritten in place and
  // only a longer old content is cut: emptying the file first would free
  // and allocate its pages again for every input. The bytes the old content
  // begins with already (a filler that stays from input to input) are not
  // written again, nor is the content when it is the last one assigned.
  void assign(std::string_view bytes) {
    if (size_ == bytes.size() && written_.size() == bytes.size() && bytes == written_) return;
    std::size_t same = 0;
    constexpr std::size_t kStep = 4096;
    const std::size_t common = std::min(bytes.size(), written_.size());
    while (common - same >= kStep &&
           std::memcmp(bytes.data() + same, written_.data() + same, kStep) == 0) {
      same += kStep;
    }
    written_.assign(bytes);
    putAt(bytes.substr(same), same);
    if (bytes.size() < size_) cutTo(bytes.size());
    size_ = bytes.size();
  }

  // Makes bytes the file's content when the program may have written the
  // file since: the bytes are written over and whatever follows them is cut.
  // Cheaper than emptying the file first, which frees and allocates its
  // pages again.
  void overwrite(std::string_view bytes) {
    size_ = kUnknownSize;
    written_.clear();
    assign(bytes);
  }

  // Writes bytes at offset and leaves the rest of the file as it is: bytes
  // put behind what the program wrote. A size that was known stays known.
  void writeAt(std::string_view bytes, std::size_t offset) {
    putAt(bytes, offset);
    if (size_ != kUnknownSize) size_ = std::max(size_, offset + bytes.size());
    written_.clear();
  }

  std::string contents() const {
    std::string bytes;
    contentsInto(bytes);
    return bytes;
  }

  // The file's content into bytes, whose memory is used again from one
  // input to the next; its size when known (what endAtWritten returned), or
  // kUnknownSize to ask the system.
  void contentsInto(std::string& bytes, std::size_t knownSize = kUnknownSize) const {
    bytes.resize(knownSize != kUnknownSize ? knownSize : size());
    getAt(bytes, 0);
  }

 private:
  [[noreturn]] static void fail(const char* call) {
    std::perror(call);
    std::abort();
  }

  // The system's calls: all of bytes written at offset, bytes filled from
  // offset on, the file cut to size bytes, its size.
#ifdef _WIN32
  // (The C runtime's calls move the file position: each one sets it first.)
  void seekTo(std::size_t offset) const {
    if (_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) fail("_lseeki64");
  }
  static unsigned piece(std::size_t left) {
    return static_cast<unsigned>(std::min<std::size_t>(left, std::size_t{1} << 30));
  }
  void putAt(std::string_view bytes, std::size_t offset) const {
    seekTo(offset);
    for (std::size_t done = 0; done < bytes.size();) {
      const int put = _write(fd_, bytes.data() + done, piece(bytes.size() - done));
      if (put <= 0) fail("_write");
      done += static_cast<std::size_t>(put);
    }
  }
  void getAt(std::string& bytes, std::size_t offset) const {
    seekTo(offset);
    for (std::size_t done = 0; done < bytes.size();) {
      const int got = _read(fd_, bytes.data() + done, piece(bytes.size() - done));
      if (got <= 0) fail("_read");
      done += static_cast<std::size_t>(got);
    }
  }
  void cutTo(std::size_t size) const {
    if (_chsize_s(fd_, static_cast<long long>(size)) != 0) fail("_chsize_s");
  }
  std::size_t size() const {
    struct _stat64 info;
    if (_fstat64(fd_, &info) != 0) fail("_fstat64");
    return static_cast<std::size_t>(info.st_size);
  }
#else
  void putAt(std::string_view bytes, std::size_t offset) const {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t put = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
      if (put <= 0) fail("pwrite");
      done += static_cast<std::size_t>(put);
    }
  }
  void getAt(std::string& bytes, std::size_t offset) const {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t got = pread(fd_, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + done));
      if (got <= 0) fail("pread");
      done += static_cast<std::size_t>(got);
    }
  }
  void cutTo(std::size_t size) const {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("ftruncate");
  }
  std::size_t size() const {
    struct stat info;
    if (fstat(fd_, &info) != 0) fail("fstat");
    return static_cast<std::size_t>(info.st_size);
  }
#endif

  // The files in memory that exist, for the open hook; at most kEnlisted.
  static constexpr std::size_t kEnlisted = 8;
  inline static MemoryFile* enlisted_[kEnlisted] = {};

  // Enters file in the list (this one's place), or takes this one out
  // (nullptr).
  void enlist(MemoryFile* file) {
    for (MemoryFile*& place : enlisted_) {
      if (place == (file != nullptr ? nullptr : this)) {
        place = file;
        return;
      }
    }
    if (file != nullptr) fail("more files in memory than the open hook knows");
  }

  // The targets open the files by the pointers path() gives, which are
  // found without a string comparison (a strcmp would be reported to the
  // fuzzer as a comparison of its own).
  static FileHandle handOutEnlisted(const char* name, bool write) {
    for (MemoryFile* file : enlisted_) {
      if (file != nullptr && file->path() == name) return file->handOut(write);
    }
    for (MemoryFile* file : enlisted_) {
      if (file != nullptr && std::strcmp(file->path(), name) == 0) return file->handOut(write);
    }
    return -1;
  }

  FileHandle handOut(bool write) {
#ifdef _WIN32
    (void)write;
    return -1;
#else
    if (lseek(fd_, 0, SEEK_SET) < 0) fail("lseek");
    const int handed = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (handed < 0) fail("fcntl");
    if (write) handedForWriting_ = true;
    return handed;
#endif
  }

  int fd_ = -1;
  std::string path_;
  std::size_t size_ = 0;  // the file's size, kUnknownSize when it is not known
  std::string written_;  // the content as last assigned
  bool handedForWriting_ = false;
};

#ifdef _WIN32
// Windows: a pipe reached by a path is a named pipe, which takes bytes only
// once its reader has connected. The bytes are served from a file instead,
// so the pipe layouts of a target read them the way a file is read there.
class MemoryPipe {
 public:
  explicit MemoryPipe(std::size_t) {}
  const char* fill(std::string_view bytes) {
    file_.assign(bytes);
    return file_.path();
  }

 private:
  MemoryFile file_{"pipe"};
};
#else
// A pipe that holds bytes written in full before they are read, reached by a
// path: the program reads it as it reads any file that is not a regular one,
// block by block in the caller, without a reader thread.
class MemoryPipe {
 public:
  explicit MemoryPipe(std::size_t capacity) : capacity_(capacity) {}

  // Refills the pipe with bytes (at most the capacity), its writing end
  // closed, and returns the path to open it by; valid until the next fill.
  const char* fill(std::string_view bytes) {
    if (read_ >= 0) close(read_);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
    if (fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(capacity_)) < 0) fail("F_SETPIPE_SZ");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = write(ends[1], bytes.data() + done, bytes.size() - done);
      if (put <= 0) fail("write");
      done += static_cast<std::size_t>(put);
    }
    close(ends[1]);
    read_ = ends[0];
    path_ = "/proc/self/fd/" + std::to_string(read_);
    return path_.c_str();
  }

 private:
  [[noreturn]] static void fail(const char* call) {
    std::perror(call);
    std::abort();
  }

  std::size_t capacity_;
  int read_ = -1;
  std::string path_;
};
#endif

// The bytes a reader of the text-file form delivers for these disk bytes,
// into data: the first 0x1A ends the data, a CR directly before a LF is
// dropped, every other byte stays.
FUZZ_REFERENCE inline void decodeTextFile(std::string_view disk, std::string& data) {
  disk = disk.substr(0, std::min(disk.find('\x1a'), disk.size()));
  data.clear();
  data.reserve(disk.size());
  for (std::size_t pair; (pair = disk.find("\r\n")) != std::string_view::npos;) {
    data.append(disk.substr(0, pair)).push_back('\n');
    disk.remove_prefix(pair + 2);
  }
  data.append(disk);
}

FUZZ_REFERENCE inline std::string decodeTextFile(std::string_view disk) {
  std::string data;
  decodeTextFile(disk, data);
  return data;
}

// Splits bytes at the separator into at most count parts; the last part
// takes the rest, separators included.
FUZZ_REFERENCE inline std::size_t splitSections(std::string_view bytes, std::string_view separator,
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
