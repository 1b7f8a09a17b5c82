// Windows: file names and other text between the program's Shift-JIS bytes
// (code page 932) and the UTF-16 of the system's calls, whatever code page
// the system runs under. Used only by the files of src/platform/win.
#pragma once

#include <cstddef>
#include <string_view>

// Room for a name in UTF-16 units, terminator included: more than any name
// the program forms or takes (a Shift-JIS byte gives at most one unit).
inline constexpr std::size_t kWideNameSize = 4096;

struct WideName {
  wchar_t text[kWideNameSize];
};

// The UTF-16 form of the Shift-JIS bytes sjis, zero-terminated. False (out
// empty) when the bytes are no Shift-JIS text, hold a zero byte or do not fit.
bool toWideName(std::string_view sjis, WideName& out);

// The Shift-JIS form of the UTF-16 text wide (length units) into out
// (outSize bytes), zero-terminated. Returns its length, or -1 (out empty)
// when a character has no Shift-JIS form or the result does not fit.
long toSjisName(const wchar_t* wide, std::size_t length, char* out, std::size_t outSize);
