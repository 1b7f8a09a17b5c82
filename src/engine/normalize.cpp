#include "engine/normalize.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "charconv/halfwidth.h"
#include "platform/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The wide path is built where KANVEX_WIDE is 1 and chosen at run time.
#if KANVEX_WIDE
#include <immintrin.h>
#endif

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
// bytes, kanji) is copied as one run. The result is byte for byte that of
// walking the line one byte at a time, converting at every lead byte.

namespace {

// Consecutive line feeds met with no other byte between; crosses lines and
// reports, and goes back to 0 when a record is written.
int lineFeedRun = 0;

constexpr unsigned char kFiller = 0x01;
constexpr std::size_t kBlock = 64;
constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAULL;

enum ByteRule : unsigned char {
  kOrdinary,   // written as it is
  kComma,
  kSpace,      // space or tab
  kLineFeed,
  kFormFeed,
  kDrop,       // carriage return and every other control byte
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

// The rule each byte value falls under.
constexpr std::array<unsigned char, 256> kByteRule = makeRuleTable();

static_assert(isLeadByte(0x81) && isLeadByte(0x9F) && isLeadByte(0xE0) && isLeadByte(0xFC));
static_assert(!isLeadByte(0x80) && !isLeadByte(0xA0) && !isLeadByte(0xDF) && !isLeadByte(0xFD));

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
constexpr std::array<unsigned char, 256> kPlainLength = makePlainLengthTable();

// Copies size bytes (at most kBlock) of the line into block. Bytes of block
// past size are left as they were: what is copied from there lands past the
// end of a run and is overwritten later.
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
    if (byte <= 0x20 || byte == ',') flags |= kSpecialFlag;
    if ((byte >= 0x81 && byte <= 0x83) || byte == 0xFA) flags |= kChangingFlag;
    if (byte == 0x82) flags |= kLead82Flag;
    if (byte >= 0x9F && byte <= 0xF1) flags |= kHiraganaSecondFlag;
    table[byte] = flags;
  }
  return table;
}

// The classes of each byte value, as the bits of BlockSets.
constexpr std::array<unsigned char, 256> kFlags = makeFlagTable();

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

#if defined(__SSE2__)

// Bytes of v in [low, low + span], as 0xFF lanes.
inline __m128i inRange(__m128i v, unsigned char low, unsigned char span) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
  return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(span))), shifted);
}

inline std::uint64_t bitsOf(__m128i lanes) {
  return static_cast<unsigned>(_mm_movemask_epi8(lanes));
}

// Adds the sets of the 16 bytes at p + offset; offset may be negative, as
// long as those bytes are readable (bits outside the block fall away).
inline void classifyChunk(const unsigned char* p, long offset, BlockSets& sets) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
  // 0x81-0x9F and 0xE0-0xFC become one range, 0xA1-0xDC, when bit 5 is flipped.
  const __m128i lead = inRange(_mm_xor_si128(v, _mm_set1_epi8(0x20)), 0xA1, 0x3B);
  const __m128i second =
      _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)), inRange(v, 0x40, 0xBC));
  const __m128i special =
      _mm_or_si128(inRange(v, 0x00, 0x20), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
  const __m128i changing = _mm_or_si128(
      inRange(v, 0x81, 0x02), _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xFA))));
  const __m128i lead82 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x82)));
  const __m128i hiraganaSecond = inRange(v, 0x9F, 0x52);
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

// The sets of the size (at most kBlock) bytes at p. At least 16 bytes
// ending at p + size must be readable; a last part shorter than 16 bytes is
// read together with the bytes before it.
BlockSets classify(const unsigned char* p, std::size_t size) {
  BlockSets sets{0, 0, 0, 0, 0, 0};
  std::size_t offset = 0;
  for (; offset + 16 <= size; offset += 16) classifyChunk(p, static_cast<long>(offset), sets);
  if (offset < size) classifyChunk(p, static_cast<long>(size) - 16, sets);
  return sets;
}

#else

BlockSets classify(const unsigned char* p, std::size_t size) { return classifyBytes(p, size); }

#endif

// The lead-range bytes of a block that begin a character, given its lead-range
// bytes and whether its first byte is the second byte of a character begun in
// the block before (firstIsSecond, 0 or 1). In a run of lead-range bytes the
// bytes at even distance from the run's start begin characters: the
// subtraction below carries through each run and leaves, by the parity of
// its start, the bits of those bytes.
inline std::uint64_t characterLeads(std::uint64_t leadRange, std::uint64_t firstIsSecond) {
  const std::uint64_t candidates = leadRange & ~firstIsSecond;
  const std::uint64_t code = (((candidates << 1) | kOddBits) - candidates) ^ kOddBits;
  return code & leadRange;
}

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
// block and 32 bytes more: no test of the room is needed.
inline void copyRunRoomy(unsigned char* to, const unsigned char* from, std::size_t n) {
  std::memcpy(to, from, 32);
  if (n > 32) std::memcpy(to + 32, from + 32, 32);
}

// Index of each lead byte whose characters may change into pairTable, by its
// value: 0x81, 0x82, 0x83 and 0xFA; every other byte shares index 0 (never used).
constexpr std::array<unsigned char, 256> makeChangingIndexTable() {
  std::array<unsigned char, 256> table{};
  table[0x82] = 1;
  table[0x83] = 2;
  table[0xFA] = 3;
  return table;
}

// The place in pairTable of each changing lead byte.
constexpr std::array<unsigned char, 256> kChangingIndex = makeChangingIndexTable();

// What a character under a changing lead byte becomes, one entry per second
// byte: the two bytes of the converted pair in memory order in bits 0-15, and
// in bits 16-17 the bytes it writes when no rule applies (kPlainLength of its
// high byte; 0 when the byte rules must decide). By [noHalfWidth][lead's
// index][second byte]; 8 KiB.
std::uint32_t pairTable[2][4][256];
// Whether pairTable holds the converter's answers; before that it says every
// pair stays unchanged, which is what the converter's tables say until they
// are built.
bool pairTableBuilt = false;
// By noHalfWidth: every hiragana (0x82 0x9F-0xF1) becomes a two-byte
// character, so that all of a block's hiragana can be converted before its
// runs are copied, the bytes rules having nothing to say about them.
bool hiraganaStayTwoBytes[2] = {false, false};

// The same results for the wide path, by [noHalfWidth][lead 0x81, 0x82,
// 0x83][first or second byte of the result][second byte of the pair].
alignas(64) unsigned char wideTable[2][3][2][256];
// Whether every result in wideTable is one the wide path writes as the byte
// rules would: a two-byte character, one byte and the filler, or the
// space(s) of the full-width space; a comma is found at run time.
bool wideTableUsable = false;

std::uint32_t pairEntry(unsigned high, unsigned low) {
  const unsigned char pair[2] = {static_cast<unsigned char>(high), static_cast<unsigned char>(low)};
  std::uint16_t bytes;
  std::memcpy(&bytes, pair, 2);
  return bytes | static_cast<std::uint32_t>(kPlainLength[high]) << 16;
}

// Fills pairTable from the converter's lookups once they hold their tables
// (Ａ changes once they do); until then every pair is its own result.
void buildPairTable(const HalfWidthLookup (&lookups)[2]) {
  static constexpr unsigned char kLeads[4] = {0x81, 0x82, 0x83, 0xFA};
  pairTableBuilt = lookups[0].cell(0x82, 0x60) != 0;
  bool usable = true;
  for (int wide = 0; wide < 2; ++wide) {
    for (int index = 0; index < 4; ++index) {
      const unsigned lead = kLeads[index];
      for (unsigned trail = 0; trail < 256; ++trail) {
        unsigned cell = pairTableBuilt ? lookups[wide].cell(lead, trail) : 0;
        if (cell == 0) cell = lead << 8 | trail;
        pairTable[wide][index][trail] = pairEntry(cell >> 8, cell & 0xFF);
      }
    }
    for (int index = 0; index < 3; ++index) {
      for (unsigned trail = 0; trail < 256; ++trail) {
        const std::uint32_t entry = pairTable[wide][index][trail];
        const unsigned first = entry & 0xFF, second = entry >> 8 & 0xFF, plain = entry >> 16;
        wideTable[wide][index][0][trail] = static_cast<unsigned char>(first);
        wideTable[wide][index][1][trail] = static_cast<unsigned char>(second);
        if (!isSecondByte(trail)) continue;
        const bool writable = (plain == 2 && isSecondByte(second)) ||
                              (plain == 1 && second == kFiller) ||
                              (plain == 0 && first == ' ' && (second == kFiller || second == ' ')) ||
                              (plain == 0 && first == ',');
        if (!writable) usable = false;
      }
    }
    hiraganaStayTwoBytes[wide] = true;
    for (unsigned trail = 0x9F; trail <= 0xF1; ++trail) {
      if (pairTable[wide][1][trail] >> 16 != 2) hiraganaStayTwoBytes[wide] = false;
    }
  }
  wideTableUsable = usable;
}

// The line being normalised, the output and everything the byte rules need.
struct Normaliser {
  const RunOptions& options;
  int lastWritten;
  unsigned char* out;
  std::size_t written = 0;
  long formFeedAt = -1;
  bool commaFromContext = false;
  // The position just after the last line feed met, and the run of line
  // feeds that ended there; position 0 continues the run of earlier lines.
  std::size_t lineFeedEnd = 0;
  int run = lineFeedRun;

  // Applies the rule of a byte that is not part of a two-byte character.
  void single(unsigned char byte, std::size_t pos) {
    switch (kByteRule[byte]) {
      case kOrdinary:
        out[written++] = byte;
        break;
      case kComma: {
        const int before = written > 0 ? out[written - 1] : lastWritten;
        if (!options.textMode && before == '"') {
          if (written == 0) commaFromContext = true;
          out[written++] = 0xA4;
        } else {
          out[written++] = ',';
        }
        break;
      }
      case kSpace:
        if (options.keepSpaces || (written > 0 && out[written - 1] != ' ')) out[written++] = ' ';
        break;
      case kLineFeed: {
        const int count = lineFeedEnd == pos ? run + 1 : 1;
        const unsigned char breakByte = options.lineBreakByte;
        switch (options.lineBreakMode) {
          case 0:
            if (written > 0) out[written++] = breakByte;
            break;
          case 1:
            out[written++] = breakByte;
            break;
          case 3:
            if (count == 2) {
              out[written++] = breakByte;
              out[written++] = breakByte;
            }
            break;
          case 4:
            if (count == 2) out[written++] = breakByte;
            break;
          default:
            break;
        }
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

// The portable conversion loop: normalises line[start, length) behind what n
// holds already. start is the start of a character (0, or where the wide
// path stopped).
void normaliseFrom(Normaliser& n, unsigned char* line, std::size_t length, std::size_t start) {
  const std::uint32_t(*const pairs)[256] = pairTable[n.options.noHalfWidth ? 1 : 0];
  const bool hiraganaAtOnce = hiraganaStayTwoBytes[n.options.noHalfWidth ? 1 : 0];

  // A copy of the block being worked on, which run copies may read past.
  // It is read only well after it is written, when the copy has settled.
  alignas(16) unsigned char block[kBlock + 32];
  std::uint64_t firstIsSecond = 0;
  std::size_t cursor = start;  // the first byte not yet written or ruled on
  for (std::size_t base = start; base < length; base += kBlock) {
    const std::size_t size = length - base < kBlock ? length - base : kBlock;
    copyBlock(block, line + base, size);
    const std::uint64_t inLine = size < kBlock ? (std::uint64_t{1} << size) - 1 : ~std::uint64_t{0};

    // The 16 bytes before the end of a block lie in the line when the line
    // is that long.
    const BlockSets sets =
        base + size >= 16 ? classify(line + base, size) : classifyBytes(line + base, size);
    // A first byte that is the second byte of a character has been rewritten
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
    // the block copy the runs come from and in the line; they are no event.
    // One whose second byte is in the next block stays an event.
    const std::uint64_t hiragana =
        hiraganaAtOnce ? leads & sets.lead82 & (sets.hiraganaSecond >> 1) : 0;
    for (std::uint64_t rest = hiragana; rest != 0; rest &= rest - 1) {
      const auto at = static_cast<std::size_t>(std::countr_zero(rest));
      const auto bytes = static_cast<std::uint16_t>(pairs[kChangingIndex[0x82]][block[at + 1]]);
      std::memcpy(block + at, &bytes, 2);
      std::memcpy(line + base + at, &bytes, 2);
    }
    std::uint64_t events = (leads & sets.changing & ~hiragana) | singles;
    // A block writes at most two bytes per byte (a line feed under /r3, a
    // full-width space under /n): with that much room and a run copy's 32
    // bytes more, the copies need no test of the room.
    const bool roomy = n.written + 2 * kBlock + 32 <= kConvertedLineSize;
    while (events != 0) {
      const std::size_t at = static_cast<std::size_t>(std::countr_zero(events));
      events &= events - 1;
      const std::size_t pos = base + at;
      if (roomy) {
        copyRunRoomy(n.out + n.written, block + (cursor - base), pos - cursor);
      } else {
        copyRun(n.out + n.written, block + (cursor - base), pos - cursor,
                kConvertedLineSize - n.written);
      }
      n.written += pos - cursor;
      if ((singles >> at) & 1) {
        if ((broken >> at) & 1) {
          // A lead byte without a valid second byte is dropped; the next
          // byte stands on its own.
          line[pos] = kFiller;
        } else {
          n.single(line[pos], pos);
        }
        cursor = pos + 1;
        continue;
      }
      // A character the converter may change: rewrite it in place, then
      // write it as the byte rules say.
      const std::uint32_t entry = pairs[kChangingIndex[line[pos]]][line[pos + 1]];
      const auto bytes = static_cast<std::uint16_t>(entry);
      std::memcpy(line + pos, &bytes, 2);
      std::memcpy(n.out + n.written, &bytes, 2);
      const unsigned written = entry >> 16;
      if (written != 0) {
        n.written += written;
      } else {
        n.single(line[pos], pos);
        n.single(line[pos + 1], pos + 1);
      }
      cursor = pos + 2;
    }
    const std::size_t end = base + size;
    if (end > cursor) {
      copyRun(n.out + n.written, block + (cursor - base), end - cursor,
              kConvertedLineSize - n.written);
      n.written += end - cursor;
      cursor = end;
    }
  }
}

// Ends the line: the terminating zero, the run of line feeds, the result.
NormalizedLine finish(Normaliser& n, std::size_t length) {
  n.out[n.written] = 0;
  // Every byte but a line feed ends a run of line feeds.
  if (length > 0) lineFeedRun = n.lineFeedEnd == length ? n.run : 0;
  NormalizedLine result{n.written, 0, n.commaFromContext};
  if (n.formFeedAt >= 0) {
    result.formFeedSplit = n.formFeedAt < static_cast<long>(length / 2) ? -1 : +1;
  }
  return result;
}

#if KANVEX_WIDE

// The wide path, for processors with the 512-bit byte instructions
// (AVX-512 BW, VBMI and VBMI2) and BMI2. It takes 64 bytes at a time, all
// starting at a character: the classes come as bit masks, the converted
// pairs from lookups in the byte tables below (one per changing lead byte,
// 128 second bytes per instruction), the space rule from the masks in
// output order (the comma rule too), and one compress instruction packs the
// kept bytes. Blocks holding a form feed, a line feed other than the line's
// last byte or a lead byte 0xFA are left to the portable loop, which carries
// on from that block to the end of the line. The line is not rewritten.

// Position of the byte before each lane.
alignas(64) constexpr unsigned char kPreviousLane[64] = {
    0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
    43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};

// Looks up table[second byte] (256 bytes) for every lane of seconds; upper
// holds the lanes whose second byte is 0x80 or more.
KANVEX_WIDE_TARGET inline __m512i lookUp(const unsigned char* table, __m512i seconds,
                                          __mmask64 upper) {
  const auto* quarters = reinterpret_cast<const __m512i*>(table);
  const __m512i low = _mm512_permutex2var_epi8(quarters[0], seconds, quarters[1]);
  const __m512i high = _mm512_permutex2var_epi8(quarters[2], seconds, quarters[3]);
  return _mm512_mask_blend_epi8(upper, low, high);
}

KANVEX_WIDE_TARGET inline __mmask64 equalTo(__m512i v, unsigned char byte) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(byte)));
}

// normalizeLine on the wide path, for a line of at least one byte.
KANVEX_WIDE_TARGET NormalizedLine normalizeWide(const RunOptions& options, unsigned char* line,
                                                std::size_t length, int lastWritten,
                                                unsigned char* out) {
  // The line's own line feed, always its last byte, is written after the blocks.
  const bool endsInLineFeed = line[length - 1] == '\n';
  const std::size_t end = endsInLineFeed ? length - 1 : length;
  std::size_t written = 0;
  bool commaFromContext = false;
  // Hands the rest of the line, from base on, to the portable loop.
  const auto portableFrom = [&](std::size_t base) {
    Normaliser n{options, lastWritten, out};
    n.written = written;
    n.commaFromContext = commaFromContext;
    normaliseFrom(n, line, length, base);
    return finish(n, length);
  };
  const unsigned char(*const tables)[2][256] = wideTable[options.noHalfWidth ? 1 : 0];
  const __m512i previousLane = _mm512_load_si512(reinterpret_cast<const void*>(kPreviousLane));
  const __m512i space = _mm512_set1_epi8(' ');
  // Whether the byte before the next one to write is a space or nothing (a
  // space there is dropped), and whether it is a double quote.
  std::uint64_t spaceBefore = 1;
  std::uint64_t quoteBefore = 0;
  std::size_t base = 0;
  while (base < end) {
    const std::size_t size = end - base < kBlock ? end - base : kBlock;
    std::uint64_t own = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size));
    // Lanes past the block read as zero bytes, which are no second bytes.
    const __m512i v = _mm512_maskz_loadu_epi8(own, line + base);

    const std::uint64_t leadRange = _mm512_cmple_epu8_mask(
        _mm512_sub_epi8(_mm512_xor_si512(v, _mm512_set1_epi8(0x20)),
                        _mm512_set1_epi8(static_cast<char>(0xA1))),
        _mm512_set1_epi8(0x3B));
    const std::uint64_t seconds =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(0x40)),
                               _mm512_set1_epi8(static_cast<char>(0xBC))) &
        ~equalTo(v, 0x7F);
    std::uint64_t leads = characterLeads(leadRange, 0) & own;
    // A character begun by the last lane ends in the next block: it goes
    // there whole. (Lanes and steps are worked out without branches: which
    // way a branch on the text would go is hard to foretell.)
    const std::uint64_t lastLead = leads >> 63;
    const std::size_t step = size - lastLead;
    own &= ~(lastLead << 63);
    leads &= own;
    const std::uint64_t pairs = leads & (seconds >> 1);
    const std::uint64_t singles = own & ~leads & ~(pairs << 1);
    // A form feed or a line feed on its own, or a character under 0xFA (a
    // 0xFA byte is never a single byte: it is a lead or a second byte).
    const std::uint64_t portable = equalTo(v, '\f') | equalTo(v, '\n') | equalTo(v, 0xFA);
    if ((portable & (singles | pairs)) != 0) return portableFrom(base);

    // Each pair's two new bytes, found by its second byte at the lead's lane.
    // Lane i of trail holds the byte after lane i: line[base + i + 1].
    const __m512i trail = _mm512_maskz_loadu_epi8(
        _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size)) >> 1, line + base + 1);
    const __mmask64 lead82 = equalTo(v, 0x82);
    const __mmask64 lead83 = equalTo(v, 0x83);
    // Under 0x83 only second bytes 0x40-0x96 change: one lookup of 128
    // (second byte - 0x40) covers them; the pairs from 0xC0 on are left as
    // they are.
    const std::uint64_t changing =
        pairs &
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0x81))),
                               _mm512_set1_epi8(2)) &
        ~(lead83 & _mm512_cmpge_epu8_mask(trail, _mm512_set1_epi8(static_cast<char>(0xC0))));
    const __mmask64 upper = _mm512_movepi8_mask(trail);
    __m512i first = lookUp(tables[0][0], trail, upper);
    __m512i second = lookUp(tables[0][1], trail, upper);
    first = _mm512_mask_mov_epi8(first, lead82, lookUp(tables[1][0], trail, upper));
    second = _mm512_mask_mov_epi8(second, lead82, lookUp(tables[1][1], trail, upper));
    const __m512i katakana = _mm512_sub_epi8(trail, _mm512_set1_epi8(0x40));
    const auto* halves83 = reinterpret_cast<const __m512i*>(tables[2][0] + 0x40);
    const auto* seconds83 = reinterpret_cast<const __m512i*>(tables[2][1] + 0x40);
    first = _mm512_mask_mov_epi8(first, lead83,
                                 _mm512_permutex2var_epi8(halves83[0], katakana, halves83[1]));
    second = _mm512_mask_mov_epi8(second, lead83,
                                  _mm512_permutex2var_epi8(seconds83[0], katakana, seconds83[1]));
    __m512i bytes = _mm512_mask_mov_epi8(v, changing, first);
    bytes = _mm512_mask_mov_epi8(
        bytes, changing << 1, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, previousLane, second));
    bytes = _mm512_mask_mov_epi8(bytes, equalTo(v, '\t') & singles, space);
    // Kept: unchanged pairs, results (the filler after a one-byte result is
    // dropped) and the single bytes that are no control bytes.
    std::uint64_t kept =
        (pairs & ~changing) | ((pairs & ~changing) << 1) | changing |
        (_mm512_mask_cmpneq_epi8_mask(changing, second, _mm512_set1_epi8(kFiller)) << 1) |
        (singles & (_mm512_cmpge_epu8_mask(v, space) | equalTo(v, '\t')));

    // The space rule and the comma rule, worked out side by side on the
    // kept bytes in their order (bit k: the k-th kept byte). A space is
    // written only after a written byte that is no space. A comma written
    // right after a double quote becomes 0xA4; before the line's first byte
    // stands the report's last one. The spaces the space rule drops stand
    // after a space or at the start of the line, so only at the start of the
    // line can they put a comma right after the byte before the line.
    std::uint64_t dropped = 0, afterQuote = 0;
    std::uint64_t spaces = 0;
    if (!options.keepSpaces) {
      spaces = _pext_u64(_mm512_mask_cmpeq_epi8_mask(kept, bytes, space), kept);
      dropped = spaces & (spaces << 1 | spaceBefore);
    }
    const std::uint64_t commaLanes =
        options.textMode ? 0 : _mm512_mask_cmpeq_epi8_mask(kept, bytes, _mm512_set1_epi8(','));
    if (commaLanes != 0) {
      // Few lines hold a comma; the others need not wait for the byte
      // before the line, which was written just before.
      const std::uint64_t commas = _pext_u64(commaLanes, kept);
      const std::uint64_t quotes =
          _pext_u64(_mm512_mask_cmpeq_epi8_mask(kept, bytes, _mm512_set1_epi8('"')), kept);
      if (written == 0) quoteBefore = lastWritten == '"' ? 1 : 0;
      // At the start of the line: the first byte after the dropped spaces.
      const std::uint64_t first = written == 0 ? ~spaces & (spaces + 1) : 1;
      afterQuote = commas & (quotes << 1 | (quoteBefore != 0 ? first : 0));
      commaFromContext |= written == 0 && (afterQuote & first) != 0;
    }
    if (afterQuote != 0 || dropped != 0) {
      bytes = _mm512_mask_mov_epi8(bytes, _pdep_u64(afterQuote, kept),
                                   _mm512_set1_epi8(static_cast<char>(0xA4)));
      kept &= ~_pdep_u64(dropped, kept);
    }
    const auto count = static_cast<unsigned>(_mm_popcnt_u64(kept));
    const __m512i packed = _mm512_maskz_compress_epi8(kept, bytes);
    _mm512_mask_storeu_epi8(out + written, _bzhi_u64(~std::uint64_t{0}, count), packed);
    written += count;
    if (count != 0 && step < end - base) {
      // The next block goes on from the last byte written.
      const __m512i lastLane = _mm512_set1_epi8(static_cast<char>(count - 1));
      const int last = _mm512_cvtsi512_si32(
                           _mm512_maskz_permutexvar_epi8(~__mmask64{0}, lastLane, packed)) & 0xFF;
      spaceBefore = last == ' ' ? 1 : 0;
      quoteBefore = last == '"' ? 1 : 0;
    }
    base += step;
  }
  // Before the line feed stands at least one other byte: it begins a run of
  // one, and only the modes that keep every line break or break after text
  // write it.
  if (endsInLineFeed) {
    if (options.lineBreakMode == 1 || (options.lineBreakMode == 0 && written > 0)) {
      out[written++] = options.lineBreakByte;
    }
    lineFeedRun = 1;
  } else {
    lineFeedRun = 0;
  }
  out[written] = 0;
  return NormalizedLine{written, 0, commaFromContext};
}

// Whether normalizeWide may be used: the processor has it, its tables hold
// only results it can write, and no test has turned it off.
bool wideAllowed = true;

bool wideChosen() { return cpuHasWideBytes() && wideAllowed && wideTableUsable; }

#endif

// Whether lines go straight to the wide path: the tables are built and the
// wide path is chosen. Kept up to date by normalizeLine and
// allowWideNormaliser, so that a line costs one test.
[[maybe_unused]] bool wideReady = false;  // unused where there is no wide path
}  // namespace

namespace {

#if KANVEX_WIDE
// A line that is one line feed: under the /r modes that count line feeds
// it may make a paragraph break, else it writes a break or nothing.
NormalizedLine blankLine(const RunOptions& options, unsigned char* out) {
  const int count = lineFeedRun + 1;
  std::size_t written = 0;
  const auto breakByte = static_cast<unsigned char>(options.lineBreakByte);
  if (options.lineBreakMode == 1 || (options.lineBreakMode >= 3 && count == 2)) {
    out[written++] = breakByte;
  }
  if (options.lineBreakMode == 3 && count == 2) out[written++] = breakByte;
  out[written] = 0;
  lineFeedRun = count;
  return NormalizedLine{written, 0, false};
}
#endif

// normalizeLine on the portable path (and the first line after the tables
// were built, which chooses the path).
[[gnu::noinline]] NormalizedLine normalizePortable(const RunOptions& options,
                                                   unsigned char* line, std::size_t length,
                                                   int lastWritten, unsigned char* out) {
  Normaliser n{options, lastWritten, out};
  if (length == 1 && kByteRule[line[0]] != kOrdinary && !isLeadByte(line[0])) {
    // A line of one byte with a rule, most often a blank line: no block to look at.
    n.single(line[0], 0);
    return finish(n, length);
  }
  // The lookup's tables have fixed places; what they hold is read at each use.
  static const HalfWidthLookup lookups[2] = {halfWidthLookup(false), halfWidthLookup(true)};
  if (!pairTableBuilt) buildPairTable(lookups);

#if KANVEX_WIDE
  wideReady = pairTableBuilt && wideChosen();
  if (length > 0 && wideReady) return normalizeWide(options, line, length, lastWritten, out);
#endif
  normaliseFrom(n, line, length, 0);
  return finish(n, length);
}

}  // namespace

NormalizedLine normalizeLine(const RunOptions& options, unsigned char* line,
                             std::size_t length, int lastWritten, unsigned char* out) {
#if KANVEX_WIDE
  if (wideReady) {
    if (length > 1) return normalizeWide(options, line, length, lastWritten, out);
    if (length == 1 && line[0] == '\n') return blankLine(options, out);
  }
#endif
  return normalizePortable(options, line, length, lastWritten, out);
}

void resetNewlineRun() { lineFeedRun = 0; }

int newlineRun() { return lineFeedRun; }

bool allowWideNormaliser(bool allowed) {
#if KANVEX_WIDE
  wideAllowed = allowed;
  wideReady = pairTableBuilt && wideChosen();
  return cpuHasWideBytes();
#else
  (void)allowed;
  return false;
#endif
}
