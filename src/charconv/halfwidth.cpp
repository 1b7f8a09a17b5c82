#include "charconv/halfwidth.h"

namespace {

// A result cell: 0 leaves the pair unchanged; any other value is the new pair,
// high byte first (a one-byte result has the filler byte as its low byte).
using Result = std::uint16_t;

// The changing lead bytes, each with a block of 256 result cells. Every other
// lead byte shares block 0, which changes nothing.
constexpr unsigned char kBlockLeads[] = {0x81, 0x82, 0x83, 0xFA};
constexpr unsigned kBlocks = 1 + sizeof kBlockLeads;

// The lookup: the block number of each lead byte (0 for the lead bytes that
// never change), and the result of each pair by [noHalfWidth][block][second
// byte]; 5 KiB in all.
struct Lookup {
  unsigned char blockOfLead[256];
  Result results[2][kBlocks][256];
};

constexpr Lookup buildLookup() {
  Lookup lookup{};
  for (unsigned block = 1; block < kBlocks; ++block) {
    lookup.blockOfLead[kBlockLeads[block - 1]] = static_cast<unsigned char>(block);
  }
  for (int noHalfWidth = 0; noHalfWidth < 2; ++noHalfWidth) {
    for (unsigned block = 1; block < kBlocks; ++block) {
      for (unsigned trail = 0; trail < 256; ++trail) {
        lookup.results[noHalfWidth][block][trail] =
            halfWidthCell(noHalfWidth != 0, kBlockLeads[block - 1], trail);
      }
    }
  }
  return lookup;
}

constexpr Lookup kLookup = buildLookup();

// Block 0 may stand for every other lead byte only if no code of the tables
// lies under one of them (the ranges lie under 0x82, the full-width space
// under 0x81).
constexpr bool onlyChangingLeadsChange() {
  const auto under = [](const auto& table) {
    for (const std::uint16_t code : table) {
      if (!isChangingLead(code >> 8)) return false;
    }
    return true;
  };
  unsigned changing = 0;
  for (unsigned lead = 0; lead < 256; ++lead) changing += isChangingLead(lead) ? 1 : 0;
  if (changing != sizeof kBlockLeads) return false;
  for (const unsigned char lead : kBlockLeads) {
    if (!isChangingLead(lead)) return false;
  }
  return under(FullWidthTable) && under(VoicedKatakanaTable) && under(OtherKatakanaTable) &&
         under(SymbolTable);
}
static_assert(onlyChangingLeadsChange(), "a changing character lies outside the blocks");

}  // namespace

void initHalfWidthTables() {}

void halfwidth_detail::convertPair(unsigned char* line, std::size_t pos, bool noHalfWidth) {
  const unsigned trail = line[pos + 1];
  if (!isSecondByte(trail)) {
    line[pos] = kHalfWidthFiller;  // broken pair: the next byte stands on its own
    return;
  }
  const Result result = kLookup.results[noHalfWidth][kLookup.blockOfLead[line[pos]]][trail];
  if (result != 0) {
    line[pos] = static_cast<unsigned char>(result >> 8);
    line[pos + 1] = static_cast<unsigned char>(result & 0xFF);
  }
}
