// File names on this host: full paths, splitting and joining, the PATH list.
#pragma once

#include <cstddef>
#include <string_view>

// Longest full path the program forms, in bytes, without the terminator.
inline constexpr std::size_t kMaxFullPath = 259;

// The program file's name on this host ("Kanvex"; "Kanvex.EXE" where programs
// carry that extension): the file that findOnPath looks for to place the
// default control files, and the name the usage text and messages give it.
extern const char kProgramFileName[];

// The name under which standard input opens as a file ("/dev/stdin").
extern const char kStandardInputName[];

// The directory separator and the separator of PATH entries.
extern const char kDirSeparator;
extern const char kPathListSeparator;

// True when byte is one of the separators this host accepts in a path.
bool isDirSeparator(unsigned char byte);

// Forms the full path of path against the current directory, lexically: "."
// and ".." are resolved ("..", at the root, stays there), repeated separators
// collapse; the result ends in a separator only when it is the root. Writes
// it, zero-terminated, to out (outSize bytes). Returns its length, or -1 (out
// empty) when it cannot be formed (an empty path, no current directory) or is
// longer than kMaxFullPath or than out allows.
long fullPath(std::string_view path, char* out, std::size_t outSize);

// Writes the current directory, zero-terminated; returns its length or -1.
long currentDirectory(char* out, std::size_t outSize);

// The parts of a path: drive (empty on this host), directory up to and
// including its last separator, base name, and extension from the last "." of
// the last component on (empty when it has none). Full stops that begin the
// last component belong to the base name, so ".profile" has no extension.
// Their concatenation is the path. A Shift-JIS two-byte character (a lead byte
// followed by a valid second byte) is one unit: its second byte is never a
// separator or the extension's full stop.
struct PathParts {
  std::string_view drive;
  std::string_view directory;
  std::string_view base;
  std::string_view extension;
};
PathParts splitPath(std::string_view path);

// True when arg is a file name that the command line would otherwise take for
// an option: it begins with a separator, holds a further one, and its first
// component (the part before its second separator: /tmp, /home, /media)
// names an existing directory, whatever the rest names; so a report path in
// a missing directory is still a file name. Always false where file names
// cannot begin like an option.
bool isPathArgument(std::string_view arg);

// The search path (PATH), or nullptr when it is not set.
const char* searchPathList();
