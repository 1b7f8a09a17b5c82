// The way back from the device's own two-byte codes: which Shift-JIS
// character the half-width converter turned into each of them. Worked out
// from the converter itself, so the two can never disagree.
#pragma once

#include <cstddef>
#include <cstdint>

// The inverse is constant data that the compiler builds from the converter's
// rule (halfWidthCell): the characters of its tables, in table order, then
// every other two-byte character in code order; the first character that
// gives a code is the one it maps back to. Nothing needs to run before it is
// used.

// The code (lead byte * 256 + second byte) of the character the converter
// turns into the device code code, or 0 when it makes no character into it.
std::uint16_t deviceCodeOrigin(unsigned code);

// Walks text[0, length) as Shift-JIS, a lead byte taking the byte after it
// as its second byte, and writes every device code back as the character it
// was made from. Other bytes, and a lead byte in the last place, stay. The
// length never changes.
void restoreDeviceCodes(unsigned char* text, std::size_t length);
