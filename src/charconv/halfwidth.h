// Full-width to half-width conversion of one two-byte Shift-JIS character,
// rewritten in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The conversion tables, constant data. A two-byte character is held as its
// code, lead byte * 256 + second byte (Ａ is 0x8260).
//
// FullWidthTable[i] becomes the one byte HalfWidthTable[i]; an entry of
// VoicedKatakanaTable becomes code + 0x695F, one of OtherKatakanaTable
// code + 0x695E; SymbolTable[i] becomes the device code SymbolCodeTable[i].
// No code occurs in two tables.
extern const std::array<std::uint16_t, 97> FullWidthTable;
extern const std::array<std::uint8_t, 97> HalfWidthTable;
extern const std::array<std::uint16_t, 25> VoicedKatakanaTable;
extern const std::array<std::uint16_t, 6> OtherKatakanaTable;
extern const std::array<std::uint16_t, 24> SymbolTable;
extern const std::array<std::uint16_t, 24> SymbolCodeTable;

// Builds the lookup that toHalfWidth reads from the tables above and the
// code ranges of the letters, digits and hiragana. Call once before the first
// toHalfWidth; calling it again rebuilds the same lookup.
void initHalfWidthTables();

// The bytes of a two-byte character: a lead byte is 0x81-0x9F or 0xE0-0xFC,
// a valid second byte 0x40-0x7E or 0x80-0xFC.
constexpr bool isLeadByte(unsigned byte) {
  return (byte >= 0x81u && byte <= 0x9Fu) || (byte >= 0xE0u && byte <= 0xFCu);
}
constexpr bool isSecondByte(unsigned byte) {
  return byte - 0x40u <= 0xFCu - 0x40u && byte != 0x7Fu;
}

namespace halfwidth_detail {

// The part of toHalfWidth behind its inline test; not to be called directly.
void convertPair(unsigned char* line, std::size_t pos, bool noHalfWidth);

}  // namespace halfwidth_detail

// The lookup behind toHalfWidth, for a loop that converts many characters
// and wants no call per character. cell(lead, trail), for a lead byte and a
// valid second byte, is 0 when the pair stays unchanged, else the new pair,
// high byte first: a one-byte result has the filler byte 0x01 as its low
// byte, the full-width space under noHalfWidth is 0x2020. Only the lead bytes
// 0x81-0x83 and 0xFA have cells other than 0. The lookup reads the tables
// that initHalfWidthTables builds, so it is empty (all 0) before that call.
struct HalfWidthLookup {
  const unsigned char* blockOfLead;    // 256 block numbers, 0 for "never changes"
  const std::uint16_t (*cells)[256];   // the cells of each block by second byte
  std::uint16_t cell(unsigned lead, unsigned trail) const {
    return cells[blockOfLead[lead]][trail];
  }
};
HalfWidthLookup halfWidthLookup(bool noHalfWidth);

// line[pos] is a lead byte (0x81-0x9F or 0xE0-0xFC) and line[pos + 1] exists
// (it may be the line's terminator). Leaves the two bytes in one of five
// states: unchanged; a one-byte result at pos and the filler byte 0x01 at
// pos + 1; a two-byte device code (lead 0xEB, 0xEC or 0xFC); a broken pair
// (0x01 at pos, pos + 1 untouched) when line[pos + 1] is no valid second byte;
// or, with noHalfWidth, two spaces for the full-width space. Touches no other
// byte. Any other byte at pos is never converted, but it too is marked as a
// broken pair when line[pos + 1] is no valid second byte.
//
// Only the lead bytes 0x81-0x83 and 0xFA hold characters that change, so a
// kanji costs one inline test; everything else costs one table lookup.
inline void toHalfWidth(unsigned char* line, std::size_t pos, bool noHalfWidth) {
  const unsigned lead = line[pos];
  if (lead >= 0x84u && lead != 0xFAu && isSecondByte(line[pos + 1])) {
    return;
  }
  halfwidth_detail::convertPair(line, pos, noHalfWidth);
}
