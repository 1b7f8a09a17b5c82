// The units of a Shift-JIS file name, shared by the POSIX and the Windows
// paths: a two-byte character is one unit, so its second byte is never a
// separator (0x5C, the backslash, in 表 and ソ; 0x2F cannot be one). Used
// only inside src/platform.
#pragma once

#include <cstddef>
#include <string_view>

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
