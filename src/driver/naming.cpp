#include "driver/naming.h"

#include <cstring>

#include "charconv/halfwidth.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// Room for one candidate name of the search while it is tested.
constexpr std::size_t kCandidateSize = 4096;

unsigned char asciiLower(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// Equal without regard to the case of ASCII letters. The second byte of a
// two-byte character is compared exactly: 0x8341 and 0x8361 are different
// characters although their second bytes are "A" and "a".
bool equalIgnoringAsciiCase(std::string_view first, std::string_view second) {
  if (first.size() != second.size()) return false;
  for (std::size_t at = 0; at < first.size(); ++at) {
    auto a = static_cast<unsigned char>(first[at]);
    auto b = static_cast<unsigned char>(second[at]);
    if (isLeadByte(a) && at + 1 < first.size()) {
      if (a != b || first[at + 1] != second[at + 1]) return false;
      ++at;
    } else if (asciiLower(a) != asciiLower(b)) {
      return false;
    }
  }
  return true;
}

// Appends piece to buffer[length] if it fits before the last byte of capacity.
bool append(char* buffer, std::size_t capacity, std::size_t& length, std::string_view piece) {
  if (length + piece.size() >= capacity) return false;
  std::memcpy(buffer + length, piece.data(), piece.size());
  length += piece.size();
  return true;
}

// Forms directory + separator (unless directory ends in one) + name into
// candidate and tests whether a file of that name exists. Returns its length,
// or -1 when it does not exist or the name is too long for capacity bytes.
long tryCandidate(std::string_view directory, std::string_view name, char* candidate,
                  std::size_t capacity) {
  std::size_t length = 0;
  bool needsSeparator =
      !directory.empty() && !isDirSeparator(static_cast<unsigned char>(directory.back()));
  if (!append(candidate, capacity, length, directory)) return -1;
  if (needsSeparator && !append(candidate, capacity, length, std::string_view(&kDirSeparator, 1)))
    return -1;
  if (!append(candidate, capacity, length, name)) return -1;
  candidate[length] = '\0';
  return fileExists(candidate) ? static_cast<long>(length) : -1;
}

}  // namespace

long replaceExtension(std::string_view source, std::string_view newExtension, char* dest,
                      std::size_t destSize) {
  if (destSize == 0) return -1;
  dest[0] = '\0';
  char full[kMaxFullPath + 1];
  long fullLength = fullPath(source, full, sizeof full);
  if (fullLength < 0) return -1;

  PathParts parts = splitPath(std::string_view(full, static_cast<std::size_t>(fullLength)));
  if (equalIgnoringAsciiCase(parts.extension, newExtension)) return -1;

  // The result is bounded by the full-path limit as well as by dest.
  std::size_t capacity = destSize < kMaxFullPath + 1 ? destSize : kMaxFullPath + 1;
  std::size_t length = 0;
  bool separatorMissing = !parts.directory.empty() &&
                          !isDirSeparator(static_cast<unsigned char>(parts.directory.back()));
  bool fullStopMissing = newExtension.empty() || newExtension.front() != '.';
  bool fits = append(dest, capacity, length, parts.drive) &&
              append(dest, capacity, length, parts.directory) &&
              (!separatorMissing ||
               append(dest, capacity, length, std::string_view(&kDirSeparator, 1))) &&
              append(dest, capacity, length, parts.base) &&
              (!fullStopMissing || append(dest, capacity, length, ".")) &&
              append(dest, capacity, length, newExtension);
  if (!fits) {
    dest[0] = '\0';
    return -1;
  }
  dest[length] = '\0';
  return static_cast<long>(length);
}

long findOnPath(std::string_view name, char* dest, std::size_t destSize) {
  if (destSize == 0) return -1;
  dest[0] = '\0';
  if (name.empty() || std::memchr(name.data(), '\0', name.size()) != nullptr) return -1;

  char candidate[kCandidateSize];
  // A found name is only a result when dest can hold it; otherwise the search
  // goes on, since a name that cannot be stored cannot be opened either.
  std::size_t capacity = destSize < kCandidateSize ? destSize : kCandidateSize;

  char directory[kCandidateSize];
  long found = -1;
  if (currentDirectory(directory, sizeof directory) > 0)
    found = tryCandidate(directory, name, candidate, capacity);

  const char* list = searchPathList();
  if (found < 0 && list != nullptr) {
    std::string_view rest(list);
    while (found < 0 && !rest.empty()) {
      std::size_t end = rest.find(kPathListSeparator);
      std::string_view entry = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!entry.empty()) found = tryCandidate(entry, name, candidate, capacity);
    }
  }

  if (found < 0) return -1;
  std::memcpy(dest, candidate, static_cast<std::size_t>(found) + 1);
  return found;
}
