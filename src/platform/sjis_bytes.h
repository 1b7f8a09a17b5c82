// The bytes of a two-byte Shift-JIS character: the one definition that the
// file names, the converter, the normaliser and the control files share.
#pragma once

// A lead byte is 0x81-0x9F or 0xE0-0xFC.
constexpr bool isLeadByte(unsigned byte) {
  return (byte >= 0x81u && byte <= 0x9Fu) || (byte >= 0xE0u && byte <= 0xFCu);
}

// A valid second byte is 0x40-0x7E or 0x80-0xFC: the range from
// kSecondByteLow, kSecondByteSpan bytes on, without kSecondByteGap.
inline constexpr unsigned kSecondByteLow = 0x40;
inline constexpr unsigned kSecondByteSpan = 0xFC - 0x40;
inline constexpr unsigned kSecondByteGap = 0x7F;
constexpr bool isSecondByte(unsigned byte) {
  return byte - kSecondByteLow <= kSecondByteSpan && byte != kSecondByteGap;
}

// The same ranges as one compare each, for code that tests many bytes at
// once: with bit kLeadByteFold flipped, the lead bytes are the one range
// from kLeadByteFoldedLow, kLeadByteFoldedSpan bytes on (0xA1-0xDC).
inline constexpr unsigned kLeadByteFold = 0x20;
inline constexpr unsigned kLeadByteFoldedLow = 0xA1;
inline constexpr unsigned kLeadByteFoldedSpan = 0xDC - 0xA1;

constexpr bool foldedRangesAgree() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const bool folded =
        (((byte ^ kLeadByteFold) - kLeadByteFoldedLow) & 0xFFu) <= kLeadByteFoldedSpan;
    if (folded != isLeadByte(byte)) return false;
  }
  return true;
}
static_assert(foldedRangesAgree(), "the folded range holds exactly the lead bytes");
