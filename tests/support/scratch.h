#pragma once

// Test plumbing that works alike on POSIX and Windows hosts: a fresh scratch
// directory, one made the current directory for a while, and setting or
// clearing an environment variable.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// Creates a new, empty directory in the system's temporary directory whose
// name begins with prefix, and returns it; an empty path when none could be
// made. Test programs run side by side, so the name carries a random part and
// an existing directory is never taken over.
inline std::filesystem::path makeScratchDirectory(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return {};
  std::random_device device;
  std::mt19937_64 random((std::uint64_t{device()} << 32) ^ device() ^
                         static_cast<std::uint64_t>(
                             std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    const fs::path candidate = base / (prefix + "-" + suffix);
    if (fs::create_directory(candidate, error)) return candidate;
  }
  return {};
}

// A scratch directory that is the current directory for a while, and the
// directory that was current before it.
struct CurrentScratch {
  std::filesystem::path previous;
  std::filesystem::path created;
};

// Makes a fresh directory whose name begins with prefix and makes it the
// current directory; returns it as the system names it (which may differ from
// the made path, through a link in the temporary directory's path), or an
// empty string when none could be made, the current directory then unchanged.
inline std::string enterScratchDirectory(CurrentScratch& scratch, const std::string& prefix) {
  namespace fs = std::filesystem;
  scratch.previous = fs::current_path();
  scratch.created = makeScratchDirectory(prefix);
  if (scratch.created.empty()) return {};
  fs::current_path(scratch.created);
  return fs::current_path().string();
}

// Makes the directory current that was before enterScratchDirectory and
// removes the scratch directory with all it holds; nothing when none was made.
inline void leaveScratchDirectory(CurrentScratch& scratch) {
  if (scratch.created.empty()) return;
  std::error_code ignored;
  std::filesystem::current_path(scratch.previous, ignored);
  std::filesystem::remove_all(scratch.created, ignored);
  scratch.created.clear();
}

// Sets the environment variable name to value for this process.
inline void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// Removes the environment variable name from this process's environment.
inline void clearEnvironment(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}
