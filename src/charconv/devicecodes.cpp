#include "charconv/devicecodes.h"

#include "charconv/halfwidth.h"

namespace {

// The converter writes its codes under a few lead bytes only (0xEB, 0xEC and
// 0xFC); each such lead byte gets a block of 256 origins.
constexpr unsigned kMaxBlocks = 4;

// Block number + 1 of each lead byte (0 for a lead byte with no device
// code), and the origin of each device code by [block][second byte], 0 for
// none.
struct Inverse {
  unsigned char blockOfLead[256];
  std::uint16_t origins[kMaxBlocks][256];
  unsigned blocksUsed;
  bool fits;  // no more lead bytes than kMaxBlocks
};

// Records code as the origin of what the converter makes of it (without
// /n), unless that is no two-byte result or an earlier character has it.
constexpr void learn(Inverse& inverse, unsigned code) {
  const unsigned lead = code >> 8, trail = code & 0xFF;
  if (!isLeadByte(lead) || !isSecondByte(trail)) return;
  const unsigned result = halfWidthCell(false, lead, trail);
  // Unchanged, or a one-byte result.
  if (result == 0 || !isLeadByte(result >> 8)) return;
  unsigned char& block = inverse.blockOfLead[result >> 8];
  if (block == 0) {
    if (inverse.blocksUsed == kMaxBlocks) {
      inverse.fits = false;
      return;
    }
    block = static_cast<unsigned char>(++inverse.blocksUsed);
  }
  std::uint16_t& origin = inverse.origins[block - 1][result & 0xFF];
  if (origin == 0) origin = static_cast<std::uint16_t>(code);
}

// The characters of the converter's tables in table order, then every other
// two-byte character in code order: the first that gives a code is the one
// it maps back to. Only the changing lead bytes have characters that change.
constexpr Inverse buildInverse() {
  Inverse inverse{};
  inverse.fits = true;
  for (const std::uint16_t code : FullWidthTable) learn(inverse, code);
  for (const std::uint16_t code : VoicedKatakanaTable) learn(inverse, code);
  for (const std::uint16_t code : OtherKatakanaTable) learn(inverse, code);
  for (const std::uint16_t code : SymbolTable) learn(inverse, code);
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (!isChangingLead(lead)) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) learn(inverse, lead << 8 | trail);
  }
  return inverse;
}

constexpr Inverse kInverse = buildInverse();
static_assert(kInverse.fits, "more lead bytes of device codes than blocks");

}  // namespace

std::uint16_t deviceCodeOrigin(unsigned code) {
  if (code > 0xFFFF) return 0;
  const unsigned block = kInverse.blockOfLead[code >> 8];
  return block == 0 ? 0 : kInverse.origins[block - 1][code & 0xFF];
}

void restoreDeviceCodes(unsigned char* text, std::size_t length) {
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (!isLeadByte(text[i])) continue;
    const std::uint16_t origin = deviceCodeOrigin(text[i] * 256u + text[i + 1]);
    if (origin != 0) {
      text[i] = static_cast<unsigned char>(origin >> 8);
      text[i + 1] = static_cast<unsigned char>(origin & 0xFF);
    }
    ++i;  // the second byte goes with its lead byte
  }
}
