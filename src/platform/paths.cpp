#include "platform/paths.h"
#include "platform/platform_testing.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/files.h"
#include "platform/path_units.h"

const char kProgramFileName[] = "Kanvex";
const char kStandardInputName[] = "/dev/stdin";
const char kDirSeparator = '/';
const char kPathListSeparator = ':';

namespace {

// Room for the working copy of a path while it is resolved: the longest
// directory name the system hands out, plus what an argument may add.
constexpr std::size_t kWorkSize = 4096;


}  // namespace

bool isDirSeparator(unsigned char byte) { return byte == '/'; }

long currentDirectory(char* out, std::size_t outSize) {
  if (outSize == 0) return -1;
  if (getcwd(out, outSize) == nullptr) {
    out[0] = '\0';
    return -1;
  }
  return static_cast<long>(std::strlen(out));
}

long fullPath(std::string_view path, char* out, std::size_t outSize) {
  if (outSize > 0) out[0] = '\0';
  if (path.empty()) return -1;

  // The path is built up in work[0, length); the root ("/") is the one form
  // that ends in a separator.
  char work[kWorkSize];
  constexpr std::size_t rootLength = 1;
  std::size_t length;
  if (isSeparatorAt(path, 0, isDirSeparator)) {
    work[0] = kDirSeparator;
    length = rootLength;
  } else {
    long directory = currentDirectory(work, sizeof work);
    if (directory < static_cast<long>(rootLength)) return -1;
    length = static_cast<std::size_t>(directory);
  }

  // ".." at the root stays there, as the system's own resolution does.
  return resolveComponents(path, 0, work, sizeof work, length, rootLength, false, out, outSize);
}

PathParts splitPathWith(std::string_view path, bool (*isSeparator)(unsigned char)) {
  std::size_t directoryEnd = 0;
  std::size_t dot = std::string_view::npos;
  // True while only full stops have been seen in the current component: a
  // name such as ".profile" is a base name, not an extension.
  bool leadingDots = true;
  for (std::size_t at = 0; at < path.size(); at += charLength(path, at)) {
    if (isSeparatorAt(path, at, isSeparator)) {
      directoryEnd = at + 1;
      dot = std::string_view::npos;
      leadingDots = true;
    } else if (charLength(path, at) == 1 && path[at] == '.') {
      if (!leadingDots) dot = at;
    } else {
      leadingDots = false;
    }
  }
  std::size_t baseEnd = dot == std::string_view::npos ? path.size() : dot;
  PathParts parts;
  parts.drive = path.substr(0, 0);
  parts.directory = path.substr(0, directoryEnd);
  parts.base = path.substr(directoryEnd, baseEnd - directoryEnd);
  parts.extension = path.substr(baseEnd);
  return parts;
}

PathParts splitPath(std::string_view path) { return splitPathWith(path, isDirSeparator); }

bool isPathArgument(std::string_view arg) {
  if (arg.empty() || !isSeparatorAt(arg, 0, isDirSeparator)) return false;
  if (arg.find('\0') != std::string_view::npos) return false;
  // The first component: up to the second separator; "/" itself when the
  // argument begins "//".
  std::size_t second = std::string_view::npos;
  for (std::size_t at = 1; at < arg.size(); at += charLength(arg, at)) {
    if (isSeparatorAt(arg, at, isDirSeparator)) {
      second = at;
      break;
    }
  }
  if (second == std::string_view::npos) return false;
  const std::size_t prefixLength = second == 1 ? 1 : second;
  if (prefixLength >= kWorkSize) return false;
  char prefix[kWorkSize];
  std::memcpy(prefix, arg.data(), prefixLength);
  prefix[prefixLength] = '\0';
  return isDirectory(prefix);
}

const char* searchPathList() { return std::getenv("PATH"); }
