// The portable path of the line normaliser: plain C++ for every processor,
// with SSE2 for the byte classes where the build has it.
//
// The line is worked through in blocks of 64 bytes. For each block, four bit
// sets are formed at once (one bit per byte): lead-range bytes, valid second
// bytes, the bytes that have a rule of their own (controls, space, comma) and
// the lead bytes whose characters the converter may change (0x81-0x83,
// 0xFA). Which lead-range bytes begin a character follows from the lengths of
// their runs: the byte after a non-lead-range byte always begins one, and
// inside a run of lead-range bytes, every one of them a valid second byte,
// characters pair off from the run's start. The bytes the loop must look at
// one by one are then the special bytes, the changing lead bytes and the lead
// bytes without a valid second byte; everything between them (ordinary
// bytes, kanji) is copied as one run. The line itself is never written.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/normalize_rules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace normalize_detail {
namespace {

// One bit per byte of a block.
struct BlockSets {
  std::uint64_t leadRange;   // 0x81-0x9F, 0xE0-0xFC
  std::uint64_t second;      // 0x40-0x7E, 0x80-0xFC
  std::uint64_t special;     // 0x00-0x20 and ","
  std::uint64_t changing;    // 0x81-0x83 and 0xFA
  std::uint64_t lead82;      // 0x82, the lead byte of the hiragana
  std::uint64_t hiraganaSecond;  // 0x9F-0xF1, the second bytes of the hiragana
};

constexpr unsigned char kLeadFlag = 1, kSecondFlag = 2, kSpecialFlag = 4, kChangingFlag = 8,
                        kLead82Flag = 16, kHiraganaSecondFlag = 32;

constexpr std::array<unsigned char, 256> makeFlagTable() {
  std::array<unsigned char, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned char flags = 0;
    if (isLeadByte(byte)) flags |= kLeadFlag;
    if (isSecondByte(byte)) flags |= kSecondFlag;
    if (kByteRule[byte] != kOrdinary) flags |= kSpecialFlag;
    if (isChangingLead(byte)) flags |= kChangingFlag;
    if (byte == kHiraganaLead) flags |= kLead82Flag;
    if (byte >= kHiraganaFirstSecond && byte <= kHiraganaLastSecond) flags |= kHiraganaSecondFlag;
    table[byte] = flags;
  }
  return table;
}

// The classes of each byte value, as the bits of BlockSets.
constexpr std::array<unsigned char, 256> kFlags = makeFlagTable();
static_assert(kLeadFlag == 1 && kSecondFlag == 2 && kSpecialFlag == 4 && kChangingFlag == 8 &&
              kLead82Flag == 16 && kHiraganaSecondFlag == 32);

// The place in pairTable of each changing lead byte: 0x81, 0x82, 0x83 and
// 0xFA; every other byte shares index 0 (never used).
constexpr unsigned char kChangingLeads[4] = {0x81, 0x82, 0x83, 0xFA};

constexpr std::array<unsigned char, 256> makeChangingIndexTable() {
  std::array<unsigned char, 256> table{};
  for (unsigned index = 0; index < 4; ++index) table[kChangingLeads[index]] = static_cast<unsigned char>(index);
  return table;
}

constexpr std::array<unsigned char, 256> kChangingIndex = makeChangingIndexTable();

// What a character under a changing lead byte becomes, one entry per second
// byte: the two bytes of the converted pair in memory order in bits 0-15, and
// in bits 16-17 the bytes it writes when no rule applies (kPlainLength of its
// high byte; 0 when the byte rules must decide). By [noHalfWidth][lead's
// index][second byte]; 8 KiB, built by the compiler.
using PairTable = std::array<std::array<std::array<std::uint32_t, 256>, 4>, 2>;

constexpr PairTable makePairTable() {
  PairTable table{};
  for (int noHalfWidth = 0; noHalfWidth < 2; ++noHalfWidth) {
    for (unsigned index = 0; index < 4; ++index) {
      for (unsigned trail = 0; trail < 256; ++trail) {
        const unsigned pair = convertedPair(noHalfWidth != 0, kChangingLeads[index], trail);
        const unsigned high = pair >> 8, low = pair & 0xFF;
        const unsigned memoryOrder =
            std::endian::native == std::endian::little ? (high | low << 8) : pair;
        table[noHalfWidth][index][trail] =
            memoryOrder | static_cast<std::uint32_t>(kPlainLength[high]) << 16;
      }
    }
  }
  return table;
}

constexpr PairTable kPairTable = makePairTable();

// Every hiragana (0x82 0x9F-0xF1) becomes a two-byte character, so that all
// of a block's hiragana can be converted before its runs are copied, the byte
// rules having nothing to say about them.
constexpr bool hiraganaStayTwoBytes() {
  for (int noHalfWidth = 0; noHalfWidth < 2; ++noHalfWidth) {
    for (unsigned trail = kHiraganaFirstSecond; trail <= kHiraganaLastSecond; ++trail) {
      if (kPairTable[noHalfWidth][kChangingIndex[kHiraganaLead]][trail] >> 16 != 2) return false;
    }
  }
  return true;
}
static_assert(hiraganaStayTwoBytes());

// Converts the hiragana of a block copy one by one: hiragana holds their lead
// bytes.
inline void convertHiraganaOneByOne(std::uint64_t hiragana,
                                    const std::array<std::array<std::uint32_t, 256>, 4>& pairs,
                                    unsigned char* block) {
  for (std::uint64_t rest = hiragana; rest != 0; rest &= rest - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(rest));
    const auto bytes =
        static_cast<std::uint16_t>(pairs[kChangingIndex[kHiraganaLead]][block[at + 1]]);
    std::memcpy(block + at, &bytes, 2);
  }
}

#if defined(__SSE2__)

// The sets of the size (at most kBlock) bytes at p, one byte at a time.
BlockSets classifyBytes(const unsigned char* p, std::size_t size) {
  BlockSets sets{0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t flags = kFlags[p[i]];
    sets.leadRange |= (flags & 1) << i;
    sets.second |= ((flags >> 1) & 1) << i;
    sets.special |= ((flags >> 2) & 1) << i;
    sets.changing |= ((flags >> 3) & 1) << i;
    sets.lead82 |= ((flags >> 4) & 1) << i;
    sets.hiraganaSecond |= ((flags >> 5) & 1) << i;
  }
  return sets;
}

// Bytes of v in [low, low + span], as 0xFF lanes.
inline __m128i inRange(__m128i v, unsigned low, unsigned span) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
  return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(span))), shifted);
}

inline std::uint64_t bitsOf(__m128i lanes) {
  return static_cast<unsigned>(_mm_movemask_epi8(lanes));
}

// The byte classes as the ranges the compares below test: the special bytes
// are 0x00-0x20 and the comma, the changing lead bytes 0x81-0x83 and 0xFA.
constexpr bool rangesMatchTheClasses() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    if ((kByteRule[byte] != kOrdinary) != (byte <= 0x20 || byte == ',')) return false;
    if (isChangingLead(byte) != (byte - 0x81u <= 2u || byte == 0xFAu)) return false;
  }
  return true;
}
static_assert(rangesMatchTheClasses());

// Adds the sets of the 16 bytes at p + offset; offset may be negative, as
// long as those bytes are readable (bits outside the block fall away).
inline void classifyChunk(const unsigned char* p, long offset, BlockSets& sets) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
  const __m128i lead = inRange(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(kLeadByteFold))),
                               kLeadByteFoldedLow, kLeadByteFoldedSpan);
  const __m128i second =
      _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kSecondByteGap))),
                       inRange(v, kSecondByteLow, kSecondByteSpan));
  const __m128i special =
      _mm_or_si128(inRange(v, 0x00, 0x20), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
  const __m128i changing = _mm_or_si128(
      inRange(v, 0x81, 0x02), _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xFA))));
  const __m128i lead82 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kHiraganaLead)));
  const __m128i hiraganaSecond =
      inRange(v, kHiraganaFirstSecond, kHiraganaLastSecond - kHiraganaFirstSecond);
  const auto place = [offset](std::uint64_t bits) {
    return offset >= 0 ? bits << offset : bits >> -offset;
  };
  sets.leadRange |= place(bitsOf(lead));
  sets.second |= place(bitsOf(second));
  sets.special |= place(bitsOf(special));
  sets.changing |= place(bitsOf(changing));
  sets.lead82 |= place(bitsOf(lead82));
  sets.hiraganaSecond |= place(bitsOf(hiraganaSecond));
}

// Where a block of size (at most kBlock) bytes is read 16 bytes at a time:
// a block of 16 bytes or more as four chunks, at 0, 16, 32 and 48 or ending
// at its end where it is shorter (the same bytes twice give the same bits),
// with no branch on its size; a shorter one together with the bytes before it
// in the line (base + size >= 16). chunk is 0 to 3.
inline long chunkOffset(std::size_t size, long chunk) {
  const long last = static_cast<long>(size) - 16;
  return 16 * chunk < last ? 16 * chunk : last;
}

// The sets of the block of size (at most kBlock) bytes at line + base; a
// short block at the start of a line is read one byte at a time.
inline BlockSets classifyBlock(const unsigned char* line, std::size_t base, std::size_t size,
                               unsigned char*) {
  BlockSets sets{0, 0, 0, 0, 0, 0};
  const unsigned char* const p = line + base;
  if (size >= 16) {
    for (long chunk = 0; chunk < 4; ++chunk) classifyChunk(p, chunkOffset(size, chunk), sets);
  } else if (base + size >= 16) {
    classifyChunk(p, chunkOffset(size, 0), sets);
  } else {
    sets = classifyBytes(p, size);
  }
  return sets;
}

// The lanes of a 16-bit set, as 0xFF bytes.
inline __m128i lanesOf(std::uint64_t set) {
  const __m128i bitOfLane = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  __m128i spread = _mm_cvtsi32_si128(static_cast<int>(set & 0xFFFF));
  spread = _mm_unpacklo_epi8(spread, spread);    // each byte twice
  spread = _mm_unpacklo_epi16(spread, spread);   // four times
  spread = _mm_unpacklo_epi32(spread, spread);   // eight times: lanes 0-7, 8-15
  return _mm_cmpeq_epi8(_mm_and_si128(spread, bitOfLane), bitOfLane);
}

// Copies the 16 bytes at p + offset to block + offset with the hiragana
// among them converted: hiragana holds the block's hiragana lead bytes.
inline void copyChunk(const unsigned char* p, long offset, std::uint64_t hiragana,
                      const HiraganaRule& rule, unsigned char* block) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
  if (hiragana != 0) {
    const auto lanes = [offset](std::uint64_t bits) {
      return lanesOf(offset >= 0 ? bits >> offset : bits << -offset);
    };
    const __m128i leads = lanes(hiragana), seconds = lanes(hiragana << 1);
    const __m128i above =
        rule.threshold > 0xFF
            ? _mm_setzero_si128()
            : _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(rule.threshold))), v);
    const __m128i second =
        _mm_sub_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(rule.step))), above);
    v = _mm_or_si128(_mm_andnot_si128(leads, v),
                     _mm_and_si128(leads, _mm_set1_epi8(static_cast<char>(rule.first))));
    v = _mm_or_si128(_mm_andnot_si128(seconds, v), _mm_and_si128(seconds, second));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + offset), v);
}

// Copies the block of size bytes at line + base to block, which has 16 bytes
// of room before it, with its hiragana converted (hiragana: their lead
// bytes), reading it in the chunks that classifyBlock reads. Each chunk is
// converted from the line's bytes, so where chunks overlap they agree.
inline void copyBlockWithHiragana(const unsigned char* line, std::size_t base, std::size_t size,
                                  std::uint64_t hiragana, const HiraganaRule& rule,
                                  const std::array<std::array<std::uint32_t, 256>, 4>& pairs,
                                  unsigned char* block) {
  const unsigned char* const p = line + base;
  if (size >= 16) {
    for (long chunk = 0; chunk < 4; ++chunk) {
      copyChunk(p, chunkOffset(size, chunk), hiragana, rule, block);
    }
  } else if (base + size >= 16) {
    copyChunk(p, chunkOffset(size, 0), hiragana, rule, block);
  } else {
    copyBlock(block, p, size);
    convertHiraganaOneByOne(hiragana, pairs, block);
  }
}

#else

// The sets of the size (at most kBlock) bytes of block, 8 at a time: the
// flags of 8 bytes side by side in a word, each class gathered from there
// into 8 bits by one multiplication. The 8 bytes after size, which are read
// too, are set to a byte of no class.
BlockSets classifyWords(unsigned char* block, std::size_t size) {
  constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
  // Times the low bits of the 8 bytes of a word, the bit of byte j lands in
  // bit 56 + j; no two of the products overlap.
  constexpr std::uint64_t kGather = 0x0102040810204080ULL;
  constexpr unsigned char kNoClass = 0x7F;
  static_assert(kFlags[kNoClass] == 0);
  std::memset(block + size, kNoClass, 8);
  BlockSets sets{0, 0, 0, 0, 0, 0};
  for (std::size_t at = 0; at < size; at += 8) {
    std::uint64_t flags = 0;
    for (unsigned j = 0; j < 8; ++j) flags |= std::uint64_t{kFlags[block[at + j]]} << (8 * j);
    const auto gather = [flags, at](unsigned flag) {
      return (((flags >> flag) & kLowBits) * kGather >> 56) << at;
    };
    sets.leadRange |= gather(0);
    sets.second |= gather(1);
    sets.special |= gather(2);
    sets.changing |= gather(3);
    sets.lead82 |= gather(4);
    sets.hiraganaSecond |= gather(5);
  }
  return sets;
}

inline BlockSets classifyBlock(const unsigned char* line, std::size_t base, std::size_t size,
                               unsigned char* block) {
  copyBlock(block, line + base, size);
  return classifyWords(block, size);
}

// The hiragana of the block copied to block by classifyBlock, converted one
// by one.
inline void copyBlockWithHiragana(const unsigned char*, std::size_t, std::size_t,
                                  std::uint64_t hiragana, const HiraganaRule&,
                                  const std::array<std::array<std::uint32_t, 256>, 4>& pairs,
                                  unsigned char* block) {
  convertHiraganaOneByOne(hiragana, pairs, block);
}

#endif


// Copies n bytes (at most kBlock) that need no rule from from, which can be
// read 32 bytes on, to to, which toRoom bytes follow; what lands past n is
// overwritten later.
inline void copyRun(unsigned char* to, const unsigned char* from, std::size_t n,
                    std::size_t toRoom) {
  if (n <= 16 && toRoom >= 16) {
    std::memcpy(to, from, 16);
  } else if (n <= 32 && toRoom >= 32) {
    std::memcpy(to, from, 32);
  } else {
    std::memcpy(to, from, n);
  }
}

// copyRun for a block whose output has room for two bytes per byte of the
// block and 64 bytes more, from a block copy that can be read 64 bytes on:
// no test of the room or of the length is needed.
inline void copyRunRoomy(unsigned char* to, const unsigned char* from) {
  std::memcpy(to, from, kBlock);
}


// The line being normalised, the output and everything the byte rules need.
struct Normaliser {
  const RunOptions& options;
  unsigned char* out;
  std::size_t written;
  bool leadingComma;
  long formFeedAt = -1;
  // The position just after the last line feed met, and the run of line
  // feeds that ended there; position 0 continues the run of earlier lines.
  std::size_t lineFeedEnd = 0;
  int run = 0;

  // Applies the rule of a byte that is not part of a two-byte character.
  void single(unsigned char byte, std::size_t pos) {
    switch (kByteRule[byte]) {
      case kOrdinary:
        out[written++] = byte;
        break;
      case kComma:
        if (written == 0) {
          leadingComma = !options.textMode;
          out[written++] = ',';
        } else {
          out[written] = commaAfter(options, out[written - 1]);
          ++written;
        }
        break;
      case kSpace:
        if (options.keepSpaces || (written > 0 && out[written - 1] != ' ')) out[written++] = ' ';
        break;
      case kLineFeed: {
        const int count = lineFeedEnd == pos ? run + 1 : 1;
        const int breaks = lineBreaks(options.lineBreakMode, count, written > 0);
        if (breaks > 0) out[written] = options.lineBreakByte;
        if (breaks > 1) out[written + 1] = options.lineBreakByte;
        written += static_cast<std::size_t>(breaks);
        run = count;
        lineFeedEnd = pos + 1;
        break;
      }
      case kFormFeed:
        formFeedAt = static_cast<long>(pos);
        break;
      default:
        break;
    }
  }
};

// Every character under a changing lead byte whose result the byte rules
// pass as it is (kPlainLength 1 or 2) is no space: only the spaces read and
// the results the rules decide (whose length is 0 in the table) make the
// last byte written a space.
constexpr bool plainResultsAreNoSpaces() {
  for (const auto& leads : kPairTable) {
    for (const auto& seconds : leads) {
      for (const std::uint32_t entry : seconds) {
        if (entry >> 16 != 0 && kByteRule[entry & 0xFF] == kSpace) return false;
      }
    }
  }
  return true;
}
static_assert(plainResultsAreNoSpaces());

// The bytes whose event the loop below hands to the byte rules one by one
// when they stand alone: all but the space and the tab, which it writes
// itself.
constexpr std::array<unsigned char, 256> makeRuledSingleTable() {
  std::array<unsigned char, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) table[byte] = kByteRule[byte] != kSpace ? 1 : 0;
  return table;
}

constexpr std::array<unsigned char, 256> kRuledSingle = makeRuledSingleTable();

// The conversion loop: normalises line[start, length) behind what n holds
// already. start is the start of a character.
void normaliseFrom(Normaliser& n, const unsigned char* line, std::size_t length,
                   std::size_t start) {
  const auto& pairs = kPairTable[n.options.noHalfWidth ? 1 : 0];
  const bool keepSpaces = n.options.keepSpaces;
  unsigned char* const out = n.out;

  // A copy of the block being worked on, which run copies may read past; its
  // hiragana are converted in it; 16 bytes of room before it.
  alignas(16) unsigned char blockRoom[16 + 2 * kBlock];
  unsigned char* const block = blockRoom + 16;
  std::uint64_t firstIsSecond = 0;
  std::size_t cursor = start;  // the first byte not yet written or ruled on
  for (std::size_t base = start; base < length; base += kBlock) {
    const std::size_t size = length - base < kBlock ? length - base : kBlock;
    const std::uint64_t inLine = size < kBlock ? (std::uint64_t{1} << size) - 1 : ~std::uint64_t{0};

    const BlockSets sets = classifyBlock(line, base, size, block);
    // A first byte that is the second byte of a character has been written
    // with that character already; it is no byte of its own here.
    const std::uint64_t own = inLine & ~firstIsSecond;
    const std::uint64_t leads = characterLeads(sets.leadRange, firstIsSecond) & inLine;
    // A character may continue into the next block, never past the line.
    const std::uint64_t after =
        base + size < length && isSecondByte(line[base + size]) ? 1 : 0;
    const std::uint64_t nextIsSecond = ((sets.second & inLine) >> 1) | (after << 63);
    const std::uint64_t broken = leads & ~nextIsSecond;
    firstIsSecond = (leads & ~broken) >> 63;

    // Bytes with a rule of their own and lead bytes without a second byte.
    const std::uint64_t singles = (sets.special & own) | broken;
    // Hiragana whose second byte lies in the block are converted here, in
    // the block copy the runs come from; they are no event. One whose
    // second byte is in the next block stays an event.
    const std::uint64_t hiragana = leads & sets.lead82 & (sets.hiraganaSecond >> 1);
    copyBlockWithHiragana(line, base, size, hiragana, kHiraganaRules[n.options.noHalfWidth ? 1 : 0],
                          pairs, block);
    const std::uint64_t converted = leads & sets.changing & ~hiragana & ~broken;
    std::uint64_t events = converted | singles;
    // A block writes at most two bytes per byte (a line feed under /r3, a
    // full-width space under /n): with that much room and a run copy's 64
    // bytes more, the copies need no test of the room.
    if (n.written + 3 * kBlock <= kConvertedLineSize) {
      // The spaces and the characters whose results the rules pass are
      // written here without a branch on which they are; every other event
      // goes to the byte rules. dropSpace: a space here would be dropped (the
      // last byte written is a space, or none is written).
      std::size_t written = n.written;
      bool dropSpace = !keepSpaces && (written == 0 || out[written - 1] == ' ');
      while (events != 0) {
        const std::size_t at = static_cast<std::size_t>(std::countr_zero(events));
        events &= events - 1;
        const std::size_t pos = base + at;
        copyRunRoomy(out + written, block + (cursor - base));
        written += pos - cursor;
        // After a run the last byte written is no space.
        dropSpace = dropSpace && pos == cursor;
        const unsigned byte = line[pos];
        const auto isPair = static_cast<unsigned>((converted >> at) & 1);
        const std::uint32_t entry = pairs[kChangingIndex[byte]][line[pos + isPair]];
        const std::uint32_t space = ' ' | static_cast<std::uint32_t>(dropSpace ? 0 : 1) << 16;
        const std::uint32_t result = isPair != 0 ? entry : space;
        if ((isPair != 0 ? result >> 16 == 0 : kRuledSingle[byte] != 0)) {
          n.written = written;
          if (isPair == 0) {
            // A lead byte without a valid second byte is dropped; the next
            // byte stands on its own.
            if (((broken >> at) & 1) == 0) n.single(line[pos], pos);
          } else {
            // A result the byte rules decide (a full-width space or comma).
            const auto bytes = static_cast<std::uint16_t>(entry);
            std::memcpy(out + n.written, &bytes, 2);
            const unsigned char first = out[n.written], second = out[n.written + 1];
            n.single(first, pos);
            n.single(second, pos + 1);
          }
          written = n.written;
          dropSpace = !keepSpaces && (written == 0 || out[written - 1] == ' ');
          cursor = pos + 1 + isPair;
          continue;
        }
        const auto bytes = static_cast<std::uint16_t>(result);
        std::memcpy(out + written, &bytes, 2);
        written += result >> 16;
        dropSpace = isPair == 0 && (dropSpace || !keepSpaces);
        cursor = pos + 1 + isPair;
      }
      n.written = written;
    } else {
      while (events != 0) {
        const std::size_t at = static_cast<std::size_t>(std::countr_zero(events));
        events &= events - 1;
        const std::size_t pos = base + at;
        copyRun(out + n.written, block + (cursor - base), pos - cursor,
                kConvertedLineSize - n.written);
        n.written += pos - cursor;
        if ((singles >> at) & 1) {
          // A lead byte without a valid second byte is dropped; the next byte
          // stands on its own.
          if (((broken >> at) & 1) == 0) n.single(line[pos], pos);
          cursor = pos + 1;
          continue;
        }
        // A character the converter may change: write it converted, as the
        // byte rules say.
        const std::uint32_t entry = pairs[kChangingIndex[line[pos]]][line[pos + 1]];
        const auto bytes = static_cast<std::uint16_t>(entry);
        std::memcpy(out + n.written, &bytes, 2);
        const unsigned written = entry >> 16;
        if (written != 0) {
          n.written += written;
        } else {
          const unsigned char first = out[n.written], second = out[n.written + 1];
          n.single(first, pos);
          n.single(second, pos + 1);
        }
        cursor = pos + 2;
      }
    }
    const std::size_t end = base + size;
    if (end > cursor) {
      copyRun(out + n.written, block + (cursor - base), end - cursor,
              kConvertedLineSize - n.written);
      n.written += end - cursor;
      cursor = end;
    }
  }
}

}  // namespace

NormalizedLine normalizePortable(const RunOptions& options, std::span<const unsigned char> line,
                                 const Handover& handover, int& lineFeedRun, unsigned char* out) {
  Normaliser n{options, out, handover.written, handover.leadingComma};
  n.run = lineFeedRun;
  const std::size_t length = line.size();
  if (length == 1 && kByteRule[line[0]] != kOrdinary && !isLeadByte(line[0])) {
    // A line of one byte with a rule, most often a blank line: no block to look at.
    n.single(line[0], 0);
  } else {
    // The line's own line feed, its last byte, is ruled on after the rest:
    // the loop then meets no line feed in most lines.
    const bool endsInLineFeed = length > 1 && line[length - 1] == '\n';
    normaliseFrom(n, line.data(), endsInLineFeed ? length - 1 : length, handover.position);
    if (endsInLineFeed) n.single('\n', length - 1);
  }
  out[n.written] = 0;
  // Every byte but a line feed ends a run of line feeds.
  if (length > 0) lineFeedRun = n.lineFeedEnd == length ? n.run : 0;
  NormalizedLine result{n.written, 0, n.leadingComma};
  if (n.formFeedAt >= 0) {
    result.formFeedSplit = n.formFeedAt < static_cast<long>(length / 2) ? -1 : +1;
  }
  return result;
}

}  // namespace normalize_detail
