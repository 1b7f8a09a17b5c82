#include "charconv/devicecodes.h"

#include <cstring>

#include "charconv/halfwidth.h"

namespace {

// The converter writes its codes under a few lead bytes only (0xEB, 0xEC and
// 0xFC); each such lead byte gets a block of 256 origins.
constexpr unsigned kMaxBlocks = 4;

// Block number + 1 of each lead byte, 0 for a lead byte with no device code.
unsigned char blockOfLead[256];

// The origin of each device code by [block][second byte], 0 for none.
std::uint16_t origins[kMaxBlocks][256];

// Blocks handed out so far.
unsigned blocksUsed = 0;

// Set once the table is built.
bool built = false;

// Converts code as the normaliser would, without /n, and records it as the
// origin of the two-byte result unless an earlier character has it already.
void learn(unsigned code) {
  unsigned char pair[3] = {static_cast<unsigned char>(code >> 8),
                           static_cast<unsigned char>(code & 0xFF), 0};
  toHalfWidth(pair, 0, false);
  const unsigned result = pair[0] * 256u + pair[1];
  if (result == code || !isLeadByte(pair[0])) return;  // unchanged, or a one-byte result
  unsigned char& block = blockOfLead[pair[0]];
  if (block == 0) {
    if (blocksUsed == kMaxBlocks) return;  // more lead bytes than the converter has
    block = static_cast<unsigned char>(++blocksUsed);
  }
  std::uint16_t& origin = origins[block - 1][pair[1]];
  if (origin == 0) origin = static_cast<std::uint16_t>(code);
}

}  // namespace

void initDeviceCodeTable() {
  if (built) return;
  built = true;
  std::memset(blockOfLead, 0, sizeof blockOfLead);
  std::memset(origins, 0, sizeof origins);
  blocksUsed = 0;
  initHalfWidthTables();
  for (const std::uint16_t code : FullWidthTable) learn(code);
  for (const std::uint16_t code : VoicedKatakanaTable) learn(code);
  for (const std::uint16_t code : OtherKatakanaTable) learn(code);
  for (const std::uint16_t code : SymbolTable) learn(code);
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (!isLeadByte(lead)) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (isSecondByte(trail)) learn(lead * 256 + trail);
    }
  }
}

std::uint16_t deviceCodeOrigin(unsigned code) {
  if (code > 0xFFFF) return 0;
  const unsigned block = blockOfLead[code >> 8];
  return block == 0 ? 0 : origins[block - 1][code & 0xFF];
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
