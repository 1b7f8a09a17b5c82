// Windows: drive letters, "\" and "/" as separators, ";" between PATH
// entries, and the program file Kanvex.EXE. Names are Shift-JIS; the system
// is asked in UTF-16.
#include "platform/paths.h"
#include "platform/platform_testing.h"

#include <windows.h>

#include <cstring>

#include "platform/path_units.h"
#include "platform/win/wide.h"

const char kProgramFileName[] = "Kanvex.EXE";
// No file has this name ("<" is not allowed in one): fileOpenRead opens
// standard input for it.
const char kStandardInputName[] = "<standard input>";
const char kDirSeparator = '\\';
const char kPathListSeparator = ';';

namespace {

// Room for the working copy of a path while it is resolved.
constexpr std::size_t kWorkSize = 4096;

// "X:\": the root of a drive, the one full path that ends in a separator.
constexpr std::size_t kRootLength = 3;


char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of the drive ("C:") that text begins with: 2, or 0 when it has none.
std::size_t driveLength(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' && upper(text[0]) >= 'A' && upper(text[0]) <= 'Z' ? 2 : 0;
}

bool driveExists(char letter) {
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  return GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

// The current directory of drive letter (each drive keeps its own), as "X:\..."
// in work. Returns its length, or -1.
long driveDirectory(char letter, char* work, std::size_t size) {
  const wchar_t drive[] = {static_cast<wchar_t>(letter), L':', L'\0'};
  wchar_t wide[kWideNameSize];
  const DWORD length = GetFullPathNameW(drive, kWideNameSize, wide, nullptr);
  if (length == 0 || length >= kWideNameSize) return -1;
  return toSjisName(wide, length, work, size);
}

}  // namespace

bool isDirSeparator(unsigned char byte) { return byte == '\\' || byte == '/'; }

long currentDirectory(char* out, std::size_t outSize) {
  if (outSize == 0) return -1;
  out[0] = '\0';
  wchar_t wide[kWideNameSize];
  const DWORD length = GetCurrentDirectoryW(kWideNameSize, wide);
  if (length == 0 || length >= kWideNameSize) return -1;
  return toSjisName(wide, length, out, outSize);
}

long fullPath(std::string_view path, char* out, std::size_t outSize) {
  if (outSize > 0) out[0] = '\0';
  if (path.empty()) return -1;

  // The path is built up in work[0, length), always "X:\" and what follows.
  char work[kWorkSize];
  std::size_t at = driveLength(path);
  const bool rooted = at < path.size() && isSeparatorAt(path, at, isDirSeparator);
  long base;
  if (at == 0) {
    base = currentDirectory(work, sizeof work);
  } else if (!driveExists(upper(path[0]))) {
    return -1;
  } else if (rooted) {
    work[0] = path[0];
    work[1] = ':';
    base = 2;
  } else {
    base = driveDirectory(upper(path[0]), work, sizeof work);
  }
  // A directory that is no drive path (a network name) has no root to climb to.
  if (base < 2 || driveLength(std::string_view(work, static_cast<std::size_t>(base))) != 2) return -1;
  work[0] = upper(work[0]);
  std::size_t length = rooted ? 2 : static_cast<std::size_t>(base);
  if (length <= kRootLength) {
    work[2] = kDirSeparator;
    length = kRootLength;
  }
  // A drive's directory may come with a separator at its end (found from the
  // start, so that the second byte 0x5C of a last 表 is not taken for one).
  while (length > kRootLength &&
         lastSeparatorOf(std::string_view(work, length), isDirSeparator) == length - 1)
    --length;

  // Above a drive's root there is nothing: the name cannot be formed.
  return resolveComponents(path, at, work, sizeof work, length, kRootLength, true, out, outSize);
}

PathParts splitPathWith(std::string_view path, bool (*isSeparator)(unsigned char)) {
  const std::size_t drive = driveLength(path);
  std::size_t directoryEnd = drive;
  std::size_t dot = std::string_view::npos;
  // True while only full stops have been seen in the current component: a
  // name such as ".profile" is a base name, not an extension.
  bool leadingDots = true;
  for (std::size_t at = drive; at < path.size(); at += charLength(path, at)) {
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
  parts.drive = path.substr(0, drive);
  parts.directory = path.substr(drive, directoryEnd - drive);
  parts.base = path.substr(directoryEnd, baseEnd - directoryEnd);
  parts.extension = path.substr(baseEnd);
  return parts;
}

PathParts splitPath(std::string_view path) { return splitPathWith(path, isDirSeparator); }

// An argument that begins with "/" is always an option here.
bool isPathArgument(std::string_view) { return false; }

const char* searchPathList() {
  static char list[32768];
  static wchar_t wide[32768];
  const DWORD length = GetEnvironmentVariableW(L"PATH", wide, sizeof wide / sizeof wide[0]);
  if (length == 0 || length >= sizeof wide / sizeof wide[0]) return nullptr;
  // A character without a Shift-JIS form becomes "?", which no file name
  // holds: that entry is simply not found.
  const int got = WideCharToMultiByte(932, 0, wide, static_cast<int>(length), list,
                                      static_cast<int>(sizeof list - 1), nullptr, nullptr);
  if (got <= 0) return nullptr;
  list[got] = '\0';
  return list;
}
