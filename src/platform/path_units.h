// The units of a Shift-JIS file name, shared by the POSIX and the Windows
// paths: a two-byte character is one unit, so its second byte is never a
// separator (0x5C, the backslash, in 表 and ソ; 0x2F cannot be one). Used
// only inside src/platform.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/paths.h"
#include "platform/sjis_bytes.h"

// Length of the character that starts at text[at]: 2 for a lead byte followed
// by a valid second byte, else 1. A lead byte before an invalid second byte
// (or at the end) is a lone byte, so a separator after it still splits, as it
// does for the system.
inline std::size_t charLength(std::string_view text, std::size_t at) {
  if (at + 1 < text.size() && isLeadByte(static_cast<unsigned char>(text[at])) &&
      isSecondByte(static_cast<unsigned char>(text[at + 1])))
    return 2;
  return 1;
}

// True when the unit at text[at] is a separator of isSeparator.
inline bool isSeparatorAt(std::string_view text, std::size_t at, bool (*isSeparator)(unsigned char)) {
  return charLength(text, at) == 1 && isSeparator(static_cast<unsigned char>(text[at]));
}

// Index of the last separator of text, or npos.
inline std::size_t lastSeparatorOf(std::string_view text, bool (*isSeparator)(unsigned char)) {
  std::size_t found = std::string_view::npos;
  for (std::size_t at = 0; at < text.size(); at += charLength(text, at))
    if (isSeparatorAt(text, at, isSeparator)) found = at;
  return found;
}

// Resolves the components of path from at on against the full directory in
// work[0, length) (workSize bytes), whose root work[0, rootLength) is the one
// form that ends in a separator: "." and empty components are dropped, ".."
// climbs one directory; at the root it stays there, or fails when
// refuseAboveRoot. Stores the result with a terminating zero in out and
// returns its length, or -1 when it is longer than kMaxFullPath, than out
// allows or than work holds.
inline long resolveComponents(std::string_view path, std::size_t at, char* work,
                              std::size_t workSize, std::size_t length, std::size_t rootLength,
                              bool refuseAboveRoot, char* out, std::size_t outSize) {
  while (at < path.size()) {
    std::size_t start = at;
    while (at < path.size() && !isSeparatorAt(path, at, isDirSeparator)) at += charLength(path, at);
    std::string_view component = path.substr(start, at - start);
    if (at < path.size()) ++at;  // the separator

    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (length == rootLength && refuseAboveRoot) return -1;
      std::size_t parent = lastSeparatorOf(std::string_view(work, length), isDirSeparator);
      length = (parent == std::string_view::npos || parent < rootLength) ? rootLength : parent;
      continue;
    }
    std::size_t separator = length > rootLength ? 1 : 0;
    if (length + separator + component.size() >= workSize) return -1;
    if (separator) work[length++] = kDirSeparator;
    std::memcpy(work + length, component.data(), component.size());
    length += component.size();
  }

  if (length > kMaxFullPath || length >= outSize) return -1;
  std::memcpy(out, work, length);
  out[length] = '\0';
  return static_cast<long>(length);
}
