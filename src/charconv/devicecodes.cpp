#include "charconv/devicecodes.h"

#include <cstdint>
#include <cstring>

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
static_assert(kInverse.blocksUsed > 0, "device codes under some lead byte");

// The lead bytes of device codes, places past the blocks used repeating
// the first, so that a word is tested for all of them at once.
struct DeviceLeads {
  unsigned char bytes[kMaxBlocks];
};

constexpr DeviceLeads findDeviceLeads() {
  DeviceLeads leads{};
  unsigned n = 0;
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (kInverse.blockOfLead[lead] != 0) leads.bytes[n++] = static_cast<unsigned char>(lead);
  }
  for (; n < kMaxBlocks; ++n) leads.bytes[n] = leads.bytes[0];
  return leads;
}

constexpr DeviceLeads kDeviceLeads = findDeviceLeads();

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Nonzero exactly when some byte of word is byte.
constexpr std::uint64_t holdsByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return (x - kOnes) & ~x & kHighBits;
}

// The place of the first lead byte of device codes in text[from, length),
// or length. Eight bytes are looked at together while none of them is one.
std::size_t nextDeviceLead(const unsigned char* text, std::size_t from, std::size_t length) {
  while (length - from >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text + from, sizeof word);
    if ((holdsByte(word, kDeviceLeads.bytes[0]) | holdsByte(word, kDeviceLeads.bytes[1]) |
         holdsByte(word, kDeviceLeads.bytes[2]) | holdsByte(word, kDeviceLeads.bytes[3])) != 0) {
      break;
    }
    from += 8;
  }
  while (from < length && kInverse.blockOfLead[text[from]] == 0) ++from;
  return from;
}

}  // namespace

std::uint16_t deviceCodeOrigin(unsigned code) {
  if (code > 0xFFFF) return 0;
  const unsigned block = kInverse.blockOfLead[code >> 8];
  return block == 0 ? 0 : kInverse.origins[block - 1][code & 0xFF];
}

void restoreDeviceCodes(unsigned char* text, std::size_t length) {
  // Only the lead bytes of device codes matter, so the walk goes from one
  // to the next. A byte that is no lead byte ends a character, so a
  // character begins behind the last such byte before a found lead (or at
  // the last place known to begin one), and the lead bytes from there on
  // pair up: the found byte begins a character when they are even.
  std::size_t start = 0;  // begins a character; no byte from here on has changed
  for (;;) {
    const std::size_t at = nextDeviceLead(text, start, length);
    if (at + 1 >= length) return;  // none, or in the last place
    std::size_t run = at;
    while (run > start && isLeadByte(text[run - 1])) --run;
    if ((at - run) % 2 != 0) {
      start = at + 1;  // the second byte of a character
      continue;
    }
    const std::uint16_t origin = kInverse.origins[kInverse.blockOfLead[text[at]] - 1][text[at + 1]];
    if (origin != 0) {
      text[at] = static_cast<unsigned char>(origin >> 8);
      text[at + 1] = static_cast<unsigned char>(origin & 0xFF);
    }
    start = at + 2;
  }
}
