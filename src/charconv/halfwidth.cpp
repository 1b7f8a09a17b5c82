#include "charconv/halfwidth.h"

#include <cassert>
#include <cstring>

namespace {

// A result cell: 0 leaves the pair unchanged; any other value is the new pair,
// high byte first (a one-byte result has the filler byte 0x01 as its low byte).
using Result = std::uint16_t;

constexpr unsigned char kFiller = 0x01;
constexpr Result kSpacePair = 0x2020;

// The lead bytes under which some character changes, each with a block of 256
// result cells. Every other lead byte shares block 0, which changes nothing.
constexpr unsigned char kBlockLeads[] = {0x81, 0x82, 0x83, 0xFA};
constexpr unsigned kBlocks = 1 + sizeof kBlockLeads;

// Block number of each lead byte, 0 for the lead bytes that never change.
unsigned char blockOfLead[256];

// Result of each pair, by [noHalfWidth][block][second byte]; 5 KiB in all.
Result results[2][kBlocks][256];

// Records the result of code unless an earlier step has decided it already;
// the steps fill the cells in their order, so the first that applies wins.
void decide(bool noHalfWidth, unsigned code, Result result) {
  const unsigned block = blockOfLead[code >> 8];
  assert(block != 0 && "a changing character lies outside the blocks");
  if (block == 0) {
    return;  // block 0 must stay all "unchanged"
  }
  Result& cell = results[noHalfWidth][block][code & 0xFF];
  if (cell == 0) {
    cell = result;
  }
}

// Gives every code in first..last the one-byte result (second byte - offset).
void decideOneByteRange(unsigned first, unsigned last, unsigned offset) {
  for (unsigned code = first; code <= last; ++code) {
    decide(false, code, static_cast<Result>(((code & 0xFF) - offset) << 8 | kFiller));
  }
}

// Gives every code in first..last the two-byte result code + addend.
void decideTwoByteRange(unsigned first, unsigned last, unsigned addend) {
  for (unsigned code = first; code <= last; ++code) {
    decide(false, code, static_cast<Result>(code + addend));
  }
}

}  // namespace

void initHalfWidthTables() {
  std::memset(blockOfLead, 0, sizeof blockOfLead);
  std::memset(results, 0, sizeof results);
  for (unsigned block = 1; block < kBlocks; ++block) {
    blockOfLead[kBlockLeads[block - 1]] = static_cast<unsigned char>(block);
  }

  // With /n only the full-width space changes.
  decide(true, 0x8140, kSpacePair);

  // The kanji range 0x8440-0xEAA2 stays unchanged; it holds none of the block
  // lead bytes, so it leaves no mark here. Then letters, digits and hiragana
  // (0x7F is skipped under 0xEC, hence the two hiragana addends).
  decideOneByteRange(0x8260, 0x8279, 0x1F);     // Ａ-Ｚ
  decideOneByteRange(0x8281, 0x829A, 0x20);     // ａ-ｚ
  decideOneByteRange(0x824F, 0x8258, 0x1F);     // ０-９
  decideTwoByteRange(0x829F, 0x82DD, 0x69A1);   // ぁ-み
  decideTwoByteRange(0x82DE, 0x82F1, 0x69A2);   // む-ん

  for (std::size_t i = 0; i < FullWidthTable.size(); ++i) {
    decide(false, FullWidthTable[i], static_cast<Result>(HalfWidthTable[i] << 8 | kFiller));
  }
  for (const std::uint16_t code : VoicedKatakanaTable) {
    decide(false, code, static_cast<Result>(code + 0x695F));
  }
  for (const std::uint16_t code : OtherKatakanaTable) {
    decide(false, code, static_cast<Result>(code + 0x695E));
  }
  for (std::size_t i = 0; i < SymbolTable.size(); ++i) {
    decide(false, SymbolTable[i], SymbolCodeTable[i]);
  }
}

HalfWidthLookup halfWidthLookup(bool noHalfWidth) {
  return HalfWidthLookup{blockOfLead, results[noHalfWidth]};
}

void halfwidth_detail::convertPair(unsigned char* line, std::size_t pos, bool noHalfWidth) {
  const unsigned trail = line[pos + 1];
  if (!isSecondByte(trail)) {
    line[pos] = kFiller;  // broken pair: the next byte stands on its own
    return;
  }
  const Result result = results[noHalfWidth][blockOfLead[line[pos]]][trail];
  if (result != 0) {
    line[pos] = static_cast<unsigned char>(result >> 8);
    line[pos + 1] = static_cast<unsigned char>(result & 0xFF);
  }
}
