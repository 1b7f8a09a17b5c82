// Full-width to half-width conversion of one two-byte Shift-JIS character,
// rewritten in place.
#pragma once

#include <cstddef>

// Prepares the conversion; call once before the first toHalfWidth.
void initHalfWidthTables();

// line[pos] is a lead byte (0x81-0x9F or 0xE0-0xFC) and line[pos + 1] exists
// (it may be the line's terminator). Leaves the two bytes in one of five
// states: unchanged; a one-byte result at pos and the filler byte 0x01 at
// pos + 1; a two-byte device code (lead 0xEB, 0xEC or 0xFC); a broken pair
// (0x01 at pos, pos + 1 untouched) when line[pos + 1] is no valid second byte;
// or, with noHalfWidth, two spaces for the full-width space. Touches no other
// byte.
void toHalfWidth(unsigned char* line, std::size_t pos, bool noHalfWidth);
