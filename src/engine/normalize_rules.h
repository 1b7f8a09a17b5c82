// Inside the line normaliser: the byte rules that every path follows, the
// facts the paths build their tables from, and the paths themselves. Only the
// normaliser's own files include this header; the rest of the program calls
// normalizeLine (normalize.h).
//
// Every path writes, byte for byte, what the plain walk writes: the line one
// byte at a time, converting at every lead byte, each byte under its rule.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "charconv/halfwidth.h"
#include "engine/normalize.h"

namespace normalize_detail {

// The paths work through the line in blocks of this many bytes.
inline constexpr std::size_t kBlock = 64;

enum ByteRule : unsigned char {
  kOrdinary,  // written as it is
  kComma,     // the comma rule (commaAfter)
  kSpace,     // space or tab: the space rule
  kLineFeed,  // the line-break rule (lineBreaks)
  kFormFeed,  // noted for the report split, not written
  kDrop,      // carriage return and every other control byte
};

constexpr std::array<unsigned char, 256> makeRuleTable() {
  std::array<unsigned char, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = kDrop;
  table[','] = kComma;
  table[' '] = kSpace;
  table['\t'] = kSpace;
  table['\n'] = kLineFeed;
  table['\f'] = kFormFeed;
  return table;
}

// The rule each byte value falls under when it is no part of a two-byte
// character. The space rule: a space or tab is written as a space, with /s
// always, else only after a written byte of the line that is no space.
inline constexpr std::array<unsigned char, 256> kByteRule = makeRuleTable();

// The line-break rule of the /r modes: how many line-break bytes a line feed
// writes. run is the number of consecutive line feeds it ends (1 when no line
// feed came right before it, across lines); afterText tells whether the line
// has written a byte before it.
constexpr int lineBreaks(int mode, int run, bool afterText) {
  switch (mode) {
    case 0:  // a break after text; line feeds on their own write nothing
      return afterText ? 1 : 0;
    case 1:  // every line feed is kept
      return 1;
    case 3:  // a blank line between paragraphs becomes two breaks
      return run == 2 ? 2 : 0;
    case 4:  // a blank line between paragraphs becomes one break
      return run == 2 ? 1 : 0;
    default:  // 2: no breaks at all
      return 0;
  }
}

// How many bytes a converted pair writes when its first byte is high and no
// rule applies: 2 for a two-byte character, 1 for a one-byte result (the
// filler after it is dropped), 0 when the byte rules must decide (a space or
// a comma from a full-width one, the two spaces of the full-width space).
constexpr std::array<unsigned char, 256> makePlainLengthTable() {
  std::array<unsigned char, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (isLeadByte(byte)) {
      table[byte] = 2;
    } else if (kByteRule[byte] == kOrdinary) {
      table[byte] = 1;
    }
  }
  return table;
}

// The bytes a converted pair writes, by its first byte.
inline constexpr std::array<unsigned char, 256> kPlainLength = makePlainLengthTable();

// What a lead byte and a valid second byte become, high byte first: the
// converter's result, or the pair itself when it stays.
constexpr unsigned convertedPair(bool noHalfWidth, unsigned lead, unsigned trail) {
  const unsigned cell = halfWidthCell(noHalfWidth, lead, trail);
  return cell != 0 ? cell : (lead << 8 | trail);
}

// The lead-range bytes of a block that begin a character, given its lead-range
// bytes and whether its first byte is the second byte of a character begun in
// the block before (firstIsSecond, 0 or 1). In a run of lead-range bytes the
// bytes at even distance from the run's start begin characters: the
// subtraction below carries through each run and leaves, by the parity of
// its start, the bits of those bytes.
inline std::uint64_t characterLeads(std::uint64_t leadRange, std::uint64_t firstIsSecond) {
  constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAULL;
  const std::uint64_t candidates = leadRange & ~firstIsSecond;
  const std::uint64_t code = (((candidates << 1) | kOddBits) - candidates) ^ kOddBits;
  return code & leadRange;
}

// The hiragana: lead byte 0x82, second bytes 0x9F-0xF1, the most common
// characters that change. The converter gives each of them one first byte and
// its second byte plus a step, which grows by one from a threshold on (under
// /n the step is 0: they stay). That is checked here for every hiragana, so
// that the paths convert them many at a time.
inline constexpr unsigned kHiraganaLead = 0x82;
inline constexpr unsigned kHiraganaFirstSecond = 0x9F;
inline constexpr unsigned kHiraganaLastSecond = 0xF1;

struct HiraganaRule {
  unsigned first;      // the first byte of every result
  unsigned step;       // second byte of the result - second byte, below threshold
  unsigned threshold;  // the first second byte whose step is step + 1 (0x100: none)
};

constexpr HiraganaRule hiraganaRule(bool noHalfWidth) {
  const unsigned low = convertedPair(noHalfWidth, kHiraganaLead, kHiraganaFirstSecond);
  HiraganaRule rule{low >> 8, ((low & 0xFF) - kHiraganaFirstSecond) & 0xFF, 0x100};
  for (unsigned trail = kHiraganaFirstSecond; trail <= kHiraganaLastSecond; ++trail) {
    const unsigned pair = convertedPair(noHalfWidth, kHiraganaLead, trail);
    if ((((pair & 0xFF) - trail) & 0xFF) != rule.step && rule.threshold == 0x100) {
      rule.threshold = trail;
    }
  }
  return rule;
}

constexpr bool hiraganaFollowTheirRule() {
  for (int noHalfWidth = 0; noHalfWidth < 2; ++noHalfWidth) {
    const HiraganaRule rule = hiraganaRule(noHalfWidth != 0);
    for (unsigned trail = kHiraganaFirstSecond; trail <= kHiraganaLastSecond; ++trail) {
      const unsigned pair = convertedPair(noHalfWidth != 0, kHiraganaLead, trail);
      const unsigned second = (trail + rule.step + (trail >= rule.threshold ? 1 : 0)) & 0xFF;
      if (pair >> 8 != rule.first || (pair & 0xFF) != second || !isLeadByte(rule.first) ||
          !isSecondByte(second)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(hiraganaFollowTheirRule());

inline constexpr HiraganaRule kHiraganaRules[2] = {hiraganaRule(false), hiraganaRule(true)};

// Copies size bytes (at most kBlock) of a line into block in as few moves as
// the size allows. Bytes of block past size are left as they were.
inline void copyBlock(unsigned char* block, const unsigned char* from, std::size_t size) {
  if (size == kBlock) {
    std::memcpy(block, from, kBlock);
  } else if (size >= 32) {
    std::memcpy(block, from, 32);
    std::memcpy(block + size - 32, from + size - 32, 32);
  } else if (size >= 16) {
    std::memcpy(block, from, 16);
    std::memcpy(block + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(block, from, 8);
    std::memcpy(block + size - 8, from + size - 8, 8);
  } else {
    for (std::size_t i = 0; i < size; ++i) block[i] = from[i];
  }
}

// How a line ends once the rest of it is written: the line's own line feed
// (its last byte) ends a run of run line feeds and writes what the
// line-break rule says; a piece without one ends the run. Stores the
// terminating zero. After at least one other byte the run is 1.
inline NormalizedLine endOfLine(const RunOptions& options, bool endsInLineFeed, int run,
                                std::size_t written, bool leadingComma, int& lineFeedRun,
                                unsigned char* out) {
  if (endsInLineFeed) {
    const int breaks = lineBreaks(options.lineBreakMode, run, written > 0);
    if (breaks > 0) out[written] = options.lineBreakByte;
    if (breaks > 1) out[written + 1] = options.lineBreakByte;
    written += static_cast<std::size_t>(breaks);
    lineFeedRun = run;
  } else {
    lineFeedRun = 0;
  }
  out[written] = 0;
  return NormalizedLine{written, 0, leadingComma};
}

// Where a path hands the rest of a line to the portable loop: line[0,
// position) is done, holding no line feed and no form feed, and wrote the
// first `written` bytes of out; position is the start of a character.
struct Handover {
  std::size_t position = 0;
  std::size_t written = 0;
  bool leadingComma = false;
};

// The paths. Each normalises line into out as normalizeLine says, carrying
// lineFeedRun (the count of consecutive line feeds) in and out.

// The portable path, for every processor, from where handover says on.
NormalizedLine normalizePortable(const RunOptions& options, std::span<const unsigned char> line,
                                 const Handover& handover, int& lineFeedRun, unsigned char* out);

// The AVX-512 path, for a line of at least two bytes, on a processor that
// runs VectorPath::avx512. It hands a line to the portable loop where that is
// simpler (see normalize_avx512.cpp).
NormalizedLine normalizeAvx512(const RunOptions& options, std::span<const unsigned char> line,
                               int& lineFeedRun, unsigned char* out);

// The AVX2 path, for a line of at least two bytes, on a processor that runs
// VectorPath::avx2. It too hands a line to the portable loop where that is
// simpler (see normalize_avx2.cpp).
NormalizedLine normalizeAvx2(const RunOptions& options, std::span<const unsigned char> line,
                             int& lineFeedRun, unsigned char* out);

}  // namespace normalize_detail
